// The batch jobs of the command line as a run sees them: each one named in
// the run's summary and on the progress line, run for one area or, with
// "/A:*", for every area; the refusal of "/A:*" where a job needs one
// directory; and the summary written at the end of the run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "library/runsummary.h"

class MessageSink;

// Throws UsageError, before any job runs, when "/A:*" meets a directory
// number (a "/D:N" after it, or "/A:*" while a "/D:N" is in force) or a job
// that needs one directory (--import-list).
void CheckAllAreasArguments(const std::vector<std::string>& arguments);

// Runs `job` as the job `option` ("/C") of the summary, for `area` (kAllAreas:
// for every area in turn, going on past errors; empty: a job of the whole
// library, run once) and directory n (0: every directory). `doing` names it
// on the progress line ("Checking").
void RunBatchJob(const std::string& option, const char* doing, RunSummary::Figures figures, const std::string& area,
                 long n, MessageSink& out, const std::function<void(const std::string& area)>& job);

// The summary of the jobs that ran, on the standard output after their own
// lines; nothing when no job ran.
void WriteRunSummary();
