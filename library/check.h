// Checking a directory's listing against the files really there: entries
// whose file is gone are marked deleted, sizes and dates are corrected, and
// an interactive check adds the files nobody listed as unlisted-file
// entries for the operator to describe.
#pragma once

#include <string>

#include "library/dialogue.h"

class FileDirectory;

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
void CheckDirectory(FileDirectory& directory, bool automatic, CheckReport& report);
