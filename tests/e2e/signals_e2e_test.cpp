// Corvane ended by a signal while a directory is open in the editor: the
// terminal comes back as it was, the working copy ("$$$") is gone and every
// listing is as it was before the directory was opened.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/tmux.h"

namespace {

namespace fs = std::filesystem;
using e2e::Tmux;
using testing_support::Shell;

class SignalsInEditor : public e2e::CorvaneInTerminal {
protected:
    // Every listing table and working copy under DIRFILES, with its bytes.
    std::map<std::string, std::string> Listings() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root + "/DIRFILES")) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    }
    static int WorkingCopies(const std::map<std::string, std::string>& files)
    {
        int count = 0;
        for (const auto& [path, bytes] : files)
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".$$$") == 0) ++count;
        return count;
    }
};

TEST_F(SignalsInEditor, SignalRestoresTheTerminalAndRemovesTheWorkingCopy)
{
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const auto before = Listings();
        ASSERT_EQ(WorkingCopies(before), 0);
        // No core file from SIGQUIT.
        Tmux tmux(e2e::WithReport("ulimit -c 0; " + Corvane("")));
        ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(tmux));
        ASSERT_TRUE(tmux.WaitFor("<CR> Edit")) << tmux.Capture();
        tmux.Keys("Down Down Down d");   // an edit that must not reach the listing
        ASSERT_TRUE(tmux.WaitFor("D\u00bbDOOMSDAY.ZIP")) << tmux.Capture();
        ASSERT_EQ(WorkingCopies(Listings()), 1);

        std::string shell = tmux.Format("#{pane_pid}");
        shell.erase(shell.find_last_not_of('\n') + 1);
        std::string corvane = Shell("cat /proc/" + shell + "/task/" + shell + "/children").output;
        ASSERT_FALSE(corvane.empty());
        Shell("kill -" + std::to_string(signalNumber) + " " + corvane);
        e2e::ExpectEndedAndRestored(tmux, "exit=" + std::to_string(128 + signalNumber));

        const auto after = Listings();
        EXPECT_EQ(WorkingCopies(after), 0);
        EXPECT_TRUE(after == before) << "a listing changed";
    }
}

}  // namespace
