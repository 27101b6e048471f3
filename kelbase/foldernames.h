// The names of one folder, read once, for many existence tests that ignore
// case. Finding a missing file through the case-blind path rule reads the
// whole folder each time; a job that tests thousands of names reads it once
// here instead.
#pragma once

#include <string>
#include <unordered_set>

class FolderNames {
public:
    // Reads the folder of a DOS or host path (with or without a trailing
    // separator). A folder that cannot be read answers "may hold" to every
    // name, so callers then ask the file system as before.
    explicit FolderNames(const std::string& folder);

    // False only when the folder was read and held no entry whose name
    // equals `name` ignoring the case of ASCII letters. An empty name, names
    // with a path separator, "." and ".." always may be there.
    bool MayHold(const std::string& name) const;

private:
    bool read_ = false;
    std::unordered_set<std::string> names_;   // upper case
};
