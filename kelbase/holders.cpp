/*
 * Finds which other processes have a file open by scanning /proc. Each numeric entry there is a
 * process, and each numeric entry under its fd folder is a descriptor, whose target is compared
 * with the file by device and inode. Matches are returned with their command lines, and
 * DescribeHolders joins them into one line of text.
 */
#include "kelbase/holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Only all-digit names are process ids in /proc or descriptor numbers in an fd folder; an empty
// name is rejected.
bool AllDigits(const char* name)
{
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name)
        if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
    return true;
}

// True when one of the process's descriptors is the file (same device
// and inode; a name could be another link or a renamed file).
bool HasOpen(const std::string& process, const struct stat& file)
{
    const std::string fds = process + "/fd";
    const DirHandle dir(::opendir(fds.c_str()));
    if (!dir) return false;   // another user's process: nothing to see
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!AllDigits(entry->d_name)) continue;
        struct stat target {};
        // stat follows the descriptor's link to the open file itself; a descriptor closed in the
        // meantime makes stat fail and is skipped.
        if (::stat((fds + "/" + entry->d_name).c_str(), &target) == 0 && target.st_dev == file.st_dev &&
            target.st_ino == file.st_ino)
            return true;
    }
    return false;
}

std::string CommandLine(const std::string& process)
{
    std::ifstream in(process + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
        if (c == '\0' || static_cast<unsigned char>(c) < 32) c = ' ';
    return text;
}

}  // namespace

std::vector<FileHolder> FileHolders(const std::string& hostPath)
{
    std::vector<FileHolder> holders;
    struct stat file {};
    if (::stat(hostPath.c_str(), &file) != 0) return holders;
    const DirHandle proc(::opendir("/proc"));
    if (!proc) return holders;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!AllDigits(entry->d_name)) continue;
        const long pid = std::stol(entry->d_name);
        // This process is left out even when it holds the file itself.
        if (pid == self) continue;
        const std::string process = std::string("/proc/") + entry->d_name;
        if (HasOpen(process, file)) holders.push_back({pid, CommandLine(process)});
    }
    return holders;
}

std::string DescribeHolders(const std::vector<FileHolder>& holders, std::size_t commandWidth)
{
    std::string text;
    for (const FileHolder& holder : holders) {
        if (!text.empty()) text += "; ";
        text += "pid " + std::to_string(holder.pid);
        if (holder.command.empty()) continue;
        std::string command = holder.command;
        if (command.size() > commandWidth) command = command.substr(0, commandWidth - 3) + "...";
        text += ": " + command;
    }
    return text;
}
