// How the operations of the library speak to the operator without knowing
// the screen: they report lines to a message sink and ask their questions
// through small callback interfaces. A window of the editor or of the
// maintenance screens, the standard output of a batch run, or a test
// stands behind them.
#pragma once

#include <ostream>
#include <string>

#include "kelbase/outhook.h"

// Receives the lines an operation reports, one at a time.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void Line(const std::string& text) = 0;
};

// Each line on a stream of its own, flushed at once (a batch run's
// standard output, where the lines interleave with the archivers' output).
class StreamSink : public MessageSink {
public:
    explicit StreamSink(std::ostream& out) : out_(out) {}
    void Line(const std::string& text) override
    {
        BeforeOutput();
        out_ << text << std::endl;
        AfterOutput();
    }

private:
    std::ostream& out_;
};

// The answer about a deleted entry whose disk file still exists.
enum class FileDecision { DeleteFile, KeepFile };

// The questions of saving a working copy: whether the disk file of a
// deleted entry goes too, and what to do when the copy cannot take the
// listing's place.
class SaveQuestions {
public:
    virtual ~SaveQuestions() = default;
    // The entry for `name` is marked deleted and its file `path` exists.
    virtual FileDecision AskDeleteFile(const std::string& name, const std::string& path) = 0;
    // The file of the last question could not be deleted, for `reason`:
    // true removes the entry from the listing anyway, false keeps it.
    virtual bool AskRemoveEntryAnyway(const std::string& reason) = 0;
    // The questions about one file are over (a window may close).
    virtual void FileAnswered() {}
    // Something the operator should know about the file being asked about
    // (it was deleted, not put into the trash).
    virtual void Tell(const std::string& text) { (void)text; }
    // The working copy `workingPath` could not replace `listingPath`, for
    // `reason`: true tries again, false leaves the work in the copy.
    virtual bool AskRetrySave(const std::string& listingPath, const std::string& workingPath,
                              const std::string& reason) = 0;
    // Whether someone is there to answer; a batch run's questions answer
    // themselves, and an unsaved listing must then fail the run.
    virtual bool Attended() const = 0;
};
