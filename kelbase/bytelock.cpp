#include "kelbase/bytelock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

#include "kelbase/platform.h"

void WaitForClockTick()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    auto next = ceil<seconds>(now);
    if (next <= now) next += seconds(1);
    std::this_thread::sleep_until(next);
}

bool ByteLock::OpenFor(const std::string& path)
{
    std::string host;
    try {
        host = HostPath(path);
    } catch (const std::exception&) {
        return false;
    }
    // An exclusive lock needs a descriptor open for writing.
    fd_ = ::open(host.c_str(), O_RDWR | O_CLOEXEC);
    return fd_ >= 0;
}

// True when the lock was taken; false when another process holds it (busy_
// stays as it is) or the lock cannot be had at all (busy_ is left false and
// the caller stops trying).
bool ByteLock::TryLock(long long offset)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) {
        held_ = true;
        return true;
    }
    busy_ = errno == EAGAIN || errno == EACCES || errno == EINTR;
    return false;
}

ByteLock::ByteLock(const std::string& path, long long offset, int attempts)
{
    if (!OpenFor(path)) return;
    attempts = std::max(1, attempts);
    for (int i = 0; i < attempts; ++i) {
        if (TryLock(offset) || !busy_) return;
        if (i + 1 < attempts) WaitForClockTick();
    }
}

ByteLock::ByteLock(const std::string& path, long long offset, std::chrono::milliseconds patience)
{
    if (!OpenFor(path)) return;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!TryLock(offset) && busy_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ByteLock::~ByteLock()
{
    // Closing the descriptor releases its lock.
    if (fd_ >= 0) ::close(fd_);
}
