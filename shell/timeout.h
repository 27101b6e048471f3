// The time limit of the external commands (the archivers): a command that
// hangs must not hang a cron run with it.
#pragma once

#include <string>
#include <vector>

// Takes "--command-timeout SECONDS" or "--command-timeout=SECONDS" out of
// `arguments` (the last one given wins; arguments[0], the program path, is
// never looked at) and sets the limit from it, else from the environment
// variable CORVANE_COMMAND_TIMEOUT, else leaves the default. 0 means no
// limit. A value that is not a whole number of seconds throws ErrorMessage.
void TakeCommandTimeout(std::vector<std::string>& arguments);

// The seconds a text gives: digits only, at most a week; nothing otherwise.
bool ParseSeconds(const std::string& text, int& seconds);
