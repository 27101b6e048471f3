// The library's home directory: every relative path of the system (CTL\,
// AREAS\, DIRFILES\, HELP\, EXPORT\, the log and the work files) is relative
// to it, so it is made the current directory at start and the directory that
// was current before is restored at the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The folder part of the program's path as the program was started: the text
// before the last '/' or '\' ("/" for a program in the root folder), empty
// when the path has no folder part. A DOS drive letter ("C:\ZUV\ZUV.EXE")
// stays in front, so the result goes through HostPath and the drive map.
std::string ProgramDirectory(const std::string& programPath);

// Makes the program's folder current. With a drive letter the drive's root
// is made current first (the per-drive current folder of DOS does not exist
// here) and then the folder part, if any. Every failure is ignored: the
// current directory then stays as it was.
void GoToProgramDirectory(const std::string& programPath);

// Takes "--home DIR" or "--home=DIR" out of `arguments` (the last one given
// wins) and returns DIR; nullopt when there is none. `arguments[0]`, the
// program path, is never looked at. A "--home" without a value throws
// UsageError.
std::optional<std::string> TakeHomeOption(std::vector<std::string>& arguments);

// Start-up: goes to the named home when there is one (`homeOption`, else
// the environment variable CORVANE_HOME), a relative one taken from the
// current directory; without one, to the program's folder. A named home
// that cannot be entered throws SystemError (a wrong home would make every
// table of the library "missing"). Returns the current directory.
std::string EnterHomeDirectory(const std::string& programPath, const std::optional<std::string>& homeOption);

// The same for main's arguments: removes the --home option and returns the
// remaining arguments, the program path first.
std::vector<std::string> EnterHomeDirectory(int argc, const char* const argv[]);

// The current directory as an absolute path (empty when it cannot be read).
std::string CurrentDirectory();

// Records the working directory when made and makes it current again when
// destroyed (or on Restore); failures to change back are ignored. The folder
// is held open, so it is found again even if it was renamed meanwhile.
class SavedWorkingDirectory {
public:
    SavedWorkingDirectory();
    ~SavedWorkingDirectory();
    SavedWorkingDirectory(const SavedWorkingDirectory&) = delete;
    SavedWorkingDirectory& operator=(const SavedWorkingDirectory&) = delete;

    const std::string& Path() const { return path_; }
    void Restore() const;

private:
    std::string path_;
    int fd_ = -1;
};
