/*
 * Tells whether processes other than this one have a listing open for writing. FindWriters gives
 * up at once on a network file system, then tries a read lease without waiting, and only then
 * scans /proc, matching each process's open files to the listing by device and inode and reading
 * their access mode from fdinfo. The finding stays Unknown unless the lease or a complete /proc
 * scan decides it. WaitForWriters repeats FindWriters until a deadline, and TheBoardSettings holds
 * one settings object for the whole process.
 */
#include "kelbase/openers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "kelbase/platform.h"
#include "kelbase/readlease.h"

namespace {

// File systems whose files programs on other machines open unseen.
const char* NetworkFileSystem(const std::string& host)
{
    struct statfs info {};
    // A path statfs cannot read is treated as local: nullptr, so the lease and /proc are still
    // asked.
    if (::statfs(host.c_str(), &info) != 0) return nullptr;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL: return "NFS";
    case 0x517BUL: return "SMB";
    case 0xFF534D42UL: return "CIFS";
    case 0xFE534D42UL: return "SMB2";
    case 0x00C36400UL: return "Ceph";
    case 0x5346414FUL: return "AFS";
    case 0x73757245UL: return "Coda";
    case 0x01021997UL: return "9P";
    case 0x65735546UL: return "FUSE";
    default: return nullptr;
    }
}

// /proc mounted with hidepid: the processes of other users are not listed.
bool ProcHidesProcesses()
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The fifth field of a mountinfo line is the mount point; only the line for /proc is
        // looked at.
        fields >> id >> parent >> device >> root >> point;
        if (point != "/proc") continue;
        const std::size_t at = line.find("hidepid=");
        if (at == std::string::npos) return false;
        // The value runs to the next ',' or space, so "hidepid=2,gid=5" gives "2"; only "0" and
        // "off" leave the processes of other users listed.
        const std::string value = line.substr(at + 8, line.find_first_of(", ", at + 8) - at - 8);
        return value != "0" && value != "off";
    }
    // No /proc line, or an unreadable mountinfo, counts as not hiding.
    return false;
}

std::string CommandOf(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // Empty when the process has ended or its name cannot be read; callers then leave out the
    // parenthesis.
    std::getline(comm, name);
    return name;
}

// The access mode of an open file from /proc/PID/fdinfo/N ("flags: 0100002").
bool OpenForWriting(const std::string& fdinfo)
{
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags:", 0) != 0) continue;
        // The flags are octal; "0100002" masked with O_ACCMODE gives O_RDWR, a writer, and only
        // O_RDONLY counts as a reader.
        const unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
        return (flags & O_ACCMODE) != O_RDONLY;
    }
    // A file with no flags line is also taken as a writer.
    return true;   // not readable: taken as a writer
}

}  // namespace

std::string WritersFound::HoldersText() const
{
    if (holders.empty()) return "another program";
    std::string text;
    for (const FileHolder& holder : holders) {
        if (!text.empty()) text += ", ";
        text += "pid " + std::to_string(holder.pid);
        if (!holder.command.empty()) text += " (" + holder.command + ")";
    }
    return text;
}

std::vector<FileHolder> ScanProcForWriters(const std::string& hostPath, bool& complete, std::string& problem)
{
    complete = true;
    std::vector<FileHolder> holders;
    struct stat target {};
    // A file that cannot be stat'ed yields no holders with `complete` still true.
    if (::stat(hostPath.c_str(), &target) != 0) return holders;
    // Root sees every process even under hidepid, so the check is skipped for it.
    if (::geteuid() != 0 && ProcHidesProcesses()) {
        complete = false;
        problem = "/proc is mounted with hidepid, so the processes of other users are not listed";
    }
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        complete = false;
        problem = std::string("/proc cannot be read: ") + std::strerror(errno);
        return holders;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips the entries of /proc that are not process numbers, and this process itself.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (fds == nullptr) {
            if (errno == ENOENT) continue;   // ended meanwhile
            // Only the first reason is kept in `problem`, so a hidepid message set earlier is not
            // overwritten.
            if (complete) {
                const std::string command = CommandOf(static_cast<pid_t>(pid));
                problem = "the open files of pid " + std::to_string(pid) + (command.empty() ? "" : " (" + command + ")") +
                          " cannot be read (" + base + "/fd: " + std::strerror(errno) + ")";
            }
            complete = false;
            continue;
        }
        bool holds = false;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            struct stat info {};
            const std::string link = base + "/fd/" + fd->d_name;
            // stat follows the fd link to the file itself, whose device and inode are then
            // compared.
            if (::stat(link.c_str(), &info) != 0) {
                // The list of a process's files may be readable where the
                // files it names are not (no CAP_SYS_PTRACE for another user's).
                if (errno == EACCES || errno == EPERM) {
                    if (complete) {
                        const std::string command = CommandOf(static_cast<pid_t>(pid));
                        problem = "the open files of pid " + std::to_string(pid) +
                                  (command.empty() ? "" : " (" + command + ")") + " cannot be read (" + link + ": " +
                                  std::strerror(errno) + ")";
                    }
                    complete = false;
                    // This process is neither counted as a holder nor fully seen, so the scan of
                    // its other files stops.
                    break;
                }
                continue;   // closed meanwhile
            }
            // Matching by device and inode finds the listing under any name or hard link it was
            // opened by.
            if (info.st_dev != target.st_dev || info.st_ino != target.st_ino) continue;
            if (OpenForWriting(base + "/fdinfo/" + fd->d_name)) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        // One entry per process, however many descriptors it has on the file.
        if (holds) holders.push_back({pid, CommandOf(static_cast<pid_t>(pid))});
    }
    ::closedir(proc);
    return holders;
}

WritersFound FindWriters(const std::string& path)
{
    WritersFound found;
    const std::string host = HostPath(path);
    // Neither a lease nor /proc shows programs on other machines, so the state stays Unknown.
    if (const char* network = NetworkFileSystem(host)) {
        found.how = std::string("it lies on a network file system (") + network +
                    "), where programs on other machines may have it open unseen";
        return found;
    }
    bool leaseRefused = false;
    {
        // Zero patience gives a single try; the lease is released when the block ends, before
        // /proc is read.
        const ReadLease lease(path, std::chrono::milliseconds(0));
        if (lease.Result() == ReadLease::State::Held) {
            found.state = WritersFound::State::None;
            found.how = "lease";
            return found;
        }
        // Only Unsupported counts as refused; any other result that is not Held means the lease
        // saw a writer.
        leaseRefused = lease.Result() == ReadLease::State::Unsupported;
    }
    bool complete = true;
    std::string problem;
    found.holders = ScanProcForWriters(host, complete, problem);
    // Open even when /proc names nobody, since the lease already showed a writer; HoldersText then
    // says "another program".
    if (!leaseRefused) {
        // The lease saw a writer; /proc may name it.
        found.state = WritersFound::State::Open;
        found.how = "lease";
        return found;
    }
    found.how = "/proc";
    if (!found.holders.empty()) {
        found.state = WritersFound::State::Open;
    } else if (complete) {
        found.state = WritersFound::State::None;
    } else {
        // Unknown: both ways failed, and `how` gives the reasons for both.
        found.how = "no read lease is granted here (Corvane runs neither as the listing's owner nor with CAP_LEASE, "
                    "or the file system has no leases) and " +
                    problem;
    }
    return found;
}

BoardSettings& TheBoardSettings()
{
    // Made on the first call, so runStart, and with it Deadline(), counts from that call.
    static BoardSettings settings;
    return settings;
}

WritersFound WaitForWriters(const std::string& path, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        WritersFound found = FindWriters(path);
        // At least one look is made even when the deadline has passed; None and Unknown return at
        // once.
        if (found.state != WritersFound::State::Open || std::chrono::steady_clock::now() >= deadline) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
