// The terminal backend on ncursesw: the cell grid of 80 columns and the
// terminal's height (at least 24 rows) drawn in the middle of the terminal, every byte as its code page 437 glyph, PC colours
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
    // The terminal changed size: below 80 columns and the screen's rows
    // only a notice is shown.
    void Resized();
    bool TooSmall() const { return tooSmall_; }
    // The terminal column the screen's first column stands in.
    int Left() const { return left_; }

private:
    // Too small or not, and the column the screen starts in.
    void Measure();
    void DrawCell(int x, int y);
    void ShowNotice();

    std::array<std::uint8_t, kCells * 2> shown_{};
    bool forceAll_ = true;
    bool tooSmall_ = false;
    int left_ = 0;
    int shownCursorVisibility_ = -1;
    std::string afterExit_;
};

class TerminalKeyboard : public Keyboard {
public:
    TerminalKeyboard();   // needs an installed TerminalScreen
    int GetKey(int mode = 0) override;
    int PeekKey() override;
    void DiscardTypeAhead() override;
    bool InBurst() override;

private:
    // Input already there when a guarded question opens is dropped (a
    // typist needs far longer to read the question; kBurstGapMs 0 takes
    // only what has arrived); a key followed by more input within
    // kBurstFollowMs was part of a burst.
    static constexpr int kBurstGapMs = 0;
    static constexpr int kBurstFollowMs = 20;
    static constexpr int kBurstLimitMs = 5000;

    // One byte of input within waitMs (-1 waits for ever): the byte, -1
    // for none, -2 when the terminal changed size instead.
    int ReadUnit(int waitMs);

    KeyDecoder decoder_;
    int pending_ = 0;
    bool showingHelp_ = false;
};

// Installs a TerminalScreen and a TerminalKeyboard (throws ErrorMessage
// when there is no usable terminal; nothing is changed then).
void InstallTerminal();
// Installs the line screen and the batch keyboard.
void InstallLineMode();
