// Helpers shared by the tests: a scratch directory that is removed again,
// running a command and capturing its output, the table oracles, and files.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under /tmp (or another base), removed with everything
// in it when the test ends. By default it is made current for its lifetime
// so the relative names the program uses land inside it.
class ScratchDir {
public:
    explicit ScratchDir(bool enter = true, const std::string& base = "/tmp")
    {
        std::string pattern = base + "/corvane-test-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base);
        path_ = pattern;
        if (enter) {
            old_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    // A base folder is given together with `enter`.
    explicit ScratchDir(const char* base) = delete;
    ~ScratchDir()
    {
        if (!old_.empty()) std::filesystem::current_path(old_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    // The path of `name` inside.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file inside and returns its path.
    std::string Write(const std::string& name, const std::string& content) const
    {
        const std::string full = *this / name;
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

private:
    std::string path_;
    std::filesystem::path old_;
};

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command line and returns its exit status and standard output.
inline CommandResult Run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer {};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The same, under a name that gtest's Test::Run does not hide inside TEST().
inline CommandResult Shell(const std::string& command) { return Run(command); }

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// What an independent reader sees in a table: "dbf", "dbfread" (Python) or
// "xbase" (Perl). See tests/oracle/dump.py for the form.
inline std::string OracleDump(const std::string& oracle, const std::string& table)
{
    const std::string dir = std::string(CORVANE_SOURCE_DIR) + "/tests/oracle/";
    std::string command = oracle == "xbase" ? "/usr/bin/perl " + Quote(dir + "dump.pl") + " " + Quote(table)
                                            : "/usr/bin/python3 " + Quote(dir + "dump.py") + " " + oracle + " " +
                                                  Quote(table);
    CommandResult r = Run(command + " 2>&1");
    if (r.status != 0) return "ORACLE FAILED (" + oracle + "): " + r.output;
    return r.output;
}

// The dbfread form of an expected dump: live records first, then deleted.
inline std::string LiveThenDeleted(const std::string& dump)
{
    std::istringstream in(dump);
    std::string line, header, live, deleted;
    std::getline(in, header);
    while (std::getline(in, line)) {
        (line.starts_with("*") ? deleted : live) += line + "\n";
    }
    return header + "\n" + live + deleted;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// A short fingerprint of some bytes (FNV-1a, 64 bits, in hex, and the length),
// for comparing outputs with those recorded from an earlier version.
inline std::string Fingerprint(const std::string& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(text) + "/" + std::to_string(bytes.size());
}

// The fingerprint of a table without its date of last update (header bytes
// 1-3), so that a table written today compares with one written earlier.
inline std::string TableFingerprint(const std::string& path)
{
    std::string bytes = ReadFile(path);
    for (std::size_t i = 1; i <= 3 && i < bytes.size(); ++i) bytes[i] = 0;
    return Fingerprint(bytes);
}

inline bool PathExists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Sets a file's modification time to a local date and time.
inline void SetLocalModificationTime(const std::string& path, int year, int month, int day, int hour = 12,
                                     int minute = 0, int second = 0)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const struct timeval times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    if (::utimes(path.c_str(), times) != 0) throw std::runtime_error("utimes failed on " + path);
}

inline std::time_t ModificationTime(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

}  // namespace testing_support
