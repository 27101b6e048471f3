// Corvane itself in a real terminal: a detached tmux session of 80 x 25 on
// a demo library, keys sent with send-keys, the screen read back with
// capture-pane. Every wait is bounded.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/tmux.h"

namespace {

using e2e::RowOf;
using e2e::Tmux;
using testing_support::Shell;

// Adds nothing to e2e::CorvaneInTerminal; each test below gets its Command and Corvane helpers
// from there.
class EditorInTerminal : public e2e::CorvaneInTerminal {};

// The path is area list, directory list, editor, save, then back out one screen per Escape until
// the program exits with status 0.
TEST_F(EditorInTerminal, AreaListDirectoryListEditSaveAndBack)
{
    Tmux tmux(Command(""));
    ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(tmux));
    ASSERT_TRUE(tmux.WaitFor("GAMES - 1 Arcade and action games")) << tmux.Capture();
    const std::string first = tmux.Capture();
    EXPECT_EQ(RowOf(first, "<CR> Edit <D>el <I>nvis <M>ovFiles <L>ileMov <S>earch <E>xam <H>elp <O>ther"), 1);
    // This fixes the starting layout: once DOOMSDAY.ZIP moves to the end, the later check expects
    // PACMAN3.ARJ to take this row 6.
    EXPECT_EQ(RowOf(first, "DOOMSDAY.ZIP"), 6) << first;

    // L on DOOMSDAY.ZIP, End, Enter: the entry goes to the end.
    tmux.Keys("Down Down Down l");
    ASSERT_TRUE(tmux.WaitFor("Insert File Entry at Current Location")) << tmux.Capture();
    tmux.Keys("End Enter");
    ASSERT_TRUE(tmux.WaitFor("<CR> Edit")) << tmux.Capture();
    tmux.Keys("Escape");
    // Leaving the editor after a move asks whether to save; y writes the new order so the reopened
    // listing can show it.
    ASSERT_TRUE(tmux.WaitFor("Save Changes:")) << tmux.Capture();
    tmux.Keys("y");
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();

    // Opened again, the listing shows the saved order.
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("information on disk (Y/N)?")) << tmux.Capture();
    // n declines the disk question, so the rows checked next come from the order the save wrote.
    tmux.Keys("n");
    ASSERT_TRUE(tmux.WaitFor("GAMES - 1 Arcade")) << tmux.Capture();
    const std::string saved = tmux.Capture();
    EXPECT_EQ(RowOf(saved, "PACMAN3.ARJ"), 6) << saved;
    // Comparing rows rather than fixing one keeps this check valid however many entries sit
    // between the two.
    EXPECT_GT(RowOf(saved, "DOOMSDAY.ZIP"), RowOf(saved, "SECRET.ZIP")) << saved;
    tmux.Keys("q");
    ASSERT_TRUE(tmux.WaitFor("Save Changes:")) << tmux.Capture();
    tmux.Keys("n");
    // WaitGone first makes sure the prompt closed before the directory list is looked for.
    ASSERT_TRUE(tmux.WaitGone("Save Changes:")) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitGone("File Directories")) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    tmux.Keys("Escape");
    e2e::ExpectEndedAndRestored(tmux, "exit=0");
}

TEST_F(EditorInTerminal, AreaAndDirectoryOnTheCommandLineOpenTheEditorDirectly)
{
    // With both /A: and /D: given, the area list is skipped and the editor asks its disk question
    // at once.
    Tmux tmux(Command("/A:GAMES /D:2"));
    ASSERT_TRUE(tmux.WaitFor("information on disk (Y/N)?")) << tmux.Capture();
    EXPECT_EQ(tmux.Capture().find("AREAS"), std::string::npos);
    tmux.Keys("n");
    ASSERT_TRUE(tmux.WaitFor("GAMES - 2 ")) << tmux.Capture();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor("Save Changes:")) << tmux.Capture();
    tmux.Keys("n");
    e2e::ExpectEndedAndRestored(tmux, "exit=0");
    // Opened directly, leaving the editor ends the program instead of going back to the directory
    // list.
    EXPECT_EQ(tmux.Capture().find("File Directories"), std::string::npos);
}

TEST_F(EditorInTerminal, EscInTheFirstAreaListEnds)
{
    Tmux tmux(Command(""));
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    tmux.Keys("Escape");
    e2e::ExpectEndedAndRestored(tmux, "exit=0");
}

TEST_F(EditorInTerminal, NoUsableTerminalIsOneErrorLine)
{
    Tmux tmux("TERM=dumb " + Command(""));
    ASSERT_TRUE(tmux.WaitFor("done")) << tmux.Capture();
    const std::string screen = tmux.Capture();
    EXPECT_NE(screen.find("exit=1"), std::string::npos) << screen;
    // One line of explanation above the exit line.
    const int exitRow = RowOf(screen, "exit=1");
    // Matching "erminal" accepts the word with either a capital or a small first letter.
    EXPECT_EQ(RowOf(screen, "erminal"), exitRow - 1) << screen;

    // Without any terminal at all.
    auto run = Shell(Corvane("</dev/null 2>&1 | cat"));
    EXPECT_NE(run.output, "");
    // With output piped, the message must still appear but carry no escape byte, so no screen
    // control reached the pipe.
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    auto status = Shell(Corvane("</dev/null >/dev/null 2>&1"));
    EXPECT_EQ(status.status, 1);
}

TEST_F(EditorInTerminal, DirectoryWithoutAreaIsRefused)
{
    auto run = Shell(Corvane("/D:2 </dev/null 2>&1"));
    EXPECT_EQ(run.status, 1);
    // /D: alone is refused before any screen starts, with status 1 and a message naming /A:.
    EXPECT_NE(run.output.find("/D: needs /A:"), std::string::npos) << run.output;
}

}  // namespace
