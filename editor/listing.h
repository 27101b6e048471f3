// The listing model: one listing table is a sequence of records in physical
// order; an entry is a head record (comment line or file entry) with the
// continuation records that directly follow it. These operations read the
// record kind, walk entries and write the two parts of a head record's
// DESCRIPTIO (first description line and owner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Database;

// Record kinds as stored in ENTRYTYPE (right-aligned in two characters).
inline constexpr int kEntryComment = 0;
inline constexpr int kEntryFile = 1;
inline constexpr int kEntryInvisible = -1;
inline constexpr int kEntryContinuation = 2;
inline constexpr int kEntryUnlisted = 4;

// Widths inside DESCRIPTIO: a description line, the separator, the owner.
inline constexpr std::size_t kLineWidth = 45;
inline constexpr std::size_t kOwnerOffset = 46;   // 0-based start of the owner
inline constexpr std::size_t kOwnerWidth = 30;

// An ordered list of record numbers. It holds numbers only: inserting or
// removing a record shifts the numbers below it, so a list stays valid only
// while nothing at or above its last element is inserted or removed.
class RecordList {
public:
    using const_iterator = std::vector<std::int32_t>::const_iterator;

    void Append(long n) { numbers_.push_back(static_cast<std::int32_t>(n)); }
    // Removes the first element equal to n; false when there is none.
    bool Remove(long n);
    bool Contains(long n) const;
    bool IsFirst(long n) const { return !numbers_.empty() && numbers_.front() == n; }
    bool IsLast(long n) const { return !numbers_.empty() && numbers_.back() == n; }
    long First() const { return numbers_.front(); }
    long Last() const { return numbers_.back(); }
    void Clear() { numbers_.clear(); }
    bool Empty() const { return numbers_.empty(); }
    std::size_t Size() const { return numbers_.size(); }

    const_iterator begin() const { return numbers_.begin(); }
    const_iterator end() const { return numbers_.end(); }

private:
    std::vector<std::int32_t> numbers_;
};

// The value of ENTRYTYPE (blank reads as 0) and its assignment.
int EntryKind(Database& listing);
void SetEntryKind(Database& listing, int kind);

// Text tests on ENTRYTYPE: kinds 1 and -1 are file entries; a blank field
// matches none of the kind tests.
bool IsFileEntry(Database& listing);
bool IsContinuation(Database& listing);
bool IsComment(Database& listing);
bool IsUnlisted(Database& listing);
bool IsInvisible(Database& listing);

// Moves to the head of the entry holding the current record; a continuation
// record at record 1 is its own head.
void GoToEntryHead(Database& listing);
// Moves to the first record after the current entry, or to the end.
void GoToNextEntry(Database& listing);
// Appends the current record and the continuation records after it, and
// leaves the table on the first record after them (or at the end).
void CollectEntryRecords(Database& listing, RecordList& list);

// Characters 1-45 and 47-76 of DESCRIPTIO, unstripped.
std::string FirstLine(Database& listing);
std::string Owner(Database& listing);
// Writes a description line, keeping characters 46-76.
void WriteFirstLine(Database& listing, const std::string& text);
// Writes the owner, keeping characters 1-46; longer owners are cut to 30.
void WriteOwner(Database& listing, const std::string& text);

// The texts of a list line, as the editor shows it and the export writes
// it: stored values cut or blank-padded to their columns, so that a table
// with odd field widths still gives whole lines.
std::string Fixed(std::string text, std::size_t width);
std::string CommentLine(Database& listing);
// Name, size and date of a file entry, each with the gap after it.
std::string FileColumns(Database& listing);
std::string ContinuationLine(Database& listing);
