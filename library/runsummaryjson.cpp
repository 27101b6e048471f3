/*
 * Builds the monitoring summary as one indented JSON text. RunSummaryJson walks the summary's jobs
 * and problems and fills an ordered_json, so keys appear in the order they are set. OutcomeName
 * gives each directory's outcome as a word, and PutFigures adds a job's counters according to its
 * kind of figures. When dumping, invalid UTF-8 in any string is replaced instead of making the
 * dump throw. The text ends with a newline.
 */
#include "library/runsummaryjson.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;

const char* OutcomeName(RunSummary::Outcome outcome)
{
    switch (outcome) {
    case RunSummary::Outcome::kDone:
        return "done";
    case RunSummary::Outcome::kSkipped:
        return "skipped";
    case RunSummary::Outcome::kFailed:
        return "failed";
    }
    // Reached only for a value outside the three named outcomes, which is then reported as failed.
    return "failed";
}

// The figures a job has, as the summary line shows them.
void PutFigures(ordered_json& out, const RunSummary::Job& job)
{
    using Figures = RunSummary::Figures;
    // kEntries passes both tests, so an entries job gets all six counts. A directories job gets
    // the first three, and a downloads job gets only its download count.
    if (job.figures == Figures::kDirectories || job.figures == Figures::kEntries) {
        out["directories_done"] = job.done;
        out["directories_skipped"] = job.skipped;
        out["directories_failed"] = job.failed;
    }
    if (job.figures == Figures::kEntries) {
        out["entries_removed"] = job.removed;
        out["entries_added"] = job.added;
        out["entries_updated"] = job.updated;
    }
    if (job.figures == Figures::kDownloads) out["downloads"] = job.downloads;
    // Files that arrived and failed their tests (/I, --tic).
    if (job.held > 0) out["files_held"] = job.held;
}

}  // namespace

std::string RunSummaryJson(const RunSummary& summary, int status, bool preview, const std::string& endedBy)
{
    // Insertion order is kept, so status, dry_run and ended_by lead the document and jobs and
    // problems follow. ended_by is written even when empty.
    ordered_json document;
    document["status"] = status;
    document["dry_run"] = preview;
    document["ended_by"] = endedBy;
    ordered_json jobs = ordered_json::array();
    for (const RunSummary::Job& job : summary.Jobs()) {
        ordered_json one;
        one["job"] = job.option;
        one["label"] = job.label;
        one["seconds"] = job.seconds;
        PutFigures(one, job);
        ordered_json directories = ordered_json::array();
        // Each directory gets the same count keys as its job: removed, added and updated appear
        // only for kEntries jobs. reason appears only when it is non-empty.
        for (const RunSummary::Directory& d : job.directories) {
            ordered_json item;
            item["area"] = d.area;
            item["directory"] = d.directory;
            item["outcome"] = OutcomeName(d.outcome);
            if (!d.reason.empty()) item["reason"] = d.reason;
            if (job.figures == RunSummary::Figures::kEntries) {
                item["removed"] = d.removed;
                item["added"] = d.added;
                item["updated"] = d.updated;
            }
            directories.push_back(item);
        }
        one["directories"] = directories;
        jobs.push_back(one);
    }
    document["jobs"] = jobs;
    ordered_json problems = ordered_json::array();
    for (const RunSummary::Problem& p : summary.Problems()) {
        // The outcome comes from the failed flag alone, so a problem is only ever failed or
        // skipped. Its reason is written even when empty.
        problems.push_back({{"job", p.job},
                            {"area", p.area},
                            {"directory", p.directory},
                            {"outcome", p.failed ? "failed" : "skipped"},
                            {"reason", p.reason}});
    }
    document["problems"] = problems;
    // Reasons quote the library's own text, which may hold CP437 bytes.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
