#include "library/workfolder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kelbase/errors.h"
#include "library/archiver.h"

namespace fs = std::filesystem;

namespace {

void RemoveTree(const fs::path& path);

// Removes what `folder` holds. Its owner's permissions come back first, as
// an archive may have restored a folder read-only.
void EmptyFolder(const fs::path& folder)
{
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) RemoveTree(entry);
}

// Removes `path`, and for a real folder everything in it; a link to a
// folder is removed itself, never entered.
void RemoveTree(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) return;
    if (fs::is_directory(status)) EmptyFolder(path);
    fs::remove(path, error);
}

}  // namespace

WorkFolder::WorkFolder(const std::string& tempSetting)
{
    const std::string temp = CheckedTemporaryFolder(tempSetting);
    std::string pattern = temp + "corvane-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw SystemError("Cannot make a work folder in the temporary folder " + temp + ": ", errno);
    path_ = pattern + "/";
}

WorkFolder::~WorkFolder() { RemoveTree(fs::path(path_).parent_path()); }

void WorkFolder::Clear() const { EmptyFolder(fs::path(path_).parent_path()); }
