// The progress of a batch run on a terminal: one status line, rewritten in
// place with a carriage return and erased (by the output hook) before any
// normal line is written, so that the normal lines are never mixed with it.
// Drawn at most ten times a second. Without a terminal on the standard
// output nothing of it is written.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "library/progress.h"

// The status line's text for a state, at most `width` characters:
// "Checking GAMES (2/3)  directory 4/12  5000/20000 records (25%)".
std::string ProgressText(const ProgressState& state, std::size_t width);

class StatusLine : public ProgressDisplay {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Draws on `out`, `width` columns wide; `clock` tells the time.
    StatusLine(std::FILE* out, std::size_t width, Clock clock = std::chrono::steady_clock::now);

    // Draws the state, unless the line was drawn less than kInterval ago.
    void Update(const ProgressState& state) override;
    void Clear() override;
    // Takes the line off before a normal line (see Restore).
    void Erase();
    // After a normal line: the line erased for it comes back at once, so
    // that it stays below the normal lines (as often as they come, no more).
    void Restore();
    // How many times the line was drawn.
    long Draws() const { return draws_; }

    static constexpr std::chrono::milliseconds kInterval{100};

private:
    void Draw();

    std::FILE* out_;
    std::size_t width_;
    Clock clock_;
    std::chrono::steady_clock::time_point lastDraw_{};
    bool drawn_ = false;
    bool erased_ = false;   // by Erase, while there was something to show
    std::string text_;      // the text last drawn
    // The state of the last Update, drawn or not (the reports keep it for
    // the run).
    const ProgressState* latest_ = nullptr;
    std::size_t shownLength_ = 0;
    long draws_ = 0;
};

// Shows the progress of the batch jobs run while it exists, when the
// standard output is a terminal; otherwise does nothing.
class ProgressOnTerminal {
public:
    ProgressOnTerminal();
    ~ProgressOnTerminal();
    ProgressOnTerminal(const ProgressOnTerminal&) = delete;
    ProgressOnTerminal& operator=(const ProgressOnTerminal&) = delete;

private:
    std::unique_ptr<StatusLine> line_;
};
