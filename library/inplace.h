// Changes written into a listing while another program (the board) keeps it
// open, the way FoxPro programs share a table: fields of existing records
// rewritten under each record's lock, whole new entries appended at the end
// under the header lock, the header's record count written after the
// records it names. Everything that moves records (a sort, an entry taken
// out, an entry inserted in the middle or grown by a line) needs the table
// alone and is left for the replace of the whole listing.
//
// A job works on the working copy as always; what the copy changed is found
// by comparing it with the prints of the listing's records taken when the
// copy was made, so a record the other program wrote since is never
// written over.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "library/journal.h"

// What a listing held, record by record, when its working copy was taken.
struct RecordPrints {
    bool taken = false;
    std::uint64_t layout = 0;            // hash of the header's field descriptors
    int width = 0;
    std::vector<std::uint64_t> records;  // hash of each record's bytes
    std::vector<std::uint64_t> keys;     // each record's entry key; 0 for a continuation line
};

// Reads the table `path` (a path of the table layer); empty prints
// (taken false) when it cannot be read as a table.
RecordPrints TakeRecordPrints(const std::string& path);

struct InPlacePlan {
    // Records of the listing to rewrite with records of the replacement:
    // (listing record, replacement record).
    std::vector<std::pair<long, long>> updates;
    // Records of the replacement appended at the listing's end, in order.
    std::vector<long> appends;
    long updatedEntries = 0;
    long addedEntries = 0;
    // What of the change needs the listing alone, "" when nothing.
    std::string structural;
    bool Empty() const { return updates.empty() && appends.empty(); }
};

// The part of the change from `origin` to the table `replacement` that can
// be written beside another program.
InPlacePlan PlanInPlace(const RecordPrints& origin, const std::string& replacement);

// Writes the plan into the listing under FoxPro's locks, recorded in the
// journal like every change (an image of the listing taken under its header
// lock just before). Throws ListingChanged when a record to rewrite no
// longer holds what the copy was taken from (another program wrote it),
// before writing that record, and ListingBusy when a lock stays held;
// ChangeNotRecorded when the journal cannot take the image (nothing is
// written then). Returns why the change could not be recorded after it
// was made, or "".
std::string WriteInPlace(const InPlacePlan& plan, const RecordPrints& origin, const std::string& replacement,
                         const std::string& listingPath, const std::vector<FileMove>& moves, const std::string& undoes);
