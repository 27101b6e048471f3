// The command line: the batch jobs it names run in the order given; the
// area and directory it names preselect the interactive screens otherwise.
#pragma once

#include <optional>
#include <string>
#include <vector>

class FileDirectory;

// The Unix-style options of the command line.
struct ProgramOptions {
    std::optional<std::string> home;   // --home DIR, --home=DIR
    bool help = false;                 // --help, -h, /?
    bool version = false;              // --version
    bool verify = false;               // --verify: the read-only check of the library
    bool verbose = false;              // --verbose: every finding of --verify
    std::optional<std::string> summaryJson;   // --summary-json FILE: the run's summary as JSON
};

// Takes the Unix-style options out of `arguments` (the program path first,
// kept) and leaves the DOS-style ones in order. Any other argument that
// begins with '-' throws UsageError.
ProgramOptions TakeProgramOptions(std::vector<std::string>& arguments);

// Runs the jobs of `arguments` (the program path first, not looked at).
// On return `areaName` and `directoryNumber` hold the last "/A:" and "/D:"
// values. True when at least one job ran. An argument that does nothing
// (not an option, a job before any "/A:", "/A:" or "/D:" without a value)
// is ignored with a warning on the standard error.
bool RunCommandLine(const std::vector<std::string>& arguments, std::string& areaName, long& directoryNumber);

// The number a "/D:" value gives: leading blanks and a sign allowed, digits
// up to the first other character, 0 without digits.
long DirectoryNumberOf(const std::string& text);

// Number of directories of an area: the record count of its area table.
long DirectoryCount(const std::string& areaName);

// Text for --help.
const char* CommandLineHelp();
// The usage line, the first line of the help.
std::string UsageLine();
// The text for --version: the program's name and version.
std::string VersionText();
