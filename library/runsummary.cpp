/*
 * Collects a batch run's figures job by job in theRunSummary. BeginJob starts a job and ends any
 * running one. BeginDirectory and one of DirectoryEnded, DirectorySkipped or DirectoryFailed
 * bracket each directory; the Removed, Added and Updated counts reach the job only through
 * DirectoryEnded. Failures are tracked as positions in the run's noted failures: claimed_ counts
 * those already given to a directory or the job, and directoryStart_ marks where the current
 * directory began.
 */
#include "library/runsummary.h"

#include <cstdio>

#include "kelbase/errors.h"

RunSummary theRunSummary;

// Drops carriage returns, turns each line feed into one blank unless the text so far is empty or
// already ends in one, and trims trailing blanks: "a\r\nb\n" gives "a b".
std::string OneLineText(const std::string& text)
{
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            if (!line.empty() && line.back() != ' ') line.push_back(' ');
            continue;
        }
        line.push_back(c);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

namespace {

std::string OneLine(const std::string& text) { return OneLineText(text); }

std::string Where(const RunSummary::Problem& problem)
{
    std::string where = problem.job;
    if (!problem.area.empty()) where += " " + problem.area;
    if (problem.directory > 0) where += " directory " + std::to_string(problem.directory);
    return where;
}

}  // namespace

std::string DurationText(double seconds)
{
    char text[48];
    // Under a minute one decimal is shown; from 60 s the time is rounded to whole seconds, so
    // 125.6 gives "2 min 6 s".
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        const long whole = static_cast<long>(seconds + 0.5);
        std::snprintf(text, sizeof text, "%ld min %ld s", whole / 60, whole % 60);
    }
    return text;
}

void RunSummary::BeginJob(const std::string& label, Figures figures)
{
    if (running_) EndJob();
    Job job;
    job.label = label;
    // With no blank in the label, find returns npos and the whole label becomes the option.
    job.option = label.substr(0, label.find(' '));
    job.figures = figures;
    jobs_.push_back(job);
    running_ = true;
    started_ = std::chrono::steady_clock::now();
    claimed_ = RunFailuresNoted();
    directoryStart_ = claimed_;
    removed_ = added_ = updated_ = 0;
}

void RunSummary::ClaimJobFailures()
{
    Job* job = Current();
    if (job == nullptr) return;
    for (const std::string& reason : RunFailureReasonsSince(claimed_)) {
        problems_.push_back({job->option, "", 0, reason.empty() ? "see the lines above" : OneLine(reason), true});
    }
    claimed_ = RunFailuresNoted();
}

void RunSummary::EndJob()
{
    Job* job = Current();
    if (job == nullptr) return;
    ClaimJobFailures();
    job->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    running_ = false;
}

void RunSummary::BeginDirectory()
{
    if (Current() == nullptr) return;
    // Failures noted outside any directory since the last claim go to the job, so they are not
    // blamed on this directory.
    if (directoryStart_ != RunFailuresNoted() || claimed_ != RunFailuresNoted()) ClaimJobFailures();
    directoryStart_ = RunFailuresNoted();
    removed_ = added_ = updated_ = 0;
}

void RunSummary::DirectoryEnded(const std::string& area, long n)
{
    Job* job = Current();
    if (job == nullptr) return;
    // The directory failed if any failure was noted since it began; moving claimed_ past them
    // keeps ClaimJobFailures from reporting them again.
    const std::vector<std::string> reasons = RunFailureReasonsSince(directoryStart_);
    claimed_ = RunFailuresNoted();
    directoryStart_ = claimed_;
    job->removed += removed_;
    job->added += added_;
    job->updated += updated_;
    Directory directory{area, n, Outcome::kDone, "", removed_, added_, updated_};
    removed_ = added_ = updated_ = 0;
    if (reasons.empty()) {
        ++job->done;
        job->directories.push_back(directory);
        return;
    }
    ++job->failed;
    std::string reason;
    for (const std::string& one : reasons) {
        const std::string line = OneLine(one);
        // Empty reasons and reasons already contained in the joined text are left out.
        if (line.empty() || reason.find(line) != std::string::npos) continue;
        reason += (reason.empty() ? "" : "; ") + line;
    }
    if (reason.empty()) reason = "see the lines above";
    directory.outcome = Outcome::kFailed;
    directory.reason = reason;
    job->directories.push_back(directory);
    problems_.push_back({job->option, area, n, reason, true});
}

void RunSummary::DirectorySkipped(const std::string& area, long n, const std::string& reason)
{
    Job* job = Current();
    if (job == nullptr) return;
    ++job->skipped;
    removed_ = added_ = updated_ = 0;
    job->directories.push_back({area, n, Outcome::kSkipped, OneLine(reason), 0, 0, 0});
    problems_.push_back({job->option, area, n, OneLine(reason), false});
}

void RunSummary::DirectoryFailed(const std::string& area, long n, const std::string& reason)
{
    Job* job = Current();
    if (job == nullptr) {
        NoteRunFailure(reason);
        return;
    }
    // n of 0 stands for the whole area: it is listed and becomes a problem, but it does not count
    // as a failed directory.
    if (n > 0) ++job->failed;
    removed_ = added_ = updated_ = 0;
    job->directories.push_back({area, n, Outcome::kFailed, OneLine(reason), 0, 0, 0});
    problems_.push_back({job->option, area, n, OneLine(reason), true});
    // The failure is noted for the run and marked claimed at once, so neither a later directory
    // nor EndJob reports it a second time.
    NoteRunFailure(reason);
    claimed_ = RunFailuresNoted();
    directoryStart_ = claimed_;
}

void RunSummary::Removed(long count)
{
    if (running_) removed_ += count;
}

void RunSummary::Added(long count)
{
    if (running_) added_ += count;
}

void RunSummary::Updated(long count)
{
    if (running_) updated_ += count;
}

void RunSummary::Held(long count)
{
    // Held and DownloadCounted add straight to the job, so ForgetDirectoryChanges does not undo
    // them.
    if (running_) jobs_.back().held += count;
}

void RunSummary::DownloadCounted()
{
    if (running_) ++jobs_.back().downloads;
}

std::vector<std::string> RunSummary::Lines() const
{
    std::vector<std::string> lines;
    if (jobs_.empty()) return lines;
    lines.push_back("Summary:");
    for (const Job& job : jobs_) {
        std::string line = " " + job.label + ":";
        switch (job.figures) {
        case Figures::kNone:
            break;
        case Figures::kDirectories:
        case Figures::kEntries:
            line += " directories " + std::to_string(job.done) + " done, " + std::to_string(job.skipped) +
                    " skipped, " + std::to_string(job.failed) + " failed;";
            if (job.figures == Figures::kEntries)
                line += " entries " + std::to_string(job.removed) + " removed, " + std::to_string(job.added) +
                        " added, " + std::to_string(job.updated) + " updated;";
            break;
        case Figures::kDownloads:
            line += " " + std::to_string(job.downloads) + " downloads counted;";
            break;
        }
        if (job.held > 0) line += " files " + std::to_string(job.held) + " held;";
        lines.push_back(line + " " + DurationText(job.seconds));
    }
    for (const Problem& problem : problems_)
        lines.push_back(std::string(problem.failed ? " Failed: " : " Skipped: ") + Where(problem) + ": " +
                        problem.reason);
    return lines;
}

// Assigning a fresh object also resets keepGoing_ to false.
void RunSummary::Clear() { *this = RunSummary(); }
