/*
 * Filters the command line: the preview, removal-guard and board options are taken out and their
 * run-wide settings are set, and every other argument is kept in its order for the parsers after
 * it. Option names match in any case, but values keep theirs. A value-taking option reads its
 * value from the next argument or from after '='.
 */
#include "shell/previewoptions.h"

#include <cctype>
#include <optional>
#include <string>

#include "kelbase/errors.h"
#include "kelbase/openers.h"
#include "kelbase/text.h"
#include "library/preview.h"
#include "library/removalguard.h"
#include "shell/optionvalue.h"

namespace {

constexpr long kLargestCount = 999999999L;

// The value of --max-remove-percent (0..100) or --max-remove-count (0 or
// more); UsageError naming the option otherwise.
long RemovalLimit(const std::string& option, const std::string& value, long largest)
{
    const std::optional<long> number = WholeNumber(value, largest);
    if (!number)
        throw UsageError(option + " takes a whole number from 0 to " + std::to_string(largest) + ", not \"" + value +
                         "\"");
    return *number;
}

// The value of `option` at arguments[i]: the next argument or the text
// after '='; false when arguments[i] is another argument.
bool TakeValue(const std::vector<std::string>& arguments, std::size_t& i, const std::string& option,
               std::string& value)
{
    // Lowered only for the match; the value is cut from the original argument, so
    // "--MAX-REMOVE-COUNT=5" gives "5" and a value keeps its case.
    const std::string argument = LowerAscii(arguments[i]);
    if (argument == option) {
        // A bare option as the last argument has nothing to take, which is a usage error rather
        // than a silent default.
        if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value");
        value = arguments[++i];
        return true;
    }
    if (argument.starts_with(option + "=")) {
        value = arguments[i].substr(option.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

void TakePreviewOptions(std::vector<std::string>& arguments)
{
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string value;
        // The program path is kept without being looked at, so it can never be read as an option.
        if (i == 0) {
            kept.push_back(arguments[i]);
        } else if (LowerAscii(arguments[i]) == "--dry-run") {
            SetPreviewRun(true);
        } else if (LowerAscii(arguments[i]) == "--allow-empty") {
            theRemovalLimits().allowEmptyFolders = true;
        } else if (TakeValue(arguments, i, "--max-remove-percent", value)) {
            // A repeated option overwrites the earlier limit, so the last one given wins.
            theRemovalLimits().percent = RemovalLimit("--max-remove-percent", value, 100);
        } else if (TakeValue(arguments, i, "--wait-for-board", value)) {
            const std::optional<long> seconds = WholeNumber(value, 86400);
            if (!seconds)
                throw UsageError("--wait-for-board takes a whole number of seconds from 0 to 86400, not \"" + value +
                                 "\"");
            TheBoardSettings().waitForBoard = std::chrono::seconds(*seconds);
            // The waiting time is counted from this moment, when the option is read, not from a
            // later start of the jobs.
            TheBoardSettings().runStart = std::chrono::steady_clock::now();
        } else if (LowerAscii(arguments[i]) == "--board-down") {
            TheBoardSettings().boardDown = true;
        } else if (TakeValue(arguments, i, "--max-remove-count", value)) {
            theRemovalLimits().count = RemovalLimit("--max-remove-count", value, kLargestCount);
        } else {
            kept.push_back(arguments[i]);
            // The value of an option that takes one is not an option itself.
            const std::string lower = LowerAscii(arguments[i]);
            // Skipping the value keeps "--output --dry-run" from turning on preview: "--dry-run"
            // is passed on as the output's value.
            if ((lower == "--import-list" || lower == "--export" || lower == "--output" || lower == "--base-url" ||
                 lower == "--home" || lower == "--summary-json") &&
                i + 1 < arguments.size())
                kept.push_back(arguments[++i]);
        }
    }
    // The arguments are replaced only after the whole scan, so a UsageError thrown partway leaves
    // them as they were given.
    arguments = std::move(kept);
}
