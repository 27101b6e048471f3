/*
 * Wraps each command-line batch job in the run summary and the progress line, checks before any
 * job runs that "/A:*" is never combined with a directory number or --import-list, and prints the
 * summary at the end. RunBatchJob opens a summary job and runs the job once, or through
 * ForEachArea. It closes the summary job and the progress line on every path, an exception
 * included.
 */
#include "shell/batchjob.h"

#include <cctype>

#include "kelbase/errors.h"
#include "kelbase/text.h"
#include "kelio/screen.h"
#include "library/allareas.h"
#include "library/progress.h"
#include "shell/cmdline.h"
#include "shell/interchange.h"

namespace {

// Summary name of a job: ("/C", "GAMES", 2) gives "/C GAMES directory 2", and ("/C", "GAMES", 0)
// gives "/C GAMES".
std::string Label(const std::string& option, const std::string& area, long n)
{
    if (area.empty()) return option;
    if (area == kAllAreas) return option + " every area";
    if (n > 0) return option + " " + area + " directory " + std::to_string(n);
    return option + " " + area;
}

}  // namespace

void CheckAllAreasArguments(const std::vector<std::string>& arguments)
{
    std::string area;
    long n = 0;
    // Arguments are read left to right from index 1, as RunCommandLine reads them, so area and n
    // hold the last /A: and /D: seen; "/A:* /D:0" passes, while "/A:* /D:2" and "/D:2 /A:*" throw.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string argument = UpperAscii(arguments[i]);
        if (argument.starts_with("--IMPORT-LIST") && area == kAllAreas)
            throw UsageError("--import-list works on one directory (/A:AREA /D:N before it), not on /A:*");
        if (InterchangeOptionValues(arguments[i]) == 1) {
            ++i;   // its value, whatever it looks like
        } else if (argument.starts_with("/A:") && argument.size() > 3) {
            area = argument.substr(3);
            if (area == kAllAreas && n > 0)
                throw UsageError("/A:* cannot follow /D:" + std::to_string(n) +
                                 ": a directory number means nothing across areas (put /D:0 before /A:* for "
                                 "every directory)");
        } else if (argument.starts_with("/D:") && argument.size() > 3) {
            n = DirectoryNumberOf(argument.substr(3));
            if (area == kAllAreas && n > 0)
                throw UsageError(arguments[i] +
                                 " cannot follow /A:*: a directory number means nothing across areas (name the "
                                 "area, as in /A:GAMES " + arguments[i] + ")");
        }
    }
}

void RunBatchJob(const std::string& option, const char* doing, RunSummary::Figures figures, const std::string& area,
                 long n, MessageSink& out, const std::function<void(const std::string&)>& job)
{
    theRunSummary.BeginJob(Label(option, area, n), figures);
    progress::Job(doing);
    try {
        if (area.empty())
            job(area);
        else
            ForEachArea(area, out, job);
    } catch (const ErrorMessage&) {
        // An error that ends the run: named in the summary too, unless the
        // directory it ended already is.
        const auto& problems = theRunSummary.Problems();
        // The job may already have recorded this failure against its directory; otherwise it goes
        // in with directory 0, and with no area name under /A:*.
        if (problems.empty() || problems.back().reason != kEndedTheRun)
            theRunSummary.DirectoryFailed(area == kAllAreas ? std::string() : area, 0, kEndedTheRun);
        theRunSummary.EndJob();
        progress::End();
        throw;
    } catch (...) {
        theRunSummary.EndJob();
        progress::End();
        throw;
    }
    theRunSummary.EndJob();
    progress::End();
}

void WriteRunSummary()
{
    const std::vector<std::string> lines = theRunSummary.Lines();
    if (lines.empty()) return;
    theScreen->NewLine(0);
    for (const std::string& line : lines) theScreen->WriteTeletype(line + "\n");
    theScreen->Flush();
}
