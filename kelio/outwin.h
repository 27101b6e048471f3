// Output windows: a rectangle of the screen that behaves like a small
// console and can copy what it shows into a log file; BoxWindow frames one
// for prompts, progress and error boxes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelbase/calendar.h"
#include "kelio/fields.h"
#include "kelio/screen.h"
#include "kelio/window.h"

class OutputWindow {
public:
    OutputWindow() : OutputWindow(0, 0, 79, 24) {}
    OutputWindow(int x1, int y1, int x2, int y2);
    virtual ~OutputWindow();   // appends what the log has not received yet
    OutputWindow(const OutputWindow&) = delete;
    OutputWindow& operator=(const OutputWindow&) = delete;

    virtual void NewLine();
    virtual int PressAnyKey();
    virtual void Clear();
    // An empty name switches logging off.
    virtual void SetLogFile(const std::string& name);
    // Appends the log buffer to the log file; throws SystemError when the
    // file cannot be opened, leaving the buffer as it was.
    virtual void FlushLog();
    // Runs the field at the write position and returns its last key; a
    // letter or digit answer stays visible. The write position does not move.
    virtual int Input(std::unique_ptr<InputField> field);
    // Writes text as it is, wrapping at the right edge.
    virtual void Write(std::string_view text);

    // Text insertion: tabs expand to multiples of 8, '\r' is dropped, '\n'
    // starts a new line.
    OutputWindow& operator<<(std::string_view text);
    OutputWindow& operator<<(const char* text) { return *this << std::string_view(text ? text : ""); }
    OutputWindow& operator<<(const std::string& text) { return *this << std::string_view(text); }
    OutputWindow& operator<<(char ch);
    OutputWindow& operator<<(int value);
    OutputWindow& operator<<(long value);
    OutputWindow& operator<<(double value);
    OutputWindow& operator<<(bool value);
    OutputWindow& operator<<(const CalendarDate& date);
    OutputWindow& operator<<(const LocalDateTime& time);
    OutputWindow& operator<<(OutputWindow& (*manipulator)(OutputWindow&)) { return manipulator(*this); }

    void SetColours(int fg, int bg)
    {
        foreground_ = fg;
        background_ = bg;
    }
    void SetArea(int x1, int y1, int x2, int y2);
    int Column() const { return column_; }
    int Row() const { return row_; }
    int X1() const { return x1_; }
    int Y1() const { return y1_; }
    int X2() const { return x2_; }
    int Y2() const { return y2_; }
    const std::string& LogFile() const { return logFile_; }

protected:
    void UseColours();
    void LogText(std::string_view text);

    int logThreshold_ = 1024;
    int column_ = 0, row_ = 0;
    int x1_ = 0, y1_ = 0, x2_ = 79, y2_ = 24;
    std::string logFile_;
    std::string logBuffer_;
    int foreground_ = kYellow, background_ = kBlue;
};

// Manipulators: box << "Done." << NewLine << PressAnyKey;
OutputWindow& NewLine(OutputWindow& window);
OutputWindow& PressAnyKey(OutputWindow& window);

// One answer of a prompt on a new line, as " <K>text": the key in yellow,
// the text in white, both on `background`.
void WriteChoice(OutputWindow& window, const char* key, const char* text, int background);

// An output window inside a frame one cell larger on every side.
class BoxWindow : public OutputWindow {
public:
    BoxWindow() : BoxWindow(20, 7, 59, 11) {}
    BoxWindow(int x1, int y1, int x2, int y2);
    ~BoxWindow() override;

    void SetColours(int fg, int bg);
    void SetArea(int x1, int y1, int x2, int y2);
    void SetTitle(std::string_view title) { frame_.SetTitle(title); }
    // Saves the screen under frame and shadow, draws the frame, clears.
    void Open();
    // Puts back what was under the box.
    virtual void Close();
    Window& Frame() { return frame_; }

private:
    Window frame_;
};

// The lines of text written from `column` of lines `width` wide: each
// breaks after the last word that fits, the blanks at the break dropped; a
// word that does not fit after what the line holds starts the next line
// (the line ends empty), and only a word longer than a line is split. The
// last line is where writing goes on (empty when the text filled a line).
std::vector<std::string_view> BreakLines(std::string_view text, int column, int width);

// The standard "ERROR" box: the message, then a key; as high as the
// message needs.
void ShowError(const std::string& message);
