// The command-line side of the journal and the trash: --history and --undo
// (which take the /A: and /D: of the command line wherever they stand), and
// the settings --trash-days N and --journal-keep N.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shell/interchange.h"

class MessageSink;

// For an argument that is one of these options: the number of values it
// takes from the next argument (0 or 1); -1 for any other argument.
int JournalOptionValues(const std::string& argument);

// Takes the settings from the whole command line (UsageError for a bad
// value) and empties the trash of files older than --trash-days.
void StartJournalRun(const std::vector<std::string>& arguments, MessageSink& out);

// When arguments[i] is one of these options, runs the job (or passes over
// the setting and its value) and moves i past its value.
InterchangeArgument RunJournalJob(const std::vector<std::string>& arguments, std::size_t& i, MessageSink& out);
