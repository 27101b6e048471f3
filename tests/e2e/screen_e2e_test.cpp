// Corvane on terminals that are not the usual colour terminal of 80 x 25 or
// more: a monochrome one must still show which entry of a list is chosen,
// and a small one must show a notice that can be read in full.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tmux.h"

namespace {

using namespace std::chrono_literals;
using e2e::RowOf;
using e2e::Tmux;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether the text on the line (as capture-pane -e gives it) is drawn in
// reverse video: tmux puts the attributes in front of a cell where they
// change, as SGR sequences.
bool Reversed(const std::string& line, const std::string& text)
{
    std::size_t at = line.find(text);
    if (at == std::string::npos) return false;
    while (at > 0 && line[at - 1] == 'm') {
        const std::size_t start = line.rfind("\x1b[", at - 1);
        if (start == std::string::npos) break;
        std::string parameters = line.substr(start + 2, at - 1 - (start + 2));
        std::istringstream in(parameters);
        for (std::string number; std::getline(in, number, ';');)
            if (number == "7") return true;
        at = start;
    }
    return false;
}

// One row of the screen with its attributes ("" when there is none).
std::string Row(Tmux& tmux, int row)
{
    const std::vector<std::string> rows = Lines(tmux.Capture(true));
    return row >= 0 && row < static_cast<int>(rows.size()) ? rows[row] : "";
}

class ScreenInTerminal : public e2e::CorvaneInTerminal {};

TEST_F(ScreenInTerminal, ListHighlightShowsOnMonochromeTerminals)
{
    for (const std::string term : {"vt100", "xterm-mono"}) {
        SCOPED_TRACE(term);
        Tmux tmux(Command(""), term);
        ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
        // The area list: white on red entries, the chosen one yellow on grey.
        std::vector<std::string> rows = Lines(tmux.Capture(true));
        const int games = RowOf(tmux.Capture(), "GAMES"), utils = RowOf(tmux.Capture(), "UTILS");
        ASSERT_GT(games, 0);
        ASSERT_GT(utils, games);
        EXPECT_TRUE(Reversed(rows[games], "GAMES")) << rows[games];
        EXPECT_FALSE(Reversed(rows[utils], "UTILS")) << rows[utils];
        tmux.Keys("Down");
        for (int i = 0; i < 250 && !Reversed(Row(tmux, utils), "UTILS"); ++i) std::this_thread::sleep_for(30ms);
        rows = Lines(tmux.Capture(true));
        EXPECT_TRUE(Reversed(rows[utils], "UTILS")) << rows[utils];
        EXPECT_FALSE(Reversed(rows[games], "GAMES")) << rows[games];

        // The directory list: red on cyan entries.
        tmux.Keys("Up Enter");
        ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();
        const std::string screen = tmux.Capture();
        const int first = RowOf(screen, "Arcade and action games");
        ASSERT_GT(first, 0) << screen;
        rows = Lines(tmux.Capture(true));
        EXPECT_TRUE(Reversed(rows[first], "Arcade")) << rows[first];
        const std::string second = Lines(screen)[first + 1];
        const std::size_t text = second.find("║") + std::string("║").size();
        EXPECT_FALSE(Reversed(rows[first + 1], second.substr(text, 5))) << rows[first + 1];
        tmux.Keys("Escape");
        ASSERT_TRUE(tmux.WaitGone("File Directories")) << tmux.Capture();
        tmux.Keys("Escape");
        e2e::ExpectEndedAndRestored(tmux, "exit=0");
    }
}

TEST_F(ScreenInTerminal, TooSmallNoticeIsReadableAtFortyColumns)
{
    Tmux tmux(Command(""));
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    tmux.Run("resize-window -t t -x 40 -y 20");
    ASSERT_TRUE(tmux.WaitFor("(this one is")) << tmux.Capture();
    std::string joined;
    for (const std::string& line : Lines(tmux.Capture())) {
        std::string text = line.substr(0, line.find_last_not_of(' ') + 1);
        if (text.empty()) continue;
        joined += (joined.empty() ? "" : " ") + text;
    }
    // The rows the screen started with (25 here) are what it needs.
    EXPECT_EQ(joined, "Corvane needs a terminal of at least 80 x 25 (this one is 40 x 20). Make it larger to go on, "
                      "or press Ctrl-C to end Corvane.");

    // Back to full size, the list is there again and works.
    tmux.Run("resize-window -t t -x 80 -y 25");
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    tmux.Keys("Escape");
    e2e::ExpectEndedAndRestored(tmux, "exit=0");
}

}  // namespace
