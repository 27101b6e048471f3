// Corvane ended by a signal while a directory is open in the editor: the
// terminal comes back as it was, the working copy ("$$$") is gone and every
// listing is as it was before the directory was opened.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "kelbase/database.h"
#include "tests/e2e/tmux.h"

namespace {

namespace fs = std::filesystem;
using e2e::Tmux;
using testing_support::Quote;
using testing_support::Shell;
using namespace std::chrono_literals;

// Polls until the condition holds; false after the limit.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(30ms);
    }
    return condition();
}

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

TEST_F(SignalsInEditor, SignalRestoresTheTerminalAndKeepsTheUnsavedWork)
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

        // The unsaved edit is kept under a recovery name (GAME0001.R1V),
        // taken away again before the next signal.
        auto after = Listings();
        EXPECT_EQ(WorkingCopies(after), 0);
        int kept = 0;
        for (auto it = after.begin(); it != after.end();) {
            const std::string& path = it->first;
            if (path.size() > 4 && path.compare(path.size() - 4, 2, ".R") == 0 && path.back() == 'V') {
                ++kept;
                fs::remove(path);
                it = after.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_EQ(kept, 1) << "the unsaved edit is kept once";
        std::string changed;
        for (const auto& [path, bytes] : after)
            if (before.count(path) == 0 || before.at(path) != bytes) changed += " " + path;
        for (const auto& [path, bytes] : before)
            if (after.count(path) == 0) changed += " -" + path;
        EXPECT_TRUE(after == before) << "a listing changed:" << changed;
    }
}

// A batch run holds its working copy open too: ended by a signal while an
// archiver works for the import, it leaves no working copy behind.
TEST_F(SignalsInEditor, SignalDuringABatchImportRemovesTheWorkingCopy)
{
    // The zip archiver becomes a script that says it has started and then
    // takes its time.
    const std::string started = root + "/archiver.pid";
    const std::string script = root + "/slow.sh";
    std::ofstream(script) << "echo $$ > " << Quote(started) << "\nexec sleep 30\n";
    {
        Database archivers(root + "/CTL/_XARC.DBF");
        archivers.Open();
        for (long record = 1; record <= archivers.RecCount(); ++record) {
            archivers.Go(record);
            if (archivers.Field("EXTENSION").AsString() == "ZIP") archivers.Field("COMMAND").Assign("sh " + script);
        }
        archivers.Close();
    }
    for (int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        std::remove(started.c_str());
        const auto before = Listings();
        std::string pid = Shell(Corvane("/A:GAMES /D:1 /I") + " </dev/null >" + Quote(root + "/batch.out") +
                                " 2>&1 & echo $!")
                              .output;
        pid.erase(pid.find_last_not_of('\n') + 1);
        ASSERT_FALSE(pid.empty());
        ASSERT_TRUE(Eventually([&]() { return fs::exists(started); })) << testing_support::ReadFile(root + "/batch.out");
        ASSERT_EQ(WorkingCopies(Listings()), 1);

        Shell("kill -" + std::to_string(signalNumber) + " " + pid);
        // Ended: gone, or a zombie that nobody has reaped yet.
        EXPECT_TRUE(Eventually([&]() {
            const std::string stat = testing_support::ReadFile("/proc/" + pid + "/stat");
            const std::size_t state = stat.rfind(')');
            return state == std::string::npos || stat.compare(state, 3, ") Z") == 0;
        }));
        std::string archiver = testing_support::ReadFile(started);
        archiver.erase(archiver.find_last_not_of('\n') + 1);
        if (!archiver.empty()) Shell("kill " + archiver + " 2>/dev/null");

        const auto after = Listings();
        EXPECT_EQ(WorkingCopies(after), 0);
        EXPECT_TRUE(after == before) << "a listing changed";
    }
}

}  // namespace
