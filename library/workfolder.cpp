#include "library/workfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

// "corvane-" and six characters of mkdtemp.
bool IsWorkFolderName(const std::string& name)
{
    if (name.size() != 14 || !name.starts_with("corvane-")) return false;
    for (std::size_t i = 8; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

int RemoveStaleWorkFolders(const std::string& temp)
{
    int removed = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(temp.c_str()), ::closedir);
    if (!dir) return 0;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (IsWorkFolderName(entry->d_name)) names.push_back(entry->d_name);
    }
    for (const std::string& name : names) {
        const std::string path = temp + name;
        // Only a real folder of this user that no running copy holds.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        const bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
        if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            RemoveTree(path);
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

WorkFolder::WorkFolder(const std::string& tempSetting)
{
    const std::string temp = CheckedTemporaryFolder(tempSetting);
    RemoveStaleWorkFolders(temp);
    std::string pattern = temp + "corvane-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw SystemError("Cannot make a work folder in the temporary folder " + temp + ": ", errno);
    path_ = pattern + "/";
    lock_ = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
}

WorkFolder::~WorkFolder()
{
    RemoveTree(fs::path(path_).parent_path());
    if (lock_ >= 0) ::close(lock_);
}

void WorkFolder::Clear() const { EmptyFolder(fs::path(path_).parent_path()); }
