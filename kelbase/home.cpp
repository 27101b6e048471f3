#include "kelbase/home.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "kelbase/errors.h"
#include "kelbase/platform.h"

namespace {

// Changes directory where a failure only means staying where we are.
bool TryChangeDirectory(const std::string& path)
{
    return ::chdir(path.c_str()) == 0;
}

} // namespace

std::string ProgramDirectory(const std::string& programPath)
{
    const bool drive = programPath.size() >= 2 && programPath[1] == ':';
    const std::size_t start = drive ? 2 : 0;
    const auto cut = programPath.find_last_of("/\\");
    if (cut == std::string::npos || cut < start) return drive ? programPath.substr(0, 2) : "";
    std::string folder = programPath.substr(0, cut);
    // "/corvane" and "C:\ZUV.EXE" live in a root folder; keep it as such.
    if (folder.size() == start) folder += programPath[cut];
    return folder;
}

void GoToProgramDirectory(const std::string& programPath)
{
    const std::string folder = ProgramDirectory(programPath);
    if (folder.empty()) return;
    try {
        if (folder.size() >= 2 && folder[1] == ':') {
            // The drive first, then the folder on it; either may fail quietly.
            const std::string root = HostPath(folder.substr(0, 2) + "\\");
            if (!TryChangeDirectory(root)) return;
            if (folder.size() == 2) return;
        }
        TryChangeDirectory(HostPath(folder));
    } catch (const ErrorMessage&) {
        // An unmapped drive in the program's own path: stay where we are.
    }
}

std::optional<std::string> TakeHomeOption(std::vector<std::string>& arguments)
{
    std::optional<std::string> home;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (i > 0 && argument == "--home") {
            if (i + 1 >= arguments.size()) throw UsageError("--home needs a directory");
            home = arguments[++i];
        } else if (i > 0 && argument.rfind("--home=", 0) == 0) {
            home = argument.substr(7);
        } else {
            kept.push_back(argument);
        }
    }
    arguments = std::move(kept);
    return home;
}

std::string EnterHomeDirectory(const std::string& programPath, const std::optional<std::string>& homeOption)
{
    std::optional<std::string> home = homeOption;
    if (!home) {
        const char* env = std::getenv("CORVANE_HOME");
        if (env && *env) home = env;
    }
    if (!home) {
        GoToProgramDirectory(programPath);
        return CurrentDirectory();
    }
    // A named home is entered from the directory the command was started
    // in, so that a relative one means what it says in the user's shell;
    // the program's folder has no say then.
    if (home->empty()) throw UsageError("--home needs a directory");
    const std::string host = HostPath(*home);
    if (::chdir(host.c_str()) != 0) throw SystemError("Cannot enter the home directory " + *home + ": ", errno);
    return CurrentDirectory();
}

std::vector<std::string> EnterHomeDirectory(int argc, const char* const argv[])
{
    std::vector<std::string> arguments(argv, argv + argc);
    const auto home = TakeHomeOption(arguments);
    EnterHomeDirectory(arguments.empty() ? std::string() : arguments.front(), home);
    return arguments;
}

std::string CurrentDirectory()
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
}

SavedWorkingDirectory::SavedWorkingDirectory()
    : path_(CurrentDirectory()), fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

SavedWorkingDirectory::~SavedWorkingDirectory()
{
    Restore();
    if (fd_ >= 0) ::close(fd_);
}

void SavedWorkingDirectory::Restore() const
{
    if (fd_ >= 0 && ::fchdir(fd_) == 0) return;
    if (!path_.empty()) TryChangeDirectory(path_);
}
