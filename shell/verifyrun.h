// corvane --verify: the read-only check of the library from the command
// line, with its own options (/A:AREA, /A:*, --verbose).
#pragma once

#include <string>
#include <vector>

// Runs the check for the areas named by the /A: arguments of `arguments`
// (the program path first; none or /A:*: every area), writing the report to
// the standard output. Every detail with `verbose`, otherwise the summary
// lines and the first few findings of each part. Returns the exit status:
// 0 when nothing is wrong, 1 when a problem was found. Any argument other
// than /A: values throws UsageError: the check runs alone, so that it can
// never be mixed with a job that writes.
int RunVerify(const std::vector<std::string>& arguments, bool verbose);
