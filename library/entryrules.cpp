#include "library/entryrules.h"

#include <filesystem>
#include <system_error>

#include "kelbase/database.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/layout.h"

std::string UpperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string DosNameOf(const std::string& typed)
{
    std::string name = UpperAscii(typed);
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot > 8)
        name = name.substr(0, 8) + ".";
    else
        name = name.substr(0, 12);
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

bool IsBlankDate(const std::string& text)
{
    return text.find_first_not_of(" /") == std::string::npos;
}

bool IsValidDate(const std::string& text)
{
    if (text.size() != 8 || text[2] != '/' || text[5] != '/') return false;
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        if (text[i] < '0' || text[i] > '9') return false;
    const int month = (text[0] - '0') * 10 + (text[1] - '0');
    const int day = (text[3] - '0') * 10 + (text[4] - '0');
    const int year = (text[6] - '0') * 10 + (text[7] - '0');
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    if (month == 2 && day == 29) return year % 4 == 0;   // 2000 was a leap year too
    return day <= kDays[month - 1];
}

bool IsRenamableFile(const std::string& folder, const std::string& name)
{
    if (!IsDosName(name)) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(HostPath(folder + name), error);
}

RenameResult RenameEntryFile(Database& listing, const std::string& folder, const std::string& typed,
                             std::string& newName)
{
    const long head = listing.RecNo();
    const std::string oldName = listing.Field(kDosNameField).AsString(kStripBoth);
    newName = DosNameOf(typed);
    if (newName.empty()) return RenameResult::NothingTyped;
    if (!IsDosName(newName)) return RenameResult::InvalidName;

    const std::string oldHost = HostPath(folder + oldName);
    const std::string newHost = HostPath(folder + newName);
    std::error_code error;
    if (std::filesystem::equivalent(oldHost, newHost, error)) {
        // The same file under another case: give it the system's spelling
        // on disk too.
        const auto target = std::filesystem::path(oldHost).parent_path() / newName;
        if (!std::filesystem::exists(target, error)) std::filesystem::rename(oldHost, target, error);
    } else if (FileExists(folder + newName)) {
        // Renaming anyway would leave the entry naming the other file.
        return RenameResult::NameTaken;
    } else if (RenameFile(folder + oldName, folder + newName) != 0) {
        return RenameResult::Failed;
    }
    listing.Go(head);
    listing.Field(kDosNameField).Assign(newName);
    return RenameResult::Renamed;
}
