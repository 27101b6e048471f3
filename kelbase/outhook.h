// Hooks run around anything written to the standard output or error (a line
// of a batch job, an archiver's own output): a status line drawn in place on
// the terminal erases itself before, so that normal lines are never mixed
// with it, and comes back after.
#pragma once

#include <functional>

// Installs the hooks (empty functions remove them).
void SetOutputHooks(std::function<void()> before, std::function<void()> after);
// Runs the hook before output, if any.
void BeforeOutput();
// Runs the hook after output, if any.
void AfterOutput();
