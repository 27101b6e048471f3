/*
 * One flag for the whole run, set by NoteRunFailure, never cleared, and read by RunFailed.
 */
#include "shell/runstatus.h"

namespace {

bool failed = false;

}  // namespace

void NoteRunFailure() { failed = true; }

bool RunFailed() { return failed; }
