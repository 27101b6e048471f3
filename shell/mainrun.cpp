#include "shell/mainrun.h"

#include "kelio/screen.h"
#include "shell/cmdline.h"

void PrepareScreen()
{
    theScreen->SetForeground(15);
    theScreen->SetBackground(0);
    theScreen->SetCursorShape(kCursorHidden);
    theScreen->ClearArea(0, 0, kScreenColumns - 1, kScreenRows - 1);
}

void RunMain(const std::vector<std::string>& arguments)
{
    std::string areaName;
    long directoryNumber = 0;
    if (RunCommandLine(arguments, areaName, directoryNumber)) return;
    RunInteractive(areaName, directoryNumber);
}
