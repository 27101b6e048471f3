/*
 * Keeps the screen as byte pairs, character then attribute, row after row, so cell (x, y) starts
 * at (y * 80 + x) * 2. Writing goes through the cursor and the current attribute_, and rectangles
 * use inclusive corners that ValidRect checks first. ScriptedKeyboard feeds typed keys from a
 * queue; a paste or a click is a marker key in that queue, and its text or mouse event waits in a
 * separate queue in the same order. GetKey takes the payload off when it returns the marker.
 */
#include "kelio/cellscreen.h"

#include <algorithm>
#include <cstring>

#include "kelbase/errors.h"
#include "kelio/memscreen.h"

CellScreen::CellScreen()
{
    // Every cell starts as a blank with attribute 0x07, including rows beyond ScreenRows(), so a
    // taller screen later finds blanks there.
    for (int i = 0; i < kCells; ++i) {
        cells_[static_cast<std::size_t>(i) * 2] = ' ';
        cells_[static_cast<std::size_t>(i) * 2 + 1] = 0x07;
    }
}

void CellScreen::CarriageReturn() { cursorX_ = 0; }

void CellScreen::LineFeed(int count)
{
    for (int i = 0; i < count; ++i) {
        // On the bottom row a line feed scrolls the whole screen up one line and fills the new row
        // with the current attribute; the cursor stays on that row.
        if (cursorY_ == ScreenRows() - 1)
            ScrollUp(0, 0, kScreenColumns - 1, ScreenRows() - 1, 1, attribute_);
        else
            ++cursorY_;
    }
}

void CellScreen::Write(const char* text, int length)
{
    if (length <= 0) return;
    int start = cursorY_ * kScreenColumns + cursorX_;
    // Characters run from the cursor cell into the following rows, and n stops at the last cell:
    // with 25 rows, the cursor at (70, 24) gives start 1990 and room for 10.
    int n = std::min(length, kScreenColumns * ScreenRows() - start);
    for (int i = 0; i < n; ++i) {
        std::size_t cell = static_cast<std::size_t>(start + i) * 2;
        cells_[cell] = static_cast<std::uint8_t>(text[i]);
        cells_[cell + 1] = attribute_;
    }
    // Only the column moves, by the full length modulo 80, even for characters that were cut off:
    // column 70 plus 15 gives column 5, on the same row.
    cursorX_ = static_cast<int>((static_cast<long>(cursorX_) + length) % kScreenColumns);
}

void CellScreen::WriteTeletype(std::string_view text)
{
    for (char c : text) {
        switch (c) {
        // CR returns to column 0, LF moves down (scrolling at the bottom), BS stops at column 0,
        // and BEL is dropped.
        case '\r': cursorX_ = 0; break;
        case '\n': LineFeed(1); break;
        case '\b': if (cursorX_ > 0) --cursorX_; break;
        case '\a': break;
        default: {
            std::size_t cell = static_cast<std::size_t>(cursorY_ * kScreenColumns + cursorX_) * 2;
            // Only the character byte changes; the cell keeps its attribute. Filling the last
            // column wraps to column 0 of the next line.
            cells_[cell] = static_cast<std::uint8_t>(c);
            if (++cursorX_ == kScreenColumns) {
                cursorX_ = 0;
                LineFeed(1);
            }
        }
        }
    }
}

void CellScreen::GotoXY(int x, int y)
{
    // Coordinates outside the screen are pulled to the nearest edge, not refused.
    cursorX_ = std::clamp(x, 0, kScreenColumns - 1);
    cursorY_ = std::clamp(y, 0, ScreenRows() - 1);
}

void CellScreen::SetCursorShape(std::uint16_t shape) { cursorShape_ = shape; }

std::uint16_t CellScreen::GetCursorShape()
{
    // The stored shape becomes one of three values: a zero low byte gives hidden, otherwise a zero
    // high byte gives block, and anything else gives normal.
    if ((cursorShape_ & 0xFF) == 0) return kCursorHidden;
    if ((cursorShape_ >> 8) == 0) return kCursorBlock;
    return kCursorNormal;
}

bool CellScreen::ReadChars(int x1, int y1, int x2, int y2, std::string& buffer)
{
    if (!ValidRect(x1, y1, x2, y2)) return false;
    buffer.clear();
    // Characters go row by row, left to right, without separators, so a 3 by 2 rectangle gives six
    // bytes.
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) buffer.push_back(static_cast<char>(CharAt(x, y)));
    return true;
}

bool CellScreen::WriteChars(int x1, int y1, int x2, int y2, std::string_view text)
{
    if (!ValidRect(x1, y1, x2, y2)) return false;
    // The text must cover the whole rectangle, and any extra characters are ignored. Each written
    // cell takes the current attribute.
    if (text.size() < static_cast<std::size_t>((x2 - x1 + 1) * (y2 - y1 + 1))) return false;
    std::size_t i = 0;
    for (int y = y1; y <= y2; ++y) {
        for (int x = x1; x <= x2; ++x) {
            std::size_t cell = static_cast<std::size_t>(y * kScreenColumns + x) * 2;
            cells_[cell] = static_cast<std::uint8_t>(text[i++]);
            cells_[cell + 1] = attribute_;
        }
    }
    return true;
}

bool CellScreen::ReadCells(int x1, int y1, int x2, int y2, CellBuffer& buffer)
{
    if (!ValidRect(x1, y1, x2, y2)) return false;
    buffer.clear();
    // The buffer holds each row's cell pairs one after another: w * h * 2 bytes, the layout
    // WriteCells expects.
    buffer.reserve(static_cast<std::size_t>((x2 - x1 + 1) * (y2 - y1 + 1)) * 2);
    for (int y = y1; y <= y2; ++y) {
        std::size_t from = static_cast<std::size_t>(y * kScreenColumns + x1) * 2;
        buffer.insert(buffer.end(), cells_.begin() + static_cast<long>(from),
                      cells_.begin() + static_cast<long>(from) + (x2 - x1 + 1) * 2);
    }
    return true;
}

bool CellScreen::WriteCells(int x1, int y1, int x2, int y2, const CellBuffer& cells)
{
    if (!ValidRect(x1, y1, x2, y2)) return false;
    std::size_t rowBytes = static_cast<std::size_t>(x2 - x1 + 1) * 2;
    // A buffer shorter than the rectangle is refused whole, and nothing is written.
    if (cells.size() < rowBytes * static_cast<std::size_t>(y2 - y1 + 1)) return false;
    for (int y = y1; y <= y2; ++y) {
        std::size_t to = static_cast<std::size_t>(y * kScreenColumns + x1) * 2;
        std::copy_n(cells.begin() + static_cast<long>(rowBytes * static_cast<std::size_t>(y - y1)),
                    rowBytes, cells_.begin() + static_cast<long>(to));
    }
    return true;
}

void CellScreen::ScrollUp(int x1, int y1, int x2, int y2, int lines, std::uint8_t attribute)
{
    if (!ValidRect(x1, y1, x2, y2)) return;
    int height = y2 - y1 + 1;
    // A count that is zero, negative or larger than the height clears the whole region.
    if (lines <= 0 || lines > height) lines = height;
    // Row by row, each row's cells one block (a batch run scrolls the
    // whole screen for every line it writes).
    const std::size_t width = static_cast<std::size_t>(x2 - x1 + 1) * 2;
    for (int y = y1; y <= y2; ++y) {
        const std::size_t to = static_cast<std::size_t>(y * kScreenColumns + x1) * 2;
        // Rows are filled top to bottom and each source lies below its target, so every row is
        // read before it is overwritten. Scrolling rows 0-24 by 1 copies row 1 into row 0 and so
        // on, and blanks row 24.
        if (y + lines <= y2) {
            const std::size_t from = static_cast<std::size_t>((y + lines) * kScreenColumns + x1) * 2;
            std::memcpy(&cells_[to], &cells_[from], width);
        } else {
            for (std::size_t i = 0; i < width; i += 2) {
                cells_[to + i] = ' ';
                cells_[to + i + 1] = attribute;
            }
        }
    }
}

std::uint8_t CellScreen::CharAt(int x, int y) const
{
    // Outside the screen both readers return 0.
    if (!ValidRect(x, y, x, y)) return 0;
    return cells_[static_cast<std::size_t>(y * kScreenColumns + x) * 2];
}

std::uint8_t CellScreen::AttrAt(int x, int y) const
{
    if (!ValidRect(x, y, x, y)) return 0;
    return cells_[static_cast<std::size_t>(y * kScreenColumns + x) * 2 + 1];
}

std::string CellScreen::Text(int y, int x1, int x2) const
{
    std::string text;
    // The column range is clamped to the screen; an empty range gives an empty string.
    for (int x = std::max(x1, 0); x <= std::min(x2, kScreenColumns - 1); ++x)
        text.push_back(static_cast<char>(CharAt(x, y)));
    return text;
}

// ScriptedKeyboard

void ScriptedKeyboard::Type(std::string_view text)
{
    // Keys are pushed as unsigned bytes, so codes 128-255 stay positive.
    for (char c : text) keys_.push_back(static_cast<unsigned char>(c));
}

void ScriptedKeyboard::Paste(std::string_view text)
{
    keys_.push_back(kKeyPaste);
    pastes_.emplace_back(text);
}

void ScriptedKeyboard::Click(int button, int x, int y, bool pressed)
{
    keys_.push_back(kKeyMouse);
    mice_.push_back(MouseEvent{button, pressed, x, y});
}

int ScriptedKeyboard::GetKey(int mode)
{
    if (keys_.empty()) {
        // With no key left, a nonzero mode returns 0, while mode 0 throws: a scripted run that
        // asks for more keys than were typed ends there.
        if (mode != 0) return 0;
        throw ErrorMessage("Scripted keyboard: no key left");
    }
    int key = keys_.front();
    keys_.pop_front();
    if (key == kKeyPaste && !pastes_.empty()) {
        pasted_ = std::move(pastes_.front());
        pastes_.pop_front();
    }
    if (key == kKeyMouse && !mice_.empty()) {
        mouse_ = mice_.front();
        mice_.pop_front();
    }
    return key;
}
