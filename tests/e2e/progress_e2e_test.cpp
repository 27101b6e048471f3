// The progress line of a batch run as a terminal shows it: a check of a
// large listing in tmux, everything the program wrote recorded with
// pipe-pane. On the terminal the line names the area, the directory and how
// far the listing is done, is rewritten in place, and is gone when the run
// ends; through a pipe only the plain lines are written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/e2e/tmux.h"

namespace {

using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::WriteFile;

std::uint32_t Le32(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Makes the listing large: after its records come `half` description lines
// of its last entry, an entry MISSING.ZIP whose file is not there, and
// `half` lines more.
void Enlarge(const std::string& path, std::uint32_t half)
{
    const std::string table = ReadFile(path);
    const std::uint32_t records = Le32(table, 4);
    const std::size_t header = static_cast<unsigned char>(table[8]) | static_cast<unsigned char>(table[9]) << 8;
    const std::size_t width = static_cast<unsigned char>(table[10]) | static_cast<unsigned char>(table[11]) << 8;
    std::string line = table.substr(header + (records - 1) * width, width);
    line.replace(1, 2, " 2");                    // ENTRYTYPE: a description line
    line.replace(3, 12, std::string(12, ' '));   // no DOSNAME
    std::string missing = line;
    missing.replace(1, 2, " 1");
    missing.replace(3, 12, "MISSING.ZIP ");
    std::string grown = table.substr(0, header + records * width);
    for (std::uint32_t i = 0; i < half; ++i) grown += line;
    grown += missing;
    for (std::uint32_t i = 0; i < half; ++i) grown += line;
    grown += '\x1a';
    const std::uint32_t total = records + 2 * half + 1;
    std::memcpy(grown.data() + 4, &total, 4);   // the record count, little-endian as on x86
    WriteFile(path, grown);
}

class ProgressInTerminal : public e2e::CorvaneInTerminal {
protected:
    // Runs the command in tmux with all it writes recorded; returns the record.
    std::string Record(const std::string& command, std::string& screen)
    {
        static int runs = 0;
        const std::string log = home / ("pane" + std::to_string(++runs) + ".log");
        e2e::Tmux tmux("sleep 0.5; " + e2e::WithReport(command));
        tmux.Run("pipe-pane -t t -o " + Quote("cat >> " + Quote(log)));
        // The report's "mode=" line comes after its "exit=" line (a plain
        // "done" is also in the summary's "directories 4 done").
        EXPECT_TRUE(tmux.WaitFor("mode=", std::chrono::milliseconds(60000))) << tmux.Capture();
        screen = tmux.Capture();
        return ReadFile(log);
    }
};

TEST_F(ProgressInTerminal, LargeListingShowsHowFarInPlaceAndNothingThroughAPipe)
{
    Enlarge(root + "/DIRFILES/1/GAME0001.DBF", 100000);
    const std::string total = std::to_string(15 + 2 * 100000 + 1);

    std::string screen;
    const std::string written = Record(Corvane("/A:GAMES /C"), screen);
    // Drawn in place: a carriage return, the job, area and directory, how far.
    EXPECT_NE(written.find("\rChecking GAMES  directory 1/4  "), std::string::npos) << written.substr(0, 2000);
    EXPECT_NE(written.find("\rChecking GAMES  directory 1/4  100016/" + total + " records (50%)"), std::string::npos)
        << "the line after the missing entry's report shows where the check is";
    EXPECT_NE(written.find("\rChecking GAMES  directory 4/4"), std::string::npos);
    // Normal lines are never mixed with it: each starts on a line the
    // status was erased from.
    EXPECT_NE(written.find(" MISSING.ZIP not found."), std::string::npos);
    EXPECT_EQ(written.find("%) MISSING"), std::string::npos);
    // Gone at the end: the screen holds the plain lines and the summary.
    EXPECT_EQ(screen.find("records ("), std::string::npos) << screen;
    EXPECT_NE(screen.find("\n /C GAMES: directories 4 done, 0 skipped, 0 failed; entries 3 removed,"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;

    // Through a pipe: the same plain lines, no progress.
    std::string piped;
    const std::string plain = Record(Corvane("/A:GAMES /C") + " | cat", piped);
    EXPECT_EQ(plain.find("Checking GAMES"), std::string::npos) << plain.substr(0, 2000);
    EXPECT_EQ(plain.find("records ("), std::string::npos);
    EXPECT_NE(plain.find("Summary:"), std::string::npos) << plain.substr(0, 2000);
}

// Interrupted while the line shows: the signal erases it, so the shell's
// prompt does not come up behind a stale figure.
TEST_F(ProgressInTerminal, AnInterruptLeavesNoStatusLine)
{
    Enlarge(root + "/DIRFILES/1/GAME0001.DBF", 400000);
    e2e::Tmux tmux("sleep 0.5; " + e2e::WithReport(Corvane("/A:GAMES /C")));
    ASSERT_TRUE(tmux.WaitFor("records (", std::chrono::milliseconds(60000))) << tmux.Capture();
    // The signal a Ctrl+C gives, to the program alone (the shell around it
    // is to report how it ended).
    std::string shell = tmux.Format("#{pane_pid}");
    shell.erase(shell.find_last_not_of('\n') + 1);
    const std::string corvane = testing_support::Shell("cat /proc/" + shell + "/task/" + shell + "/children").output;
    ASSERT_FALSE(corvane.empty());
    testing_support::Shell("kill -INT " + corvane);
    ASSERT_TRUE(tmux.WaitFor("exit=130", std::chrono::milliseconds(10000))) << tmux.Capture();
    EXPECT_EQ(tmux.Capture().find("records ("), std::string::npos) << tmux.Capture();
}

}  // namespace
