// Duplicates across the library: names listed in more than one directory
// (case ignored), and files whose contents are identical under any names
// (sizes compared first, then SHA-256 hashes through the hash cache).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/directories.h"

class HashCache;

struct DupeHolder {
    std::string directory;     // "GAMES 3"
    std::string description;   // DIRDESC
    std::string name;          // as listed or as on disk
    std::int64_t bytes = 0;    // on disk; listed kilobytes * 1024 for names
    bool listed = false;
};

// A name listed in more than one directory.
struct NameDuplicate {
    std::string name;
    std::vector<DupeHolder> holders;
};

// Files with the same content.
struct ContentDuplicate {
    std::int64_t bytes = 0;
    std::string hash;
    std::vector<DupeHolder> holders;
};

// A directory whose listing or files could not be looked at: the report is
// not whole, and the run says so in its status.
struct DupesProblem {
    std::string area;
    long directory = 0;
    std::string reason;
    bool failed = true;   // false: passed over on purpose (a disk marked off-line)
};

struct DupesReport {
    std::string scope;              // "the whole library", "the area GAMES"
    int directories = 0;
    int filesOnDisk = 0;
    std::vector<std::string> notes; // directories whose files were not looked at, and why
    std::vector<DupesProblem> problems;   // the notes' directories, for the run's summary
    std::vector<NameDuplicate> names;
    std::vector<ContentDuplicate> contents;
    std::uint64_t hashedFiles = 0;  // files whose hash was needed
};

// Looks through every directory of the area (all areas when empty).
DupesReport FindDuplicates(const std::string& area, HashCache& cache);

// The report as lines for the standard output, totals at the end.
std::vector<std::string> DupesReportLines(const DupesReport& report);
