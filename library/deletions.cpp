#include "library/deletions.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "kelbase/fileops.h"
#include "kelbase/foldernames.h"
#include "kelbase/platform.h"
#include "library/dialogue.h"
#include "library/filedir.h"
#include "library/layout.h"
#include "library/listedname.h"
#include "library/trash.h"

namespace {

// A walk over a listing's records that reads ENTRYTYPE at the place the
// table's structure gives, resolved once: the walk touches every record.
class KindWalk {
public:
    explicit KindWalk(Database& listing) : listing_(listing), table_(*listing.Handle())
    {
        const FieldDesc* kind = table_.FieldByName(kEntryTypeField);
        // A narrower field is not a listing of this system.
        if (kind == nullptr || kind->length < 2) throw TableError(std::string(kEntryTypeField) + ": Invalid Field.");
        kindAt_ = static_cast<std::size_t>(kind->offset) + 1;
    }
    char Kind() const { return static_cast<char>(table_.RecordBuffer()[kindAt_]); }
    bool Deleted() const { return table_.IsDeleted(); }

    // Marks the continuation records after the current one deleted and
    // stops on the next head record (or at the end).
    void DeleteContinuations()
    {
        listing_.Skip(1);
        while (!listing_.Eof() && Kind() == '2') {
            foundMarked_ = foundMarked_ || Deleted();
            listing_.DeleteRecord();
            listing_.Skip(1);
        }
    }
    void SkipContinuations()
    {
        listing_.Skip(1);
        while (!listing_.Eof() && Kind() == '2') {
            foundMarked_ = foundMarked_ || Deleted();
            listing_.Skip(1);
        }
    }
    bool FoundMarked() const { return foundMarked_; }
    void NoteMarked() { foundMarked_ = true; }

private:
    Database& listing_;
    Table& table_;
    std::size_t kindAt_ = 0;
    bool foundMarked_ = false;
};

}  // namespace

AppliedDeletions ApplyDeletions(FileDirectory& directory, SaveQuestions& questions)
{
    KindWalk walk(directory);
    // Most deleted entries name files that are gone (a check marked them):
    // one read of the folder answers for all of them.
    std::optional<FolderNames> folder;
    // The files the entries that stay name: a second entry of one file (a
    // duplicate the check marked) goes even when the file stays. Gathered
    // when the first deleted entry is confirmed (a copy without deleted
    // entries never needs them), with DOSNAME's place resolved once.
    std::optional<std::set<std::string>> listed;
    const auto gatherListed = [&directory, &walk, &listed] {
        listed.emplace();
        const FieldDesc* nameField = directory.Handle()->FieldByName(kDosNameField);
        if (nameField == nullptr) throw TableError(std::string(kDosNameField) + ": Invalid Field.");
        const DataField name(directory.Handle(), nameField);
        const long at = directory.RecNo();
        for (directory.Top(); !directory.Eof(); directory.Skip(1)) {
            if (!walk.Deleted() && walk.Kind() == '1') listed->insert(NameKey(name.AsString()));
        }
        directory.Go(at);
    };
    // An entry the operator (or the board) deleted goes whatever is
    // answered for its file. One the check marked because it found no file
    // stays when its file is there after all: removing it would lose its
    // description, owner and downloads while the file is listed again as
    // new. A second entry of one file goes when the file keeps another.
    auto confirm = [&directory, &folder, &questions, &listed, &gatherListed] {
        if (!folder) folder.emplace(directory.DirectoryPath());
        if (!listed) gatherListed();
        const std::string name = directory.Field(kDosNameField).AsString();
        const std::string key = NameKey(name);
        const bool entryGoes = listed->count(key) > 0 || !directory.MarkedNotFound(key);
        return folder->MayHold(DiskName(name)) &&
               ConfirmFileDelete(directory, questions, entryGoes) == EntryFate::Kept;
    };
    long removed = 0;
    TableBatch batch(directory.Handle());   // the deletion marks in large writes
    directory.Top();
    while (!directory.Eof()) {
        const char kind = walk.Kind();
        if (walk.Deleted()) walk.NoteMarked();
        if (walk.Deleted() && kind == '1') {
            if (confirm()) {
                directory.Recall();
                listed->insert(NameKey(directory.Field(kDosNameField).AsString()));
                walk.SkipContinuations();
            } else {
                ++removed;
                walk.DeleteContinuations();
            }
        } else if (kind == '4') {
            // Unlisted files never stay in a saved listing; only a file the
            // operator deleted on purpose is offered for removal from disk.
            if (walk.Deleted()) confirm();
            directory.DeleteRecord();
            ++removed;
            walk.DeleteContinuations();
        } else {
            walk.SkipContinuations();
        }
    }
    batch.Finish();
    // A copy with no record marked deleted and a right header count is
    // packed already: the pack would only read it through once more.
    const Table& table = *directory.Handle();
    const bool packed = removed == 0 && !walk.FoundMarked() && table.HeaderCount() == table.RecCount();
    if (!packed && directory.Pack() != kTableOk) throw TableError(directory.FileName() + " cannot be packed.");
    return {removed, walk.FoundMarked()};
}

EntryFate ConfirmFileDelete(FileDirectory& directory, SaveQuestions& questions, bool entryGoesWithoutFile)
{
    const std::string name = directory.Field(kDosNameField).AsString(kStripBoth);
    if (name.empty()) return EntryFate::Removed;   // a blank name would point at the folder itself
    const std::string path = directory.DirectoryPath() + DiskName(name);
    if (!FileExists(path)) return EntryFate::Removed;

    struct Answered {
        SaveQuestions& questions;
        ~Answered() { questions.FileAnswered(); }
    } answered{questions};
    if (questions.AskDeleteFile(name, path) != FileDecision::DeleteFile)
        return entryGoesWithoutFile ? EntryFate::Removed : EntryFate::Kept;
    // The file goes into the trash, from where an undo can bring it back.
    TrashResult trashed;
    std::string reason;
    try {
        trashed = TrashFile(path);
        reason = std::strerror(trashed.error);
    } catch (const ErrorMessage& error) {
        reason = error.Message();   // the trash cannot be written: the file stays
    }
    switch (trashed.outcome) {
    case TrashResult::Outcome::Trashed: directory.NoteFileMove({HostPath(path), trashed.item}); break;
    case TrashResult::Outcome::Removed:
        questions.Tell(name + " was deleted, not put into the trash (another file system); it cannot be undone.");
        break;
    case TrashResult::Outcome::Failed:
        if (!questions.AskRemoveEntryAnyway(reason)) return EntryFate::Kept;
        break;
    }
    return EntryFate::Removed;
}
