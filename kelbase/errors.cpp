/*
 * Turns errno codes into error messages and keeps a process-wide count of run failures with the
 * reasons of the first thousand; a caller takes RunFailuresNoted() as a mark and later asks
 * RunFailureReasonsSince for the reasons noted after it.
 */
#include "kelbase/errors.h"

#include <cerrno>
#include <cstring>

#include <algorithm>

// Reads errno when constructed, so it must be built before another call can change errno.
SystemError::SystemError() : SystemError(errno) {}

SystemError::SystemError(int errorNumber) : ErrorMessage(std::strerror(errorNumber)) {}

SystemError::SystemError(const std::string& context, int errorNumber)
    : ErrorMessage(context + std::strerror(errorNumber)) {}

namespace {
int runFailures = 0;
// The reasons of the first problems; a run with more has said them all
// as it went.
constexpr std::size_t kReasonsKept = 1000;
std::vector<std::string> failureReasons;
}  // namespace

void NoteRunFailure(const std::string& reason)
{
    ++runFailures;
    if (failureReasons.size() < kReasonsKept) failureReasons.push_back(reason);
}

std::vector<std::string> RunFailureReasonsSince(int first)
{
    std::vector<std::string> reasons;
    // One entry per failure since `first`, a negative mark counting from 0; failures past the kept
    // reasons give empty strings, so with 1005 noted and `first` 998 the last three are empty.
    for (int i = std::max(first, 0); i < runFailures; ++i)
        reasons.push_back(static_cast<std::size_t>(i) < failureReasons.size() ? failureReasons[static_cast<std::size_t>(i)]
                                                                                : std::string());
    return reasons;
}

int RunFailuresNoted() { return runFailures; }
