/*
 * Shows the area and directory pick lists and keeps the chosen position, area name and loaded
 * directory in the FileDirectory passed in; ProgramScreens adapts them for the editor. Each list
 * reads one field of an open table and starts at the remembered position. It closes the table
 * before returning.
 */
#include "shell/choose.h"

#include <memory>

#include "kelio/keyhelp.h"
#include "kelio/outwin.h"
#include "kelio/picklist.h"
#include "library/paths.h"
#include "library/tables.h"
#include "maint/archview.h"
#include "maint/checkwindow.h"

namespace {

KeyHelp PickListHelp(const std::string& what)
{
    return KeyHelp(what, {"Up Down PgUp PgDn Home End  move", "a letter     the next entry that starts with it",
                          "Enter        choose", "mouse        a click highlights, a second click chooses;",
                          "             the wheel scrolls", "Esc          back"});
}

// The remembered position, or the first entry when the list has become
// shorter than the position (the pick list needs a start inside it).
constexpr int kDirNumberWidth = 4;

// Remembered 7 with 5 entries, or 0 after an earlier Esc, starts at entry 1.
int StartEntry(long remembered, long count)
{
    return remembered >= 1 && remembered <= count ? static_cast<int>(remembered) : 1;
}

}  // namespace

Pick ChooseArea(FileDirectory& directory)
{
    Database areas(kAreaNamesTable);
    areas.Open();
    areas.Field(kAreaNameField);
    const long count = areas.RecCount();
    if (count < 1) throw ErrorMessage(std::string(kAreaNamesTable) + " holds no file areas.");
    // Held in a local so it lasts while the list runs.
    const KeyHelp help = PickListHelp("areas");
    PickList list(std::make_unique<TableEntrySource>(areas, kAreaNameField), 15, 4, 11, 15);
    list.SetColours(kWhite, kRed);
    list.SetTitle("AREAS");
    const long chosen = list.Run(1, static_cast<int>(count), StartEntry(directory.AreaPosition(), count));
    // Stored even when 0, so the next list after an Esc starts at entry 1.
    directory.SetAreaPosition(chosen);
    if (chosen > 0) {
        // The table moves to the chosen record before its name field is read.
        areas.Go(chosen);
        directory.SetAreaName(areas.Field(kAreaNameField).AsString());
    }
    areas.Close();
    return chosen > 0 ? Pick::Chosen : Pick::Cancelled;
}

Pick ChooseDirectory(FileDirectory& directory)
{
    Database area(AreaTableOf(directory.AreaName()));
    area.Open();
    area.Field(kDirDescriptionField);
    const long count = area.RecCount();
    if (count < 1) {
        // Nothing to pick: say so and go back to the area list.
        area.Close();
        ShowError("The area " + directory.AreaName() + " has no directories.");
        return Pick::Cancelled;
    }
    const KeyHelp help = PickListHelp("directories (the number is the one /D: takes)");
    // Each directory with its number, which /D: names it by in a batch run.
    PickList list(std::make_unique<TableEntrySource>(area, kDirDescriptionField, kDirNumberWidth), 15, 4,
                  45 + kDirNumberWidth, 15);
    list.SetColours(kRed, kCyan);
    list.SetTitle("File Directories");
    const long chosen = list.Run(1, static_cast<int>(count), StartEntry(directory.DirectoryPosition(), count));
    directory.SetDirectoryPosition(chosen);
    if (chosen > 0) {
        area.Go(chosen);
        // The working copy is opened after loading; when it is held elsewhere the directory stays
        // closed and the result is InUse.
        directory.LoadDirectory(area);
        directory.OpenWorkingCopy();
    }
    area.Close();
    if (chosen <= 0) return Pick::Cancelled;
    return directory.IsOpen() ? Pick::Chosen : Pick::InUse;
}

// The :: reaches the free function; unqualified, the name would find this member and call it
// again.
void ProgramScreens::CheckDirectory(FileDirectory& directory) { ::CheckDirectory(directory, false); }

void ProgramScreens::ViewArchive(FileDirectory& directory, Database& archivers, const std::string& name)
{
    ::ViewArchive(directory, archivers, name);
}
