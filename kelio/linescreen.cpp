#include "kelio/linescreen.h"

#include "kelio/cp437.h"

LineScreen::~LineScreen() { EndLine(); }

void LineScreen::Emit(const std::string& text)
{
    std::string out;
    for (char c : text) {
        auto byte = static_cast<std::uint8_t>(c);
        if (utf8_)
            AppendUtf8(out, Cp437ToUnicode(byte));
        else
            out.push_back(byte < 32 || byte == 127 ? '.' : c);   // no control byte reaches the log
    }
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), out_);
    std::fflush(out_);
}

void LineScreen::EndLine()
{
    std::size_t end = pending_.find_last_not_of(' ');
    if (end != std::string::npos) Emit(pending_.substr(0, end + 1));
    pending_.clear();
}

void LineScreen::LineFeed(int count)
{
    EndLine();
    CellScreen::LineFeed(count);
}

void LineScreen::Write(const char* text, int length)
{
    if (length > 0) pending_.append(text, static_cast<std::size_t>(length));
    CellScreen::Write(text, length);
}

void LineScreen::WriteTeletype(std::string_view text)
{
    for (char c : text) {
        if (c == '\n') EndLine();
        else if (c != '\r' && c != '\a') pending_.push_back(c);
    }
    CellScreen::WriteTeletype(text);
    EndLine();
}

void LineScreen::GotoXY(int x, int y)
{
    if (y != cursorY_) EndLine();
    CellScreen::GotoXY(x, y);
}

void LineScreen::ScrollUp(int x1, int y1, int x2, int y2, int lines, std::uint8_t attribute)
{
    EndLine();
    CellScreen::ScrollUp(x1, y1, x2, y2, lines, attribute);
}

void LineScreen::Flush() { std::fflush(out_); }
