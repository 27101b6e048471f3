// Failures that a batch run reports and then goes on after (a directory
// skipped because its drive is not mapped, a log that could not be
// written): the run still ends with status 1, so that cron reports them.
#pragma once

void NoteRunFailure();
bool RunFailed();
