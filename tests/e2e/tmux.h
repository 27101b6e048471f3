// A real terminal for the end-to-end tests: a detached tmux session of
// 80 x 25 (or another size) on a server of its own, keys sent with send-keys, the screen read
// back with capture-pane, every wait bounded; and a demo library made by
// corvane-setup for Corvane to run on.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/testdir.h"

namespace e2e {

using namespace std::chrono_literals;

class Tmux {
public:
    explicit Tmux(const std::string& command, const std::string& term = "", int columns = 80, int rows = 25)
    {
        static int counter = 0;
        socket_ = "corvane-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        // tmux sets TERM in the pane itself (new-session -e cannot change
        // it), so the command sets its own.
        const std::string env = term.empty() ? "" : "TERM=" + term + "; export TERM; ";
        Run("new-session -d -s t -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
            testing_support::Quote(env + command));
    }
    ~Tmux() { Run("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::string Run(const std::string& arguments)
    {
        return testing_support::Shell("tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null").output;
    }
    std::string Capture(bool escapes = false)
    {
        return Run(std::string("capture-pane -p -t t") + (escapes ? " -e" : ""));
    }
    std::string Format(const std::string& format) { return Run("display -p -t t " + testing_support::Quote(format)); }
    void Keys(const std::string& keys) { Run("send-keys -t t " + keys); }

    // Waits until the screen shows the text.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 8000ms)
    {
        return WaitUntil(text, true, limit);
    }
    // Waits until the text is gone from the screen.
    bool WaitGone(const std::string& text, std::chrono::milliseconds limit = 8000ms)
    {
        return WaitUntil(text, false, limit);
    }

private:
    bool WaitUntil(const std::string& text, bool shown, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if ((Capture().find(text) != std::string::npos) == shown) return true;
            std::this_thread::sleep_for(30ms);
        }
        return false;
    }

    std::string socket_;
};

inline bool TmuxInstalled() { return testing_support::Shell("command -v tmux >/dev/null").status == 0; }

// The command, then its exit status, the terminal's echo mode and "done"
// once it has ended; the shell stays so the screen can still be read.
inline std::string WithReport(const std::string& command)
{
    return command +
           "; echo \"exit=$?\"; printf 'mode=%s\\n' \"$(stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo)\"; "
           "echo done; sleep 60";
}

// Polls until the condition holds; false after the limit.
inline bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 8000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(30ms);
    }
    return condition();
}

// Sends the bytes as the terminal would send them (send-keys -H), for key
// sequences tmux has no name for.
inline void SendRaw(Tmux& tmux, const std::string& bytes)
{
    std::string hex;
    for (unsigned char c : bytes) {
        char two[4];
        std::snprintf(two, sizeof two, " %02x", c);
        hex += two;
    }
    tmux.Keys("-H" + hex);
}

// The program has ended with the exit line and left the terminal as it
// found it: echo on, normal screen, cursor visible.
inline void ExpectEndedAndRestored(Tmux& tmux, const std::string& exitLine)
{
    // The report's "mode=" line follows its "exit=" line ("done" may also
    // stand in a batch run's summary).
    ASSERT_TRUE(tmux.WaitFor("mode=")) << tmux.Capture();
    const std::string screen = tmux.Capture();
    EXPECT_NE(screen.find(exitLine), std::string::npos) << screen;
    EXPECT_NE(screen.find("mode=echo"), std::string::npos) << screen;
    EXPECT_EQ(tmux.Format("#{alternate_on}#{cursor_flag}"), "01\n") << "normal screen, cursor visible";
}

// From the editor: leave it discarding the edits (N), then Esc out of the
// directory and area lists; the program ends with status 0 and the
// terminal restored.
inline void DiscardAndQuit(Tmux& tmux)
{
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor("Save Changes:")) << tmux.Capture();
    tmux.Keys("n");
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitGone("File Directories")) << tmux.Capture();
    tmux.Keys("Escape");
    ExpectEndedAndRestored(tmux, "exit=0");
}

// From Corvane's first area list into the editor on the first directory of
// the first area, answering No to the check of the files on disk.
inline void OpenFirstDirectory(Tmux& tmux)
{
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("information on disk (Y/N)?")) << tmux.Capture();
    tmux.Keys("n");
}

// The screen row that holds the text, or -1.
inline int RowOf(const std::string& screen, const std::string& text)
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

// The demo library of corvane-setup in a scratch folder, and Corvane's
// command line on it. Skipped where tmux is missing.
class CorvaneInTerminal : public testing::Test {
protected:
    void SetUp() override
    {
        if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
        auto made = testing_support::Shell(std::string(CORVANE_SETUP_BINARY) + " --demo " +
                                           testing_support::Quote(root) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        const std::size_t at = made.output.find("CORVANE_DRIVES=");
        ASSERT_NE(at, std::string::npos) << made.output;
        drives = made.output.substr(at, made.output.find('\n', at) - at);
    }

    // Corvane on the library with the arguments.
    std::string Corvane(const std::string& arguments) const
    {
        return drives + " " + testing_support::Quote(CORVANE_BINARY) + " --home " + testing_support::Quote(root) +
               (arguments.empty() ? "" : " " + arguments);
    }
    // The same with the report of WithReport.
    std::string Command(const std::string& arguments) const { return WithReport(Corvane(arguments)); }

    testing_support::ScratchDir home{false};
    const std::string root = home.Path();
    std::string drives;
};

}  // namespace e2e
