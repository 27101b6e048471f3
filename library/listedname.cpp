#include "library/listedname.h"

#include "kelbase/text.h"
#include "library/entryrules.h"

namespace {

}  // namespace

std::string ListedName(const std::string& fileName)
{
    std::string name = UpperAscii(Trimmed(fileName));
    if (!name.empty() && name.find('.') == std::string::npos) name += '.';
    return name;
}

std::string DiskName(const std::string& listedName)
{
    std::string name = Trimmed(listedName);
    // Only the one dot of "README." goes; "A.B." is no DOS name and is
    // left for the caller to refuse.
    if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1) name.pop_back();
    return name;
}

std::string NameKey(const std::string& name)
{
    return UpperAscii(DiskName(name));
}

std::string NameExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : UpperAscii(name.substr(dot + 1));
}
