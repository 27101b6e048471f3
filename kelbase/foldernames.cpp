/*
 * Reads a folder's entry names once, upper-cased, into a set, so that MayHold answers case-blind
 * existence tests without asking the file system again.
 */
#include "kelbase/foldernames.h"

#include <dirent.h>

#include <memory>

#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"

namespace {

}  // namespace

FolderNames::FolderNames(const std::string& folder)
{
    std::string host;
    try {
        host = HostPath(folder.empty() ? "." : folder);
    } catch (const ErrorMessage&) {
        // With an unmapped drive, read_ stays false, so MayHold answers true for every name.
        return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(host.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) names_.insert(UpperAscii(entry->d_name));
    read_ = true;
}

bool FolderNames::MayHold(const std::string& name) const
{
    if (!read_ || name.empty() || name == "." || name == "..") return true;
    if (name.find_first_of("/\\") != std::string::npos) return true;
    return names_.count(UpperAscii(name)) > 0;
}
