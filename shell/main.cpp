// Corvane: start-up, the main run, and the one handler that turns any error
// into a message and a failing exit status.
#include <cstdio>
#include <cstring>
#include <exception>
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

}  // namespace

int main(int argc, char** argv)
{
    int status = 0;
    try {
        // Files named to the interchange jobs are taken from here, not from the home.
        SetStartDirectory(CurrentDirectory());
        std::vector<std::string> arguments(argv, argv + argc);
        TakeCommandTimeout(arguments);
        const ProgramOptions options = TakeProgramOptions(arguments);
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
        status = 1;
    } catch (const std::exception& e) {
        ReportError(std::string("Internal error: ") + e.what());
        status = 1;
    }
    theEngine.CloseAll();
    InstallScreen(nullptr);   // restores the terminal if one was in use
    return status;
}
