#include "shell/filedir.h"

#include <cerrno>
#include <memory>

#include "editor/deletions.h"
#include "kelbase/cdxindex.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "kelbase/listguard.h"
#include "kelio/keyboard.h"
#include "kelio/outwin.h"
#include "kelio/picklist.h"
#include "kelio/screen.h"

FileDirectory theDirectory;

namespace {

constexpr const char* kAreaNames = "CTL\\_ANAMES.DBF";
constexpr const char* kDiskNames = "CTL\\_DNAMES.DBF";

// The remembered position, or the first entry when the list has become
// shorter than the position (the pick list needs a start inside it).
int StartEntry(long remembered, long count)
{
    return remembered >= 1 && remembered <= count ? static_cast<int>(remembered) : 1;
}

bool LogicalMark(Database& table, const char* field)
{
    const std::string text = table.Field(field).AsString(kStripNone);
    return !text.empty() && (text[0] == 'Y' || text[0] == 'y' || text[0] == 'T' || text[0] == 't');
}

// A listing name must be an 8.3 name with the extension in characters
// 10-12: the 8th character picks the DIRFILES subfolder.
bool IsListingName(const std::string& name)
{
    return name.size() >= 10 && name.size() <= 12 && name[8] == '.' && name[7] != ' ';
}

std::string WithExtension(const std::string& name, const char* extension)
{
    return name.substr(0, 9) + extension;
}

// The retry window of a listing that could not be replaced; false on Esc.
bool AskRetry(const std::string& listingPath, const std::string& workingPath, const std::string& why)
{
    CellBuffer under;
    theScreen->ReadCells(10, 9, 69, 14, under);
    OutputWindow window(10, 9, 69, 14);
    window.SetColours(kWhite, kRed);
    window.Clear();
    window << " Unable to close " << listingPath << NewLine;
    window << " " << why << NewLine;
    window << " Press any key to retry.  <ESC> to abort.";
    const int key = theKeyboard->GetKey(0);
    if (key == kKeyEsc && !theKeyboard->Interactive()) {
        window << NewLine << " Not saved: the work stays in " << workingPath << NewLine;
    }
    theScreen->WriteCells(10, 9, 69, 14, under);
    return key != kKeyEsc;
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
    Database areas(kAreaNames);
    areas.Open();
    areas.Field("FILEAREA");
    const long count = areas.RecCount();
    if (count < 1) throw ErrorMessage(std::string(kAreaNames) + " holds no file areas.");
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

    Database disks(kDiskNames);
    disks.Open();
    // The end-of-table record reads blank, so a blank disk name matches there.
    for (;;) {
        if (disks.Field("DISKNAME").AsString() == diskName_) break;
        if (disks.Eof()) throw TableError(diskName_ + " not a valid disk name.");
        disks.Skip(1);
    }
    const std::string drive = disks.Field("DRIVELETTE").AsString(kStripNone);
    driveLetter_ = drive.empty() ? ' ' : drive[0];
    online_ = LogicalMark(disks, "ONLINE");
    cdRom_ = LogicalMark(disks, "CDROM");
    diskNumber_ = static_cast<std::int16_t>(disks.Field("DISKNUMBER").AsLong());
    disks.Close();

    if (driveLetter_ != ' ') directoryPath_ = std::string(1, driveLetter_) + ":" + directoryPath_;
}

void FileDirectory::OpenWorkingCopy()
{
    inUseElsewhere_ = false;
    if (!IsListingName(listingFileName_)) {
        throw ErrorMessage("Invalid listing file name \"" + listingFileName_ + "\" for " + directoryDescription_ +
                           ": DIRFILE must be an 8.3 name such as DIR00001.DBF.");
    }
    listingDirectory_ = "DIRFILES\\" + std::string(1, listingFileName_[7]) + "\\";
    DiscardWorkingCopy();

    const std::string workingName = WithExtension(listingFileName_, "$$$");
    const std::string workingPath = listingDirectory_ + workingName;
    const std::string listingPath = listingDirectory_ + listingFileName_;
    SetFileName(workingPath);

    // One run at a time goes through the test, the copy and the lock below:
    // two runs opening the same directory at the same moment would otherwise
    // both find no locked copy and both take the directory, and a download
    // count written between the copy and the lock would be saved over.
    const ListingGate gate(listingPath);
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

    // What a killed run left behind: the sort's work files of this listing
    // (made only while its working copy is held, and it is not) and copies
    // that no running copy holds any more.
    for (const char* extension : {"SRT", "S$$"}) {
        const std::string leftover = listingDirectory_ + WithExtension(listingFileName_, extension);
        if (FileExists(leftover)) RemoveFile(leftover);
    }
    RemoveStaleCopies(listingDirectory_);

    const std::string cannotCopy = "Can't create temporary file for:\r\n" + listingPath + ": ";
    if (!FileExists(listingPath)) throw SystemError(cannotCopy, ENOENT);
    // A listing with a structural index gives the copy an index of its own.
    if (!CopyTableFiles(listingPath, workingPath)) throw SystemError(cannotCopy, errno);
    if (!FileExists(workingPath)) throw SystemError(cannotCopy, ENOENT);
    listingFileName_ = workingName;
    // The copy holds what the listing held: the listing is replaced later
    // only while it still holds exactly that.
    snapshot_ = TakeSnapshot(workingPath);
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
    if (ownsWorkingCopy_ && !FileName().empty()) RemoveTableFiles(FileName());
    ownsWorkingCopy_ = false;
}

void FileDirectory::KeepWorkingCopy()
{
    ownsWorkingCopy_ = false;
    try {
        Close();
    } catch (const ErrorMessage&) {
        // Every change was written when it was made; the copy stays as it is.
    }
}

void FileDirectory::ReplaceListingWith(const std::string& replacement)
{
    ReplaceListing(replacement, ListingPath(), snapshot_);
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
            ReplaceListingWith(workingPath);
            ownsWorkingCopy_ = false;
            break;
        } catch (const ListingChanged&) {
            throw;   // retrying cannot help: the caller keeps or discards the copy
        } catch (const ListingBusy& busy) {
            if (!theKeyboard->Interactive()) throw;   // a batch job runs again later
            if (!AskRetry(listingPath, workingPath, busy.Message())) {
                abandoned = true;
                break;
            }
        } catch (const ErrorMessage& error) {
            if (!AskRetry(listingPath, workingPath, error.Message())) {
                abandoned = true;
                break;
            }
        }
    }
    // An abandoned copy holds the only saved work now: never delete it.
    if (abandoned) ownsWorkingCopy_ = false;
    Close();
    // Nobody saw the retry window of a batch run: the run must end as failed,
    // so cron reports the listing that was not saved.
    if (abandoned && !theKeyboard->Interactive()) {
        throw ErrorMessage(listingPath + " was not saved; the work stays in " + workingPath + ".");
    }
}
