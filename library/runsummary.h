// What a batch run did, job by job, for the summary written at its end:
// the directories done, skipped and failed, the entries removed, added and
// updated, the downloads counted and the time each job took, and a line for
// every directory that failed or was skipped, with its reason.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// The reason the summary gives for the directory where an error ended the
// run: the error itself is written after the summary.
inline constexpr const char* kEndedTheRun = "the run ended here, for the reason written below";

// The area name of "/A:*": every area of CTL\_ANAMES.DBF, in its order.
inline constexpr const char* kAllAreas = "*";

class RunSummary {
public:
    // Which figures a job has.
    enum class Figures {
        kNone,          // the time only
        kDirectories,   // directories done, skipped, failed
        kEntries,       // those and the entries removed, added, updated
        kDownloads,     // downloads counted
    };

    // What became of one directory of a job.
    enum class Outcome { kDone, kSkipped, kFailed };
    struct Directory {
        std::string area;
        long directory = 0;   // 0: the area as a whole
        Outcome outcome = Outcome::kDone;
        std::string reason;   // empty when done
        long removed = 0, added = 0, updated = 0;
    };

    struct Job {
        std::string label;   // "/C every area", "/S GAMES directory 3"
        std::string option;  // "/C": the label up to its first blank
        Figures figures = Figures::kNone;
        long done = 0, skipped = 0, failed = 0;
        long removed = 0, added = 0, updated = 0;
        long downloads = 0;
        long held = 0;       // files that arrived and were held or refused
        double seconds = 0;
        std::vector<Directory> directories;   // in the order they were worked on
    };
    // A directory (0: the area as a whole, or the job itself when the area
    // is empty) that failed or was skipped.
    struct Problem {
        std::string job;
        std::string area;
        long directory = 0;
        std::string reason;
        bool failed = true;
    };

    // A job of the command line starts; the one before, if any, ends.
    void BeginJob(const std::string& label, Figures figures);
    // The current job ends: its time is taken, and problems noted during it
    // (NoteRunFailure) outside any directory become problems of the job.
    void EndJob();

    // Work on a directory of the current job starts, or starts again: what
    // is counted from here on belongs to it.
    void BeginDirectory();
    // The directory's work was kept: it is done, or failed when a problem
    // was noted (NoteRunFailure) since BeginDirectory.
    void DirectoryEnded(const std::string& area, long n);
    void DirectorySkipped(const std::string& area, long n, const std::string& reason);
    // A failure that ends the directory's work (n 0: the whole area); the
    // run is noted as failed.
    void DirectoryFailed(const std::string& area, long n, const std::string& reason);

    // Changes of the directory being worked on; nothing outside a job.
    void Removed(long count = 1);
    void Added(long count = 1);
    void Updated(long count = 1);
    void DownloadCounted();
    // A file that arrived failed its tests and was held (or refused).
    void Held(long count = 1);
    // The directory's work was discarded: what it counted so far is not
    // part of the job's figures.
    void ForgetDirectoryChanges() { removed_ = added_ = updated_ = 0; }

    // With every area, an error in one directory or area is reported and
    // the run goes on with the next (the batch walk looks at this).
    bool KeepGoing() const { return keepGoing_; }
    void SetKeepGoing(bool keepGoing) { keepGoing_ = keepGoing; }

    bool Empty() const { return jobs_.empty(); }
    const std::vector<Job>& Jobs() const { return jobs_; }
    const std::vector<Problem>& Problems() const { return problems_; }
    // The summary as lines: one per job, then one per problem.
    std::vector<std::string> Lines() const;
    void Clear();

private:
    Job* Current() { return running_ ? &jobs_.back() : nullptr; }
    // Problems noted since `first` that no directory claimed, as problems
    // of the job.
    void ClaimJobFailures();

    std::vector<Job> jobs_;
    std::vector<Problem> problems_;
    bool running_ = false;
    bool keepGoing_ = false;
    std::chrono::steady_clock::time_point started_;
    int claimed_ = 0;            // run failures already given to a directory or job
    int directoryStart_ = 0;     // run failures when the directory's work began
    long removed_ = 0, added_ = 0, updated_ = 0;   // of the directory being worked on
};

extern RunSummary theRunSummary;

// The text on one line: line breaks inside an error's message become blanks.
std::string OneLineText(const std::string& text);

// "12.3 s", "4 min 5 s".
std::string DurationText(double seconds);
