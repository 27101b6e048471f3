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

ByteLock::ByteLock(const std::string& path, long long offset, int attempts)
{
    std::string host;
    try {
        host = HostPath(path);
    } catch (const std::exception&) {
        return;
    }
    // An exclusive lock needs a descriptor open for writing.
    fd_ = ::open(host.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    attempts = std::max(1, attempts);
    for (int i = 0; i < attempts; ++i) {
        if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) {
            held_ = true;
            return;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return;
        if (i + 1 < attempts) WaitForClockTick();
    }
    busy_ = true;
}

ByteLock::~ByteLock()
{
    // Closing the descriptor releases its lock.
    if (fd_ >= 0) ::close(fd_);
}
