// Sending tagged entries, with their files, to another directory: the
// transfer of one entry, shared by the M command and its tests.
#pragma once

class BoxWindow;
class FileDirectory;
class ListingEditor;

// Transfers the entry whose head is record `headRecord` of the editor's
// listing into the open `target`: the file first (copied, or moved when
// `move`), then the records. Throws ErrorMessage when the file cannot be
// copied; the listings and files are then as they were.
void TransferEntry(ListingEditor& editor, FileDirectory& target, long headRecord, BoxWindow& window, bool move);
