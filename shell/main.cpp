// Corvane: start-up, the main run, and the one handler that turns any error
// into a message and a failing exit status.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelbase/engine.h"
#include "kelbase/errors.h"
#include "kelbase/home.h"
#include "kelio/keyboard.h"
#include "kelio/linescreen.h"
#include "kelio/screen.h"
#include "library/config.h"
#include "library/preview.h"
#include "library/runsummary.h"
#include "library/runsummaryjson.h"
#include "library/wholefile.h"
#include "library/tempplace.h"
#include "shell/cmdline.h"
#include "shell/interchange.h"
#include "shell/mainrun.h"
#include "shell/timeout.h"
#include "shell/verifyrun.h"

namespace {

// Writes an error below whatever is on the screen. A terminal screen is
// first put back to the plain terminal, so the message stays readable after
// the program has ended.
void ReportError(const std::string& message)
{
    if (dynamic_cast<LineScreen*>(&*theScreen) == nullptr) InstallScreen(std::make_unique<LineScreen>());
    theScreen->NewLine(1);
    theScreen->WriteTeletype(message);
    theScreen->NewLine(1);
    theScreen->Flush();
}

// A command line that cannot be run: the reason and the usage line on the
// standard error, as Unix programs answer one.
int ReportUsageError(const std::string& message)
{
    std::fprintf(stderr, "corvane: %s\n%s\nTry 'corvane --help' for more information.\n", message.c_str(),
                 UsageLine().c_str());
    return 2;
}

// Writes the run's summary as JSON when --summary-json asked for it; a file
// that cannot be written is said and fails the run.
int WriteSummaryJson(const std::string& file, int status, const std::string& endedBy)
{
    try {
        WriteWholeFile(file, RunSummaryJson(theRunSummary, status, PreviewRun(), endedBy));
    } catch (const ErrorMessage& e) {
        ReportError("Cannot write the run's summary to " + file + ": " + e.Message());
        return status == 0 ? 1 : status;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    int status = 0;
    std::string summaryJson;   // --summary-json, made absolute before the home is entered
    std::string endedBy;       // the error that ended the run
    try {
        // Files named to the interchange jobs are taken from here, not from the home.
        SetStartDirectory(CurrentDirectory());
        std::vector<std::string> arguments(argv, argv + argc);
        TakeCommandTimeout(arguments);
        const ProgramOptions options = TakeProgramOptions(arguments);
        if (options.summaryJson) summaryJson = std::filesystem::absolute(*options.summaryJson).string();
        if (options.help) {
            std::fputs(CommandLineHelp(), stdout);
            return 0;
        }
        if (options.version) {
            std::puts(VersionText().c_str());
            return 0;
        }
        EnterHomeDirectory(arguments.empty() ? std::string() : arguments.front(), options.home);
        if (options.verify) {
            // Reads the configuration tables itself, and reports them when
            // they are damaged instead of stopping at them.
            status = RunVerify(arguments, options.verbose);
            theEngine.CloseAll();
            return status;
        }
        // Batch jobs write plain lines; the terminal is taken over only when
        // the run turns out to be interactive.
        InstallScreen(std::make_unique<LineScreen>());
        InstallKeyboard(std::make_unique<NoKeyboard>());
        PrepareScreen();
        theConfig.Load();
        CheckTemporaryFolderPlace(theConfig.TempDir(), CurrentDirectory());
        theEngine.lockAttempts = 3;
        RunMain(arguments);
        // A batch job that went on past a problem has said so; cron must
        // still see the run as failed.
        if (RunFailuresNoted() > 0) status = 1;
    } catch (const UsageError& e) {
        status = ReportUsageError(e.Message());
    } catch (const ErrorMessage& e) {
        ReportError(e.Message());
        endedBy = OneLineText(e.Message());
        status = 1;
    } catch (const std::exception& e) {
        ReportError(std::string("Internal error: ") + e.what());
        endedBy = std::string("Internal error: ") + e.what();
        status = 1;
    }
    if (!summaryJson.empty() && status != 2) status = WriteSummaryJson(summaryJson, status, endedBy);
    theEngine.CloseAll();
    InstallScreen(nullptr);   // restores the terminal if one was in use
    return status;
}
