// Checking a directory's listing against the files really there: entries
// whose file is gone are marked deleted, sizes and dates are corrected, and
// an interactive check adds the files nobody listed as unlisted-file
// entries for the operator to describe.
#pragma once

#include <string>

class FileDirectory;
class HashCache;

// The log of the automatic check, in the library's home.
inline constexpr const char* kCheckLogName = "DIRCLEAN.LOG";

// One check of the open directory. Interactive (automatic = false): asks
// before each correction ("Update Listing?", with Always) and adds the
// unlisted files. Automatic: asks nothing, adds nothing and appends what it
// shows to DIRCLEAN.LOG.
//
// When the library keeps content hashes (CTL/HASHES.JSON, made by --dupes),
// the check records the hashes of the listed files it finds, and an entry
// whose file is missing is renamed to the one unlisted file of the
// directory with the content recorded for it (interactive: after asking),
// keeping its description, owner and downloads. `hashes` is the cache of a
// run over several directories; without one the check loads its own.
void CheckDirectory(FileDirectory& directory, bool automatic, HashCache* hashes = nullptr);

// The /C job: directory n of the area, or every directory when n <= 0;
// each is selected, checked automatically and closed with saving.
void CheckDirectories(FileDirectory& directory, const std::string& area, long n, HashCache* hashes = nullptr);
