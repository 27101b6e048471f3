// Corvane itself in a real terminal: a detached tmux session of 80 x 25 on
// a demo library, keys sent with send-keys, the screen read back with
// capture-pane. Every wait is bounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/testdir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Quote;
using testing_support::Shell;

class Tmux {
public:
    explicit Tmux(const std::string& command, const std::string& term = "")
    {
        static int counter = 0;
        socket_ = "corvane-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        const std::string env = term.empty() ? "" : " -e TERM=" + term;
        Run("new-session -d -s t -x 80 -y 25" + env + " " + Quote(command));
    }
    ~Tmux() { Run("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::string Run(const std::string& arguments)
    {
        return Shell("tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null").output;
    }
    std::string Capture() { return Run("capture-pane -p -t t"); }
    std::string Format(const std::string& format) { return Run("display -p -t t " + Quote(format)); }
    void Keys(const std::string& keys) { Run("send-keys -t t " + keys); }

    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 8000ms)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Capture().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(30ms);
        }
        return false;
    }
    // Waits until the text is gone from the screen.
    bool WaitGone(const std::string& text, std::chrono::milliseconds limit = 8000ms)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Capture().find(text) == std::string::npos) return true;
            std::this_thread::sleep_for(30ms);
        }
        return false;
    }

private:
    std::string socket_;
};

// The screen row that holds the text, or -1.
int RowOf(const std::string& screen, const std::string& text)
{
    int row = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = screen.find('\n', start);
        if (screen.substr(start, end - start).find(text) != std::string::npos) return row;
        if (end == std::string::npos) return -1;
        start = end + 1;
        ++row;
    }
}

class EditorInTerminal : public testing::Test {
protected:
    void SetUp() override
    {
        if (Shell("command -v tmux >/dev/null").status != 0) GTEST_SKIP() << "tmux is not installed";
        auto made = Shell(std::string(CORVANE_SETUP_BINARY) + " --demo " + Quote(home_.Path().string()) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        const std::size_t drives = made.output.find("CORVANE_DRIVES=");
        ASSERT_NE(drives, std::string::npos) << made.output;
        drives_ = made.output.substr(drives, made.output.find('\n', drives) - drives);
    }

    // Corvane with the arguments, then its exit status and the terminal's
    // echo mode once it has ended.
    std::string Command(const std::string& arguments) const
    {
        return drives_ + " " + Quote(CORVANE_BINARY) + " --home " + Quote(home_.Path().string()) + " " + arguments +
               "; echo \"exit=$?\"; stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo | sed 's/^/mode=/'; "
               "echo done; sleep 60";
    }
    static void ExpectEndedAndRestored(Tmux& tmux, const std::string& exitLine)
    {
        ASSERT_TRUE(tmux.WaitFor("done")) << tmux.Capture();
        const std::string screen = tmux.Capture();
        EXPECT_NE(screen.find(exitLine), std::string::npos) << screen;
        EXPECT_NE(screen.find("mode=echo"), std::string::npos) << screen;
        EXPECT_EQ(tmux.Format("#{alternate_on}#{cursor_flag}"), "01\n") << "normal screen, cursor visible";
    }

    testing_support::ScratchDir home_{false};
    std::string drives_;
};

TEST_F(EditorInTerminal, AreaListDirectoryListEditSaveAndBack)
{
    Tmux tmux(Command(""));
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("information on disk (Y/N)?")) << tmux.Capture();
    tmux.Keys("n");
    ASSERT_TRUE(tmux.WaitFor("GAMES - 1 Arcade and action games")) << tmux.Capture();
    const std::string first = tmux.Capture();
    EXPECT_EQ(RowOf(first, "<CR> Edit <D>el <I>nvis <M>ovFiles <L>ileMov <S>earch <E>xam <H>elp <O>ther"), 1);
    EXPECT_EQ(RowOf(first, "DOOMSDAY.ZIP"), 6) << first;

    // L on DOOMSDAY.ZIP, End, Enter: the entry goes to the end.
    tmux.Keys("Down Down Down l");
    ASSERT_TRUE(tmux.WaitFor("Insert File Entry at Current Location")) << tmux.Capture();
    tmux.Keys("End Enter");
    ASSERT_TRUE(tmux.WaitFor("<CR> Edit")) << tmux.Capture();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor("Save Changes:")) << tmux.Capture();
    tmux.Keys("y");
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();

    // Opened again, the listing shows the saved order.
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("information on disk (Y/N)?")) << tmux.Capture();
    tmux.Keys("n");
    ASSERT_TRUE(tmux.WaitFor("GAMES - 1 Arcade")) << tmux.Capture();
    const std::string saved = tmux.Capture();
    EXPECT_EQ(RowOf(saved, "PACMAN3.ARJ"), 6) << saved;
    EXPECT_GT(RowOf(saved, "DOOMSDAY.ZIP"), RowOf(saved, "SECRET.ZIP")) << saved;
    tmux.Keys("q");
    ASSERT_TRUE(tmux.WaitFor("Save Changes:")) << tmux.Capture();
    tmux.Keys("n");
    ASSERT_TRUE(tmux.WaitGone("Save Changes:")) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitGone("File Directories")) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    tmux.Keys("Escape");
    ExpectEndedAndRestored(tmux, "exit=0");
}

TEST_F(EditorInTerminal, AreaAndDirectoryOnTheCommandLineOpenTheEditorDirectly)
{
    Tmux tmux(Command("/A:GAMES /D:2"));
    ASSERT_TRUE(tmux.WaitFor("information on disk (Y/N)?")) << tmux.Capture();
    EXPECT_EQ(tmux.Capture().find("AREAS"), std::string::npos);
    tmux.Keys("n");
    ASSERT_TRUE(tmux.WaitFor("GAMES - 2 ")) << tmux.Capture();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor("Save Changes:")) << tmux.Capture();
    tmux.Keys("n");
    ExpectEndedAndRestored(tmux, "exit=0");
    EXPECT_EQ(tmux.Capture().find("File Directories"), std::string::npos);
}

TEST_F(EditorInTerminal, EscInTheFirstAreaListEnds)
{
    Tmux tmux(Command(""));
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    tmux.Keys("Escape");
    ExpectEndedAndRestored(tmux, "exit=0");
}

TEST_F(EditorInTerminal, NoUsableTerminalIsOneErrorLine)
{
    Tmux tmux("TERM=dumb " + Command(""));
    ASSERT_TRUE(tmux.WaitFor("done")) << tmux.Capture();
    const std::string screen = tmux.Capture();
    EXPECT_NE(screen.find("exit=1"), std::string::npos) << screen;
    // One line of explanation above the exit line.
    const int exitRow = RowOf(screen, "exit=1");
    EXPECT_EQ(RowOf(screen, "erminal"), exitRow - 1) << screen;

    // Without any terminal at all.
    auto run = Shell(drives_ + " " + Quote(CORVANE_BINARY) + " --home " + Quote(home_.Path().string()) +
                     " </dev/null 2>&1 | cat");
    EXPECT_NE(run.output, "");
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    auto status = Shell(drives_ + " " + Quote(CORVANE_BINARY) + " --home " + Quote(home_.Path().string()) +
                        " </dev/null >/dev/null 2>&1");
    EXPECT_EQ(status.status, 1);
}

TEST_F(EditorInTerminal, DirectoryWithoutAreaIsRefused)
{
    auto run = Shell(drives_ + " " + Quote(CORVANE_BINARY) + " --home " + Quote(home_.Path().string()) +
                     " /D:2 </dev/null 2>&1");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("/D: needs /A:"), std::string::npos) << run.output;
}

}  // namespace
