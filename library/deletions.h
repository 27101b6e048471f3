// Removing what was marked deleted in a working copy: deleted file entries
// go with their continuation lines (after asking whether their disk file
// goes too), unlisted-file entries always go, and the table is packed.
#pragma once

class FileDirectory;
class SaveQuestions;

// What ApplyDeletions did: the entries it took out, and whether the copy
// held records marked deleted before it began (an entry so marked was
// already gone from the listing's point of view).
struct AppliedDeletions {
    long removedEntries = 0;
    bool foundMarked = false;
};

// Works through the open working copy and packs it.
AppliedDeletions ApplyDeletions(FileDirectory& directory, SaveQuestions& questions);

// What becomes of a deleted entry in the saved listing.
enum class EntryFate { Removed, Kept };

// For the current (file) record: asks whether to delete its disk file when
// that file exists. Kept when the entry is to stay in the listing: the
// operator kept the file (N) and the entry does not go without its file
// (`entryGoesWithoutFile` false: the check marked it for a file it did not
// find), or the file could not be deleted and the operator said N to
// removing the entry.
EntryFate ConfirmFileDelete(FileDirectory& directory, SaveQuestions& questions, bool entryGoesWithoutFile = true);
