// The operations that rearrange a listing's records: a listing has no
// index, so inserting a line, removing one, moving an entry, giving an
// entry other lines and copying an entry into another listing all move
// whole record images from one record number to another
// (Database::MoveRecords, the one place that shifts records).
#pragma once

#include <string>
#include <vector>

class Database;

// Inserts a blank line of `kind` at the current record; the current record
// and all below it move down by one. The table stays on the new line.
void InsertLine(Database& listing, int kind);

// Removes the current record: the records below move up by one and the last
// record becomes a blank one marked deleted, which goes when the listing is
// packed. The table stays on the same record number.
void RemoveLine(Database& listing);

// The records of one entry as they stand, deletion marks included: what
// an undo of the editor puts back.
struct EntryImage {
    long head = 0;   // 0: no image
    std::vector<std::vector<unsigned char>> records;
    bool operator==(const EntryImage&) const = default;
};

// The entry whose head is record `head`: the head and its continuation
// records.
EntryImage TakeEntryImage(Database& listing, long head);

// Makes the entry at the image's head what the image holds (continuation
// records added or removed as MergeDescription does, the records after it
// keeping their order) and returns what it held before. Ends on the head.
EntryImage RestoreEntryImage(Database& listing, const EntryImage& image);

// Moves the entry whose head is record `head` to the place of the entry
// whose head is record `to`: before it when moving up, after it when moving
// down. The records between shift to make room. Ends after the moved entry.
void MoveEntry(Database& listing, long head, long to);

// Makes `lines` the description of the entry whose head is the current
// record: the head keeps its owner, continuation records are added or
// removed so that the entry has exactly one record per line (at least the
// head), and the records after it keep their order (surplus records end up
// blank and marked deleted at the end). An unlisted-file entry becomes a
// file entry. Ends on the head record.
void MergeDescription(Database& listing, const std::vector<std::string>& lines);

// Where CopyEntry puts the copy.
enum class CopyPlace {
    AtEnd,         // appended after the last record of the target
    OverCurrent,   // over the entry whose head is the target's current record
};

// Copies the entry whose head is record `head` of `source` into `target`,
// each copied record not marked deleted. Over an entry, a shorter target
// entry gets lines inserted, and the lines a longer one has beyond the
// copy's length are marked deleted. Listings made by another tool may
// differ in a field's width; then the fields they share are copied by name.
void CopyEntry(Database& source, long head, Database& target, CopyPlace place);
