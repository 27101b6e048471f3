// Reading the journal back: the list of recorded changes, and the undo of
// a directory's last recorded change (its listing as it was before, and
// the files that change moved put back where they were).
#pragma once

#include <string>

class FileDirectory;
class MessageSink;

// Writes the recorded changes, oldest first: of directory `n` of `area`,
// of every directory of `area` when n <= 0, of the whole library when
// `area` is empty. Damaged journal lines are reported and skipped.
void ShowHistory(const std::string& area, long n, MessageSink& out);

// Undoes the last recorded change of directory `n` of `area` that is not
// undone yet, working through `directory` (its working copy is taken, so
// no other run works on the listing meanwhile). The listing is put back
// through the same replace as every save, and only while it still holds
// exactly what that change wrote; files are put back only where their old
// place is free. The undo is recorded like any change. Throws ErrorMessage
// saying why when it refuses; nothing is changed then.
void UndoLastChange(FileDirectory& directory, const std::string& area, long n, MessageSink& out);

// An undo moves files first and replaces the listing last, noting its
// plan in JOURNAL/UNDOING until it is done. A run killed in between leaves
// that file; the next run that is no preview settles it: when the listing
// was replaced, the undo is completed (its journal line and the counted
// downloads it puts back); otherwise the files go back where the undone
// change had put them, and the undo can simply be tried again. A file
// left by a run that is still alive is left alone.
inline constexpr const char* kUndoPending = "JOURNAL/UNDOING";
void SettleUnfinishedUndo(MessageSink& out);
// What the undo left half-done was, for --verify; empty when there is none.
std::string UnfinishedUndo();

// Called at each step of an undo ("planned", "moved", "replaced",
// "requeued"): tests stop a run there as a kill would.
using UndoStepHook = void (*)(const char* step);
void SetUndoStepHook(UndoStepHook hook);
