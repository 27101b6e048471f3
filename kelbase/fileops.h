// Whole-file operations (test, remove, rename, copy, move) and running a
// command line through the command interpreter. Every path may be a stored
// DOS path or a host path; each is translated with HostPath, so an unmapped
// drive letter throws ErrorMessage instead of failing quietly.
#pragma once

#include <string>
#include <vector>

#include "kelbase/errors.h"

// Result codes of RemoveFile, CopyFile and MoveFile; callers test for non-zero.
inline constexpr int kFileDone = 0;
inline constexpr int kFileDestinationExists = 5;   // nothing was copied or moved
inline constexpr int kFileCopyFailed = 29;          // the source exists but could not be copied
inline constexpr int kFileNotRemoved = 87;

// True when the path names an existing file or folder.
bool FileExists(const std::string& path);

// Deletes a file: 0, or 87 (errno says why) when it is missing, is a folder
// or cannot be unlinked. Whether a file may be deleted is the folder's permission, as
// everywhere on Unix; a file without write permission is deleted like any
// other (archivers restore such files into the work folder, and a stale
// FILE_ID.DIZ left there would be taken for the next archive's).
int RemoveFile(const std::string& path);

// Renames or moves a file within one file system; 0 on success, -1 on
// failure with errno set. An existing destination is never replaced
// (errno EEXIST): a rename onto a taken name fails and both files stay.
int RenameFile(const std::string& from, const std::string& to);

// Renames `from` over `to`, replacing it in one step, so that a crash leaves
// either the old or the new file. Throws SystemError on failure.
void ReplaceFile(const std::string& from, const std::string& to);

// Swaps the two names in one step (each then names the other's file), made
// durable with their folder. False with errno set where the file system
// cannot (EINVAL, ENOSYS) or on another failure; nothing is changed then.
bool ExchangeFiles(const std::string& first, const std::string& second);

// Copies one file; bit 0 of `flags` allows overwriting. Returns 5 when the
// destination exists and overwriting is not allowed, 0 when the file was
// copied, and also 0 when the source does not exist (nothing is created;
// callers that need certainty test the destination). An existing source that
// cannot be copied (full disk, unwritable folder) gives 29, with errno
// holding the reason, and leaves any earlier destination untouched. The copy is written under a temporary name
// in the destination folder and renamed into place, keeping the source's
// permissions and modification time. A destination that is an existing
// folder receives the file under the source's name.
int CopyFile(const std::string& source, const std::string& destination, int flags);

// Removes from `folder` the temporary files of copies whose run was killed
// before the copy was renamed into place. A copy in progress keeps its
// temporary file locked, so only files that no running copy holds are
// removed, and only those named as the copies name them. Returns how many.
int RemoveStaleCopies(const std::string& folder);
// The names of the files in `folder` that RemoveStaleCopies would remove,
// found without taking a lock or changing anything.
std::vector<std::string> StaleCopies(const std::string& folder);

// Moves one file: renamed when source and destination share a file system,
// otherwise copied and then removed. Returns 0; 5 when the destination exists
// (nothing moved); 87 when the source is missing, could not be copied (it
// stays where it was), or was copied but could not be removed.
int MoveFile(const std::string& source, const std::string& destination);

// The time an external command may take unless the caller says otherwise,
// in seconds; 0 means no limit. Set once at start-up.
inline constexpr int kDefaultCommandTimeout = 300;
void SetCommandTimeout(int seconds);
int CommandTimeout();

// What one command is allowed.
struct CommandLimits {
    int timeoutSeconds = -1;             // < 0: CommandTimeout(); 0: no limit
    unsigned long long largestFile = 0;  // bytes the command may write to one file; 0: no limit
    bool inputFromNull = false;          // standard input from /dev/null: nobody answers a question
};

// A command that did not end within its time: its whole process group was
// ended (SIGTERM, then SIGKILL) before this was thrown.
class CommandTimedOut : public ErrorMessage {
public:
    CommandTimedOut(const std::string& commandLine, int seconds);
    int Seconds() const { return seconds_; }

private:
    int seconds_;
};

// Runs `commandLine` through the command interpreter (COMSPEC, a path or a
// name looked up in PATH, or /bin/sh when unset) as `interpreter -c LINE`, waits and returns its exit status
// (128 + signal number when a signal ended it, 127 when it could not be
// started). An empty line runs nothing and returns 1 when the interpreter
// exists, else 0. Standard output is flushed first so that the command's
// output comes after ours. A redirection to the DOS null device ("> NUL",
// "2>NUL", "< NUL", any case) is sent to /dev/null; see NullDeviceToHost.
//
// The command runs in a process group of its own, so that everything it
// starts can be ended together; when the program owns the terminal, the
// group gets the terminal for the command's run (a question the command
// asks is answered there, Ctrl-C reaches it) and gives it back afterwards.
// Past its time limit the group is ended and CommandTimedOut is thrown.
// With a file-size limit the command gets EFBIG (SIGXFSZ is ignored) when it
// writes past it, instead of filling the disk.
int RunCommand(const std::string& commandLine);
int RunCommand(const std::string& commandLine, const CommandLimits& limits);

// The command line with every unquoted redirection whose target is the word
// NUL (any case) rewritten to /dev/null. Quoted text is left alone, so a
// quoted file name "NUL" stays a file name.
std::string NullDeviceToHost(const std::string& commandLine);
