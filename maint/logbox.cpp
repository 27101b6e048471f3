/*
 * Mirrors the box's output into a log file: text gathers in pending_ and is appended once it
 * passes logThreshold_, on Close, on a change of file and at destruction.
 */
#include "maint/logbox.h"

#include <cerrno>
#include <cstdio>

#include "kelbase/errors.h"

LogBox::~LogBox()
{
    try {
        FlushLog();
    } catch (...) {
        // Nothing left to show it in; the window is going away.
    }
}

void LogBox::SetLogFile(const std::string& name)
{
    // Only a change of name flushes; what could not reach the old file is dropped so it never
    // lands in the new one.
    if (!logName_.empty() && name != logName_) {
        try {
            FlushLog();
        } catch (const ErrorMessage&) {
            pending_.clear();
        }
    }
    logName_ = name;
}

void LogBox::FlushLog()
{
    if (logName_.empty() || pending_.empty()) return;
    std::FILE* file = std::fopen(logName_.c_str(), "ab");
    if (file == nullptr) throw SystemError();
    const std::size_t written = std::fwrite(pending_.data(), 1, pending_.size(), file);
    // errno is read before fclose can change it; fclose's own error counts only when the write
    // succeeded.
    int error = written == pending_.size() ? 0 : errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0) throw SystemError(error);
    pending_.clear();
}

void LogBox::WriteLog()
{
    try {
        FlushLog();
    } catch (const ErrorMessage& error) {
        // Logging stops, so that reporting the failure cannot fail again.
        const std::string name = logName_;
        // Cleared before the Write calls below, so Log drops the failure text instead of flushing
        // again.
        logName_.clear();
        pending_.clear();
        NewLine();
        Write("Failed to log output to: " + name);
        NewLine();
        Write(error.Message());
        NoteRunFailure("failed to log output to " + name + ": " + error.Message());
    }
}

void LogBox::Log(std::string_view text)
{
    if (logName_.empty()) return;
    pending_.append(text);
    if (static_cast<int>(pending_.size()) > logThreshold_) WriteLog();
}

void LogBox::Close()
{
    WriteLog();
    BoxWindow::Close();
}

void LogBox::Write(std::string_view text)
{
    Log(text);
    // While set, NewLine keeps the breaks that the base Write makes for wrapping out of the log.
    wrapping_ = true;
    try {
        BoxWindow::Write(text);
    } catch (...) {
        wrapping_ = false;
        throw;
    }
    wrapping_ = false;
}

void LogBox::NewLine()
{
    if (!wrapping_) Log("\r\n");
    BoxWindow::NewLine();
}
