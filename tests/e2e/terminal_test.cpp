// The terminal backend in a real terminal: the demo program runs in a
// detached tmux session of 80 x 25, keys are sent with send-keys and the
// screen is read back with capture-pane.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tmux.h"

#ifndef KELIO_DEMO_BINARY
#define KELIO_DEMO_BINARY ""
#endif

namespace {

using namespace std::chrono_literals;
using e2e::Tmux;
using testing_support::Quote;
using testing_support::Shell;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Repeat(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

const std::string kShade = "\u2591";   // ░

class TerminalTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(KELIO_DEMO_BINARY).empty()) GTEST_SKIP() << "demo program not built";
        if (!e2e::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    }

    // The demo, then what the terminal looks like once it has ended.
    static std::string WithReport(const std::string& demoArguments, const std::string& prelude = "")
    {
        return e2e::WithReport(prelude + std::string(KELIO_DEMO_BINARY) + " " + demoArguments);
    }

    testing_support::ScratchDir scratch_{false};
    const std::string dir_ = scratch_.Path();
};

TEST_F(TerminalTest, DrawsBoxGlyphsAndColours)
{
    // Desktop light blue on light grey, window yellow on blue, shadow dark
    // grey on black: with 16 colours as such, with 8 the bright ones in
    // bold (tmux reports only what changes from one cell to the next).
    struct Colours {
        std::string term, desktop, window, shadow, bright, bottom;
    };
    const Colours terminals[] = {
        {"screen", "\x1b[1m\x1b[34m\x1b[47m" + kShade, "\x1b[33m\x1b[44m║",
         "║\x1b[30m\x1b[40m" + kShade + kShade + "\x1b[34m\x1b[47m", "\x1b[32mBright\x1b[33m",
         "\x1b[0m\x1b[31m\x1b[47m Demo"},
        {"tmux-256color", "\x1b[94m\x1b[47m" + kShade, "\x1b[93m\x1b[44m║",
         "║\x1b[90m\x1b[40m" + kShade + kShade + "\x1b[94m\x1b[47m", "\x1b[92mBright\x1b[93m", "\x1b[31m Demo"},
    };
    for (const Colours& expected : terminals) {
        SCOPED_TRACE(expected.term);
        Tmux tmux(WithReport("keys " + Quote(dir_ + "/keys.log")), expected.term);
        ASSERT_TRUE(tmux.WaitFor("Press keys")) << tmux.Capture();
        std::vector<std::string> rows = Lines(tmux.Capture());
        ASSERT_GE(rows.size(), 25u);
        EXPECT_EQ(rows[0], Repeat(kShade, 80));
        EXPECT_EQ(rows[4], Repeat(kShade, 10) + "╔═╡ Keys ╞" + Repeat("═", 30) + "╗" + Repeat(kShade, 29));
        EXPECT_EQ(rows[5], Repeat(kShade, 10) + "║" + std::string(39, ' ') + "║" + Repeat(kShade, 29));
        EXPECT_EQ(rows[12], Repeat(kShade, 10) + "╚" + Repeat("═", 39) + "╝" + Repeat(kShade, 29));
        EXPECT_EQ(rows[24], " Demo  │ Corvane - BBS file library maintenance");

        std::vector<std::string> coloured = Lines(tmux.Capture(true));
        EXPECT_NE(coloured[0].find(expected.desktop), std::string::npos) << coloured[0];
        EXPECT_NE(coloured[5].find(expected.window), std::string::npos) << coloured[5];
        EXPECT_NE(coloured[5].find(expected.shadow), std::string::npos) << coloured[5];
        EXPECT_NE(coloured[10].find(expected.bright), std::string::npos) << coloured[10];
        EXPECT_NE(coloured[24].find(expected.bottom), std::string::npos) << coloured[24];
        tmux.Keys("q");
        e2e::ExpectEndedAndRestored(tmux, "exit=0");
    }
}

TEST_F(TerminalTest, LineDrawingSetWithoutUtf8)
{
    Tmux tmux(WithReport("keys " + Quote(dir_ + "/keys.log"), "LC_ALL=C LANG=C "));
    ASSERT_TRUE(tmux.WaitFor("Press keys")) << tmux.Capture();
    // The alternate character set: tmux reports its cells by their ACS
    // letters (a shade, l q k corners and line, t u tees) inside SO/SI.
    std::vector<std::string> rows = Lines(tmux.Capture());
    ASSERT_GE(rows.size(), 13u);
    EXPECT_EQ(rows[4], std::string(10, 'a') + "lqu Keys t" + std::string(30, 'q') + "k" + std::string(29, 'a'));
    EXPECT_EQ(rows[12], std::string(10, 'a') + "m" + std::string(39, 'q') + "j" + std::string(29, 'a'));
    EXPECT_NE(tmux.Capture(true).find('\x0e'), std::string::npos);
    tmux.Keys("q");
    e2e::ExpectEndedAndRestored(tmux, "exit=0");
}

TEST_F(TerminalTest, ControlBytesAreDrawnAsGlyphsAndChangeNothingElse)
{
    Tmux tmux(WithReport("keys " + Quote(dir_ + "/keys.log")));
    ASSERT_TRUE(tmux.WaitFor("Press keys")) << tmux.Capture();
    std::vector<std::string> rows = Lines(tmux.Capture());
    ASSERT_GE(rows.size(), 25u);
    // ESC [2J, BEL, CR, LF, BS, NUL, CSI and an OSC title sequence.
    EXPECT_EQ(rows[8], Repeat(kShade, 10) + "║ C<←[2J•♪◙◘ ¢←]0;x•>D" + std::string(18, ' ') + "║" + kShade +
                           kShade + Repeat(kShade, 27));
    for (int row : {0, 1, 2, 3, 13, 14, 20, 23}) EXPECT_EQ(rows[row], Repeat(kShade, 80)) << row;
    EXPECT_EQ(rows[7], Repeat(kShade, 10) + "║" + std::string(39, ' ') + "║" + Repeat(kShade, 29));
    EXPECT_EQ(rows[9], rows[7]);
    EXPECT_EQ(tmux.Format("#{pane_title}").find("x"), std::string::npos) << "the title sequence acted";
    tmux.Keys("q");
    e2e::ExpectEndedAndRestored(tmux, "exit=0");
}

TEST_F(TerminalTest, KeysArriveAsPcCodes)
{
    const std::string log = dir_ + "/keys.log";
    Tmux tmux(WithReport("keys " + Quote(log)));
    ASSERT_TRUE(tmux.WaitFor("Press keys")) << tmux.Capture();
    struct Case { const char* key; unsigned code; };
    const Case cases[] = {
        {"F1", 0x3B00}, {"F2", 0x3C00}, {"F5", 0x3F00}, {"F6", 0x4000}, {"F10", 0x4400},
        {"Up", 0x4800}, {"Down", 0x5000}, {"Left", 0x4B00}, {"Right", 0x4D00},
        {"Home", 0x4700}, {"End", 0x4F00}, {"PPage", 0x4900}, {"NPage", 0x5100},
        {"IC", 0x5200}, {"DC", 0x5300}, {"BSpace", 8}, {"Enter", 13}, {"C-y", 25},
        {"Space", 32}, {"a", 'a'}, {"Z", 'Z'}, {"é", 0x82}, {"Escape", 27},
    };
    for (const Case& c : cases) {
        tmux.Keys(c.key);
        char shown[32];
        std::snprintf(shown, sizeof shown, "Last key: %04X", c.code);
        // One at a time, so a lone Esc is not taken for the start of a sequence.
        EXPECT_TRUE(tmux.WaitFor(shown, 3000ms)) << c.key << "\n" << tmux.Capture();
    }
    // Three more lone Escs, each after a letter.
    const int moreEscapes = 3;
    for (int i = 0; i < moreEscapes; ++i) {
        tmux.Keys("a");
        EXPECT_TRUE(tmux.WaitFor("Last key: 0061", 3000ms)) << tmux.Capture();
        tmux.Keys("Escape");
        EXPECT_TRUE(tmux.WaitFor("Last key: 001B", 3000ms)) << tmux.Capture();
    }
    tmux.Keys("q");
    e2e::ExpectEndedAndRestored(tmux, "exit=0");

    std::ifstream in(log);
    std::vector<std::pair<unsigned, long>> seen;
    unsigned code;
    long ms;
    while (in >> std::hex >> code >> std::dec >> ms) seen.emplace_back(code, ms);
    ASSERT_EQ(seen.size(), std::size(cases) + 2 * moreEscapes + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(seen[i].first, cases[i].code) << cases[i].key;
    // A lone Esc is delivered within 50 ms of arriving: the best of four
    // tries, so that a moment when a busy machine does not run the program
    // is not taken for the program's own wait.
    long fastest = seen[std::size(cases) - 1].second;
    for (int i = 0; i < moreEscapes; ++i) {
        const auto& escape = seen[std::size(cases) + 2 * static_cast<std::size_t>(i) + 1];
        EXPECT_EQ(escape.first, 27u);
        fastest = std::min(fastest, escape.second);
    }
    EXPECT_LT(fastest, 50);
}

// Raw key sequences as different terminals send them reach the program as
// the same keys whatever TERM says; Alt combinations and sequences that
// name no key are dropped rather than read as Esc and letters.
TEST_F(TerminalTest, KeySequencesWhateverTheTerminalDescription)
{
    struct Case { const char* bytes; unsigned code; };
    const Case cases[] = {
        {"\x1b[1~", 0x4700}, {"\x1b[4~", 0x4F00}, {"\x1b[H", 0x4700}, {"\x1b[F", 0x4F00},
        {"\x1bOH", 0x4700}, {"\x1bOF", 0x4F00}, {"\x1b[2~", 0x5200}, {"\x1b[3~", 0x5300},
        {"\x1b[5~", 0x4900}, {"\x1b[6~", 0x5100}, {"\x1b[7~", 0x4700}, {"\x1b[8~", 0x4F00},
        {"\x1bOP", 0x3B00}, {"\x1bOS", 0x3E00}, {"\x1b[11~", 0x3B00}, {"\x1b[15~", 0x3F00},
        {"\x1b[17~", 0x4000}, {"\x1b[21~", 0x4400}, {"\x1b[24~", 0x8600}, {"\x1b[A", 0x4800},
        {"\x1bOB", 0x5000}, {"\x1b[1;2C", 0x4D00},
        {"\x1bn", 0}, {"\x1by", 0}, {"\x1bs", 0}, {"\x1b[1;5H", 0}, {"\x1b[200~\x1b[201~", 0}, {"\x1b[99~", 0},
        {"\x1b[<0;3;4M", 0xFD00},   // a mouse report
    };
    for (const std::string term : {"xterm", "screen", "vt100"}) {
        SCOPED_TRACE(term);
        const std::string log = dir_ + "/keys-" + term + ".log";
        Tmux tmux(WithReport("keys " + Quote(log)), term);
        ASSERT_TRUE(tmux.WaitFor("Press keys")) << tmux.Capture();
        std::vector<unsigned> expected;
        bool odd = false;
        for (const Case& c : cases) {
            std::string hex;
            for (const char* p = c.bytes; *p != '\0'; ++p) {
                char two[4];
                std::snprintf(two, sizeof two, " %02x", static_cast<unsigned char>(*p));
                hex += two;
            }
            tmux.Keys("-H" + hex);
            if (c.code != 0) expected.push_back(c.code);
            // A marker after each: once it shows, the sequence has been read.
            odd = !odd;
            tmux.Keys(odd ? "y" : "z");
            expected.push_back(odd ? 'y' : 'z');
            ASSERT_TRUE(tmux.WaitFor(odd ? "Last key: 0079" : "Last key: 007A", 3000ms))
                << c.bytes + 1 << "\n" << tmux.Capture();
        }
        tmux.Keys("q");
        e2e::ExpectEndedAndRestored(tmux, "exit=0");
        std::ifstream in(log);
        std::vector<unsigned> seen;
        unsigned code;
        long ms;
        while (in >> std::hex >> code >> std::dec >> ms) seen.push_back(code);
        expected.push_back('q');
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(TerminalTest, RestoredAfterAnError)
{
    Tmux tmux(WithReport("error"));
    ASSERT_TRUE(tmux.WaitFor("Demo")) << tmux.Capture();
    tmux.Keys("x");
    e2e::ExpectEndedAndRestored(tmux, "exit=1");
    EXPECT_NE(tmux.Capture().find("Demo failure: the run ends with an error."), std::string::npos) << tmux.Capture();
}

// Ctrl-C and Ctrl-\ are keys while the program owns the terminal (they act
// as Esc), Ctrl-S does not stop the output; SIGINT sent from outside still
// ends the program and restores the terminal, flow control included.
TEST_F(TerminalTest, CtrlCIsAKeyAndSigintFromOutsideRestores)
{
    const std::string log = dir_ + "/keys.log";
    Tmux tmux(e2e::WithReport("stty ixon; trap 'echo interrupted' INT; " + std::string(KELIO_DEMO_BINARY) + " keys " +
                              Quote(log) +
                              "; x=$?; stty -a | tr ' ;' '\\n\\n' | grep -x -e ixon -e -ixon | sed 's/^/flow=/'; "
                              "(exit $x)"));
    ASSERT_TRUE(tmux.WaitFor("Press keys")) << tmux.Capture();
    tmux.Keys("C-c");
    ASSERT_TRUE(tmux.WaitFor("Last key: 001B")) << tmux.Capture();
    tmux.Keys("C-s y");
    ASSERT_TRUE(tmux.WaitFor("Last key: 0079")) << tmux.Capture();
    tmux.Keys("C-\\\\");
    ASSERT_TRUE(tmux.WaitFor("Last key: 001B")) << tmux.Capture();
    std::string shell = tmux.Format("#{pane_pid}");
    shell.erase(shell.find_last_not_of("\n") + 1);
    const std::string children = Shell("cat /proc/" + shell + "/task/" + shell + "/children").output;
    ASSERT_FALSE(children.empty());
    Shell("kill -INT " + children);
    e2e::ExpectEndedAndRestored(tmux, "exit=130");
    // The terminal's own flow control is back.
    EXPECT_NE(tmux.Capture().find("flow=ixon"), std::string::npos) << tmux.Capture();
}

TEST_F(TerminalTest, RestoredAfterSigtermSighupAndSigquit)
{
    for (int signalNumber : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        // No core file from SIGQUIT.
        Tmux tmux(WithReport("wait", "ulimit -c 0; "));
        ASSERT_TRUE(tmux.WaitFor("Demo")) << tmux.Capture();
        std::string shell = tmux.Format("#{pane_pid}");
        shell.erase(shell.find_last_not_of("\n") + 1);
        std::string children = Shell("cat /proc/" + shell + "/task/" + shell + "/children").output;
        ASSERT_FALSE(children.empty());
        Shell("kill -" + std::to_string(signalNumber) + " " + children);
        e2e::ExpectEndedAndRestored(tmux, "exit=" + std::to_string(128 + signalNumber));
    }
}

TEST_F(TerminalTest, NoUsableTerminalGivesOneLineAndStatusOne)
{
    std::string output = Shell(std::string(KELIO_DEMO_BINARY) + " wait </dev/null 2>&1 | cat").output;
    EXPECT_EQ(Lines(output).size(), 1u) << output;
    EXPECT_NE(output.find("needs a terminal"), std::string::npos) << output;
    EXPECT_EQ(Shell("sh -c " + Quote(std::string(KELIO_DEMO_BINARY) + " wait </dev/null >/dev/null 2>&1")).status, 1);

    Tmux tmux(WithReport("wait", "TERM=dumb "));
    ASSERT_TRUE(tmux.WaitFor("done")) << tmux.Capture();
    std::string screen = tmux.Capture();
    EXPECT_NE(screen.find("Corvane needs a full-screen terminal, but TERM is \"dumb\".\nexit=1"), std::string::npos)
        << screen;
}

// Bytes sent to the terminal, as tmux receives them from the program.
TEST_F(TerminalTest, OutputOnlyWhatChanged)
{
    const std::string go = dir_ + "/go", bytes = dir_ + "/bytes";
    Tmux tmux("while [ ! -e " + Quote(go) + " ]; do sleep 0.05; done; exec " +
                     std::string(KELIO_DEMO_BINARY) + " list");
    tmux.Run("pipe-pane -t t -o " + Quote("cat > " + Quote(bytes)));
    std::this_thread::sleep_for(200ms);
    Shell("touch " + Quote(go));
    auto settled = [&]() {
        long last = -1;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(100ms);
            std::ifstream in(bytes, std::ios::binary | std::ios::ate);
            long size = in ? static_cast<long>(in.tellg()) : 0;
            if (size == last && size > 0) return size;
            last = size;
        }
        return last;
    };
    ASSERT_TRUE(tmux.WaitFor("Entry 015")) << tmux.Capture();
    long start = settled();
    tmux.Keys("Down");
    ASSERT_TRUE(tmux.WaitFor("Entry 015")) << tmux.Capture();
    long afterMove = settled();
    tmux.Keys("NPage");
    ASSERT_TRUE(tmux.WaitFor("Entry 017")) << tmux.Capture();
    long afterPage = settled();
    tmux.Keys("Enter");   // the demo repaints everything
    std::this_thread::sleep_for(300ms);
    long afterRedraw = settled();
    long move = afterMove - start, page = afterPage - afterMove, redraw = afterRedraw - afterPage;
    RecordProperty("bytes_full_draw", std::to_string(start));
    RecordProperty("bytes_cursor_move", std::to_string(move));
    RecordProperty("bytes_page_down", std::to_string(page));
    RecordProperty("bytes_full_redraw", std::to_string(redraw));
    std::printf("terminal bytes: first draw %ld, cursor move %ld, page down %ld, full redraw %ld\n", start, move,
                page, redraw);
    // A move rewrites two entries; it must not repaint the page or the screen.
    EXPECT_LT(move, 400);
    EXPECT_LT(page, 2000);
    EXPECT_GT(redraw, page);
    tmux.Keys("Escape");
}

}  // namespace
