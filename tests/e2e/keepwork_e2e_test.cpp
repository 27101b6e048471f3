// Corvane in a real terminal keeps the operator's work whatever arrives:
// pasted text with and without bracketed paste, bytes the locale does not
// know, Ctrl-C and Ctrl-\, Ctrl-S, typing on a full line in insert mode,
// and random keys and escape sequences.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tmux.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Eventually;
using e2e::RowOf;
using e2e::SendRaw;
using e2e::Tmux;
using testing_support::Quote;
using testing_support::Shell;

const std::string kCursorMark = "\u00bb";
const std::string kFirstBar = "<CR> Edit";
const std::string kSecondBar = "<F2>Owner";
const std::string kSaveQuestion = "Save Changes:";

class KeepWork : public e2e::CorvaneInTerminal {
protected:
    // Pastes the text as tmux does: bracketed (-p) when the program asked
    // for it, or as plain typing.
    static void Paste(Tmux& tmux, const std::string& text, bool bracketed)
    {
        tmux.Run("set-buffer -b p " + Quote(text));
        tmux.Run(std::string("paste-buffer -d -b p -t t") + (bracketed ? " -p" : ""));
    }
    // "O" switches the command bar: once the other bar shows, every key
    // sent before it has been read.
    static void Settle(Tmux& tmux)
    {
        const bool first = tmux.Capture().find(kFirstBar) != std::string::npos;
        tmux.Keys("o");
        ASSERT_TRUE(tmux.WaitFor(first ? kSecondBar : kFirstBar)) << tmux.Capture();
    }
    // Every listing and working copy under DIRFILES with its bytes.
    std::map<std::string, std::string> Listings() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root + "/DIRFILES")) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().string()] = bytes.str();
        }
        return files;
    }
};

// A two-line paste into the last line of DOOMSDAY.ZIP's description:
// bracketed, it fills new lines and nothing else happens; plain, its line
// break ends the field and "Q" opens the leave question, but the rest of the
// burst ("n" of "nice" among it) is no answer and the edit survives.
TEST_F(KeepWork, PasteIsTextAndABurstAnswersNoQuestion)
{
    const std::string pasted = "Three levels.\nQuite nice graphics, does run on a 286";
    for (const bool bracketed : {true, false}) {
        SCOPED_TRACE(bracketed ? "paste-buffer -p" : "paste-buffer");
        const auto before = Listings();
        Tmux tmux(Command(""));
        ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(tmux));
        ASSERT_TRUE(tmux.WaitFor(kFirstBar)) << tmux.Capture();
        // The last of DOOMSDAY.ZIP's three lines, emptied.
        tmux.Keys("Down Down Down Enter Down Down C-y");
        ASSERT_TRUE(Eventually([&]() { return RowOf(tmux.Capture(), kCursorMark) == 8; })) << tmux.Capture();
        ASSERT_TRUE(tmux.WaitGone("Sound Blaster")) << tmux.Capture();
        Paste(tmux, pasted, bracketed);
        if (bracketed) {
            ASSERT_TRUE(tmux.WaitFor("Quite nice graphics, does run on a 286")) << tmux.Capture();
            const std::string screen = tmux.Capture();
            EXPECT_EQ(screen.find(kSaveQuestion), std::string::npos) << screen;
            EXPECT_EQ(RowOf(screen, "Three levels."), 8) << screen;
            EXPECT_EQ(RowOf(screen, "Quite nice graphics"), 9) << screen;
            EXPECT_EQ(RowOf(screen, "PACMAN3.ARJ"), 10) << screen;
            // A lone Esc waits briefly for the rest of a sequence; "o" must come later.
            tmux.Keys("Escape");
            std::this_thread::sleep_for(200ms);
            ASSERT_NO_FATAL_FAILURE(Settle(tmux));
            EXPECT_NE(tmux.Capture().find("  DOOMSDAY.ZIP"), std::string::npos) << "not marked for deletion";
        } else {
            ASSERT_TRUE(tmux.WaitFor(kSaveQuestion)) << tmux.Capture();
            std::this_thread::sleep_for(500ms);
            const std::string screen = tmux.Capture();
            EXPECT_NE(screen.find(kSaveQuestion), std::string::npos) << screen;
            EXPECT_EQ(screen.find("File Directories"), std::string::npos) << screen;
            tmux.Keys("c");
            ASSERT_TRUE(tmux.WaitGone(kSaveQuestion)) << tmux.Capture();
            EXPECT_NE(tmux.Capture().find("Three levels."), std::string::npos) << tmux.Capture();
        }
        ASSERT_NO_FATAL_FAILURE(e2e::DiscardAndQuit(tmux));
        EXPECT_TRUE(Listings() == before) << "a listing changed without a save";
    }
}

// The editor at 80 x 24 (the desktop's last line moves up, the list has a
// line fewer) and at 132 x 50 (the list takes the height, the screen stands
// in the middle), each against the layout expected; too small, a notice
// says what is needed and how to quit.
TEST_F(KeepWork, LayoutsFitTheTerminal)
{
    struct Size {
        int columns, rows;
        int left;          // the column the frame starts in
        int bottom;        // the frame's last row
    };
    for (const Size size : {Size{80, 24, 0, 22}, Size{80, 25, 0, 23}, Size{132, 50, 26, 48}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        Tmux tmux(Command(""), "", size.columns, size.rows);
        ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(tmux));
        ASSERT_TRUE(tmux.WaitFor(kFirstBar)) << tmux.Capture();
        std::vector<std::string> rows;
        {
            std::istringstream lines(tmux.Capture());
            for (std::string line; std::getline(lines, line);) rows.push_back(line);
        }
        ASSERT_EQ(static_cast<int>(rows.size()), size.rows) << tmux.Capture();
        const std::string pad(static_cast<std::size_t>(size.left), ' ');
        EXPECT_EQ(rows[0].rfind(pad + "\u2554\u2550\u2561 GAMES - 1 Arcade and action games \u255e", 0), 0u) << rows[0];
        EXPECT_EQ(rows[1], pad + "\u2551  <CR> Edit <D>el <I>nvis <M>ovFiles <L>ileMov <S>earch <E>xam <H>elp <O>ther \u2551");
        EXPECT_EQ(rows[6].rfind(pad + "\u2551  DOOMSDAY.ZIP    48k  03/12/94  Doomsday Invaders", 0), 0u) << rows[6];
        EXPECT_EQ(rows[static_cast<std::size_t>(size.bottom)].rfind(pad + "\u255a\u2550\u2550", 0), 0u)
            << tmux.Capture();
        EXPECT_EQ(rows[static_cast<std::size_t>(size.rows - 1)].rfind(pad + " Corvane ", 0), 0u) << tmux.Capture();
        ASSERT_NO_FATAL_FAILURE(e2e::DiscardAndQuit(tmux));
    }
    Tmux small(Command(""), "", 60, 20);
    ASSERT_TRUE(small.WaitFor("Corvane needs a terminal of at least 80 x 24")) << small.Capture();
    EXPECT_TRUE(small.WaitFor("press Ctrl-C to end")) << small.Capture();
    small.Keys("C-c");
    e2e::ExpectEndedAndRestored(small, "exit=130");
}

// A byte that is no character of the locale (é from a Latin-1 terminal,
// any byte above 127 under LANG=C) never holds the next key back.
TEST_F(KeepWork, AnInvalidByteNeverFreezesTheKeyboard)
{
    for (const std::string locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        Tmux tmux(e2e::WithReport("LANG=" + locale + " LC_ALL=" + locale + " " + Corvane("")));
        ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(tmux));
        ASSERT_TRUE(tmux.WaitFor(kFirstBar)) << tmux.Capture();
        tmux.Keys("Down Down Down Enter C-y");
        for (const char* bytes : {"\xe9", "\x82", "\xff", "\xc3"}) {
            SendRaw(tmux, bytes);
            tmux.Keys("-l ok");
        }
        // Every "ok" arrived, each at once after its byte: in UTF-8 the
        // bytes are dropped, under LANG=C each is its code page 437 glyph.
        const auto oks = [&]() {
            const std::string screen = tmux.Capture();
            const int row = 6;   // DOOMSDAY.ZIP's first line
            std::istringstream lines(screen);
            std::string line;
            for (int i = 0; i <= row; ++i) std::getline(lines, line);
            int count = 0;
            for (std::size_t at = line.find("ok"); at != std::string::npos; at = line.find("ok", at + 2)) ++count;
            return count;
        };
        EXPECT_TRUE(Eventually([&]() { return oks() == 4; }, 3000ms)) << tmux.Capture();
        if (locale != "C") {
            EXPECT_NE(tmux.Capture().find("okokokok"), std::string::npos) << tmux.Capture();
        }
        // A lone Esc waits briefly for the rest of a sequence; "o" must come later.
        tmux.Keys("Escape");
        std::this_thread::sleep_for(200ms);
        ASSERT_NO_FATAL_FAILURE(Settle(tmux));
        ASSERT_NO_FATAL_FAILURE(e2e::DiscardAndQuit(tmux));
    }
}

// Ctrl-C and Ctrl-\ ask as Esc does: at the listing the leave question,
// in a description the end of the field with the typing kept. Ctrl-S
// freezes nothing.
TEST_F(KeepWork, CtrlCAsksAndCtrlSFreezesNothing)
{
    for (const std::string term : {"xterm-256color", "screen"}) {
        SCOPED_TRACE(term);
        Tmux tmux(Command(""), term);
        ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(tmux));
        ASSERT_TRUE(tmux.WaitFor(kFirstBar)) << tmux.Capture();
        tmux.Keys("Down Down Down d");
        ASSERT_TRUE(tmux.WaitFor("D\u00bbDOOMSDAY.ZIP")) << tmux.Capture();
        for (const char* key : {"C-c", "C-\\\\"}) {
            SCOPED_TRACE(key);
            tmux.Keys(key);
            ASSERT_TRUE(tmux.WaitFor(kSaveQuestion)) << tmux.Capture();
            tmux.Keys("c");
            ASSERT_TRUE(tmux.WaitGone(kSaveQuestion)) << tmux.Capture();
            EXPECT_NE(tmux.Capture().find("D\u00bbDOOMSDAY.ZIP"), std::string::npos) << tmux.Capture();
        }
        // In the description: the typing stays, the field ends, the list
        // takes keys again.
        tmux.Keys("Enter C-y");
        tmux.Keys("-l " + Quote("Typed before Ctrl-C"));
        ASSERT_TRUE(tmux.WaitFor("Typed before Ctrl-C")) << tmux.Capture();
        tmux.Keys("C-c");
        ASSERT_NO_FATAL_FAILURE(Settle(tmux));
        EXPECT_EQ(tmux.Capture().find(kSaveQuestion), std::string::npos) << tmux.Capture();
        EXPECT_NE(tmux.Capture().find("Typed before Ctrl-C"), std::string::npos) << tmux.Capture();
        // Ctrl-S: the keys after it still show.
        tmux.Keys("C-s Down");
        EXPECT_TRUE(Eventually([&]() { return RowOf(tmux.Capture(), kCursorMark) == 7; })) << tmux.Capture();
        ASSERT_NO_FATAL_FAILURE(e2e::DiscardAndQuit(tmux));
    }
}

// A full line in insert mode: the typed character goes in and the last
// word moves to a new line below; nothing falls off.
TEST_F(KeepWork, InsertOnAFullLineMovesTheLastWordDown)
{
    Tmux tmux(Command(""));
    ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(tmux));
    ASSERT_TRUE(tmux.WaitFor(kFirstBar)) << tmux.Capture();
    tmux.Keys("Down Down Down Enter C-y");
    const std::string full = "Forty-five characters of text, then the last!";
    tmux.Keys("-l " + Quote(full));
    ASSERT_TRUE(tmux.WaitFor(full)) << tmux.Capture();
    // Typed full, the line handed the cursor to the next one: back up.
    tmux.Keys("Up Home IC X");
    ASSERT_TRUE(tmux.WaitFor("XForty-five characters of text, then the")) << tmux.Capture();
    const std::string screen = tmux.Capture();
    EXPECT_EQ(RowOf(screen, "XForty-five"), 6) << screen;
    EXPECT_EQ(RowOf(screen, "last! before they reach"), 7) << screen;
    EXPECT_NE(screen.find("Sound Blaster"), std::string::npos) << screen;
    // A lone Esc waits briefly for the rest of a sequence; "o" must come later.
    tmux.Keys("Escape");
    std::this_thread::sleep_for(200ms);
    ASSERT_NO_FATAL_FAILURE(Settle(tmux));
    ASSERT_NO_FATAL_FAILURE(e2e::DiscardAndQuit(tmux));
}

// The mouse: a click on a list line puts the cursor there, the wheel moves
// it three lines; tmux passes the reports on in the form Corvane asked for.
TEST_F(KeepWork, MouseClickAndWheelMoveTheCursor)
{
    Tmux tmux(Command(""));
    ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(tmux));
    ASSERT_TRUE(tmux.WaitFor(kFirstBar)) << tmux.Capture();
    const int tetris = RowOf(tmux.Capture(), "TETRIS40.LZH");
    ASSERT_GT(tetris, 3);
    // SGR reports: button 0 pressed and released at column 20 of that row.
    const std::string row = std::to_string(tetris + 1);
    SendRaw(tmux, "\x1b[<0;20;" + row + "M\x1b[<0;20;" + row + "m");
    EXPECT_TRUE(Eventually([&]() { return RowOf(tmux.Capture(), kCursorMark) == tetris; })) << tmux.Capture();
    SendRaw(tmux, "\x1b[<64;20;10M");   // wheel up: three lines
    EXPECT_TRUE(Eventually([&]() { return RowOf(tmux.Capture(), kCursorMark) == tetris - 3; })) << tmux.Capture();
    // tmux's own mouse event, where this tmux can send one.
    tmux.Run("send-keys -t t -M");
    ASSERT_NO_FATAL_FAILURE(Settle(tmux));
    EXPECT_EQ(tmux.Capture().find(kSaveQuestion), std::string::npos) << tmux.Capture();
    ASSERT_NO_FATAL_FAILURE(e2e::DiscardAndQuit(tmux));
}

// A bracketed paste at the listing, outside any field, runs none of its
// letters as commands: a box says it is ignored. In the pick lists a click
// highlights an entry and a second click on it chooses it.
TEST_F(KeepWork, PasteOutsideAFieldIsIgnoredAndPickListsTakeClicks)
{
    const auto before = Listings();
    Tmux tmux(Command(""));
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    const auto click = [&tmux](int screenRow) {
        const std::string row = std::to_string(screenRow + 1);
        SendRaw(tmux, "\x1b[<0;20;" + row + "M\x1b[<0;20;" + row + "m");
    };
    // One click on UTILS highlights it (Enter then picks it); back in the
    // area list a click on GAMES highlights it and a second click picks it.
    const int games = RowOf(tmux.Capture(), "\u2551GAMES");
    const int utils = RowOf(tmux.Capture(), "\u2551UTILS");
    ASSERT_GT(games, 0) << tmux.Capture();
    ASSERT_GT(utils, 0) << tmux.Capture();
    click(utils);
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("Archivers and compression tools")) << tmux.Capture();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitGone("File Directories")) << tmux.Capture();
    click(games);
    click(games);
    ASSERT_TRUE(tmux.WaitFor("Arcade and action games")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("information on disk (Y/N)?")) << tmux.Capture();
    tmux.Keys("n");
    ASSERT_TRUE(tmux.WaitFor(kFirstBar)) << tmux.Capture();
    tmux.Keys("Down Down Down");
    ASSERT_TRUE(Eventually([&]() { return RowOf(tmux.Capture(), kCursorMark) == 6; })) << tmux.Capture();
    Paste(tmux, "ddq\nn", true);
    ASSERT_TRUE(tmux.WaitFor("Pasted text goes into a field")) << tmux.Capture();
    EXPECT_EQ(tmux.Capture().find(kSaveQuestion), std::string::npos) << tmux.Capture();
    tmux.Keys("Space");
    ASSERT_TRUE(tmux.WaitGone("Pasted text goes into a field")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find(" »DOOMSDAY.ZIP"), std::string::npos) << "not marked for deletion";
    ASSERT_NO_FATAL_FAILURE(e2e::DiscardAndQuit(tmux));
    EXPECT_TRUE(Listings() == before) << "a listing changed without a save";
}

// A directory that another copy of Corvane has open is not opened: a box
// says it is in use and names the other copy's process; the directory list
// stays for another choice.
TEST_F(KeepWork, ADirectoryInUseNamesTheOtherCopy)
{
    Tmux first(Command(""));
    ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(first));
    ASSERT_TRUE(first.WaitFor(kFirstBar)) << first.Capture();

    Tmux second(Command(""));
    ASSERT_TRUE(second.WaitFor("AREAS")) << second.Capture();
    second.Keys("Enter");
    ASSERT_TRUE(second.WaitFor("File Directories")) << second.Capture();
    second.Keys("Enter");
    // The box's words, whatever lines they fall on.
    const auto words = [&second]() {
        std::string screen = second.Capture();
        // The frame's sides and the desktop's shading are no words.
        for (const std::string glyph : {"\u2551", "\u2591"})
            for (std::size_t at; (at = screen.find(glyph)) != std::string::npos;) screen.replace(at, glyph.size(), " ");
        std::string flat;
        std::istringstream in(screen);
        for (std::string word; in >> word;) flat += word + " ";
        return flat;
    };
    ASSERT_TRUE(Eventually([&]() { return words().find("in use by another copy of Corvane (pid ") != std::string::npos; }))
        << second.Capture();
    EXPECT_NE(words().find("corvane"), std::string::npos) << second.Capture();
    second.Keys("Space");
    ASSERT_TRUE(second.WaitGone("in use")) << second.Capture();
    EXPECT_NE(second.Capture().find("File Directories"), std::string::npos) << second.Capture();
    second.Keys("Escape");
    ASSERT_TRUE(second.WaitGone("File Directories")) << second.Capture();
    second.Keys("Escape");
    e2e::ExpectEndedAndRestored(second, "exit=0");
    ASSERT_NO_FATAL_FAILURE(e2e::DiscardAndQuit(first));
}

// Random bytes, keys and escape sequences at every screen for a bounded
// time: Corvane neither hangs nor crashes, and no listing changes without
// a save (the leave question is answered No or Cancel only).
TEST_F(KeepWork, RandomKeysChangeNoListing)
{
    const auto before = Listings();
    std::mt19937 random(21);
    const char* const named[] = {"Enter", "Escape", "Up", "Down", "PPage", "NPage", "Home", "End", "Left",
                                 "Right", "Tab", "BSpace", "IC", "DC", "F1", "F2", "F5", "F6", "C-c",
                                 "C-l", "C-s", "C-q", "C-y", "Space", "M-x", "a", "e", "l", "o", "x", "1"};
    const char* const sequences[] = {"\x1b[", "\x1bO", "\x1b[1;5A", "\x1b[200~", "\x1b[201~", "\x1b[<0;3;4M",
                                     "\x1b[M !!", "\x1b]0;t\x07", "\xe9", "\xc3", "\x9b", "\x1b\x1b[A"};
    const auto end = std::chrono::steady_clock::now() + 20s;
    int sent = 0, runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Each run goes until the keys end it (Esc at the area list) or
        // the time is up.
        Tmux tmux(Command(""));
        ++runs;
        ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
        while (std::chrono::steady_clock::now() < end) {
            const std::string screen = tmux.Capture();
            if (screen.find("mode=") != std::string::npos) break;
            // The questions that would save, sort or delete get No or Cancel.
            if (screen.find(kSaveQuestion) != std::string::npos) {
                tmux.Keys(random() % 2 ? "c" : "n");
                std::this_thread::sleep_for(50ms);
                continue;
            }
            if (screen.find("Delete ") != std::string::npos || screen.find("Update Listing") != std::string::npos) {
                tmux.Keys("n");
                std::this_thread::sleep_for(50ms);
                continue;
            }
            for (int i = 0; i < 5; ++i, ++sent) {
                const auto pick = random() % 10;
                if (pick < 5) {
                    tmux.Keys(named[random() % std::size(named)]);
                } else if (pick < 8) {
                    SendRaw(tmux, sequences[random() % std::size(sequences)]);
                } else {
                    std::string bytes(1 + random() % 4, ' ');
                    for (char& c : bytes) {
                        c = static_cast<char>(1 + random() % 255);
                        // Not the letters that save (Y, S), rename a file
                        // on disk (R) or move files to another listing (M).
                        if (std::string("yYsSrRmM").find(c) != std::string::npos) c = 'x';
                    }
                    SendRaw(tmux, bytes);
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        // Still answering: back to the area list and out. A paste start
        // without its end (sent above) takes input as text until a pause
        // of a second: the pause first.
        std::this_thread::sleep_for(1500ms);
        for (int i = 0; i < 30 && tmux.Capture().find("mode=") == std::string::npos; ++i) {
            tmux.Keys(tmux.Capture().find(kSaveQuestion) != std::string::npos ? "n" : "Escape");
            std::this_thread::sleep_for(300ms);
        }
        ASSERT_TRUE(tmux.WaitFor("mode=")) << tmux.Capture();
        EXPECT_NE(tmux.Capture().find("exit=0"), std::string::npos) << tmux.Capture();
    }
    RecordProperty("keys_sent", std::to_string(sent));
    std::printf("random keys: %d sent over %d runs\n", sent, runs);
    EXPECT_TRUE(Listings() == before) << "a listing changed without a save";
}

}  // namespace
