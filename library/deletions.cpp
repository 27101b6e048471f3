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
#include "library/listedname.h"
#include "library/listing.h"
#include "library/trash.h"

namespace {

// Marks the continuation records after the current one deleted and stops
// on the next head record (or at the end).
void DeleteContinuations(Database& listing)
{
    listing.Skip(1);
    while (!listing.Eof() && IsContinuation(listing)) {
        listing.DeleteRecord();
        listing.Skip(1);
    }
}

void SkipContinuations(Database& listing)
{
    listing.Skip(1);
    while (!listing.Eof() && IsContinuation(listing)) listing.Skip(1);
}

}  // namespace

void ApplyDeletions(FileDirectory& directory, SaveQuestions& questions)
{
    // Most deleted entries name files that are gone (a check marked them):
    // one read of the folder answers for all of them.
    std::optional<FolderNames> folder;
    // The files the entries that stay name: a second entry of one file (a
    // duplicate the check marked) goes even when the file stays.
    std::set<std::string> listed;
    for (directory.Top(); !directory.Eof(); directory.Skip(1)) {
        if (!directory.IsDeleted() && IsFileEntry(directory))
            listed.insert(NameKey(directory.Field(kDosNameField).AsString()));
    }
    // An entry the operator (or the board) deleted goes whatever is
    // answered for its file. One the check marked because it found no file
    // stays when its file is there after all: removing it would lose its
    // description, owner and downloads while the file is listed again as
    // new. A second entry of one file goes when the file keeps another.
    auto confirm = [&directory, &folder, &questions, &listed] {
        if (!folder) folder.emplace(directory.DirectoryPath());
        const std::string name = directory.Field(kDosNameField).AsString();
        const std::string key = NameKey(name);
        const bool entryGoes = listed.count(key) > 0 || !directory.MarkedNotFound(key);
        return folder->MayHold(DiskName(name)) &&
               ConfirmFileDelete(directory, questions, entryGoes) == EntryFate::Kept;
    };
    TableBatch batch(directory.Handle());   // the deletion marks in large writes
    directory.Top();
    while (!directory.Eof()) {
        if (directory.IsDeleted() && IsFileEntry(directory)) {
            if (confirm()) {
                directory.Recall();
                listed.insert(NameKey(directory.Field(kDosNameField).AsString()));
                SkipContinuations(directory);
            } else {
                DeleteContinuations(directory);
            }
        } else if (IsUnlisted(directory)) {
            // Unlisted files never stay in a saved listing; only a file the
            // operator deleted on purpose is offered for removal from disk.
            if (directory.IsDeleted()) confirm();
            directory.DeleteRecord();
            DeleteContinuations(directory);
        } else {
            SkipContinuations(directory);
        }
    }
    batch.Finish();
    if (directory.Pack() != kTableOk) throw TableError(directory.FileName() + " cannot be packed.");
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
