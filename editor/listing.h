// The listing model as the editor uses it: the entry operations of
// library/listing.h, record-number lists, and the texts of the list lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/listing.h"

class Database;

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

// Appends the current record and the continuation records after it, and
// leaves the table on the first record after them (or at the end).
void CollectEntryRecords(Database& listing, RecordList& list);

// The texts of a list line, as the editor shows it and the export writes
// it: stored values cut or blank-padded to their columns, so that a table
// with odd field widths still gives whole lines.
std::string Fixed(std::string text, std::size_t width);
std::string CommentLine(Database& listing);
// Name, size and date of a file entry, each with the gap after it.
std::string FileColumns(Database& listing);
std::string ContinuationLine(Database& listing);
