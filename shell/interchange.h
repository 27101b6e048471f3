// The command-line jobs that carry a library's lists in and out and look
// across directories: --import-list, --export and --dupes, with the
// settings --output and --base-url.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class MessageSink;
class SaveQuestions;

// The directory the command was started in: relative paths given to these
// jobs are taken from it, not from the library's home.
void SetStartDirectory(const std::string& path);

// For an argument that is one of these options: the number of values it
// takes from the next argument (0 or 1); -1 for any other argument.
int InterchangeOptionValues(const std::string& argument);

enum class InterchangeArgument { kOther, kSetting, kJob };

// When arguments[i] is one of these jobs, runs it with the area and
// directory number set before it and moves i past the values it took.
// --output and --base-url (settings, read by TakeInterchangeSettings
// wherever they stand) are passed over with their values. Saving a
// listing asks `questions`; skipped directories are reported to `out`.
InterchangeArgument RunInterchangeJob(const std::vector<std::string>& arguments, std::size_t& i,
                                      const std::string& area, long directoryNumber, SaveQuestions& questions,
                                      MessageSink& out);

// The --output and --base-url values of the command line, whichever
// position they have. Throws ErrorMessage for one without a value.
void TakeInterchangeSettings(const std::vector<std::string>& arguments);
