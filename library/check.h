// Checking a directory's listing against the files really there: entries
// whose file is gone are marked deleted, sizes and dates are corrected, and
// an interactive check adds the files nobody listed as unlisted-file
// entries for the operator to describe.
#pragma once

#include <string>

#include "library/dialogue.h"

class FileDirectory;
class HashCache;

// The answer to a correction the check found.
enum class Update { Yes, No, Always };

// What the check shows and asks while it runs.
class CheckReport : public MessageSink {
public:
    // A new difference comes: what was shown for the last one may go.
    virtual void NewPage() = 0;
    // One more record of the listing looked at.
    virtual void Progress() = 0;
    // Whether to correct the difference just reported.
    virtual Update AskUpdate() = 0;
    // A question answered Y or N (true for Y).
    virtual bool AskYesNo(const std::string& question) = 0;
    // Lets the operator read what is shown before it goes.
    virtual void Pause() = 0;
};

// One check of the open directory. Interactive (automatic = false): asks
// before each correction (with Always) and adds the unlisted files.
// Automatic: asks nothing and adds nothing; the report starts with a
// header naming the time, the directory and the disk.
//
// The check records the content hashes of the listed files it finds (not on
// a CD-ROM, whose files are never renamed) in the library's hash cache
// (CTL/HASHES.JSON; a file is read again only when its size or time
// changed), and an entry whose file is missing is renamed to the one
// unlisted file of the directory with the content recorded for it
// (interactive: after asking), keeping its description, owner and
// downloads. `hashes` is the cache of a run over several directories;
// without one the check loads its own. A preview writes no cache.
void CheckDirectory(FileDirectory& directory, bool automatic, CheckReport& report, HashCache* hashes = nullptr);
