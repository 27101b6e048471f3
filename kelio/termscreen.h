// The terminal backend on ncursesw: the 80 x 25 cell grid drawn at the top
// left of the terminal, every byte as its code page 437 glyph, PC colours
// and cursor shapes mapped onto the terminal's, keys mapped to PC codes.
// The terminal is put back as it was on every way out: a normal end, an
// error, an uncaught exception and SIGINT, SIGTERM, SIGHUP or SIGQUIT.
#pragma once

#include <array>
#include <string>

#include "kelio/cellscreen.h"
#include "kelio/keydecoder.h"
#include "kelio/keyboard.h"

// Throws ErrorMessage with a one-line explanation unless standard input and
// output are a terminal that can show a full screen (TERM set, not "dumb",
// known to terminfo and able to move the cursor).
void RequireTerminal();

class TerminalScreen : public CellScreen {
public:
    TerminalScreen();             // RequireTerminal(), then takes the terminal over
    ~TerminalScreen() override;   // restores it; teletype text is printed afterwards

    using CellScreen::Write;
    void WriteTeletype(std::string_view text) override;
    // Sends the cells, cursor and cursor shape that changed since the last call.
    void Flush() override;
    // Repaints everything (after a resize, or a garbled terminal).
    void Redraw();
    // The terminal changed size: below 80 x 25 only a notice is shown.
    void Resized();
    bool TooSmall() const { return tooSmall_; }

private:
    void DrawCell(int x, int y);
    void ShowNotice();

    std::array<std::uint8_t, kCells * 2> shown_{};
    bool forceAll_ = true;
    bool tooSmall_ = false;
    int shownCursorVisibility_ = -1;
    std::string afterExit_;
};

class TerminalKeyboard : public Keyboard {
public:
    TerminalKeyboard();   // needs an installed TerminalScreen
    int GetKey(int mode = 0) override;
    int PeekKey() override;

private:
    KeyDecoder decoder_;
    int pending_ = 0;
};

// Installs a TerminalScreen and a TerminalKeyboard (throws ErrorMessage
// when there is no usable terminal; nothing is changed then).
void InstallTerminal();
// Installs the line screen and the batch keyboard.
void InstallLineMode();
