// Files that were renamed on disk: an entry whose file is missing, and a
// file of the same directory that no entry names whose content hash is the
// one recorded for the missing file. Only an exact content match counts,
// and only a match that is one to one: two candidate files for an entry,
// or two entries for a file, are no match at all.
#pragma once

#include <string>
#include <vector>

#include "library/hashcache.h"

struct MissingEntry {
    long record = 0;           // the entry's head record
    std::string name;          // DOSNAME
    std::string hostPath;      // where its file was
};

struct UnlistedFile {
    std::string name;          // as on disk
    std::string hostPath;
    FileStamp stamp;
};

struct RenameMatch {
    long record = 0;
    std::string oldName;
    std::string newName;       // as on disk
    std::string hostPath;      // of the new file
};

// The renames found. Only unlisted files of a size recorded for a missing
// entry are read (through the cache).
std::vector<RenameMatch> FindRenames(const std::vector<MissingEntry>& missing,
                                     const std::vector<UnlistedFile>& unlisted, HashCache& cache);
