// Removing what was marked deleted in a working copy: deleted file entries
// go with their continuation lines (after asking whether their disk file
// goes too), unlisted-file entries always go, and the table is packed.
#pragma once

class FileDirectory;

// Works through the open working copy and packs it.
void ApplyDeletions(FileDirectory& directory);

// For the current (file) record: asks whether to delete its disk file when
// that file exists. True when the entry is to be kept in the listing (the
// file could not be deleted and the operator said N to removing the entry).
// Without a terminal the file is kept, and the output says so.
bool ConfirmFileDelete(FileDirectory& directory);
