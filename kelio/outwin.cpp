#include "kelio/outwin.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "kelbase/errors.h"

OutputWindow::OutputWindow(int x1, int y1, int x2, int y2) { SetArea(x1, y1, x2, y2); }

OutputWindow::~OutputWindow()
{
    if (logFile_.empty()) return;
    try {
        FlushLog();
    } catch (...) {
        // Nothing left to show it in; the window is going away.
    }
}

void OutputWindow::SetArea(int x1, int y1, int x2, int y2)
{
    x1_ = std::clamp(x1, 0, kScreenColumns - 1);
    y1_ = std::clamp(y1, 0, ScreenRows() - 1);
    x2_ = std::clamp(x2, x1_, kScreenColumns - 1);
    y2_ = std::clamp(y2, y1_, ScreenRows() - 1);
    column_ = std::min(column_, x2_ - x1_);
    row_ = std::min(row_, y2_ - y1_);
}

void OutputWindow::UseColours()
{
    theScreen->SetForeground(foreground_);
    theScreen->SetBackground(background_);
}

void OutputWindow::SetLogFile(const std::string& name)
{
    if (!logFile_.empty() && name != logFile_) {
        try {
            FlushLog();
        } catch (const ErrorMessage&) {
            logBuffer_.clear();
        }
    }
    logFile_ = name;
}

void OutputWindow::FlushLog()
{
    if (logFile_.empty()) return;
    std::FILE* file = std::fopen(logFile_.c_str(), "a");
    if (file == nullptr) throw SystemError();
    logBuffer_.erase(std::remove(logBuffer_.begin(), logBuffer_.end(), '\r'), logBuffer_.end());
    std::size_t written = std::fwrite(logBuffer_.data(), 1, logBuffer_.size(), file);
    int error = written == logBuffer_.size() ? 0 : errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0) throw SystemError(error);
    logBuffer_.clear();
}

void OutputWindow::LogText(std::string_view text)
{
    if (logFile_.empty()) return;
    logBuffer_.append(text);
    if (static_cast<int>(logBuffer_.size()) <= logThreshold_) return;
    try {
        FlushLog();
    } catch (const ErrorMessage& error) {
        // Logging stops here, so reporting the failure cannot fail again.
        std::string name = logFile_;
        logFile_.clear();
        logBuffer_.clear();
        NewLine();
        *this << "Failed to log output to: " << name;
        NewLine();
        *this << error.Message();
        NewLine();
    }
}

void OutputWindow::Write(std::string_view text)
{
    LogText(text);
    ScreenStateGuard state;
    UseColours();
    // On a stream of lines a line is kept whole instead of wrapped.
    if (theScreen->WriteWhole(x1_ + std::min(column_, x2_ - x1_), y1_ + row_, text)) {
        column_ = std::min(column_ + static_cast<int>(text.size()), x2_ - x1_);
        theScreen->Flush();
        return;
    }
    for (;;) {
        int room = x2_ - (x1_ + column_) + 1;
        theScreen->GotoXY(x1_ + column_, y1_ + row_);
        if (static_cast<int>(text.size()) < room) break;
        if (room > 0) theScreen->Write(text.substr(0, static_cast<std::size_t>(room)));
        NewLine();
        text.remove_prefix(static_cast<std::size_t>(std::max(room, 0)));
        theScreen->GotoXY(x1_ + column_, y1_ + row_);
    }
    theScreen->Write(text);
    column_ += static_cast<int>(text.size());
    theScreen->Flush();
}

void OutputWindow::NewLine()
{
    if (!logFile_.empty()) LogText("\n");
    if (y1_ + row_ < y2_)
        ++row_;
    else
        theScreen->ScrollUp(x1_, y1_, x2_, y2_, 1, MakeAttribute(foreground_, background_));
    column_ = 0;
}

void OutputWindow::Clear()
{
    ScreenStateGuard state;
    UseColours();
    theScreen->ClearArea(x1_, y1_, x2_, y2_);
    column_ = row_ = 0;
}

int OutputWindow::Input(std::unique_ptr<InputField> field)
{
    ScreenStateGuard state;
    UseColours();
    int x = x1_ + column_, y = y1_ + row_;
    theScreen->GotoXY(x, y);
    theScreen->SetCursorShape(kCursorNormal);
    int key = field->Edit(*theKeyboard);
    field.reset();
    bool alphanumeric = (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z');
    if (alphanumeric && theScreen->WhereX() == x && theScreen->WhereY() == y)
        theScreen->Write(std::string(1, static_cast<char>(key)));
    return key;
}

int OutputWindow::PressAnyKey()
{
    if (theKeyboard->Interactive()) Write("Press any key...");
    return Input(std::make_unique<KeyReader>());
}

OutputWindow& OutputWindow::operator<<(std::string_view text)
{
    // Tabs expand against the column they land on, counted across the text.
    std::string piece;
    int column = column_;
    auto flush = [&] {
        if (!piece.empty()) Write(piece);
        piece.clear();
    };
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            flush();
            NewLine();
            column = 0;
        } else if (c == '\t') {
            int next = (column / 8 + 1) * 8;
            piece.append(static_cast<std::size_t>(next - column), ' ');
            column = next;
        } else {
            piece.push_back(c);
            ++column;
        }
    }
    flush();
    return *this;
}

OutputWindow& OutputWindow::operator<<(char ch)
{
    if (ch == '\t') {
        int next = (column_ / 8 + 1) * 8;
        Write(std::string(static_cast<std::size_t>(next - column_), ' '));
    } else {
        Write(std::string_view(&ch, 1));
    }
    return *this;
}

OutputWindow& OutputWindow::operator<<(int value) { return *this << std::to_string(value); }
OutputWindow& OutputWindow::operator<<(long value) { return *this << std::to_string(value); }
OutputWindow& OutputWindow::operator<<(double value) { return *this << FormatReal(value, 0); }
OutputWindow& OutputWindow::operator<<(bool value) { return *this << (value ? "Y" : "N"); }

OutputWindow& OutputWindow::operator<<(const CalendarDate& date)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", date.month % 100, date.day % 100,
                  ((date.year % 100) + 100) % 100);
    return *this << std::string_view(text);
}

OutputWindow& OutputWindow::operator<<(const LocalDateTime& time)
{
    char text[16];
    std::snprintf(text, sizeof text, " %02d:%02d:%02d", time.hour % 100, time.minute % 100,
                  time.second % 100);
    return *this << time.date << std::string_view(text);
}

OutputWindow& NewLine(OutputWindow& window)
{
    window.NewLine();
    return window;
}

OutputWindow& PressAnyKey(OutputWindow& window)
{
    window.PressAnyKey();
    return window;
}

void WriteChoice(OutputWindow& window, const char* key, const char* text, int background)
{
    window.NewLine();
    window << " <";
    window.SetColours(kYellow, background);
    window << key;
    window.SetColours(kWhite, background);
    window << text;
}

// BoxWindow

BoxWindow::BoxWindow(int x1, int y1, int x2, int y2)
    : OutputWindow(x1, y1, x2, y2), frame_(x1 - 1, y1 - 1, x2 + 1, y2 + 1)
{
    SetColours(kYellow, kBlue);
}

BoxWindow::~BoxWindow() { Close(); }

void BoxWindow::SetColours(int fg, int bg)
{
    OutputWindow::SetColours(fg, bg);
    frame_.SetColours(fg, bg);
}

void BoxWindow::SetArea(int x1, int y1, int x2, int y2)
{
    OutputWindow::SetArea(x1, y1, x2, y2);
    frame_.SetArea(x1 - 1, y1 - 1, x2 + 1, y2 + 1);
}

void BoxWindow::Open()
{
    frame_.Open();
    Clear();
    theScreen->Flush();
}

void BoxWindow::Close()
{
    frame_.Close();
    theScreen->Flush();
}

void ShowError(const std::string& message)
{
    BoxWindow box;
    box.SetColours(kWhite, kRed);
    box.SetTitle("ERROR");
    box.Open();
    box << NewLine << " " << message << NewLine << " " << PressAnyKey;
    box.Close();
}
