// Sending an entry, with its file, to another directory: the transfer of
// one tagged entry of the M command.
#pragma once

#include <string>

#include "library/dialogue.h"

class FileDirectory;

// Which entry stays when the target lists the file already.
enum class KeepEntry {
    Ours,     // the moved entry replaces the target's (and its file the target's file)
    Theirs,   // the target's entry stays; only the file is sent
    Both,     // the moved entry is added after the target's
};

// What a transfer shows and asks.
class TransferReport : public MessageSink {
public:
    // A new file is being sent: what was shown for the last one may go.
    virtual void NewPage() = 0;
    // The target lists `name` already; `ours` and `theirs` are the first
    // description lines of the two entries.
    virtual KeepEntry AskKeep(const std::string& name, const std::string& ours, const std::string& theirs) = 0;
};

// Transfers the entry whose head is record `headRecord` of the open
// `source` into the open `target`: the file first (copied, or moved when
// `move`), then the records. Throws ErrorMessage when the file cannot be
// copied; the listings and files are then as they were.
void TransferEntry(FileDirectory& source, FileDirectory& target, long headRecord, TransferReport& report, bool move);
