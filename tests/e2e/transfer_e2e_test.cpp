// Exam on an archive and the M command in a real terminal: a detached tmux
// session of 80 x 25 on the demo library; every wait is bounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <filesystem>
#include <thread>

#include "tests/support/testdir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Quote;
using testing_support::Shell;
namespace fs = std::filesystem;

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


TEST(TransferInTerminal, ExamImportThenMoveToAnotherArea)
{
    if (Shell("command -v tmux >/dev/null").status != 0) GTEST_SKIP() << "tmux is not installed";
    testing_support::ScratchDir home(false);
    const std::string root = home.Path().string();
    auto made = Shell(std::string(CORVANE_SETUP_BINARY) + " --demo " + Quote(root) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::size_t at = made.output.find("CORVANE_DRIVES=");
    ASSERT_NE(at, std::string::npos);
    const std::string drives = made.output.substr(at, made.output.find('\n', at) - at);

    Tmux tmux(drives + " " + Quote(CORVANE_BINARY) + " --home " + Quote(root) + "; echo done; sleep 60");
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("(Y/N)?")) << tmux.Capture();
    tmux.Keys("n");
    ASSERT_TRUE(tmux.WaitFor("DOOMSDAY.ZIP")) << tmux.Capture();

    // Exam on DOOMSDAY.ZIP (record 4), Import of file 2, its FILE_ID.DIZ.
    tmux.Keys("Down Down Down e");
    ASSERT_TRUE(tmux.WaitFor("Contents of DOOMSDAY.ZIP")) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitFor("END: <CR>continue <V>iew <I>mport to Desc <Q>uit")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("FILE_ID.DIZ"), std::string::npos);
    tmux.Keys("i");
    ASSERT_TRUE(tmux.WaitFor("Enter file #:")) << tmux.Capture();
    tmux.Keys("2 Enter");
    ASSERT_TRUE(tmux.WaitFor("done.")) << tmux.Capture();
    tmux.Keys("Space q");
    ASSERT_TRUE(tmux.WaitFor("<CR> Edit")) << tmux.Capture();
    EXPECT_TRUE(fs::is_empty(root + "/TEMP"));

    // M: tag the entry, pick UTILS and its first directory, move.
    tmux.Keys("m");
    ASSERT_TRUE(tmux.WaitFor("Tag All Entries")) << tmux.Capture();
    tmux.Keys("Space Enter");
    ASSERT_TRUE(tmux.WaitFor("UTILS")) << tmux.Capture();
    tmux.Keys("Down Enter");
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("Delete original files (Y/N)?")) << tmux.Capture();
    tmux.Keys("y");
    ASSERT_TRUE(tmux.WaitFor("<CR> Edit")) << tmux.Capture();
    const std::string editor = tmux.Capture();
    EXPECT_NE(editor.find("║D"), std::string::npos) << editor;   // the deletion mark
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor("Save Changes:")) << tmux.Capture();
    tmux.Keys("y");
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor("done")) << tmux.Capture();

    EXPECT_FALSE(fs::exists(root + "/FILES/GAMES/ARCADE/DOOMSDAY.ZIP"));
    EXPECT_TRUE(fs::exists(root + "/FILES/UTILS/ARCHIVE/DOOMSDAY.ZIP"));
    const std::string source = testing_support::OracleDump("dbfread", root + "/DIRFILES/1/GAME0001.DBF");
    const std::string target = testing_support::OracleDump("dbfread", root + "/DIRFILES/1/UTIL0001.DBF");
    EXPECT_EQ(source.find("DOOMSDAY.ZIP"), std::string::npos) << source;
    EXPECT_NE(target.find("DOOMSDAY.ZIP"), std::string::npos) << target;
    // The imported FILE_ID.DIZ travelled with the entry, owner kept.
    EXPECT_NE(target.find("Alan Smithee"), std::string::npos) << target;
}

}  // namespace
