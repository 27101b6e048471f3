#include "library/filedir.h"

#include <cerrno>

#include "kelbase/cdxindex.h"
#include "kelbase/fileops.h"
#include "kelbase/listguard.h"
#include "kelbase/platform.h"
#include "library/deletions.h"
#include "library/dialogue.h"
#include "library/directories.h"
#include "library/preview.h"
#include "library/tables.h"
#include "library/trash.h"

FileDirectory theDirectory;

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

    const DiskRecord disk = ReadDisk(diskName_);
    driveLetter_ = disk.driveLetter;
    online_ = disk.online;
    cdRom_ = disk.cdRom;
    diskNumber_ = disk.number;

    // A blank DIRPATH stays blank, never the drive's root: the jobs refuse it.
    if (driveLetter_ != ' ' && !directoryPath_.empty())
        directoryPath_ = std::string(1, driveLetter_) + ":" + directoryPath_;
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
    // both find no locked copy and both take the directory, and a download
    // count written between the copy and the lock would be saved over.
    const ListingGate gate(listingPath);
    if (gate.Busy()) {
        inUseElsewhere_ = true;
        return;
    }

    // A copy that another run of Corvane holds locked is its work in
    // progress; an unlocked one is stale and is replaced below.
    if (WorkingCopyHeld(workingPath)) {
        inUseElsewhere_ = true;
        return;
    }

    // What a killed run left behind: the sort's work files of this listing
    // (made only while its working copy is held, and it is not) and copies
    // that no running copy holds any more. A preview leaves them: it changes
    // no file but its own working copy.
    if (!PreviewRun()) {
        for (const char* extension : {kSortKeysExtension, kSortedExtension}) {
            const std::string leftover = listingDirectory_ + WithExtension(listingFileName_, extension);
            if (FileExists(leftover)) RemoveFile(leftover);
        }
        RemoveStaleCopies(listingDirectory_);
    }

    const std::string cannotCopy = "Can't create temporary file for:\r\n" + listingPath + ": ";
    if (!FileExists(listingPath)) throw ErrorMessage("Listing not found: " + listingPath);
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
    fileMoves_.clear();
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

void FileDirectory::NoteFileMove(FileMove move)
{
    if (move.inode == 0) move.inode = InodeOf(move.to);
    fileMoves_.push_back(std::move(move));
}

void FileDirectory::ReplaceListingWith(const std::string& replacement, const std::string& undoes)
{
    JournalRecord record(ListingPath(), &snapshot_);
    const ListingSnapshot written = TakeSnapshot(replacement);
    ReplaceListing(replacement, ListingPath(), snapshot_);
    std::vector<FileMove> moves = std::move(fileMoves_);
    fileMoves_.clear();
    try {
        record.Commit(written, moves, undoes);
    } catch (const ErrorMessage& problem) {
        // The listing is replaced: the save stands, and says it is not recorded.
        journalProblem_ = ListingPath() + " was saved, but the change could not be recorded in the journal: " +
                          problem.Message();
    }
}

void FileDirectory::CloseDirectory(SaveQuestions& questions)
{
    if (!IsOpen()) return;   // nothing was opened (in use elsewhere)
    // A change that could not be recorded (or whose deleted files could
    // not be trashed) is not begun: the work stays in the working copy.
    CheckJournalWritable();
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
            ReplaceListingWith(workingPath);
            ownsWorkingCopy_ = false;
            break;
        } catch (const ListingChanged&) {
            throw;   // retrying cannot help: the caller keeps or discards the copy
        } catch (const ListingBusy& busy) {
            if (!questions.Attended()) throw;   // a batch job runs again later
            if (!questions.AskRetrySave(listingPath, workingPath, busy.Message())) {
                abandoned = true;
                break;
            }
        } catch (const ErrorMessage& error) {
            if (!questions.AskRetrySave(listingPath, workingPath, error.Message())) {
                abandoned = true;
                break;
            }
        }
    }
    // An abandoned copy holds the only saved work now: never delete it.
    if (abandoned) ownsWorkingCopy_ = false;
    Close();
    // Nobody saw the retry question of a batch run: the run must end as
    // failed, so cron reports the listing that was not saved.
    if (abandoned && !questions.Attended()) {
        throw ErrorMessage(listingPath + " was not saved; the work stays in " + workingPath + ".");
    }
    if (const std::string problem = TakeJournalProblem(); !problem.empty()) throw ErrorMessage(problem);
}
