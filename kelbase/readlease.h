// A read lease on a file (Linux F_SETLEASE): granted only while no process
// has the file open for writing, and while it is held, a process that opens
// the file for writing waits in open() and the lease shows it.
//
// A listing is replaced by renaming a new file over it. A program that had
// the old file open keeps writing into a file nobody will read again (on
// DOS the rename itself failed while another program had the file open).
// Holding this lease across the check and the rename makes sure no other
// program has the listing open for writing at that moment.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>

class ReadLease {
public:
    enum class State {
        Held,          // nobody else has the file open for writing
        Busy,          // another program kept it open for writing throughout
        Unsupported,   // leases are not available here (file system, owner)
    };

    // Tries every few milliseconds for up to `patience`.
    ReadLease(const std::string& path, std::chrono::milliseconds patience);
    ~ReadLease();
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    State Result() const { return state_; }
    // Another process has begun to open the file for writing since the
    // lease was granted (it waits until the lease ends).
    bool Broken() const;

private:
    int fd_ = -1;
    State state_ = State::Unsupported;
    // A lease that is broken signals its holder with SIGIO, whose default
    // action ends the process; it is ignored while a lease is held.
    struct sigaction previous_ {};
    bool ignoring_ = false;
};
