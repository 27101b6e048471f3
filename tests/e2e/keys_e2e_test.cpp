// Keys as real terminals send them, in Corvane's editor: Alt with a letter
// arrives as ESC and the letter, and Home and End come in forms that the
// terminal description may not list (screen, tmux and PuTTY send ESC [ 1 ~
// and ESC [ 4 ~, xterm ESC [ H or ESC O H). None of them may act as Esc.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/tmux.h"

namespace {

using namespace std::chrono_literals;
using e2e::Eventually;
using e2e::RowOf;
using e2e::SendRaw;
using e2e::Tmux;

const std::string kCursorMark = "\u00bb";   // » on the cursor's line
const std::string kFirstBar = "<CR> Edit";
const std::string kSecondBar = "<F2>Owner";

class KeysInEditor : public e2e::CorvaneInTerminal {
protected:

    // "O" switches the command bar: once the other bar shows, every key
    // sent before it has been read.
    static void Settle(Tmux& tmux)
    {
        const bool first = tmux.Capture().find(kFirstBar) != std::string::npos;
        tmux.Keys("o");
        ASSERT_TRUE(tmux.WaitFor(first ? kSecondBar : kFirstBar)) << tmux.Capture();
    }
};

// Esc and a letter arriving together are Alt with the letter: Alt+N, Alt+Y
// and Alt+S after an edit neither leave, save nor sort; the edit stays and
// leaving still asks.
TEST_F(KeysInEditor, AltLettersAfterAnEditDoNothing)
{
    for (const std::string term : {"xterm", "screen"}) {
        SCOPED_TRACE(term);
        Tmux tmux(Command(""), term);
        ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(tmux));
        ASSERT_TRUE(tmux.WaitFor(kFirstBar)) << tmux.Capture();
        tmux.Keys("Down Down Down d");   // DOOMSDAY.ZIP marked for deletion
        ASSERT_TRUE(tmux.WaitFor("D\u00bbDOOMSDAY.ZIP")) << tmux.Capture();

        for (const char* alt : {"M-n", "M-y", "M-s", "M-N", "M-q"}) {
            SCOPED_TRACE(alt);
            tmux.Keys(alt);
            ASSERT_NO_FATAL_FAILURE(Settle(tmux));
            const std::string screen = tmux.Capture();
            EXPECT_EQ(screen.find("Save Changes:"), std::string::npos) << screen;
            EXPECT_EQ(screen.find("File Directories"), std::string::npos) << screen;
            EXPECT_NE(screen.find("D\u00bbDOOMSDAY.ZIP"), std::string::npos) << screen;
            EXPECT_EQ(RowOf(screen, kCursorMark), 6) << screen;
        }

        // Leaving still asks; Cancel keeps the edit, No discards it.
        tmux.Keys("Escape");
        ASSERT_TRUE(tmux.WaitFor("Save Changes:")) << tmux.Capture();
        tmux.Keys("c");
        ASSERT_TRUE(tmux.WaitGone("Save Changes:")) << tmux.Capture();
        EXPECT_NE(tmux.Capture().find("D\u00bbDOOMSDAY.ZIP"), std::string::npos) << tmux.Capture();
        ASSERT_NO_FATAL_FAILURE(e2e::DiscardAndQuit(tmux));
    }
}

// Home and End in the forms of vt220 (ESC [ 1 ~, ESC [ 4 ~), of xterm
// (ESC [ H, ESC [ F) and of xterm in application mode (ESC O H, ESC O F)
// move the list's cursor and the description field's cursor, whatever the
// terminal description says.
TEST_F(KeysInEditor, HomeAndEndInEveryFormMoveTheCursor)
{
    struct Form {
        const char* home;
        const char* end;
    };
    const Form forms[] = {{"\x1b[1~", "\x1b[4~"}, {"\x1b[H", "\x1b[F"}, {"\x1bOH", "\x1bOF"}, {"\x1b[7~", "\x1b[8~"}};
    for (const std::string term : {"xterm", "screen", "vt100"}) {
        SCOPED_TRACE(term);
        Tmux tmux(Command(""), term);
        ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(tmux));
        ASSERT_TRUE(tmux.WaitFor(kFirstBar)) << tmux.Capture();
        auto cursorRow = [&]() { return RowOf(tmux.Capture(), kCursorMark); };
        ASSERT_EQ(cursorRow(), 3) << tmux.Capture();
        const int lastRow = RowOf(tmux.Capture(), "Hidden until its release.");
        ASSERT_GT(lastRow, 3) << tmux.Capture();

        for (const Form& form : forms) {
            SCOPED_TRACE(std::string("ESC") + (form.home + 1));
            SendRaw(tmux, form.end);
            EXPECT_TRUE(Eventually([&]() { return cursorRow() == lastRow; })) << tmux.Capture();
            SendRaw(tmux, form.home);
            EXPECT_TRUE(Eventually([&]() { return cursorRow() == 3; })) << tmux.Capture();
            EXPECT_EQ(tmux.Capture().find("Save Changes:"), std::string::npos) << tmux.Capture();
        }

        // The description of DOOMSDAY.ZIP: the field starts in column 34;
        // End steps past the first word, "Doomsday".
        tmux.Keys("Down Down Down Enter");
        auto cursorX = [&]() { return tmux.Format("#{cursor_x}"); };
        ASSERT_TRUE(Eventually([&]() { return cursorX() == "34\n"; })) << cursorX() << tmux.Capture();
        for (const Form& form : forms) {
            SendRaw(tmux, form.end);
            EXPECT_TRUE(Eventually([&]() { return cursorX() == "42\n"; })) << cursorX() << tmux.Capture();
            SendRaw(tmux, form.home);
            EXPECT_TRUE(Eventually([&]() { return cursorX() == "34\n"; })) << cursorX() << tmux.Capture();
        }
        // Still editing the description: Esc ends it, a second Esc asks.
        EXPECT_EQ(RowOf(tmux.Capture(), kCursorMark), 6) << tmux.Capture();
        EXPECT_EQ(tmux.Capture().find("Save Changes:"), std::string::npos) << tmux.Capture();
        tmux.Keys("Escape");
        ASSERT_NO_FATAL_FAILURE(e2e::DiscardAndQuit(tmux));
    }
}

}  // namespace
