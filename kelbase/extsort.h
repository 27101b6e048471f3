// The external sort behind Database::SortOn: (record number, key, record
// image) entries sorted by key, in memory up to a budget and in sorted runs
// on disk beyond it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "kelbase/engine.h"

// External sort of (record number, key, record image) entries: keys compared
// by the comparison (unsigned bytes by default), ties by record number
// ascending. Entries beyond the memory budget are spilled to sorted runs in
// a temporary file and merged when read back.
class ExternalSort {
public:
    ExternalSort(std::size_t keyLength, std::size_t imageLength, SortCompare compare,
                 std::size_t memoryBudget, std::string tempDirectory);
    ~ExternalSort();
    ExternalSort(const ExternalSort&) = delete;
    ExternalSort& operator=(const ExternalSort&) = delete;

    void Put(long recordNumber, const unsigned char* key, const unsigned char* image);
    void GetInit();
    // False when no entry is left.
    bool Get(long& recordNumber, const unsigned char*& key, const unsigned char*& image);

    std::size_t RunCount() const;   // sorted runs spilled to disk

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
