// An exclusive lock on one byte of a file, held for the lifetime of the
// object: a gate that lets one process at a time through a short sequence
// of steps on that file; another process that asks for the same byte finds
// it busy.
#pragma once

#include <chrono>
#include <string>

// Sleeps until the next tick of the one-second clock: the pause between two
// attempts at a lock that another program holds.
void WaitForClockTick();

class ByteLock {
public:
    // Tries `attempts` times, a clock tick apart. The file is opened for
    // locking only and never written.
    ByteLock(const std::string& path, long long offset, int attempts);
    // Tries every few milliseconds for up to `patience`: for a byte that
    // others hold only for a short step.
    ByteLock(const std::string& path, long long offset, std::chrono::milliseconds patience);
    ~ByteLock();
    ByteLock(const ByteLock&) = delete;
    ByteLock& operator=(const ByteLock&) = delete;

    bool Held() const { return held_; }
    // Another process held the byte through every attempt.
    bool Busy() const { return busy_; }

private:
    // Opens the file; false when it cannot be (then nothing is held).
    bool OpenFor(const std::string& path);
    bool TryLock(long long offset);

    int fd_ = -1;
    bool held_ = false;
    bool busy_ = false;
};
