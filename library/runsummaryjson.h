// The run's summary for monitoring: the same figures as the summary lines,
// as one JSON document (--summary-json FILE).
#pragma once

#include <string>

#include "library/runsummary.h"

// The document: the exit status, whether the run was a preview, the error
// that ended the run (empty when none), every job with its figures and its
// directories (done, skipped or failed, with the reason), and the problems.
std::string RunSummaryJson(const RunSummary& summary, int status, bool preview, const std::string& endedBy);
