// The command line: the batch jobs it names run in the order given; the
// area and directory it names preselect the interactive screens otherwise.
#pragma once

#include <string>
#include <vector>

class FileDirectory;

// Runs the jobs of `arguments` (the program path first, not looked at).
// On return `areaName` and `directoryNumber` hold the last "/A:" and "/D:"
// values. True when at least one job ran.
bool RunCommandLine(const std::vector<std::string>& arguments, std::string& areaName, long& directoryNumber);

// The number a "/D:" value gives: leading blanks and a sign allowed, digits
// up to the first other character, 0 without digits.
long DirectoryNumberOf(const std::string& text);

// Number of directories of an area: the record count of its area table.
long DirectoryCount(const std::string& areaName);

// Text for --help.
const char* CommandLineHelp();
