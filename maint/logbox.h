// A box window whose log is written the way DOS programs wrote text files:
// CR LF line ends, and only the line breaks the program asked for. (The
// plain output-window log would also record the breaks the box makes when
// a line is wider than the box.) A write of the log that fails is shown in
// the box as "Failed to log output to: NAME" with the reason, logging
// stops, and the run is noted as failed.
#pragma once

#include <string>
#include <string_view>

#include "kelio/outwin.h"

class LogBox : public BoxWindow {
public:
    using BoxWindow::BoxWindow;
    ~LogBox() override;   // appends what the log has not received yet

    // Appends the rest of the log, showing a failure while the box is
    // still there, then puts back what was under the box.
    void Close() override;

    void SetLogFile(const std::string& name) override;
    void FlushLog() override;
    void Write(std::string_view text) override;
    void NewLine() override;

    const std::string& LogName() const { return logName_; }

private:
    void Log(std::string_view text);
    // Appends what is pending; a failure is shown and ends the logging.
    void WriteLog();

    std::string logName_;
    std::string pending_;
    bool wrapping_ = false;
};
