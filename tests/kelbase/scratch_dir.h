// A fresh directory under /tmp (or another base) for one test, removed with
// everything in it when the test ends.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

// Owns one directory made by mkdtemp and removes it with everything inside when destroyed; copying
// is deleted so only one object ever removes a given directory.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& base = "/tmp")
    {
        // mkdtemp replaces the six trailing X characters in place, which is why the pattern is a
        // writable std::string passed through data(); path_ is set only after that call succeeds.
        std::string pattern = base + "/corvane-test-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base);
        path_ = pattern;
    }
    ~ScratchDir()
    {
        // The error_code overload keeps the destructor from throwing when the directory is already
        // gone or cannot be removed.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    // The path of `name` inside, with the host separator.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Creates or truncates the file and writes the bytes unchanged in binary mode; the temporary
    // stream closes and flushes at the end of the statement, so the file is complete before its
    // full path is returned.
    std::string Write(const std::string& name, const std::string& content) const
    {
        const std::string full = *this / name;
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

private:
    std::string path_;
};

inline std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads every byte up to end of file; a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool PathExists(const std::string& path)
{
    struct stat info;
    // lstat does not follow a symbolic link, so a dangling link still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

// Sets a file's modification time to a local date and time.
inline void SetLocalModificationTime(const std::string& path, int year, int month, int day, int hour,
                                     int minute, int second)
{
    std::tm local{};
    // The arguments are calendar numbers: the year is offset by 1900 and month 1 becomes tm_mon 0.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative tm_isdst lets mktime decide whether daylight saving time applies at that local
    // date and time.
    local.tm_isdst = -1;
    // Access and modification time are both set to the same whole second, with zero microseconds.
    const struct timeval times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    if (::utimes(path.c_str(), times) != 0) throw std::runtime_error("utimes failed on " + path);
}

inline std::time_t ModificationTime(const std::string& path)
{
    struct stat info;
    // A path that stat cannot read gives 0.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}
