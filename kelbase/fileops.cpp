#include "kelbase/fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kelbase/errors.h"
#include "kelbase/outhook.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"

namespace {

// Owns a file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a late write error
    // can show up only here).
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Removes a temporary file unless it was renamed into place.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName()
    {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    void Keep() { path_.clear(); }

private:
    std::string path_;
};

// Renames without replacing an existing destination.
int RenameNoReplace(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    // File systems without the flag: a hard link fails atomically when the
    // name is taken; where links are not supported either, test and rename.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return -1;
    struct stat info;
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

enum class CopyResult { Done, SourceMissing, DestinationExists, Failed };

std::string FolderOf(const std::string& path)
{
    const auto cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

std::string LastComponent(const std::string& path)
{
    const auto cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Temporary copies are dot files, so a directory scan never lists one.
constexpr const char* kCopyPrefix = ".corvane-copy-";

// A write lock on the whole file, held as long as the descriptor is open:
// the mark of a temporary copy that a running copy is still writing.
bool LockWhole(int fd, bool wait)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool SameFile(int fd, const std::string& path)
{
    struct stat byDescriptor;
    struct stat byName;
    return ::fstat(fd, &byDescriptor) == 0 && ::lstat(path.c_str(), &byName) == 0 &&
           byDescriptor.st_dev == byName.st_dev && byDescriptor.st_ino == byName.st_ino;
}

// Creates and locks a temporary file in `folder`. Between the creation and
// the lock, a sweep by another run may take the unlocked file for a
// leftover and remove it; the name is then made again.
int MakeLockedTemporary(const std::string& folder, std::string& path)
{
    for (int tries = 0; tries < 5; ++tries) {
        path = folder + "/" + kCopyPrefix + "XXXXXX";
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        if (LockWhole(fd, true) && SameFile(fd, path)) return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// Copies host path `from` to host path `to` through a temporary file in the
// destination folder, so that the final name only ever holds a whole copy.
// On failure `error` holds the reason (an errno value).
CopyResult CopyHostFile(const std::string& from, std::string to, bool overwrite, int& error)
{
    const auto failed = [&error](int why) {
        error = why;
        return CopyResult::Failed;
    };
    Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0) return errno == ENOENT || errno == ENOTDIR ? CopyResult::SourceMissing : failed(errno);
    struct stat sourceInfo;
    if (::fstat(source.Get(), &sourceInfo) != 0) return failed(errno);
    if (!S_ISREG(sourceInfo.st_mode)) return failed(S_ISDIR(sourceInfo.st_mode) ? EISDIR : EINVAL);

    struct stat targetInfo;
    if (::stat(to.c_str(), &targetInfo) == 0) {
        if (S_ISDIR(targetInfo.st_mode)) {
            to += (to.back() == '/' ? "" : "/") + LastComponent(from);
            if (::lstat(to.c_str(), &targetInfo) == 0 && !overwrite) return CopyResult::DestinationExists;
        } else if (!overwrite) {
            return CopyResult::DestinationExists;
        } else if (targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino) {
            return CopyResult::Done;   // copying a file onto itself leaves it as it is
        }
    }

    // The temporary file stays locked until it is renamed into place, so a
    // later run can tell a leftover of a killed copy from one in progress.
    std::string path;
    const int fd = MakeLockedTemporary(FolderOf(to), path);
    if (fd < 0) return failed(errno);
    Descriptor target(fd);
    TemporaryName temporary(path);

    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(source.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (got == 0) break;
        if (!WriteAll(target.Get(), buffer.data(), static_cast<std::size_t>(got))) return failed(errno);
    }
    const struct timespec times[2] = {sourceInfo.st_atim, sourceInfo.st_mtim};
    if (::fchmod(target.Get(), sourceInfo.st_mode & 0777) != 0 || ::futimens(target.Get(), times) != 0 ||
        ::fsync(target.Get()) != 0)
        return failed(errno);

    if (overwrite) {
        if (::rename(temporary.Path().c_str(), to.c_str()) != 0) return failed(errno);
    } else if (RenameNoReplace(temporary.Path(), to) != 0) {
        return errno == EEXIST ? CopyResult::DestinationExists : failed(errno);
    }
    temporary.Keep();
    // Written and synced: a close that fails now loses nothing.
    target.Close();
    return CopyResult::Done;
}

bool IsShellSpace(char c)
{
    return c == ' ' || c == '\t';
}

bool EndsWord(char c)
{
    return IsShellSpace(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' ||
           c == '(' || c == ')';
}

std::string Interpreter()
{
    const char* comspec = std::getenv("COMSPEC");
    return comspec && *comspec ? comspec : "/bin/sh";
}

// True when the interpreter can be run: a path as given, a bare name
// through PATH, as posix_spawnp looks for it.
bool InterpreterExists(const std::string& interpreter)
{
    if (interpreter.find('/') != std::string::npos) return ::access(interpreter.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) folder = ".";
        if (::access((folder + "/" + interpreter).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Ignores interrupt and quit while a command runs, as system() does: the
// key belongs to the command, not to us.
class IgnoreInterrupts {
public:
    IgnoreInterrupts()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &oldInterrupt_);
        ::sigaction(SIGQUIT, &ignore, &oldQuit_);
    }
    IgnoreInterrupts(const IgnoreInterrupts&) = delete;
    IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;
    ~IgnoreInterrupts()
    {
        ::sigaction(SIGINT, &oldInterrupt_, nullptr);
        ::sigaction(SIGQUIT, &oldQuit_, nullptr);
    }

private:
    struct sigaction oldInterrupt_ {};
    struct sigaction oldQuit_ {};
};


int commandTimeout = kDefaultCommandTimeout;

// Time a command's group gets between SIGTERM and SIGKILL.
constexpr auto kKillGrace = std::chrono::seconds(2);

// Standard input when it is a terminal whose foreground is this program's
// process group, else -1: only then is there a terminal to hand over.
int ForegroundTerminal()
{
    if (!::isatty(STDIN_FILENO)) return -1;
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() ? STDIN_FILENO : -1;
}

// Makes `group` the terminal's foreground. SIGTTOU is ignored for the call:
// a process outside the foreground group would otherwise be stopped by it.
void GiveTerminal(int terminal, pid_t group)
{
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &old);
    ::tcsetpgrp(terminal, group);
    ::sigaction(SIGTTOU, &old, nullptr);
}

// Gives the terminal back to the program's group on every way out.
class TakeTerminalBack {
public:
    explicit TakeTerminalBack(int terminal) : terminal_(terminal) {}
    TakeTerminalBack(const TakeTerminalBack&) = delete;
    TakeTerminalBack& operator=(const TakeTerminalBack&) = delete;
    ~TakeTerminalBack()
    {
        if (terminal_ >= 0) GiveTerminal(terminal_, ::getpgrp());
    }

private:
    int terminal_;
};

// The child's side of RunCommand: its own process group (and the terminal),
// default handling of the signals the program ignores or blocks, the limits,
// then the interpreter. Never returns.
[[noreturn]] void StartCommand(const std::string& interpreter, char* const arguments[], const CommandLimits& limits,
                               int terminal)
{
    ::setpgid(0, 0);
    if (terminal >= 0) GiveTerminal(terminal, ::getpid());
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal : {SIGINT, SIGQUIT, SIGTTOU, SIGTTIN, SIGTSTP, SIGPIPE}) ::sigaction(signal, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (limits.largestFile > 0) {
        // The archiver gets EFBIG and stops writing that file; the signal
        // would otherwise end it with a core dump.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
        const struct rlimit size = {static_cast<rlim_t>(limits.largestFile), static_cast<rlim_t>(limits.largestFile)};
        ::setrlimit(RLIMIT_FSIZE, &size);
    }
    if (limits.inputFromNull) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0 && null != STDIN_FILENO) {
            ::dup2(null, STDIN_FILENO);
            ::close(null);
        }
    }
    ::execvp(interpreter.c_str(), arguments);
    ::_exit(127);
}

// Waits for the child, until `deadline` when there is one. True when it
// ended, with its wait status (-1 when it cannot be waited for); false when
// the deadline passed first.
bool WaitForChild(pid_t child, int& status, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (!deadline) {
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
        return true;
    }
    // A descriptor that becomes readable when the child ends, where the
    // kernel has them; otherwise short naps.
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
#endif
    const Descriptor owner(pidfd);
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return true;
        if (done < 0 && errno != EINTR) {
            status = -1;
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= *deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1;
        if (pidfd >= 0) {
            struct pollfd ready = {pidfd, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 60000)));
        } else {
            const struct timespec nap = {0, static_cast<long>(std::min<long long>(left, 10)) * 1000000L};
            ::nanosleep(&nap, nullptr);
        }
    }
}

// Ends the command's whole process group: SIGTERM (with SIGCONT, so that a
// stopped member sees it), a short grace, then SIGKILL for whatever is left;
// the child is reaped.
void EndGroup(pid_t child, int& status)
{
    ::kill(-child, SIGTERM);
    ::kill(-child, SIGCONT);
    WaitForChild(child, status, std::chrono::steady_clock::now() + kKillGrace);
    ::kill(-child, SIGKILL);
    WaitForChild(child, status, std::nullopt);
}

// Makes a rename in the folder of host path `path` durable.
void SyncFolderOf(const std::string& path)
{
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

bool FileExists(const std::string& path)
{
    return ::access(HostPath(path).c_str(), F_OK) == 0;
}

int RemoveFile(const std::string& path)
{
    const std::string host = HostPath(path);
    struct stat info;
    if (::lstat(host.c_str(), &info) != 0) return kFileNotRemoved;
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return kFileNotRemoved;
    }
    return ::unlink(host.c_str()) == 0 ? kFileDone : kFileNotRemoved;
}

int RenameFile(const std::string& from, const std::string& to)
{
    return RenameNoReplace(HostPath(from), HostPath(to));
}

void ReplaceFile(const std::string& from, const std::string& to)
{
    const std::string hostFrom = HostPath(from);
    const std::string hostTo = HostPath(to);
    // The new file's data reaches the disk before its name does, so a crash
    // right after the rename cannot leave an empty or partial file in place.
    const int fd = ::open(hostFrom.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (::rename(hostFrom.c_str(), hostTo.c_str()) != 0)
        throw SystemError("Cannot rename " + from + " to " + to + ": ", errno);
    // And the rename itself is made durable with its folder.
    SyncFolderOf(hostTo);
}

bool ExchangeFiles(const std::string& first, const std::string& second)
{
#ifdef RENAME_EXCHANGE
    const std::string hostFirst = HostPath(first);
    const std::string hostSecond = HostPath(second);
    if (::renameat2(AT_FDCWD, hostFirst.c_str(), AT_FDCWD, hostSecond.c_str(), RENAME_EXCHANGE) != 0) return false;
    SyncFolderOf(hostSecond);
    return true;
#else
    (void)first;
    (void)second;
    errno = ENOSYS;
    return false;
#endif
}

int CopyFile(const std::string& source, const std::string& destination, int flags)
{
    const std::string hostSource = HostPath(source);
    const std::string hostDestination = HostPath(destination);
    const bool overwrite = (flags & 1) != 0;
    if (!overwrite && ::access(hostDestination.c_str(), F_OK) == 0) return kFileDestinationExists;
    int error = 0;
    switch (CopyHostFile(hostSource, hostDestination, overwrite, error)) {
    case CopyResult::Done:
    case CopyResult::SourceMissing:
        return kFileDone;
    case CopyResult::DestinationExists:
        return kFileDestinationExists;
    case CopyResult::Failed:
        break;
    }
    errno = error;
    return kFileCopyFailed;
}

namespace {

// The host folder of `folder` and the names of the temporary copies in it.
std::vector<std::string> CopyNames(const std::string& folder, std::string& host)
{
    host = HostPath(folder.empty() ? "." : folder);
    if (host.back() != '/') host += '/';
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(host.c_str()), ::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::string_view(entry->d_name).starts_with(kCopyPrefix)) names.emplace_back(entry->d_name);
    }
    return names;
}

}  // namespace

int RemoveStaleCopies(const std::string& folder)
{
    std::string host;
    int removed = 0;
    for (const std::string& name : CopyNames(folder, host)) {
        const std::string path = host + name;
        Descriptor fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.Get() < 0) continue;
        // A copy in progress holds the lock; a killed one held it no longer.
        struct stat info;
        if (!LockWhole(fd.Get(), false) || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            !SameFile(fd.Get(), path))
            continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

std::vector<std::string> StaleCopies(const std::string& folder)
{
    std::string host;
    std::vector<std::string> stale;
    for (const std::string& name : CopyNames(folder, host)) {
        const std::string path = host + name;
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // Only looked at: a copy in progress holds the whole file locked.
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (::fcntl(fd.Get(), F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK) stale.push_back(name);
    }
    return stale;
}

int MoveFile(const std::string& source, const std::string& destination)
{
    const std::string hostSource = HostPath(source);
    const std::string hostDestination = HostPath(destination);
    if (RenameNoReplace(hostSource, hostDestination) == 0) return kFileDone;
    if (errno == EEXIST) return kFileDestinationExists;
    if (::access(hostDestination.c_str(), F_OK) == 0) return kFileDestinationExists;
    int error = 0;
    switch (CopyHostFile(hostSource, hostDestination, false, error)) {
    case CopyResult::Done:
        break;
    case CopyResult::DestinationExists:
        return kFileDestinationExists;
    case CopyResult::SourceMissing:
    case CopyResult::Failed:
        return kFileNotRemoved;   // the source was not moved
    }
    return RemoveFile(hostSource);
}

std::string NullDeviceToHost(const std::string& line)
{
    std::string result;
    result.reserve(line.size() + 16);
    char quote = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (quote) {
            result += c;
            if (c == '\\' && quote == '"' && i + 1 < line.size()) {
                result += line[++i];
            } else if (c == quote) {
                quote = 0;
            }
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < line.size()) {
            result += c;
            result += line[i + 1];
            i += 2;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            result += c;
            ++i;
            continue;
        }
        if (c != '>' && c != '<') {
            result += c;
            ++i;
            continue;
        }
        // A redirection: copy the operator and the blanks after it, then
        // look at the word it names.
        while (i < line.size() && (line[i] == '>' || line[i] == '<' || line[i] == '|' || line[i] == '&')) {
            result += line[i++];
            if (result.back() == '&' || result.back() == '|') break;   // ">&2", ">|"
        }
        while (i < line.size() && IsShellSpace(line[i])) result += line[i++];
        std::size_t end = i;
        while (end < line.size() && !EndsWord(line[end]) && line[end] != '\'' && line[end] != '"' &&
               line[end] != '\\')
            ++end;
        const bool wordEnds = end == line.size() || EndsWord(line[end]);
        const std::string word = UpperAscii(line.substr(i, end - i));
        if (wordEnds && (word == "NUL" || word == "NUL:")) {
            result += "/dev/null";
            i = end;
        }
    }
    return result;
}

void SetCommandTimeout(int seconds) { commandTimeout = seconds < 0 ? 0 : seconds; }

int CommandTimeout() { return commandTimeout; }

CommandTimedOut::CommandTimedOut(const std::string& commandLine, int seconds)
    : ErrorMessage("The command did not end within " + std::to_string(seconds) + " seconds and was stopped: " +
                   commandLine),
      seconds_(seconds)
{
}

int RunCommand(const std::string& commandLine) { return RunCommand(commandLine, CommandLimits{}); }

int RunCommand(const std::string& commandLine, const CommandLimits& limits)
{
    const std::string interpreter = Interpreter();
    if (commandLine.empty()) return InterpreterExists(interpreter) ? 1 : 0;

    // The command may write to the terminal: a status line drawn there goes first.
    BeforeOutput();
    std::cout.flush();
    std::fflush(nullptr);

    const std::string line = NullDeviceToHost(commandLine);
    std::string argument0 = interpreter;
    std::string argument1 = "-c";
    std::string argument2 = line;
    char* const arguments[] = {argument0.data(), argument1.data(), argument2.data(), nullptr};
    const int seconds = limits.timeoutSeconds < 0 ? commandTimeout : limits.timeoutSeconds;
    const int terminal = ForegroundTerminal();

    IgnoreInterrupts ignore;
    const pid_t child = ::fork();
    if (child < 0) return 127;
    if (child == 0) StartCommand(interpreter, arguments, limits, terminal);

    // Both sides set the group and hand over the terminal, so that neither
    // order of running after the fork leaves a gap.
    ::setpgid(child, child);
    if (terminal >= 0) GiveTerminal(terminal, child);
    const TakeTerminalBack takeBack(terminal);

    int status = 0;
    if (seconds > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        if (!WaitForChild(child, status, deadline)) {
            EndGroup(child, status);
            throw CommandTimedOut(commandLine, seconds);
        }
    } else {
        WaitForChild(child, status, std::nullopt);
    }
    if (status < 0) return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}
