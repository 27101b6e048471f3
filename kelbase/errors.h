// The exception family every part of Corvane throws: each carries the text
// that is finally shown to the operator.
#pragma once

#include <exception>
#include <string>
#include <vector>

class ErrorMessage : public std::exception {
public:
    explicit ErrorMessage(std::string text) : text_(std::move(text)) {}
    ~ErrorMessage() override = default;

    const std::string& Message() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Errors of tables and fields.
class TableError : public ErrorMessage {
public:
    using ErrorMessage::ErrorMessage;
};

// An operating-system failure; the text is the system's own message for the
// error number, optionally preceded by what was being done.
class SystemError : public ErrorMessage {
public:
    SystemError();                                   // from errno
    explicit SystemError(int errorNumber);
    SystemError(const std::string& context, int errorNumber);
};

// Reading an accessor of a FileBuffer that holds no entry.
class FileBufferError : public ErrorMessage {
public:
    using ErrorMessage::ErrorMessage;
};

// A command line the program cannot run: reported with the usage line, and
// the program ends with status 2 as Unix programs do.
class UsageError : public ErrorMessage {
public:
    using ErrorMessage::ErrorMessage;
};
// A batch run that goes on past a problem (a directory skipped, a download
// left for the operator) still ends with a failing exit status, so that a
// cron job reports it: the problem is noted here and main looks at it.
// `reason` says in one line what went wrong, for the run's summary.
void NoteRunFailure(const std::string& reason = {});
// How many problems were noted so far in this run.
int RunFailuresNoted();
// The reasons of the problems noted from number `first` (0-based) on, in
// order; an empty text for a problem noted without one.
std::vector<std::string> RunFailureReasonsSince(int first);
