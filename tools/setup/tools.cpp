/*
 * Host-side helpers for the set-up tool. RunProgram forks and execs a program with no shell and
 * with its standard streams on /dev/null, then turns any non-zero exit into an ErrorMessage.
 * HaveProgram searches PATH the way execvp does, and MissingArchivers uses it to name the missing
 * archivers before the demo needs them. MakeArchive writes each member into the scratch folder
 * with WriteDatedFile, runs the archiver there through RunProgram, deletes the members again even
 * on failure, and gives the finished archive the same date as its members.
 */
#include "tools/setup/tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "kelbase/errors.h"

namespace fs = std::filesystem;

namespace {

// Joins the words with single spaces and no quoting. The result is used only in error messages.
std::string Describe(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& word : argv) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

}  // namespace

void RunProgram(const std::vector<std::string>& argv, const std::string& workDir)
{
    // The pointer array is built before fork, so the child does not allocate. The pointers point
    // into `argv`, which outlives the exec because the parent waits.
    std::vector<char*> args;
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw SystemError("Cannot start " + argv.front(), errno);
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // The exit codes follow the shell convention: 126 when the folder cannot be entered, 127
        // when exec fails. The parent reports 127 as "program not found".
        if (chdir(workDir.c_str()) != 0) _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    // A wait cut short by a signal is retried; any other failure is thrown.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw SystemError("Waiting for " + argv.front(), errno);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A child killed by a signal is reported as 128 plus the signal number, so SIGKILL (9)
        // shows as status 137.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        throw ErrorMessage(code == 127 ? argv.front() + ": program not found"
                                       : "Failed (status " + std::to_string(code) +
                                             "): " + Describe(argv));
    }
}

bool HaveProgram(const std::string& program)
{
    const char* path = std::getenv("PATH");
    // With no PATH set, only these two folders are searched.
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Using <= lets a trailing colon give a last, empty entry, which means the current folder. For
    // "/bin:", the loop tries "/bin/prog" and then "./prog".
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

void SetFileDate(const std::string& path, const char* yyyymmdd)
{
    const std::string date(yyyymmdd);
    std::tm when{};
    // The date is read by fixed positions. "19950712" gives tm_year 95, tm_mon 6 and tm_mday 12.
    // stoi throws on a part that is not a number.
    when.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    when.tm_mon = std::stoi(date.substr(4, 2)) - 1;
    when.tm_mday = std::stoi(date.substr(6, 2));
    when.tm_hour = 12;
    // tm_isdst -1 lets mktime work out daylight saving, so the time is noon local time either way.
    when.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&when);
    // The access time and the modification time are both set to the same moment.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw SystemError("Cannot date " + path, errno);
}

void WriteDatedFile(const std::string& path, const std::string& bytes, const char* yyyymmdd)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Checked after close, so a failure while writing or flushing is caught before the file is
        // dated.
        if (!out) throw ErrorMessage("Cannot write " + path);
    }
    SetFileDate(path, yyyymmdd);
}

void MakeFolder(const std::string& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    if (error) throw ErrorMessage("Cannot make the folder " + path + ": " + error.message());
}

long long FileSize(const std::string& path)
{
    struct stat info {};
    // A path that is missing or cannot be read raises SystemError, carrying errno.
    if (stat(path.c_str(), &info) != 0) throw SystemError(path, errno);
    return static_cast<long long>(info.st_size);
}

void MakeArchive(ArchiveKind kind, const std::string& archivePath,
                 const std::vector<ArchiveMember>& members, const std::string& scratch,
                 const char* yyyymmdd)
{
    std::vector<std::string> argv;
    switch (kind) {
    case ArchiveKind::kZip:
        // -X leaves out owner ids and extra time stamps: the same bytes on
        // every machine; -D no folder entries.
        argv = {"zip", "-q", "-X", "-D", archivePath};
        break;
    case ArchiveKind::kArj:
        argv = {"arj", "a", "-y", "-i", "-e", archivePath};
        break;
    case ArchiveKind::kLzh:
        // Lhasa only unpacks; jlha makes the archives.
        argv = {"jlha", "c", archivePath};
        break;
    }
    std::error_code ignored;
    // Any earlier file at that path is removed first, so none of its members end up in the new
    // archive. A missing file is not an error.
    fs::remove(archivePath, ignored);
    for (const ArchiveMember& member : members) {
        WriteDatedFile(scratch + member.name, member.bytes, yyyymmdd);
        // Members are passed by bare name and the program runs in `scratch`, so the stored names
        // carry no folder part.
        argv.push_back(member.name);
    }
    try {
        RunProgram(argv, scratch);
    } catch (...) {
        // The scratch folder is emptied on failure too, and then the error is thrown again.
        for (const ArchiveMember& member : members) fs::remove(scratch + member.name, ignored);
        throw;
    }
    for (const ArchiveMember& member : members) fs::remove(scratch + member.name, ignored);
    // A zero exit status alone is not trusted; the archive file itself must exist.
    if (!fs::is_regular_file(archivePath))
        throw ErrorMessage(argv.front() + " made no archive " + archivePath);
    SetFileDate(archivePath, yyyymmdd);
}

std::string MissingArchivers()
{
    struct Need {
        const char* program;
        const char* package;
    };
    static const Need kNeeds[] = {
        {"zip", "zip"}, {"arj", "arj"}, {"jlha", "jlha-utils"}, {"java", "default-jre-headless"}};
    std::string missing;
    for (const Need& need : kNeeds) {
        if (HaveProgram(need.program)) continue;
        // A comma goes before each entry except the first.
        missing += missing.empty() ? "" : ", ";
        missing += std::string(need.program) + " (Debian package " + need.package + ")";
    }
    // An empty result means every program listed in kNeeds was found.
    return missing.empty() ? missing : "The demo needs " + missing + " to make its archives.";
}
