// Download counts: the board records every download in the queue
// CTL\DLCOUNT.DBF; this job adds each to the DLCOUNT of the entry it names,
// keeps each listing's file time, and empties the queue once every download
// in it is counted.
#pragma once

#include <string>
#include <vector>

class MessageSink;

// The /R job. The board appends to the queue while it runs (APPEND BLANK
// under the header lock, then REPLACE under the record lock), so the queue
// is never renumbered behind the board's back:
// - each counted record is marked deleted, under its record lock, and
//   deleted records are never counted again;
// - a record the board is still writing (its lock held, or still blank)
//   stays queued for the next run, as does one whose listing another copy
//   of Corvane has open;
// - the queue is emptied only when every record in it is deleted, under
//   the header lock and the whole-file lock together.
// Records that cannot be counted (a listing that is missing or unusable)
// are reported and left for the operator, and the run ends with a failing
// status; a listing name that can never be valid is reported and dropped.
// No such record stops the counting of the others. A count stops at the
// largest value its field holds. What it does is reported to `out`.
void UpdateDownloadCounts(MessageSink& out);

// Puts queue records (their bytes after the deletion mark) back at the end
// of the queue, each appended as the board appends: an undo of /R returns
// the downloads it counted, so that the next /R counts them again. Throws
// ErrorMessage, naming how many went back, when the queue cannot take them.
void RequeueDownloads(const std::vector<std::string>& records);
