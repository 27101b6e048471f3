#include "shell/mainrun.h"

#include "kelbase/errors.h"
#include "kelio/screen.h"
#include "library/runsummary.h"
#include "shell/batchjob.h"
#include "shell/cmdline.h"
#include "shell/statusline.h"

void PrepareScreen()
{
    theScreen->SetForeground(15);
    theScreen->SetBackground(0);
    theScreen->SetCursorShape(kCursorHidden);
    theScreen->ClearArea(0, 0, kScreenColumns - 1, ScreenRows() - 1);
}

void RunMain(const std::vector<std::string>& arguments)
{
    std::string areaName;
    long directoryNumber = 0;
    bool jobRan = false;
    try {
        // The progress line is shown while the batch jobs run, never on the
        // interactive screens.
        const ProgressOnTerminal progressLine;
        jobRan = RunCommandLine(arguments, areaName, directoryNumber);
    } catch (const UsageError&) {
        throw;
    } catch (const ErrorMessage&) {
        // What was done before the error ended the run.
        WriteRunSummary();
        throw;
    }
    if (jobRan) {
        WriteRunSummary();
        return;
    }
    // "/A:*" without a job: every area, so the terminal starts at the area list.
    if (areaName == kAllAreas) areaName.clear();
    RunInteractive(areaName, directoryNumber);
}
