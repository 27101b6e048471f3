// The command line as the real program reads it, on a demo library.
#include <gtest/gtest.h>

#include <algorithm>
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

// The jobs' own lines: the output up to the run's summary.
std::string JobLines(const std::string& output) { return output.substr(0, output.find("Summary:\n")); }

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
        {"/A:GAMES /D:3 /A: /D: /S:OLD",
         "corvane: warning: /A: has no value; ignored\ncorvane: warning: /D: has no value; ignored\n"
         "Sorting.  Area:GAMES  Directory #:3\n"},
        {"/D:2 /A:UTILS /S /A:GAMES /D:1 /S",
         "Sorting.  Area:UTILS  Directory #:2\nSorting.  Area:GAMES  Directory #:1\n"},
    };
    for (const auto& c : cases) {
        CommandResult r = Corvane(c.arguments);
        EXPECT_EQ(r.status, 0) << c.arguments << "\n" << r.output;
        EXPECT_EQ(JobLines(r.output), c.output) << c.arguments;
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
    EXPECT_NE(r.output.find("run the check with --allow-empty"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(listing), before);

    // Told that the folder really is empty, the check compares all the same.
    r = Corvane("/A:GAMES /D:4 /C --allow-empty");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Compared all the same (--allow-empty)."), std::string::npos) << r.output;
    for (const char* name : {"GOLF18.ZIP", "PINBALL.LZH", "FOOTBALL.EXE"}) {
        EXPECT_NE(r.output.find(std::string(" ") + name + " not found."), std::string::npos) << r.output;
        EXPECT_EQ(ReadFile(listing).find(name), std::string::npos) << name;
    }
    const CommandResult help = Corvane("--help");
    EXPECT_NE(help.output.find("  --allow-empty\n"), std::string::npos) << help.output;
}

// A directory whose DIRPATH is blank names no folder: no job compares its
// listing with the home folder (or any other); the run fails and says why.
TEST_F(CommandLine, BlankDirectoryPathIsRefusedBeforeTheJob)
{
    {
        Database area(library_ + "/AREAS/GAMES.DBF");
        area.Open();
        area.Go(4);
        area.Field("DIRPATH").Assign("");
    }
    // The home holds files of its own that a check there would list.
    WriteFile(library_ + "/GOLF18.ZIP", "not the game");
    const std::string listing = library_ + "/DIRFILES/4/GAME0004.DBF";
    const std::string before = ReadFile(listing);
    for (const char* job : {"/C", "/I", "/C /I --allow-empty"}) {
        const CommandResult r = Corvane(std::string("/A:GAMES /D:4 ") + job);
        EXPECT_EQ(r.status, 1) << job << "\n" << r.output;
        EXPECT_NE(r.output.find("Directory 4 of GAMES () failed: its DIRPATH in the area table is blank"),
                  std::string::npos)
            << job << "\n" << r.output;
        EXPECT_EQ(r.output.find("not found."), std::string::npos) << job << "\n" << r.output;
        EXPECT_EQ(ReadFile(listing), before) << job;
    }
    EXPECT_EQ(ReadFile(library_ + "/GOLF18.ZIP"), "not the game");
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
    // Nothing but the summary (its time depends on the machine's load).
    EXPECT_TRUE(r.output.starts_with("Summary:\n /S EMPTY: directories 0 done, 0 skipped, 0 failed; ")) << r.output;
    EXPECT_TRUE(r.output.ends_with(" s\n")) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 2) << r.output;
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

// The Unix options: --help and --version answer without looking for a
// library; an unknown "-" option is refused with the usage line and status
// 2; a DOS-style argument that does nothing is named on the standard error
// and the run goes on.
TEST(ProgramOptions, AnswersRefusalsAndWarnings)
{
    ScratchDir dir(false);
    ASSERT_EQ(Shell(Quote(CORVANE_SETUP_BINARY) + " " + Quote(dir / "lib") + " >/dev/null 2>&1").status, 0);
    const std::string usage = "Usage: corvane [--home DIR] [/A:AREA] [/D:N] [/S|/SNEW|/SOLD] [/C] [/I] [/R]\n";
    const struct {
        const char* arguments;
        int status;
        std::string out;   // standard output, from its start
        std::string err;   // standard error, whole
    } cases[] = {
        {"--version", 0, std::string("corvane ") + CORVANE_VERSION + "\n", ""},
        {"--version /A:GAMES /C", 0, std::string("corvane ") + CORVANE_VERSION + "\n", ""},
        {"--help", 0, usage, ""},
        {"-h", 0, usage, ""},
        {"--bogus", 2, "", "corvane: unknown option --bogus\n" + usage + "Try 'corvane --help' for more information.\n"},
        {"/A:GAMES -x /C", 2, "", "corvane: unknown option -x\n" + usage + "Try 'corvane --help' for more information.\n"},
        {"--versions", 2, "", "corvane: unknown option --versions\n" + usage + "Try 'corvane --help' for more information.\n"},
        {"--home", 2, "", "corvane: --home needs a directory\n" + usage + "Try 'corvane --help' for more information.\n"},
        {"--home=", 2, "", "corvane: --home needs a directory\n" + usage + "Try 'corvane --help' for more information.\n"},
        // Ignored with a warning; no job is left, and a test has no terminal.
        {"/Q /C foo", 1, "Corvane needs a terminal for interactive work",
         "corvane: warning: /Q is not an option; ignored\n"
         "corvane: warning: /C comes before any /A:AREA; ignored\n"
         "corvane: warning: foo is not an option; ignored\n"},
    };
    for (const auto& c : cases) {
        const std::string err = dir / "err";
        const CommandResult r = Shell("cd " + Quote(dir.Path()) + " && env -u CORVANE_HOME " + Quote(CORVANE_BINARY) +
                                      " --home lib " + c.arguments + " </dev/null 2>" + Quote(err));
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
        EXPECT_EQ(r.output.substr(0, c.out.size()), c.out) << c.arguments;
        EXPECT_EQ(ReadFile(err), c.err) << c.arguments;
    }
}

TEST(ProgramOptions, HelpNamesEveryOptionAndTheEnvironment)
{
    const CommandResult r = Shell(Quote(CORVANE_BINARY) + " --help 2>&1");
    EXPECT_EQ(r.status, 0);
    for (const char* item : {"/A:AREA", "/D:N", "/S ", "/SNEW", "/SOLD", "/C ", "/I ", "/R ", "--home DIR", "--home=DIR",
                             "--help", "-h)", "--version", "CORVANE_HOME", "CORVANE_DRIVES", "COMSPEC", "TMPDIR",
                             "TERM", "Exit status", "corvane-setup DIR", "--history", "--undo", "--trash-days N",
                             "--journal-keep N", "--journal-days D"})
        EXPECT_NE(r.output.find(item), std::string::npos) << item << "\n" << r.output;
}

}  // namespace
