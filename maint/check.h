// Checking a directory's listing against the files really there: entries
// whose file is gone are marked deleted, sizes and dates are corrected, and
// an interactive check adds the files nobody listed as unlisted-file
// entries for the operator to describe.
#pragma once

#include <string>

class FileDirectory;

// The log of the automatic check, in the library's home.
inline constexpr const char* kCheckLogName = "DIRCLEAN.LOG";

// One check of the open directory. Interactive (automatic = false): asks
// before each correction ("Update Listing?", with Always) and adds the
// unlisted files. Automatic: asks nothing, adds nothing and appends what it
// shows to DIRCLEAN.LOG.
void CheckDirectory(FileDirectory& directory, bool automatic);

// The /C job: directory n of the area, or every directory when n <= 0;
// each is selected, checked automatically and closed with saving.
void CheckDirectories(FileDirectory& directory, const std::string& area, long n);
