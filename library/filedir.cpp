#include "library/filedir.h"

#include "kelbase/bytelock.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/deletions.h"
#include "library/dialogue.h"
#include "library/tables.h"

FileDirectory theDirectory;

namespace {

// The byte of a listing that guards the opening of its working copy: below
// every byte the FoxPro lock schemes use, so the board never meets it.
constexpr long long kOpenGateOffset = 0x3FFFFFFFLL;

bool LogicalMark(Database& table, const char* field)
{
    const std::string text = table.Field(field).AsString(kStripNone);
    return !text.empty() && (text[0] == 'Y' || text[0] == 'y' || text[0] == 'T' || text[0] == 't');
}

}  // namespace

FileDirectory::FileDirectory() = default;

FileDirectory::~FileDirectory() = default;

std::string FileDirectory::ListingPath() const
{
    return listingDirectory_ +
           (IsListingName(listingFileName_) ? WithExtension(listingFileName_, kListingExtension) : listingFileName_);
}

std::string FileDirectory::InUseMessage() const
{
    return "Directory " + std::to_string(directoryPosition_) + " of " + areaName_ + " (" + ListingPath() +
           ") is in use by another copy of Corvane; skipped.";
}

void FileDirectory::SelectByNumber(const std::string& areaName, long n)
{
    SetAreaName(areaName);
    Database area(AreaTableOf(areaName_));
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
    listingFileName_ = areaTable.Field(kDirFileField).AsString();
    directoryPath_ = areaTable.Field(kDirPathField).AsString();
    directoryDescription_ = areaTable.Field(kDirDescriptionField).AsString();
    diskName_ = areaTable.Field(kDiskNameField).AsString();

    Database disks(kDiskNamesTable);
    disks.Open();
    // The end-of-table record reads blank, so a blank disk name matches there.
    for (;;) {
        if (disks.Field(kDiskNameField).AsString() == diskName_) break;
        if (disks.Eof()) throw TableError(diskName_ + " not a valid disk name.");
        disks.Skip(1);
    }
    const std::string drive = disks.Field(kDriveLetterField).AsString(kStripNone);
    driveLetter_ = drive.empty() ? ' ' : drive[0];
    online_ = LogicalMark(disks, kOnlineField);
    cdRom_ = LogicalMark(disks, kCdRomField);
    diskNumber_ = static_cast<std::int16_t>(disks.Field(kDiskNumberField).AsLong());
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
    listingDirectory_ = ListingFolderOf(listingFileName_);
    DiscardWorkingCopy();

    const std::string workingName = WithExtension(listingFileName_, kWorkingExtension);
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

void FileDirectory::CloseDirectory(SaveQuestions& questions)
{
    if (!IsOpen()) return;   // nothing was opened (in use elsewhere)
    ApplyDeletions(*this, questions);
    Handle()->Flush();

    const std::string workingPath = listingDirectory_ + listingFileName_;
    const std::string listingName = WithExtension(listingFileName_, kListingExtension);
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
            if (!questions.AskRetrySave(listingPath, workingPath, error.Message())) {
                // The copy holds the only saved work now: never delete it.
                ownsWorkingCopy_ = false;
                abandoned = true;
                break;
            }
        }
    }
    Close();
    // Nobody saw the retry question of a batch run: the run must end as
    // failed, so cron reports the listing that was not saved.
    if (abandoned && !questions.Attended()) {
        throw ErrorMessage(listingPath + " was not saved; the work stays in " + workingPath + ".");
    }
}
