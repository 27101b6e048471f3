// The text screen: 80 x 25 cells of a code page 437 character and an
// attribute byte, a cursor with three shapes, and the generic operations that
// every backend shares. A concrete screen supplies only the primitives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr int kScreenColumns = 80;
// The classic screen's height. A terminal of another height sets the rows
// in use (ScreenRows) when it is taken over: 24 for the most common size,
// more to give lists the whole height.
constexpr int kScreenRows = 25;
constexpr int kMinScreenRows = 24;
constexpr int kMaxScreenRows = 100;

// The rows of the screen in use (kScreenRows until a terminal sets them).
int ScreenRows();
// Sets them, kept within kMinScreenRows..kMaxScreenRows.
void SetScreenRows(int rows);

// The 16 PC colours. Attribute = background * 16 + foreground; bit 7 blinks.
enum Colour : int {
    kBlack = 0, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGrey,
    kDarkGrey, kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta, kYellow, kWhite,
};

constexpr std::uint8_t MakeAttribute(int fg, int bg)
{
    return static_cast<std::uint8_t>(((bg << 4) & 0x70) | (fg & 0x8F));
}

// Cursor shapes as (first scan line << 8) | last scan line.
enum CursorShape : std::uint16_t {
    kCursorNormal = 0x0607,   // overwrite mode, and the shape at exit
    kCursorBlock = 0x0007,    // insert mode
    kCursorHidden = 0x2000,
};

// Attribute, cursor shape and cursor position, so a drawing routine can put
// everything back the way it found it.
struct ScreenState {
    std::uint8_t attribute = 15;
    std::uint16_t cursorShape = kCursorNormal;
    std::uint16_t row = 0;
    std::uint16_t column = 0;
};

// A rectangle's cells row by row, two bytes (character, attribute) each.
using CellBuffer = std::vector<std::uint8_t>;

// True when (x1, y1)-(x2, y2) lies on the screen with x1 <= x2 and y1 <= y2.
inline bool ValidRect(int x1, int y1, int x2, int y2)
{
    return x1 >= 0 && y1 >= 0 && x1 <= x2 && y1 <= y2 && x2 < kScreenColumns && y2 < ScreenRows();
}

class Screen {
public:
    Screen() = default;
    virtual ~Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    std::uint8_t Attribute() const { return attribute_; }
    void SetAttribute(std::uint8_t attribute) { attribute_ = attribute; }

    // Generic operations, written once over the primitives.
    virtual void SetForeground(int colour);
    virtual void SetBackground(int colour);
    // bg < 0 keeps the current background.
    virtual void WriteColoured(std::string_view text, int fg, int bg);
    virtual void PutCharColoured(char ch, int fg, int bg);
    virtual void SaveState(ScreenState& state);
    virtual void RestoreState(const ScreenState& state);
    virtual int PressAnyKey();
    virtual void ClearArea(int x1, int y1, int x2, int y2);
    virtual bool CopyArea(int x1, int y1, int x2, int y2, int x, int y);
    // Paints the desktop pattern and the bottom title line; null repeats the
    // previous title.
    virtual void DrawDesktop(const char* title);
    virtual void NewLine(int count = 1);

    // Primitives.
    virtual void CarriageReturn() = 0;
    virtual void LineFeed(int count = 1) = 0;
    // Writes at the cursor in the current attribute, continuing on the next
    // rows and stopping at the last cell; the cursor ends at column
    // (x + length) mod 80 of the row it started on.
    virtual void Write(const char* text, int length) = 0;
    void Write(std::string_view text) { Write(text.data(), static_cast<int>(text.size())); }
    // Console output where CR, LF, BS and BEL act; cell attributes are kept.
    virtual void WriteTeletype(std::string_view text) = 0;
    virtual void GotoXY(int x, int y) = 0;
    virtual int WhereX() = 0;
    virtual int WhereY() = 0;
    virtual void SetCursorShape(std::uint16_t shape) = 0;
    virtual std::uint16_t GetCursorShape() = 0;
    // Rectangle operations return false and touch nothing for an invalid
    // rectangle or a buffer too small for it.
    virtual bool ReadChars(int x1, int y1, int x2, int y2, std::string& buffer) = 0;
    virtual bool WriteChars(int x1, int y1, int x2, int y2, std::string_view text) = 0;
    virtual bool ReadCells(int x1, int y1, int x2, int y2, CellBuffer& buffer) = 0;
    virtual bool WriteCells(int x1, int y1, int x2, int y2, const CellBuffer& cells) = 0;
    // lines = 0 blanks the whole rectangle.
    virtual void ScrollUp(int x1, int y1, int x2, int y2, int lines, std::uint8_t attribute) = 0;

    // Makes what was drawn visible now; backends that draw at once do nothing.
    virtual void Flush() {}

    // Writes text that belongs on one line of output at (x, y) without
    // cutting it at the right edge, for screens that are a stream of lines
    // (a batch run's standard output). False when the screen is a grid of
    // cells: the caller then wraps the text itself.
    virtual bool WriteWhole(int /*x*/, int /*y*/, std::string_view /*text*/) { return false; }

protected:
    std::uint8_t attribute_ = 15;
    std::uint8_t savedAttribute_ = 15;
};

// The installed screen. `theScreen->Write(...)`; the memory screen serves
// until the program installs another.
class ScreenAccess {
public:
    Screen* operator->() const;
    Screen& operator*() const;
};
extern ScreenAccess theScreen;

// Installs a screen and returns the one it replaces. Null installs a fresh
// memory screen.
std::unique_ptr<Screen> InstallScreen(std::unique_ptr<Screen> screen);

// Keeps a screen state for the lifetime of a scope and restores it on the
// way out, exceptions included.
class ScreenStateGuard {
public:
    ScreenStateGuard() { theScreen->SaveState(state_); }
    ~ScreenStateGuard() { theScreen->RestoreState(state_); }
    ScreenStateGuard(const ScreenStateGuard&) = delete;
    ScreenStateGuard& operator=(const ScreenStateGuard&) = delete;
    const ScreenState& State() const { return state_; }

private:
    ScreenState state_;
};
