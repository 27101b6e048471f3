#include "shell/filedir.h"

#include <memory>

#include "editor/deletions.h"
#include "kelbase/bytelock.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "kelio/keyboard.h"
#include "kelio/outwin.h"
#include "kelio/picklist.h"
#include "kelio/screen.h"
#include "library/directories.h"
#include "library/paths.h"

FileDirectory theDirectory;

namespace {

// The byte of a listing that guards the opening of its working copy: below
// every byte the FoxPro lock schemes use, so the board never meets it.
constexpr long long kOpenGateOffset = 0x3FFFFFFFLL;

// The remembered position, or the first entry when the list has become
// shorter than the position (the pick list needs a start inside it).
int StartEntry(long remembered, long count)
{
    return remembered >= 1 && remembered <= count ? static_cast<int>(remembered) : 1;
}

}  // namespace

FileDirectory::FileDirectory() = default;

FileDirectory::~FileDirectory() = default;

std::string FileDirectory::ListingPath() const
{
    return listingDirectory_ + (IsListingName(listingFileName_) ? WithExtension(listingFileName_, "DBF") : listingFileName_);
}

std::string FileDirectory::InUseMessage() const
{
    return "Directory " + std::to_string(directoryPosition_) + " of " + areaName_ + " (" + ListingPath() +
           ") is in use by another copy of Corvane; skipped.";
}

bool FileDirectory::ChooseArea()
{
    Database areas(kAreaNamesTable);
    areas.Open();
    areas.Field("FILEAREA");
    const long count = areas.RecCount();
    if (count < 1) throw ErrorMessage(std::string(kAreaNamesTable) + " holds no file areas.");
    PickList list(std::make_unique<TableEntrySource>(areas, "FILEAREA"), 15, 4, 11, 15);
    list.SetColours(kWhite, kRed);
    list.SetTitle("AREAS");
    areaPosition_ = list.Run(1, static_cast<int>(count), StartEntry(areaPosition_, count));
    if (areaPosition_ > 0) {
        areas.Go(areaPosition_);
        areaName_ = areas.Field("FILEAREA").AsString();
    }
    areas.Close();
    return areaPosition_ <= 0;
}

bool FileDirectory::ChooseDirectory()
{
    Database area(areaPrefix_ + areaName_);
    area.Open();
    area.Field("DIRDESC");
    const long count = area.RecCount();
    if (count < 1) {
        // Nothing to pick: say so and go back to the area list.
        area.Close();
        ShowError("The area " + areaName_ + " has no directories.");
        return true;
    }
    PickList list(std::make_unique<TableEntrySource>(area, "DIRDESC"), 15, 4, 45, 15);
    list.SetColours(kRed, kCyan);
    list.SetTitle("File Directories");
    directoryPosition_ = list.Run(1, static_cast<int>(count), StartEntry(directoryPosition_, count));
    if (directoryPosition_ > 0) {
        area.Go(directoryPosition_);
        LoadDirectory(area);
        OpenWorkingCopy();
    }
    area.Close();
    return !(directoryPosition_ > 0 && IsOpen());
}

void FileDirectory::SelectByNumber(const std::string& areaName, long n)
{
    SetAreaName(areaName);
    Database area(areaPrefix_ + areaName_);
    area.Open();
    if (n <= 0 || n > area.RecCount()) throw ErrorMessage("Invalid directory number.");
    directoryPosition_ = static_cast<std::int32_t>(n);
    area.Go(n);
    LoadDirectory(area);
    area.Close();
    OpenWorkingCopy();
}

void FileDirectory::LoadDirectory(Database& areaTable)
{
    listingFileName_ = areaTable.Field("DIRFILE").AsString();
    directoryPath_ = areaTable.Field("DIRPATH").AsString();
    directoryDescription_ = areaTable.Field("DIRDESC").AsString();
    diskName_ = areaTable.Field("DISKNAME").AsString();

    const DiskRecord disk = ReadDisk(diskName_);
    driveLetter_ = disk.driveLetter;
    online_ = disk.online;
    cdRom_ = disk.cdRom;
    diskNumber_ = disk.number;

    if (driveLetter_ != ' ') directoryPath_ = std::string(1, driveLetter_) + ":" + directoryPath_;
}

void FileDirectory::OpenWorkingCopy()
{
    inUseElsewhere_ = false;
    if (!IsListingName(listingFileName_)) {
        throw ErrorMessage("Invalid listing file name \"" + listingFileName_ + "\" for " + directoryDescription_ +
                           ": DIRFILE must be an 8.3 name such as DIR00001.DBF.");
    }
    listingDirectory_ = ListingFolderOf(listingFileName_);
    DiscardWorkingCopy();

    const std::string workingName = WithExtension(listingFileName_, "$$$");
    const std::string workingPath = listingDirectory_ + workingName;
    const std::string listingPath = listingDirectory_ + listingFileName_;
    SetFileName(workingPath);

    // One run at a time goes through the test, the copy and the lock below:
    // two runs opening the same directory at the same moment would otherwise
    // both find no locked copy and both take the directory.
    const ByteLock gate(listingPath, kOpenGateOffset, 3);
    if (gate.Busy()) {
        inUseElsewhere_ = true;
        return;
    }

    if (FileExists(workingPath)) {
        // A copy that another run of Corvane holds locked is its work in
        // progress; an unlocked one is stale and is replaced below.
        bool locked = false;
        try {
            Open();
            locked = LockFile() == kTableLocked;
        } catch (const ErrorMessage&) {
            // Unreadable: nobody can be working on it.
        }
        try {
            Close();
        } catch (const ErrorMessage&) {
        }
        if (locked) {
            inUseElsewhere_ = true;
            return;
        }
    }

    if (!FileExists(listingPath) || CopyFile(listingPath, workingPath, 1) != kFileDone || !FileExists(workingPath)) {
        throw ErrorMessage("Can't create temporary file for:\r\n" + listingPath);
    }
    listingFileName_ = workingName;
    Open();
    if (LockFile() == kTableLocked) {
        // Taken by another run between the test and the copy: leave it alone.
        Close();
        inUseElsewhere_ = true;
        return;
    }
    ownsWorkingCopy_ = true;
    workingCopyRemoval_.Set(HostPath(FileName()));
}

void FileDirectory::DiscardWorkingCopy()
{
    // Forgotten before the copy is unlocked: from then on another run may
    // take its name.
    workingCopyRemoval_.Clear();
    try {
        Close();
    } catch (const ErrorMessage&) {
        // The copy is being thrown away; a failed final write changes nothing.
    }
    if (ownsWorkingCopy_ && !FileName().empty()) RemoveFile(FileName());
    ownsWorkingCopy_ = false;
}

void FileDirectory::CloseDirectory()
{
    if (!IsOpen()) return;   // nothing was opened (in use elsewhere)
    ApplyDeletions(*this);
    Handle()->Flush();

    const std::string workingPath = listingDirectory_ + listingFileName_;
    const std::string listingName = WithExtension(listingFileName_, "DBF");
    const std::string listingPath = listingDirectory_ + listingName;
    bool abandoned = false;
    // From here the copy is the work being saved (and, once renamed, the
    // listing): a signal must not remove it.
    workingCopyRemoval_.Clear();
    // The copy is renamed over the listing while still locked, so no other
    // run can take the old copy between the rename and the unlock; the
    // rename replaces the listing in one step.
    for (;;) {
        try {
            ReplaceFile(workingPath, listingPath);
            ownsWorkingCopy_ = false;
            break;
        } catch (const ErrorMessage& error) {
            CellBuffer under;
            theScreen->ReadCells(10, 9, 69, 14, under);
            OutputWindow window(10, 9, 69, 14);
            window.SetColours(kWhite, kRed);
            window.Clear();
            window << " Unable to close " << listingPath << NewLine;
            window << " " << error.Message() << NewLine;
            window << " Press any key to retry.  <ESC> to abort.";
            const int key = theKeyboard->GetKey(0);
            if (key == kKeyEsc && !theKeyboard->Interactive()) {
                window << NewLine << " Not saved: the work stays in " << workingPath << NewLine;
            }
            theScreen->WriteCells(10, 9, 69, 14, under);
            if (key == kKeyEsc) {
                // The copy holds the only saved work now: never delete it.
                ownsWorkingCopy_ = false;
                abandoned = true;
                break;
            }
        }
    }
    Close();
    // Nobody saw the retry window of a batch run: the run must end as failed,
    // so cron reports the listing that was not saved.
    if (abandoned && !theKeyboard->Interactive()) {
        throw ErrorMessage(listingPath + " was not saved; the work stays in " + workingPath + ".");
    }
}
