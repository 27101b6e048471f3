// The processes that have a file open, as far as this user may look into
// them: names the other run that holds a listing's working copy.
#pragma once

#include <string>
#include <vector>

struct FileHolder {
    long pid = 0;
    std::string command;   // its command line, arguments blank-separated
};

// Every other process with `hostPath` open (this process left out), found
// through /proc; empty where /proc cannot tell (another user's processes,
// a system without it) or the file does not exist.
std::vector<FileHolder> FileHolders(const std::string& hostPath);

// "pid 1234: corvane /A:GAMES" for each holder, joined by "; "; the
// command cut to `commandWidth` characters. Empty without holders.
std::string DescribeHolders(const std::vector<FileHolder>& holders, std::size_t commandWidth = 40);
