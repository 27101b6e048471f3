// The progress line of a batch run on a terminal: its text, the redraw in
// place limited to ten times a second, and the erasing around normal lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shell/statusline.h"

namespace {

using namespace std::chrono_literals;

TEST(ProgressText, NamesJobAreaDirectoryAndHowFar)
{
    ProgressState checking{"Checking", "GAMES", 2, 3, 4, 12, "records", 5000, 20000};
    ProgressState oneArea{"Importing", "UTILS", 0, 0, 3, 0, "files", 7, 0};
    ProgressState counting{"Counting downloads", "", 0, 0, 0, 0, "downloads", 3, 3};
    ProgressState started{"Sorting", "CDROM", 0, 0, 0, 0, nullptr, 0, 0};
    const struct {
        const ProgressState& state;
        std::size_t width;
        const char* text;
    } cases[] = {
        {checking, 79, "Checking GAMES (2/3)  directory 4/12  5000/20000 records (25%)"},
        {oneArea, 79, "Importing UTILS  directory 3  7 files"},
        {counting, 79, "Counting downloads  3/3 downloads (100%)"},
        {started, 79, "Sorting CDROM"},
        {checking, 20, "Checking GAMES (2/3)"},   // never wider than the terminal
    };
    for (const auto& c : cases) EXPECT_EQ(ProgressText(c.state, c.width), c.text);
}

class StatusLineTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(out, nullptr); }
    void TearDown() override
    {
        if (out != nullptr) std::fclose(out);
        std::free(buffer);
    }
    std::string Written()
    {
        std::fflush(out);
        return std::string(buffer, size);
    }

    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    std::chrono::steady_clock::time_point now{};
    StatusLine line{out, 79, [this] { return now; }};
};

TEST_F(StatusLineTest, RedrawsAtMostTenTimesASecond)
{
    ProgressState state{"Checking", "GAMES", 0, 0, 1, 0, "records", 0, 100000};
    // A step every millisecond for a second.
    for (long i = 1; i <= 1000; ++i) {
        state.done = i;
        line.Update(state);
        now += 1ms;
    }
    EXPECT_EQ(line.Draws(), 10);
    const std::string written = Written();
    EXPECT_EQ(written.find('\n'), std::string::npos) << "redrawn in place, never a new line";
    EXPECT_TRUE(written.ends_with("\rChecking GAMES  directory 1  901/100000 records (0%)")) << written;
}

TEST_F(StatusLineTest, ErasedAroundNormalLinesAndClearedAtTheEnd)
{
    ProgressState state{"Importing", "UTILS", 0, 0, 3, 5, "files", 1, 9};
    line.Update(state);
    line.Erase();   // before a normal line
    std::fputs("Importing: A.ZIP\n", out);
    state.done = 2;   // a report passed over by the limit
    line.Update(state);
    line.Restore();   // after it: the line is back with the latest figures
    line.Clear();
    line.Restore();   // nothing comes back after the end
    const std::string first = "\rImporting UTILS  directory 3/5  1/9 files (11%)";
    const std::string blank = "\r" + std::string(first.size() - 1, ' ') + "\r";
    const std::string second = "\rImporting UTILS  directory 3/5  2/9 files (22%)";
    EXPECT_EQ(Written(), first + blank + "Importing: A.ZIP\n" + second + blank);
}

}  // namespace
