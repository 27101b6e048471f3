// Helpers shared by the tests: a scratch directory that is removed again,
// running a command and capturing its output, and the table oracles.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under /tmp, made current for the test's lifetime so the
// relative names the program uses land inside it.
class ScratchDir {
public:
    explicit ScratchDir(bool enter = true)
    {
        char pattern[] = "/tmp/corvane-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
        if (enter) {
            old_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    ~ScratchDir()
    {
        if (!old_.empty()) std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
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

}  // namespace testing_support
