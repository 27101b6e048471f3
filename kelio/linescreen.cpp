/*
 * Collects what is written on one screen row into pending_, placed by column. It writes that row
 * to out_ as one line, trailing blanks cut, once output moves to another row, feeds a line or
 * scrolls, or the screen is destroyed. Teletype text goes out line by line at once. Write,
 * LineFeed, ScrollUp and WriteTeletype still pass everything on to CellScreen.
 */
#include "kelio/linescreen.h"

#include <algorithm>

#include "kelbase/outhook.h"
#include "kelio/cp437.h"

LineScreen::~LineScreen() { EndLine(); }

void LineScreen::Emit(const std::string& text)
{
    BeforeOutput();
    std::string out;
    for (char c : text) {
        auto byte = static_cast<std::uint8_t>(c);
        // With UTF-8 each byte is read as code page 437 and converted; otherwise bytes from 128 up
        // pass unchanged.
        if (utf8_)
            AppendUtf8(out, Cp437ToUnicode(byte));
        else
            out.push_back(byte < 32 || byte == 127 ? '.' : c);   // no control byte reaches the log
    }
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), out_);
    std::fflush(out_);
    AfterOutput();
}

void LineScreen::EndLine()
{
    // Only the columns from pendingStart_ to the last non-blank go out, and a row of blanks emits
    // nothing: "  Name: Bob  " begun at column 2 gives "Name: Bob".
    std::size_t end = pending_.find_last_not_of(' ');
    if (end != std::string::npos && end >= static_cast<std::size_t>(pendingStart_))
        Emit(pending_.substr(static_cast<std::size_t>(pendingStart_), end + 1 - static_cast<std::size_t>(pendingStart_)));
    pending_.clear();
    pendingRow_ = -1;
}

void LineScreen::LineFeed(int count)
{
    EndLine();
    CellScreen::LineFeed(count);
}

void LineScreen::Write(const char* text, int length)
{
    if (length > 0) {
        if (cursorY_ != pendingRow_) {
            EndLine();
            pendingRow_ = cursorY_;
            pendingStart_ = cursorX_;
        }
        // Writing left of the first column moves the start back, so that text is not cut off.
        if (cursorX_ < pendingStart_) pendingStart_ = cursorX_;
        // Text laid out by column, so an answer written after a prompt joins it.
        std::size_t at = static_cast<std::size_t>(cursorX_);
        std::size_t count = static_cast<std::size_t>(length);
        // Gaps are padded with blanks so later text keeps its column: "Name:" at column 0 and
        // "Bob" at column 6 make "Name: Bob".
        if (pending_.size() < at + count) pending_.resize(at + count, ' ');
        pending_.replace(at, count, text, count);
    }
    CellScreen::Write(text, length);
}

void LineScreen::WriteTeletype(std::string_view text)
{
    // Ends the collected row first, so its text comes out before this text does. CR, BEL and BS
    // are dropped, and a last piece without '\n' still becomes a line.
    EndLine();
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            Emit(line);
            line.clear();
        } else if (c != '\r' && c != '\a' && c != '\b') {
            line.push_back(c);
        }
    }
    if (!line.empty()) Emit(line);
    CellScreen::WriteTeletype(text);
}

void LineScreen::ScrollUp(int x1, int y1, int x2, int y2, int lines, std::uint8_t attribute)
{
    EndLine();
    CellScreen::ScrollUp(x1, y1, x2, y2, lines, attribute);
}

// Flushes only; a row still being collected stays pending.
void LineScreen::Flush() { std::fflush(out_); }

bool LineScreen::WriteWhole(int x, int y, std::string_view text)
{
    GotoXY(x, y);
    if (cursorY_ != pendingRow_) {
        EndLine();
        pendingRow_ = cursorY_;
        pendingStart_ = cursorX_;
    }
    // A line longer than the screen goes on after what was written before,
    // wherever the cell cursor had to stop.
    const std::size_t at = std::max(static_cast<std::size_t>(std::max(x, 0)), pending_.size());
    if (pending_.size() < at) pending_.resize(at, ' ');
    pending_.append(text);
    GotoXY(x + static_cast<int>(text.size()), y);
    return true;
}
