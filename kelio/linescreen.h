// The screen of a batch run without a terminal: text written on a row
// becomes a line on standard output when the output moves to another row
// or scrolls; window drawing (cell and character blocks) is silent.
#pragma once

#include <cstdio>
#include <string>

#include "kelio/cellscreen.h"

class LineScreen : public CellScreen {
public:
    // Lines go to `out` (standard output by default), as UTF-8 when `utf8`.
    explicit LineScreen(std::FILE* out = stdout, bool utf8 = true) : out_(out), utf8_(utf8) {}
    ~LineScreen() override;

    void LineFeed(int count = 1) override;
    using CellScreen::Write;
    void Write(const char* text, int length) override;
    void WriteTeletype(std::string_view text) override;
    void ScrollUp(int x1, int y1, int x2, int y2, int lines, std::uint8_t attribute) override;
    void Flush() override;
    bool WriteWhole(int x, int y, std::string_view text) override;

private:
    // Ends the line being collected, if it holds any text.
    void EndLine();
    void Emit(const std::string& text);

    std::FILE* out_;
    bool utf8_;
    // The row being collected, from column 0, and the first column written.
    std::string pending_;
    int pendingRow_ = -1;
    int pendingStart_ = 0;
};
