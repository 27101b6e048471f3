#include "library/filedir.h"

#include <cerrno>
#include <set>
#include <optional>

#include "kelbase/cdxindex.h"
#include "kelbase/fileops.h"
#include "kelbase/holders.h"
#include "kelbase/listguard.h"
#include "kelbase/platform.h"
#include "library/deletions.h"
#include "library/dialogue.h"
#include "library/directories.h"
#include "library/listing.h"
#include "library/preview.h"
#include "library/recovery.h"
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
    // The run that holds the working copy has it open: named by its process
    // where this user may see it.
    std::string holders;
    try {
        holders = DescribeHolders(FileHolders(HostPath(listingDirectory_ + WithExtension(listingFileName_, kWorkingExtension))));
    } catch (const ErrorMessage&) {
        // A drive no longer mapped: the message goes without the holder.
    }
    return "Directory " + std::to_string(directoryPosition_) + " of " + areaName_ + " (" + ListingPath() +
           ") is in use by another copy of Corvane" + (holders.empty() ? "" : " (" + holders + ")") + "; skipped.";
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

    const std::string workingName =
        WithExtension(listingFileName_, PreviewRun() ? kPreviewCopyExtension : kWorkingExtension);
    const std::string workingPath = listingDirectory_ + workingName;
    const std::string runningCopy = listingDirectory_ + WithExtension(listingFileName_, kWorkingExtension);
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
    if (WorkingCopyHeld(runningCopy) || WorkingCopyHeld(workingPath)) {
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
        // A killed preview's copy holds nothing but the listing as it was.
        const std::string previewCopy = listingDirectory_ + WithExtension(listingFileName_, kPreviewCopyExtension);
        if (FileExists(previewCopy) && !WorkingCopyHeld(previewCopy)) RemoveTableFiles(previewCopy);
        RemoveStaleCopies(listingDirectory_);
    }

    const std::string cannotCopy = "Can't create temporary file for:\r\n" + listingPath + ": ";
    if (!FileExists(listingPath)) throw ErrorMessage("Listing not found: " + listingPath);
    // A copy nobody holds that is not the listing holds work nobody saved
    // (a run of an earlier version, or one that could not rename it): it
    // is kept under a recovery name rather than copied over. A preview's
    // copy has a name of its own and leaves it where it is.
    if (!PreviewRun() && FileExists(workingPath) && TakeSnapshot(workingPath) != TakeSnapshot(listingPath))
        KeepAsRecovery(workingPath, listingPath);
    // A listing with a structural index gives the copy an index of its own.
    if (!CopyTableFiles(listingPath, workingPath)) throw SystemError(cannotCopy, errno);
    if (!FileExists(workingPath)) throw SystemError(cannotCopy, ENOENT);
    listingFileName_ = workingName;
    // The copy holds what the listing held: the listing is replaced later
    // only while it still holds exactly that.
    snapshot_ = TakeSnapshot(workingPath);
    originPrints_ = TakeRecordPrints(workingPath);
    Open();
    if (LockFile() == kTableLocked) {
        // Taken by another run between the test and the copy: leave it alone.
        Close();
        inUseElsewhere_ = true;
        return;
    }
    ownsWorkingCopy_ = true;
    writesAtOpen_ = Handle()->WriteCount();
    workingCopyRemoval_.Set(HostPath(FileName()));
}

bool FileDirectory::Untouched() const
{
    return IsOpen() && ownsWorkingCopy_ && Handle()->WriteCount() == writesAtOpen_;
}

void FileDirectory::DiscardWorkingCopy()
{
    // Forgotten before the copy is unlocked: from then on another run may
    // take its name.
    workingCopyRemoval_.Clear();
    workingIndexRemoval_.Clear();
    try {
        Close();
    } catch (const ErrorMessage&) {
        // The copy is being thrown away; a failed final write changes nothing.
    }
    if (ownsWorkingCopy_ && !FileName().empty()) RemoveTableFiles(FileName());
    ownsWorkingCopy_ = false;
    fileMoves_.clear();
    notFound_.clear();
    knownChanges_.reset();
}

std::string FileDirectory::KeepWorkingCopy()
{
    workingCopyRemoval_.Clear();
    workingIndexRemoval_.Clear();
    const bool owned = std::exchange(ownsWorkingCopy_, false);
    const std::string workingPath = FileName();
    try {
        Close();
    } catch (const ErrorMessage&) {
        // Every change was written when it was made; the copy stays as it is.
    }
    if (!owned || workingPath.empty() || !FileExists(workingPath)) return workingPath;
    return KeepAsRecovery(workingPath, ListingPath());
}

void FileDirectory::KeepWorkingCopyOnSignal()
{
    if (!ownsWorkingCopy_ || !IsOpen()) return;
    const std::string name = FreeRecoveryName(ListingPath());
    if (name.empty()) return;   // every recovery name taken: removed as before
    workingCopyRemoval_.Set(HostPath(FileName()), HostPath(name));
    const std::string index = StructuralIndex::PathFor(FileName());
    if (FileExists(index)) workingIndexRemoval_.Set(HostPath(index), HostPath(StructuralIndex::PathFor(name)));
}

void FileDirectory::ResumeRecovery(const std::string& recoveryPath)
{
    if (!ownsWorkingCopy_ || !IsOpen()) throw ErrorMessage("No working copy is open to resume into.");
    const std::string workingPath = FileName();
    const bool keepOnSignal = workingCopyRemoval_.IsSet();
    // Other runs stay out while the copy is briefly not locked.
    const ListingGate gate(ListingPath());
    if (gate.Busy()) throw ErrorMessage(ListingPath() + " is busy; try again.");
    workingCopyRemoval_.Clear();
    workingIndexRemoval_.Clear();
    Close();
    std::string problem;
    try {
        ReplaceTableFiles(recoveryPath, workingPath);
    } catch (const ErrorMessage& error) {
        problem = error.Message();
    }
    Open();
    if (LockFile() == kTableLocked) {
        ownsWorkingCopy_ = false;
        Close();
        throw ErrorMessage(workingPath + " was taken by another run meanwhile.");
    }
    workingCopyRemoval_.Set(HostPath(workingPath));
    if (keepOnSignal) KeepWorkingCopyOnSignal();
    if (!problem.empty()) throw ErrorMessage("Cannot resume the work of " + recoveryPath + ": " + problem);
}

void FileDirectory::NoteFileMove(FileMove move)
{
    if (move.inode == 0) move.inode = InodeOf(move.to);
    fileMoves_.push_back(std::move(move));
}

SaveOutcome FileDirectory::ReplaceListingWith(const std::string& replacement, const std::string& undoes)
{
    std::optional<JournalRecord> record(std::in_place, ListingPath(), &snapshot_);
    if (knownChanges_) record->SetKnownCounts(*std::exchange(knownChanges_, std::nullopt));
    const ListingSnapshot written = TakeSnapshot(replacement);
    try {
        ReplaceListing(replacement, ListingPath(), snapshot_);
    } catch (const ListingHeld& held) {
        // The image is a second name of the listing, which is written in
        // place now: the in-place change takes an image of its own.
        record.reset();
        const InPlacePlan plan = PlanInPlace(originPrints_, replacement);
        if (plan.Empty() && plan.structural.empty()) return SaveOutcome::InPlace;   // nothing to write
        if (plan.Empty() || (!plan.structural.empty() && !partialSaves_)) throw;
        std::vector<FileMove> moves = std::move(fileMoves_);
        fileMoves_.clear();
        journalProblem_ = WriteInPlace(plan, originPrints_, replacement, ListingPath(), moves, undoes);
        if (!plan.structural.empty())
            throw StructuralWaits(held, plan.structural, plan.updatedEntries, plan.addedEntries);
        return SaveOutcome::InPlace;
    }
    std::vector<FileMove> moves = std::move(fileMoves_);
    fileMoves_.clear();
    try {
        record->Commit(written, moves, undoes);
    } catch (const ErrorMessage& problem) {
        // The listing is replaced: the save stands, and says it is not recorded.
        journalProblem_ = ListingPath() + " was saved, but the change could not be recorded in the journal: " +
                          problem.Message();
    }
    return SaveOutcome::Replaced;
}

void FileDirectory::SaveEntriesRemoval(const std::vector<std::string>& names)
{
    if (names.empty() || !IsOpen()) return;
    CheckJournalWritable();
    const std::string listingPath = ListingPath();
    // The listing as it is now, beside it, under the sort's name for a
    // listing about to replace it (no sort runs while this copy is held).
    const std::string copy = listingDirectory_ + WithExtension(listingFileName_, kSortedExtension);
    struct RemoveCopy {
        std::string path;
        ~RemoveCopy()
        {
            if (FileExists(path)) RemoveTableFiles(path);
        }
    } removeCopy{copy};
    if (!CopyTableFiles(listingPath, copy)) throw SystemError("Cannot copy " + listingPath + ": ", errno);
    const ListingSnapshot taken = TakeSnapshot(copy);
    const std::set<std::string> wanted(names.begin(), names.end());
    long removed = 0;
    {
        Database table(copy);
        table.Open();
        bool dropping = false;
        for (long n = 1; n <= table.RecCount(); ++n) {
            table.Go(n);
            if (IsContinuation(table)) {
                if (dropping) table.DeleteRecord();
                continue;
            }
            dropping = !table.IsDeleted() && (IsFileEntry(table) || IsUnlisted(table)) &&
                       wanted.count(table.Field(kDosNameField).AsString(kStripBoth)) > 0;
            if (dropping) {
                table.DeleteRecord();
                ++removed;
            }
        }
        if (removed > 0 && table.Pack() != kTableOk) throw TableError(copy + " cannot be packed.");
        table.Close();
    }
    if (removed == 0) return;   // entries added in the working copy only
    // The replace checks the listing against the copy just taken; the
    // working copy's own save afterwards against the result, unless the
    // listing had changed since the working copy was taken.
    const ListingSnapshot workingBase = std::exchange(snapshot_, taken);
    const ListingSnapshot written = TakeSnapshot(copy);
    try {
        ReplaceListingWith(copy);
    } catch (...) {
        snapshot_ = workingBase;
        throw;
    }
    snapshot_ = taken == workingBase ? written : workingBase;
    if (const std::string problem = TakeJournalProblem(); !problem.empty()) throw ErrorMessage(problem);
}

void FileDirectory::CloseDirectory(SaveQuestions& questions)
{
    if (!IsOpen()) return;   // nothing was opened (in use elsewhere)
    // A change that could not be recorded (or whose deleted files could
    // not be trashed) is not begun: the work stays in the working copy.
    CheckJournalWritable();
    // Nothing written to the copy: the deletions are the whole change, and
    // the journal takes their count instead of comparing the listings.
    const bool untouched = Untouched();
    const AppliedDeletions applied = ApplyDeletions(*this, questions);
    if (untouched && !applied.foundMarked) SetKnownChanges({applied.removedEntries, 0, 0});
    Handle()->Flush();

    const std::string workingPath = listingDirectory_ + listingFileName_;
    const std::string listingName = WithExtension(listingFileName_, kListingExtension);
    const std::string listingPath = listingDirectory_ + listingName;
    bool abandoned = false;
    bool inPlace = false;
    // From here the copy is the work being saved (and, once renamed, the
    // listing): a signal must not remove it.
    workingCopyRemoval_.Clear();
    // The copy is renamed over the listing while still locked, so no other
    // run can take the old copy between the rename and the unlock; the
    // rename replaces the listing in one step.
    for (;;) {
        try {
            inPlace = ReplaceListingWith(workingPath) == SaveOutcome::InPlace;
            if (!inPlace) ownsWorkingCopy_ = false;
            break;
        } catch (const ListingChanged&) {
            throw;   // retrying cannot help: the caller keeps or discards the copy
        } catch (const ListingHeld& held) {
            // The board has the listing open: the operator may wait for it
            // to close it and try again; the work stays in the copy.
            if (!questions.Attended()) throw;
            if (!questions.AskRetrySave(listingPath, workingPath, held.Message())) {
                abandoned = true;
                break;
            }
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
    std::string kept = workingPath;
    if (abandoned)
        kept = KeepWorkingCopy();
    else
        Close();
    // Written into the listing: the copy has served.
    if (inPlace && ownsWorkingCopy_) {
        RemoveTableFiles(workingPath);
        ownsWorkingCopy_ = false;
    }
    // Nobody saw the retry question of a batch run: the run must end as
    // failed, so cron reports the listing that was not saved.
    if (abandoned && !questions.Attended()) {
        throw ErrorMessage(listingPath + " was not saved; the work is kept in " + kept + ".");
    }
    if (const std::string problem = TakeJournalProblem(); !problem.empty()) throw ErrorMessage(problem);
}
