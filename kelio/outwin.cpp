/*
 * Implements OutputWindow, a clamped screen rectangle with its own write column and row, and
 * BoxWindow, which adds a frame one cell outside it. Text from operator<< is split at newlines and
 * tabs into pieces for Write, which logs each piece and then either writes it whole or breaks it
 * with BreakLines, calling NewLine to move down or scroll the area. Logged text collects in a
 * buffer that goes to the log file once it passes logThreshold_ bytes, on a change of log file and
 * on destruction. ShowError sizes a red box from the line count BreakLines gives for the message.
 */
#include "kelio/outwin.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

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
    // The corners are clamped to the screen, and the right and bottom edges are never left of or
    // above the left and top, so an area is at least one cell; the write position is then pulled
    // inside the new area.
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
            // Text buffered for the old file goes there before the switch; if that fails it is
            // dropped rather than written to the new file.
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
    // Carriage returns are removed so the file gets plain newline line ends.
    logBuffer_.erase(std::remove(logBuffer_.begin(), logBuffer_.end(), '\r'), logBuffer_.end());
    std::size_t written = std::fwrite(logBuffer_.data(), 1, logBuffer_.size(), file);
    // errno is read right after a short write, before fclose can change it; a close error is
    // reported only when the write itself succeeded.
    int error = written == logBuffer_.size() ? 0 : errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0) throw SystemError(error);
    // The buffer is cleared only after a complete write, so a failed write leaves it for the next
    // attempt.
    logBuffer_.clear();
}

void OutputWindow::LogText(std::string_view text)
{
    if (logFile_.empty()) return;
    logBuffer_.append(text);
    // Flushing waits until the buffer holds more than logThreshold_ bytes (1024 by default), so
    // small writes do not each open the file.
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
    // The text is logged before it is drawn, whichever drawing path follows.
    LogText(text);
    ScreenStateGuard state;
    UseColours();
    // On a stream of lines a line is kept whole instead of wrapped.
    if (theScreen->WriteWhole(x1_ + std::min(column_, x2_ - x1_), y1_ + row_, text)) {
        // The column stops at the last cell of the line, so the next write's x stays inside the
        // area.
        column_ = std::min(column_ + static_cast<int>(text.size()), x2_ - x1_);
        theScreen->Flush();
        return;
    }
    // Lines break after the last blank that fits, so words stay whole.
    const std::vector<std::string_view> lines = BreakLines(text, column_, x2_ - x1_ + 1);
    // Every line but the last is complete: it is written at the current position and followed by
    // NewLine, which may scroll the area.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        theScreen->GotoXY(x1_ + column_, y1_ + row_);
        theScreen->Write(lines[i]);
        NewLine();
    }
    // The final piece stays on the current line and advances column_; it is empty when the text
    // ended exactly at the right edge.
    text = lines.back();
    theScreen->GotoXY(x1_ + column_, y1_ + row_);
    theScreen->Write(text);
    column_ += static_cast<int>(text.size());
    theScreen->Flush();
}

// Example: "one two three" from column 0 with width 8 has no blank at index 8, so it breaks at the
// blank at 7, giving "one two", then "three" as the last line.
std::vector<std::string_view> BreakLines(std::string_view text, int column, int width)
{
    std::vector<std::string_view> lines;
    const auto dropBlanks = [&text] {
        const std::size_t start = text.find_first_not_of(' ');
        text.remove_prefix(start == std::string_view::npos ? text.size() : start);
    };
    const auto take = [&](std::size_t count) {
        lines.push_back(text.substr(0, count));
        text.remove_prefix(std::min(count, text.size()));
        column = 0;
    };
    for (;;) {
        const int room = width - column;
        // Strictly less than room: text that exactly fills the line goes through the take path
        // below, which leaves an empty last line so writing goes on at the next line.
        if (static_cast<int>(text.size()) < room) {
            lines.push_back(text);
            return lines;
        }
        // A negative room, with the column past the width, counts as zero, so nothing fits on this
        // line.
        const std::size_t fits = static_cast<std::size_t>(std::max(room, 0));
        if (fits > 0 && (text.size() == fits || text[fits] == ' ')) {
            // Fills the line up to a word's end.
            take(fits);
            dropBlanks();
            continue;
        }
        const std::size_t blank = text.substr(0, fits).find_last_of(' ');
        const std::size_t wordStart = text.find_first_not_of(' ');
        // A blank counts only when a word comes before it; a line that would hold nothing but
        // leading blanks falls through to the word checks.
        if (blank != std::string_view::npos && wordStart != std::string_view::npos && wordStart < blank) {
            take(blank);
            dropBlanks();
            continue;
        }
        const std::size_t start = wordStart == std::string_view::npos ? text.size() : wordStart;
        const std::size_t end = std::min(text.find(' ', start), text.size());
        // Example: "hello" at column 5 with width 8 has room 3 and no blank, so an empty line is
        // taken and "hello" becomes the last line, on the next row.
        if (column > 0 && end - start <= static_cast<std::size_t>(width)) {
            // The word that starts here goes whole onto the next line.
            take(0);
            dropBlanks();
        } else {
            // A word longer than a line is split where the line ends.
            take(fits);
        }
    }
}

void OutputWindow::NewLine()
{
    if (!logFile_.empty()) LogText("\n");
    // The row advances until the bottom line of the area; from there each new line scrolls the
    // area up one row, filled in the window's colours.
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
    // The field edits at the write position; the state guard puts the cursor shape, position and
    // colours back when Input returns, and column_ and row_ are never changed.
    int key = field->Edit(*theKeyboard);
    field.reset();
    bool alphanumeric = (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z');
    // The key is echoed only when the cursor is still at the field's start, so a field that drew
    // its own text is not overwritten.
    if (alphanumeric && theScreen->WhereX() == x && theScreen->WhereY() == y)
        theScreen->Write(std::string(1, static_cast<char>(key)));
    return key;
}

int OutputWindow::PressAnyKey()
{
    // The prompt is written only for an interactive keyboard; a KeyReader then reads the answer
    // just after the prompt.
    if (theKeyboard->Interactive()) Write("Press any key...");
    return Input(std::make_unique<KeyReader>());
}

OutputWindow& OutputWindow::operator<<(std::string_view text)
{
    // Tabs expand against the column they land on, counted across the text.
    std::string piece;
    // column tracks where each character will land, starting from column_: after "abc" written
    // from column 2 a tab pads 3 blanks to reach column 8.
    int column = column_;
    auto flush = [&] {
        if (!piece.empty()) Write(piece);
        piece.clear();
    };
    for (char c : text) {
        // \r is skipped; \n first writes the pending piece so it lands before the line break.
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
        // Here the tab pads from column_ itself: at column 13 it writes 3 blanks to reach 16.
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
    // Each part keeps its last two digits, and the year is brought into 0..99 even when negative,
    // so 123 prints 23 and -1 prints 99.
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", date.month % 100, date.day % 100,
                  ((date.year % 100) + 100) % 100);
    return *this << std::string_view(text);
}

OutputWindow& OutputWindow::operator<<(const LocalDateTime& time)
{
    char text[16];
    std::snprintf(text, sizeof text, " %02d:%02d:%02d", time.hour % 100, time.minute % 100,
                  time.second % 100);
    // The time follows the date, through the CalendarDate overload, after one blank.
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
    // The colour change outlasts the call: the window is left white on the given background.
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
    // The override also colours the frame, so the box and its text area match.
    SetColours(kYellow, kBlue);
}

// The destructor calls Close, so what was under the box is put back whenever it goes out of scope.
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
    // Clear fills the inner area and puts the write position at column 0, row 0.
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
    // As high as the message needs: a blank line, its lines (from column
    // 1 of a box 40 wide) and the key prompt.
    constexpr int kWidth = 40;
    int rows = 2;
    for (std::string_view rest = message;;) {
        const std::size_t end = rest.find('\n');
        // Example: one 60-character word written from column 1 breaks into 39 characters and 21,
        // adding 2 rows for 4 in all, which the clamp then raises to 5.
        rows += static_cast<int>(BreakLines(rest.substr(0, end), 1, kWidth).size());
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // The usual place for a message of up to five rows; a longer one grows
    // the box up and down.
    constexpr int kRows = 5, kTop = 7;
    // Fewer than five rows become five; the height never exceeds ScreenRows() - 4.
    rows = std::clamp(rows, kRows, ScreenRows() - 4);
    // A taller box is centred on the usual place: 9 rows give a top of 7 - (9 - 5 + 1) / 2 = 5,
    // never above row 1.
    const int top = rows == kRows ? kTop : std::max(1, kTop - (rows - kRows + 1) / 2);
    BoxWindow box(20, top, 20 + kWidth - 1, top + rows - 1);
    box.SetColours(kWhite, kRed);
    box.SetTitle("ERROR");
    box.Open();
    box << NewLine << " " << message << NewLine << " " << PressAnyKey;
    box.Close();
}
