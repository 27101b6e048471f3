// The exception family every part of Corvane throws: each carries the text
// that is finally shown to the operator.
#pragma once

#include <exception>
#include <string>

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
