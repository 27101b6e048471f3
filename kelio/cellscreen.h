// A screen kept as a cell array of 80 columns and ScreenRows() rows in memory. The memory, line and
// terminal screens all draw into it; the terminal shows it afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kelio/screen.h"

class CellScreen : public Screen {
public:
    void CarriageReturn() override;
    void LineFeed(int count = 1) override;
    using Screen::Write;
    void Write(const char* text, int length) override;
    void WriteTeletype(std::string_view text) override;
    void GotoXY(int x, int y) override;
    int WhereX() override { return cursorX_; }
    int WhereY() override { return cursorY_; }
    void SetCursorShape(std::uint16_t shape) override;
    std::uint16_t GetCursorShape() override;
    bool ReadChars(int x1, int y1, int x2, int y2, std::string& buffer) override;
    bool WriteChars(int x1, int y1, int x2, int y2, std::string_view text) override;
    bool ReadCells(int x1, int y1, int x2, int y2, CellBuffer& buffer) override;
    bool WriteCells(int x1, int y1, int x2, int y2, const CellBuffer& cells) override;
    void ScrollUp(int x1, int y1, int x2, int y2, int lines, std::uint8_t attribute) override;

    // Reading the grid (tests, and the terminal that shows it).
    std::uint8_t CharAt(int x, int y) const;
    std::uint8_t AttrAt(int x, int y) const;
    // The characters of row y from column x1 to x2.
    std::string Text(int y, int x1 = 0, int x2 = kScreenColumns - 1) const;
    std::uint16_t RawCursorShape() const { return cursorShape_; }

protected:
    // Room for the tallest screen; ScreenRows() of it are in use.
    static constexpr int kCells = kScreenColumns * kMaxScreenRows;
    std::array<std::uint8_t, kCells * 2> cells_{};
    int cursorX_ = 0;
    int cursorY_ = 0;
    std::uint16_t cursorShape_ = kCursorNormal;

    CellScreen();
};
