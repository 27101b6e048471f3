/*
 * Collects the /A: area names from the command line, uppercased and each kept once, runs the
 * library check on them and turns its verdict into the exit status.
 */
#include "shell/verifyrun.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "kelbase/errors.h"
#include "kelbase/home.h"
#include "kelbase/text.h"
#include "library/verify.h"

namespace {

}  // namespace

int RunVerify(const std::vector<std::string>& arguments, bool verbose)
{
    std::vector<std::string> areas;
    bool everyArea = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // Uppercased, so /a:games and /A:GAMES name the same area and it is kept once.
        const std::string argument = UpperAscii(arguments[i]);
        if (!argument.starts_with("/A:"))
            throw UsageError("--verify takes only /A:AREA and --verbose, not " + arguments[i]);
        const std::string area = argument.substr(3);
        if (area.empty()) throw UsageError("/A: needs an area name (or * for every area)");
        if (area == "*")
            everyArea = true;
        else if (std::find(areas.begin(), areas.end(), area) == areas.end())
            areas.push_back(area);
    }
    // A /A:* anywhere wins over any named areas, whatever order they came in; the empty list then
    // stands for every area.
    if (everyArea) areas.clear();
    std::cout << "Verifying the library in " << CurrentDirectory() << " (read only)" << std::endl;
    const VerifyReport report = VerifyLibrary(areas);
    for (const std::string& line : VerifyReportLines(report, verbose)) std::cout << line << "\n";
    std::cout.flush();
    return report.Clean() ? 0 : 1;
}
