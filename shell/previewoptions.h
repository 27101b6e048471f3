// The options of preview and of the guard on mass removal: --dry-run,
// --max-remove-percent N, --max-remove-count N (also with '=').
#pragma once

#include <string>
#include <vector>

// Takes those options out of `arguments` (the program path first, kept)
// and sets the run's preview flag and removal limits. A missing or bad
// value (not a whole number, negative, a percent above 100) throws
// UsageError.
void TakePreviewOptions(std::vector<std::string>& arguments);
