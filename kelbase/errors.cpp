#include "kelbase/errors.h"

#include <cerrno>
#include <cstring>

SystemError::SystemError() : SystemError(errno) {}

SystemError::SystemError(int errorNumber) : ErrorMessage(std::strerror(errorNumber)) {}

SystemError::SystemError(const std::string& context, int errorNumber)
    : ErrorMessage(context + std::strerror(errorNumber)) {}

namespace {
int runFailures = 0;
}  // namespace

void NoteRunFailure() { ++runFailures; }

int RunFailuresNoted() { return runFailures; }
