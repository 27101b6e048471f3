/*
 * Takes the command timeout out of the arguments and sets it. The option wins over the environment
 * variable, and both go through ParseSeconds, which is WholeNumber capped at one week.
 */
#include "shell/timeout.h"

#include <cstdlib>
#include <optional>

#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "shell/optionvalue.h"

namespace {

constexpr const char* kOption = "--command-timeout";
constexpr const char* kVariable = "CORVANE_COMMAND_TIMEOUT";
constexpr long kLongest = 7L * 24 * 60 * 60;

int SecondsOf(const std::string& text, const std::string& where)
{
    int seconds = 0;
    if (!ParseSeconds(text, seconds))
        throw UsageError(where + " needs a whole number of seconds (0: no limit), not \"" + text + "\"");
    return seconds;
}

}  // namespace

bool ParseSeconds(const std::string& text, int& seconds)
{
    const std::optional<long> value = WholeNumber(text, kLongest);
    if (!value) return false;
    seconds = static_cast<int>(*value);
    return true;
}

void TakeCommandTimeout(std::vector<std::string>& arguments)
{
    std::optional<std::string> given;
    std::vector<std::string> kept;
    const std::string withValue = std::string(kOption) + "=";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Only an exact, case-sensitive match is taken. arguments[0] is skipped, so a program path
        // can never be read as the option.
        if (i > 0 && argument == kOption) {
            if (i + 1 >= arguments.size()) throw UsageError(std::string(kOption) + " needs a number of seconds");
            // A later occurrence overwrites given, so the last one wins; nothing is parsed until
            // the loop has ended.
            given = arguments[++i];
        } else if (i > 0 && argument.rfind(withValue, 0) == 0) {
            given = argument.substr(withValue.size());
        } else {
            kept.push_back(argument);
        }
    }
    // The option and its value are gone from the arguments even when the value then fails to parse
    // below.
    arguments = std::move(kept);
    if (given) {
        SetCommandTimeout(SecondsOf(*given, kOption));
    } else if (const char* env = std::getenv(kVariable); env != nullptr && *env != '\0') {
        SetCommandTimeout(SecondsOf(env, kVariable));
    }
}
