/*
 * Opens the file read-only and asks for a read lease, retrying every 5 ms until it is granted,
 * refused with an error other than EAGAIN (state stays Unsupported), or `patience` runs out
 * (Busy). SIGIO is ignored from before the first try until the destructor, which drops a held
 * lease, closes the file and puts back the earlier SIGIO action.
 */
#include "kelbase/readlease.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "kelbase/platform.h"

ReadLease::ReadLease(const std::string& path, std::chrono::milliseconds patience)
{
    fd_ = ::open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened leaves the state Unsupported and installs no SIGIO action.
    if (fd_ < 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignoring_ = ::sigaction(SIGIO, &ignore, &previous_) == 0;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0) {
            state_ = State::Held;
            return;
        }
        if (errno != EAGAIN) return;   // EACCES (not the owner), EINVAL (file system)
        if (std::chrono::steady_clock::now() >= deadline) {
            state_ = State::Busy;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ReadLease::~ReadLease()
{
    if (fd_ >= 0) {
        if (state_ == State::Held) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        ::close(fd_);
    }
    if (ignoring_) ::sigaction(SIGIO, &previous_, nullptr);
}

bool ReadLease::Broken() const
{
    // While a writer's open() waits, F_GETLEASE no longer reports F_RDLCK.
    return state_ == State::Held && ::fcntl(fd_, F_GETLEASE) != F_RDLCK;
}
