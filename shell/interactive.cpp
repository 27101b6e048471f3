// The interactive cycle: area list -> directory list -> editor -> directory
// list ... until the operator leaves the area list, or, when the command
// line named an area or a directory, until that one is left.
#include <memory>

#include "editor/editor.h"
#include "kelbase/errors.h"
#include "kelio/outwin.h"
#include "kelio/screen.h"
#include "kelio/termscreen.h"
#include "library/filedir.h"
#include "shell/choose.h"
#include "shell/mainrun.h"

void RunInteractive(const std::string& areaName, long directoryNumber)
{
    if (directoryNumber > 0 && areaName.empty())
        throw ErrorMessage("/D: needs /A: to name the area of the directory.");
    InstallTerminal();
    PrepareScreen();
    RunInteractiveCycle(areaName, directoryNumber);
}

void RunInteractiveCycle(const std::string& areaName, long directoryNumber)
{
    const bool areaGiven = !areaName.empty();
    const bool directoryGiven = areaGiven && directoryNumber > 0;
    if (directoryGiven)
        theDirectory.SelectByNumber(areaName, directoryNumber);
    else if (areaGiven)
        theDirectory.SetAreaName(areaName);

    // A directory held by another run of Corvane is not edited; the operator
    // who named it on the command line is told why nothing happened.
    if (directoryGiven && !theDirectory.IsOpen()) throw ErrorMessage(theDirectory.InUseMessage());

    theScreen->DrawDesktop("Corvane");
    ProgramScreens screens;
    ListingEditor editor(theDirectory, &screens);

    for (;;) {
        if (!areaGiven && ChooseArea(theDirectory) != Pick::Chosen) return;
        for (;;) {
            if (!directoryGiven) {
                const Pick pick = ChooseDirectory(theDirectory);
                // A directory in use elsewhere is named, and the list
                // stays for another choice.
                if (pick == Pick::InUse) {
                    ShowError(theDirectory.InUseMessage());
                    continue;
                }
                if (pick != Pick::Chosen) break;
            }
            editor.Run();
            if (directoryGiven) return;
            theScreen->DrawDesktop(nullptr);
        }
        if (areaGiven) return;
    }
}
