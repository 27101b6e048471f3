/*
 * Holds the installed screen, a memory screen until InstallScreen swaps in another, behind
 * theScreen's operators, and the screen row count for the whole run. The Screen base methods here
 * build on the backend's own calls. Colours live in attribute_, with the foreground in the bits
 * masked by 0x8F and the background in those masked by 0x70. ClearArea, CopyArea and DrawDesktop
 * work through the cell read and write calls.
 */
#include "kelio/screen.h"

#include <algorithm>

#include "kelio/fields.h"
#include "kelio/keyboard.h"
#include "kelio/memscreen.h"

ScreenAccess theScreen;

namespace {

std::unique_ptr<Screen>& InstalledScreen()
{
    // The static starts as a MemoryScreen, so theScreen can be used before anything is installed.
    static std::unique_ptr<Screen> screen = std::make_unique<MemoryScreen>();
    return screen;
}

// The bottom line of the desktop stays the same for the whole run, so a
// repaint without a title shows the last one again.
std::string& DesktopLine()
{
    static std::string line;
    return line;
}

constexpr const char* kProductNotice = "  \xB3 Corvane - BBS file library maintenance";
constexpr std::size_t kMaxDesktopTitle = 28;

}  // namespace

namespace {
int screenRows = kScreenRows;
}  // namespace

int ScreenRows() { return screenRows; }
// The row count is clamped to kMinScreenRows..kMaxScreenRows.
void SetScreenRows(int rows) { screenRows = std::clamp(rows, kMinScreenRows, kMaxScreenRows); }

Screen* ScreenAccess::operator->() const { return InstalledScreen().get(); }
Screen& ScreenAccess::operator*() const { return *InstalledScreen(); }

std::unique_ptr<Screen> InstallScreen(std::unique_ptr<Screen> screen)
{
    // A null argument installs a fresh MemoryScreen; the previous screen is handed back to the
    // caller.
    if (!screen) screen = std::make_unique<MemoryScreen>();
    std::swap(InstalledScreen(), screen);
    return screen;
}

void Screen::SetForeground(int colour)
{
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x8F));
}

void Screen::SetBackground(int colour)
{
    // colour * 16 moves the colour into the background bits, and bits outside the 0x70 mask are
    // dropped.
    attribute_ = static_cast<std::uint8_t>(((colour * 16) & 0x70) | (attribute_ & 0x8F));
}

void Screen::WriteColoured(std::string_view text, int fg, int bg)
{
    savedAttribute_ = attribute_;
    // A negative bg keeps the current background; the attribute in force before the call is put
    // back after the write.
    if (bg <= -1)
        attribute_ = static_cast<std::uint8_t>((fg & 0x8F) | (attribute_ & 0x70));
    else
        attribute_ = static_cast<std::uint8_t>((fg & 0x8F) | ((bg * 16) & 0x70));
    Write(text);
    attribute_ = savedAttribute_;
}

void Screen::PutCharColoured(char ch, int fg, int bg)
{
    WriteColoured(std::string_view(&ch, 1), fg, bg);
}

void Screen::SaveState(ScreenState& state)
{
    state.attribute = attribute_;
    state.cursorShape = GetCursorShape();
    state.row = static_cast<std::uint16_t>(WhereY());
    state.column = static_cast<std::uint16_t>(WhereX());
}

void Screen::RestoreState(const ScreenState& state)
{
    attribute_ = state.attribute;
    SetCursorShape(state.cursorShape);
    GotoXY(state.column, state.row);
}

int Screen::PressAnyKey()
{
    // Without a keyboard the prompt would only clutter the batch output.
    if (theKeyboard->Interactive()) Write("Press any key...");
    return GetKey();
}

void Screen::ClearArea(int x1, int y1, int x2, int y2)
{
    // An invalid rectangle is ignored; otherwise every cell becomes a blank and the cursor goes to
    // the top-left corner.
    if (!ValidRect(x1, y1, x2, y2)) return;
    WriteChars(x1, y1, x2, y2,
               std::string(static_cast<std::size_t>((x2 - x1 + 1) * (y2 - y1 + 1)), ' '));
    GotoXY(x1, y1);
}

bool Screen::CopyArea(int x1, int y1, int x2, int y2, int x, int y)
{
    // Source and destination must both be valid rectangles; a failed read returns false before
    // anything is written.
    if (!ValidRect(x1, y1, x2, y2) || !ValidRect(x, y, x + x2 - x1, y + y2 - y1)) return false;
    std::string chars;
    if (!ReadChars(x1, y1, x2, y2, chars)) return false;
    return WriteChars(x, y, x + x2 - x1, y + y2 - y1, chars);
}

void Screen::DrawDesktop(const char* title)
{
    std::string& line = DesktopLine();
    if (title != nullptr) {
        // A new title, with its leading blank, is cut to kMaxDesktopTitle (28) characters before
        // the notice is appended.
        line = " " + std::string(title);
        if (line.size() > kMaxDesktopTitle) line.resize(kMaxDesktopTitle);
        line += kProductNotice;
    }
    if (line.size() < kScreenColumns) line.resize(kScreenColumns, ' ');

    const int rows = ScreenRows();
    CellBuffer image(static_cast<std::size_t>(kScreenColumns * rows * 2));
    // Every row above the last gets the same fill cell; the last row shows the first
    // kScreenColumns characters of the desktop line.
    for (int i = 0; i < kScreenColumns * (rows - 1); ++i) {
        image[i * 2] = 176;
        image[i * 2 + 1] = 0x79;
    }
    for (int x = 0; x < kScreenColumns; ++x) {
        std::size_t cell = static_cast<std::size_t>((rows - 1) * kScreenColumns + x) * 2;
        image[cell] = static_cast<std::uint8_t>(line[x]);
        image[cell + 1] = 0x74;
    }
    WriteCells(0, 0, kScreenColumns - 1, rows - 1, image);
}

void Screen::NewLine(int count)
{
    CarriageReturn();
    LineFeed(count);
}
