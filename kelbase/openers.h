// Who else has a listing open for writing: the board keeps its tables open
// for as long as a node runs. Records may be moved (a sort, an entry taken
// out, a listing renamed over) only while no other program has the table
// open; fields and appended records are written beside it, under FoxPro's
// record and header locks.
//
// Linux tells in two ways: a read lease (granted only while no process has
// the file open for writing; only to the file's owner or a process with
// CAP_LEASE, and not on every file system), else the open files of every
// process under /proc, matched by device and inode (readable for the
// processes of the same user, or all of them with CAP_SYS_PTRACE). A
// listing on a network file system is open on other machines that neither
// shows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "kelbase/holders.h"   // FileHolder: a process and its command

struct WritersFound {
    enum class State {
        None,      // nobody else has it open for writing
        Open,      // another program has it open for writing
        Unknown,   // neither a lease nor /proc can tell
    };
    State state = State::Unknown;
    // How it was told: "lease", "/proc"; for Unknown, why neither could.
    std::string how;
    std::vector<FileHolder> holders;   // where /proc shows them

    // "pid 123 (dosemu)", "pid 123 (dosemu), pid 456 (boardd)", or "another
    // program" when none is visible.
    std::string HoldersText() const;
};

// Looks once. `path` is a path of the table layer (HostPath applies).
WritersFound FindWriters(const std::string& path);

// The processes other than this one with the file (host path) open for
// writing, from /proc; `complete` is false when a process's open files could
// not be read (or /proc hides processes), so that another may hold it unseen.
std::vector<FileHolder> ScanProcForWriters(const std::string& hostPath, bool& complete, std::string& problem);

// The settings of a run about the board: how long structural changes wait
// for the other program to close a listing (measured from the run's start),
// and whether the operator stated that the board is not running.
struct BoardSettings {
    std::chrono::seconds waitForBoard{0};
    bool boardDown = false;
    std::chrono::steady_clock::time_point runStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point Deadline() const { return runStart + waitForBoard; }
};
BoardSettings& TheBoardSettings();

// Checks FindWriters until it is None or the deadline passes; the last
// finding. Polls a few times a second.
WritersFound WaitForWriters(const std::string& path, std::chrono::steady_clock::time_point deadline);
