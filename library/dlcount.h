// Download counts: the board records every download in the queue
// CTL\DLCOUNT.DBF; this job adds each to the DLCOUNT of the entry it names,
// keeps each listing's file time, and empties the queue.
#pragma once

class MessageSink;

// The /R job. The queue stays locked from the first read until it is
// emptied, so a download the board records meanwhile waits for the next
// run instead of being purged uncounted. When a listing cannot be opened,
// the records counted so far are removed before the error goes on, so the
// next run counts each download exactly once. What it does is reported to
// `out`.
void UpdateDownloadCounts(MessageSink& out);
