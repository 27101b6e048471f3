// The current area and directory, and the open working copy of the
// directory's listing. A listing is never edited in place: a copy with the
// extension "$$$" is made next to it, locked for as long as it is open, and
// renamed over the listing when the work is saved. The pick lists that
// choose an area and a directory are screens above this (shell/choose.h).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelbase/database.h"
#include "kelbase/sigexit.h"
#include "kelbase/listguard.h"
#include "library/inplace.h"
#include "library/journal.h"
#include "library/paths.h"

class SaveQuestions;

// How a save put the work into the listing.
enum class SaveOutcome {
    Replaced,   // the listing was replaced by the work (renamed over)
    InPlace,    // another program holds the listing: the change was written into it
};

// A save of a listing that another program holds open: what could be written
// beside it was written (field updates, entries appended), what moves
// records waits until the listing is closed.
class StructuralWaits : public ListingHeld {
public:
    StructuralWaits(const ListingHeld& held, std::string waiting, long updated, long added)
        : ListingHeld(held), waiting_(std::move(waiting)), updated_(updated), added_(added)
    {
    }
    // What waits ("entries removed, entries moved").
    const std::string& Waiting() const { return waiting_; }
    long UpdatedEntries() const { return updated_; }
    long AddedEntries() const { return added_; }

private:
    std::string waiting_;
    long updated_ = 0;
    long added_ = 0;
};

// What choosing an area or a directory came to.
enum class Pick {
    Chosen,      // chosen (a directory: its working copy is open)
    Cancelled,   // the operator left with Esc
    InUse,       // the directory's working copy is in use by another run of Corvane
};

class FileDirectory : public Database {
public:
    FileDirectory();
    ~FileDirectory() override;

    // Selects directory n of the area (command line and batch jobs). When the working
    // copy is locked elsewhere the directory stays closed: IsOpen() is false
    // and InUseElsewhere() true, so callers skip it.
    void SelectByNumber(const std::string& areaName, long n);

    void SetAreaName(const std::string& areaName) { areaName_ = areaName; }
    // Reads the current record of an open area table and its disk record.
    void LoadDirectory(Database& areaTable);
    // Makes, locks and opens the working copy of the loaded directory.
    void OpenWorkingCopy();
    // Applies the deletions (asking `questions` about the files of deleted
    // entries) and puts the working copy in place of the listing
    // (atomically); a failure offers to retry. When the listing was changed
    // by another program after the copy was taken, throws ListingChanged and
    // leaves the working copy open: the caller keeps it (KeepWorkingCopy) or
    // discards it. Unattended, a listing that another program keeps locked
    // throws ListingBusy the same way, and a listing that could not be saved
    // throws, the work staying in the working copy.
    void CloseDirectory(SaveQuestions& questions);
    // Closes the table and deletes the working copy.
    void DiscardWorkingCopy();
    // Closes the table and keeps the working copy, with the operator's
    // unsaved work in it, under a recovery name beside the listing
    // (library/recovery.h), where no later open or job overwrites it.
    // Returns the name it is kept under.
    std::string KeepWorkingCopy();
    // From now on a signal that ends the program keeps the open working
    // copy under a recovery name instead of removing it (the editor: the
    // copy may hold unsaved edits; the next run removes a kept copy that
    // holds none).
    void KeepWorkingCopyOnSignal();
    // Puts the recovery copy `recoveryPath` of this directory's listing in
    // place of the open working copy (the operator resumes that work); the
    // recovery name is free again. Throws ErrorMessage, the working copy
    // unchanged, when it cannot.
    void ResumeRecovery(const std::string& recoveryPath);
    // Puts `replacement` (the working copy, or a file made from it) in place
    // of the listing, unless the listing changed since the working copy was
    // taken (see ReplaceListing).
    // Every replace is recorded in the journal (library/journal.h) with the
    // file moves noted since the last one; `undoes` names the image of the
    // change an undo puts back. Throws ErrorMessage before anything is
    // replaced when the journal cannot take the listing's image.
    // When another program has the listing open for writing (or nothing can
    // tell), the listing is not renamed over: a change that only rewrites
    // fields of records and appends entries is written into it instead
    // (InPlace; `replacement` stays for the caller to remove); otherwise
    // ListingHeld is thrown, or, with AllowPartialSaves, the part that can
    // be written is written and StructuralWaits thrown.
    SaveOutcome ReplaceListingWith(const std::string& replacement, const std::string& undoes = std::string());
    // A batch job's save may write its in-place part alone, leaving the
    // rest for a later run of the job once the listing is closed.
    void AllowPartialSaves(bool allow) { partialSaves_ = allow; }
    // Saves into the listing itself, at once, the removal of the file
    // entries named `names` (whose files a move took to another directory),
    // with the file moves noted so far; the working copy and the operator's
    // other unsaved edits stay as they are, and a later save of the working
    // copy (where those entries are marked deleted) still fits. Throws
    // ErrorMessage when the listing cannot be replaced; it is then as it was.
    void SaveEntriesRemoval(const std::vector<std::string>& names);
    // The entries the next replace removes, adds and changes, when the job
    // knows them: the journal records them instead of comparing the
    // listing with its replacement record by record.
    void SetKnownChanges(const ChangeCounts& counts) { knownChanges_ = counts; }
    // True while nothing was written to the working copy since it was
    // taken: it still holds exactly what the listing held.
    bool Untouched() const;
    // A file this directory's change moved (into the trash, to another
    // directory) or added: recorded with the next replace.
    // The file is at `move.to` now; its inode number is noted with it.
    void NoteFileMove(FileMove move);
    // An entry the check marked for removal because it found no file of
    // its name (by NameKey). Saving keeps such an entry when its file is on
    // disk after all; an entry the operator deleted goes, whatever is
    // answered for its file.
    void NoteNotFound(const std::string& nameKey) { notFound_.insert(nameKey); }
    bool MarkedNotFound(const std::string& nameKey) const { return notFound_.count(nameKey) > 0; }
    // What the listing held when the working copy was taken.
    const ListingSnapshot& Snapshot() const { return snapshot_; }
    // The reason the last replace could not be recorded in the journal
    // (the listing was replaced), emptied by reading it.
    std::string TakeJournalProblem() { return std::exchange(journalProblem_, std::string()); }

    const std::string& AreaName() const { return areaName_; }
    // DIRPATH, with the drive letter and ':' in front when the disk has one.
    const std::string& DirectoryPath() const { return directoryPath_; }
    const std::string& DirectoryDescription() const { return directoryDescription_; }
    const std::string& DiskName() const { return diskName_; }
    char DriveLetter() const { return driveLetter_; }
    std::int16_t DiskNumber() const { return diskNumber_; }
    bool IsOnline() const { return online_; }
    bool IsCdRom() const { return cdRom_; }
    const std::string& AreaTablePrefix() const { return areaPrefix_; }
    // "DIRFILES\" + the 8th character of DIRFILE + "\".
    const std::string& ListingDirectory() const { return listingDirectory_; }
    // DIRFILE; while open, the working copy's name ("$$$").
    const std::string& ListingFileName() const { return listingFileName_; }
    long AreaPosition() const { return areaPosition_; }
    long DirectoryPosition() const { return directoryPosition_; }
    void SetAreaPosition(long n) { areaPosition_ = static_cast<std::int32_t>(n); }
    void SetDirectoryPosition(long n) { directoryPosition_ = static_cast<std::int32_t>(n); }
    // True when the last OpenWorkingCopy found the copy locked elsewhere.
    bool InUseElsewhere() const { return inUseElsewhere_; }
    // "DIRFILES\1\DIR00001.DBF" of the open or last directory.
    std::string ListingPath() const;
    // The line a batch job shows when it skips a directory in use.
    std::string InUseMessage() const;

private:
    std::int32_t areaPosition_ = 0;
    std::int32_t directoryPosition_ = 0;
    char driveLetter_ = ' ';
    std::int16_t diskNumber_ = 0;
    bool online_ = false;
    bool cdRom_ = false;
    bool inUseElsewhere_ = false;
    // Set while the file named by FileName() is a working copy this object
    // made and locked; only such a file is ever deleted by it.
    bool ownsWorkingCopy_ = false;
    // The working copy goes if a signal ends the run while it is open.
    RemovalOnSignal workingCopyRemoval_;
    RemovalOnSignal workingIndexRemoval_;
    // What the listing held when the working copy was taken, as a whole
    // and record by record.
    ListingSnapshot snapshot_;
    RecordPrints originPrints_;
    bool partialSaves_ = false;
    // Files moved by the work not yet saved, and why the last save was not
    // recorded.
    std::vector<FileMove> fileMoves_;
    std::set<std::string> notFound_;   // NoteNotFound, until the copy is closed
    std::optional<ChangeCounts> knownChanges_;
    // The working copy's write count when it was opened.
    std::uint64_t writesAtOpen_ = 0;
    std::string journalProblem_;
    std::string areaPrefix_ = kAreaTableFolder;
    std::string listingDirectory_;
    std::string listingFileName_;
    std::string areaName_;
    std::string diskName_;
    std::string directoryPath_;
    std::string directoryDescription_;
};

extern FileDirectory theDirectory;
