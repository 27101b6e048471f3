// The options of preview, of the guard on mass removal and of the board:
// --dry-run, --max-remove-percent N, --max-remove-count N,
// --wait-for-board SECONDS (also with '='), --board-down.
#pragma once

#include <string>
#include <vector>

// Takes those options out of `arguments` (the program path first, kept)
// and sets the run's preview flag, removal limits and board settings
// (TheBoardSettings). A missing or bad
// value (not a whole number, negative, a percent above 100) throws
// UsageError.
void TakePreviewOptions(std::vector<std::string>& arguments);
