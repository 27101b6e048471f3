// Unsaved work kept for the operator. A working copy (DIR00001.$$$) that
// holds edits nobody saved (a save that another program's write stopped, a
// save given up, a run ended by a signal) is renamed beside its listing to
// a recovery name, DIR00001.R1V up to DIR00001.R9V (its structural index,
// when it has one, to R1X ... R9X), where no later open, batch job or
// preview overwrites or removes it. Every run reports the recovery copies
// it finds; the editor offers to resume or discard one when its directory
// is opened; only the operator's answer removes one (into the trash).
// A recovery copy identical to its listing holds no edits (a run ended by
// a signal before anything was changed) and is removed by the next run.
#pragma once

#include <string>
#include <vector>

class MessageSink;

// "DIRFILES\1\DIR00001.R3V" for ("DIRFILES\1\DIR00001.DBF", 3).
inline constexpr int kRecoverySlots = 9;
std::string RecoveryName(const std::string& listingPath, int slot);

// The first recovery name of the listing that no file has, or empty when
// every one is taken.
std::string FreeRecoveryName(const std::string& listingPath);

// Renames the working copy `workingPath` (closed, or open but no longer
// written) and its structural index to the first free recovery name of
// `listingPath`; returns the new name. When no name is free or the rename
// fails, the copy stays where it is and its own name is returned.
std::string KeepAsRecovery(const std::string& workingPath, const std::string& listingPath);

// The recovery copies of one listing, in slot order (stored paths).
std::vector<std::string> RecoveryCopiesOf(const std::string& listingPath);

// One recovery copy somewhere in DIRFILES/.
struct RecoveryCopy {
    std::string path;      // "DIRFILES/1/DIR00001.R1V"
    std::string listing;   // "DIRFILES/1/DIR00001.DBF"
};
// Every recovery copy of the library.
std::vector<RecoveryCopy> AllRecoveryCopies();

// Removes the recovery copies that hold nothing but their listing as it is
// (unless `preview`), and reports each of the others to `out`, naming how
// the operator resumes or discards it. Returns how many are kept.
int ReportRecoveryCopies(MessageSink& out, bool preview);

// Moves a recovery copy (and its index) into the trash: the operator
// discarded the work in it.
void DiscardRecovery(const std::string& recoveryPath, MessageSink* out = nullptr);
