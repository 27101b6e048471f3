// Ending on a fatal signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT): what the
// program changed outside itself is put back before the signal ends it as
// the signal intends. Two things can be registered: one restore routine
// (the terminal's modes and screen) and files to remove (a working copy
// that nobody will ever use again) or to keep under another name (a
// working copy that may hold the operator's unsaved edits).
//
// Both are used from the signal handler, so the routine must use only
// async-signal-safe calls and file names are kept in fixed buffers. The
// handlers are installed on the first registration and stay; a signal the
// program was started to ignore (nohup) stays ignored.
#pragma once

#include <string>

using SignalRestore = void (*)();

// Sets the routine run first on a fatal signal; nullptr clears it.
void SetSignalRestore(SignalRestore restore);

// A file removed if a fatal signal ends the program while this object
// holds it. It is never removed otherwise: its owner decides that.
class RemovalOnSignal {
public:
    RemovalOnSignal() = default;
    ~RemovalOnSignal() { Clear(); }
    RemovalOnSignal(const RemovalOnSignal&) = delete;
    RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

    // Registers the file (a host path; a relative one is taken from the
    // current directory), replacing any earlier one. False when the path
    // is too long or every slot is taken: the file then stays on a signal.
    // With `keepAs`, the file is not removed but given that name (never
    // over an existing file; when the name is taken it stays as it is).
    bool Set(const std::string& hostPath, const std::string& keepAs = std::string());
    // Forgets the file: call it before the file is closed, renamed or
    // handed over, so that a signal never removes a file that has become
    // someone else's.
    void Clear();
    bool IsSet() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// The files registered now (tests).
int FilesToRemoveOnSignal();
