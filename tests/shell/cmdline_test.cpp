// The command line as the real program reads it, on a demo library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kelbase/database.h"
#include "shell/cmdline.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        library_ = dir_ / "lib";
        ASSERT_EQ(Shell(Quote(CORVANE_SETUP_BINARY) + " --demo " + Quote(library_) + " >/dev/null 2>&1").status, 0);
    }

    CommandResult Corvane(const std::string& arguments)
    {
        return Shell("CORVANE_DRIVES=" + Quote("E=" + library_ + "/CDROM") + " " + Quote(CORVANE_BINARY) +
                     " --home " + Quote(library_) + " " + arguments + " </dev/null 2>&1");
    }

    ScratchDir dir_{false};
    std::string library_;
};

TEST(DirectoryNumber, ReadsLikeADecimalInteger)
{
    const struct {
        const char* text;
        long n;
    } cases[] = {{"3", 3}, {" 12x", 12}, {"-2", -2}, {"+4", 4}, {"X", 0}, {"", 0}, {"0", 0}};
    for (const auto& c : cases) EXPECT_EQ(DirectoryNumberOf(c.text), c.n) << c.text;
}

TEST_F(CommandLine, JobsRunInOrderWithTheAreaAndDirectoryBeforeThem)
{
    const std::string all = "Sorting.  Area:GAMES  Directory #:1\nSorting.  Area:GAMES  Directory #:2\n"
                            "Sorting.  Area:GAMES  Directory #:3\nSorting.  Area:GAMES  Directory #:4\n";
    const struct {
        const char* arguments;
        std::string output;
    } cases[] = {
        {"/a:games /s", all},
        {"/A:GAMES /D:0 /S", all},
        {"/A:GAMES /D:-2 /S", all},
        {"/A:GAMES /D:X /S", all},
        {"/A:GAMES /D:3 /SORT", "Sorting.  Area:GAMES  Directory #:3\n"},
        {"/A:GAMES /D:3 /A: /D: /S:OLD", "Sorting.  Area:GAMES  Directory #:3\n"},
        {"/D:2 /A:UTILS /S /A:GAMES /D:1 /S",
         "Sorting.  Area:UTILS  Directory #:2\nSorting.  Area:GAMES  Directory #:1\n"},
    };
    for (const auto& c : cases) {
        CommandResult r = Corvane(c.arguments);
        EXPECT_EQ(r.status, 0) << c.arguments << "\n" << r.output;
        EXPECT_EQ(r.output, c.output) << c.arguments;
    }
}

TEST_F(CommandLine, IgnoredOptionsAndJobsWithoutArea)
{
    // A job before any area is ignored, so no job runs and the program wants
    // a terminal, which a test run does not have.
    for (const char* arguments : {"/S /A:GAMES", "/C /I", "/A: /D: /X"}) {
        CommandResult r = Corvane(arguments);
        EXPECT_EQ(r.status, 1) << arguments << "\n" << r.output;
        EXPECT_EQ(r.output.find("Sorting"), std::string::npos) << arguments;
        EXPECT_EQ(r.output.find("AUTO-CLEANING"), std::string::npos) << arguments;
    }
    CommandResult r = Corvane("/R");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Purging: CTL\\DLCOUNT.DBF"), std::string::npos) << r.output;
}

TEST_F(CommandLine, ErrorsEndTheRunWithStatusOne)
{
    CommandResult r = Corvane("/A:GAMES /D:9 /S /R");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Invalid directory number."), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Purging"), std::string::npos) << "jobs after the error do not run";

    r = Corvane("/A:NOSUCH /S");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("AREAS\\NOSUCH.DBF cannot be opened."), std::string::npos) << r.output;
}

// A batch sort that fails (here its result file cannot be made) ends the
// run with the reason and leaves neither a working copy nor a changed
// listing behind.
TEST_F(CommandLine, FailedSortSaysWhyAndLeavesNoWorkingCopy)
{
    const std::string folder = library_ + "/DIRFILES/1/";
    const std::string before = ReadFile(folder + "GAME0001.DBF");
    std::filesystem::create_directories(folder + "GAME0001.S$$");
    CommandResult r = Corvane("/A:GAMES /D:1 /S");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("GAME0001.S$$ cannot be created"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Is a directory"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(folder + "GAME0001.$$$"));
    EXPECT_FALSE(std::filesystem::exists(folder + "GAME0001.SRT"));
    EXPECT_EQ(ReadFile(folder + "GAME0001.DBF"), before);
}

// A directory whose disk is not mounted (its folder empty) is not emptied
// by a batch check, and cron sees the run fail.
TEST_F(CommandLine, CheckOfAnEmptyDirectoryRemovesNothingAndFails)
{
    const std::string folder = library_ + "/FILES/GAMES/SPORTS/";
    for (const auto& file : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(file.path());
    const std::string listing = library_ + "/DIRFILES/4/GAME0004.DBF";
    const std::string before = ReadFile(listing);
    CommandResult r = Corvane("/A:GAMES /D:4 /C");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Nothing was removed (is its disk mounted?)."), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(listing), before);
}

TEST_F(CommandLine, EmptyAreaSortsNothingButCountsAsAJob)
{
    {
        std::filesystem::current_path(library_);
        testing_support::MakeAreaTable("AREAS\\EMPTY", {}, 120);
        std::filesystem::current_path("/");
    }
    CommandResult r = Corvane("/A:EMPTY /S");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

TEST_F(CommandLine, NewestAndOldestFirst)
{
    auto dates = [this](const std::string& arguments) {
        EXPECT_EQ(Corvane(arguments).status, 0);
        std::filesystem::current_path(library_);
        Database listing("DIRFILES\\1\\GAME0001.DBF");
        listing.Open();
        std::string order;
        for (; !listing.Eof(); listing.Skip()) {
            std::string type = listing.Field("ENTRYTYPE").AsString();
            if (type == "1" || type == "-1") order += std::string(listing.Field("DATE").RawText(), 8) + " ";
        }
        listing.Close();
        std::filesystem::current_path("/");
        return order;
    };
    const std::string newest = dates("/A:GAMES /D:1 /SOLDNEW");
    const std::string oldest = dates("/A:GAMES /D:1 /S:OLD");
    ASSERT_FALSE(newest.empty());
    EXPECT_GT(newest.substr(0, 8), newest.substr(newest.size() - 9, 8)) << newest;
    EXPECT_LT(oldest.substr(0, 8), oldest.substr(oldest.size() - 9, 8)) << oldest;
}

}  // namespace
