// The batch loop over the directories of an area: a listing that another
// program changes while a job works on its copy is worked on again, never
// overwritten; one that keeps changing is skipped and the run fails.
#include "kelbase/errors.h"
#include "kelbase/listguard.h"
#include "library/areawalk.h"
#include "library/filedir.h"
#include "library/runsummary.h"
#include "tests/maint/maint_fixture.h"

namespace maint_test {
namespace {

class AreaWalkTest : public MaintTest {
protected:
    void SetUp() override
    {
        MaintTest::SetUp();
        AddDisk("MAIN");
        MakeArea({{"DIR00001.DBF", files, "one"}});
        MakeListing("DIR00001.DBF", {{" 0", "", "header"}});
    }
    // Another program (an engine of its own) appends an entry.
    void AppendElsewhere(const std::string& name)
    {
        TableEngine other;
        Database listing(ListingPath("DIR00001.DBF"), other);
        listing.Open();
        listing.AppendBlank();
        listing.Field("ENTRYTYPE").Assign(" 1");
        listing.Field("DOSNAME").Assign(name);
    }
    // The job: a comment line added to the working copy.
    void Work(FileDirectory& directory)
    {
        ++runs;
        directory.AppendBlank();
        directory.Field("ENTRYTYPE").Assign(" 0");
        directory.Field("DESCRIPTIO").Assign("job");
    }
    int runs = 0;
};

TEST_F(AreaWalkTest, ChangedListingIsWorkedOnAgain)
{
    FileDirectory directory;
    const int failures = RunFailuresNoted();
    ForEachDirectory(
        directory, "GAMES", 1, ScreenQuestions(), ScreenOutput(),
        [&] {
            Work(directory);
            if (runs == 1) AppendElsewhere("THEIRS.ZIP");
        },
        [](const std::string&) { ADD_FAILURE() << "skipped"; });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(RunFailuresNoted(), failures);
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 0||header|||\n"
                                              " 1|THEIRS.ZIP||||\n"
                                              " 0||job|||\n");
    EXPECT_NE(ScreenText().find("was changed by another program meanwhile"), std::string::npos) << ScreenText();
    EXPECT_FALSE(fs::exists(ListingHost("DIR00001.$$$")));
}

TEST_F(AreaWalkTest, ListingThatKeepsChangingIsSkippedAndTheRunFails)
{
    FileDirectory directory;
    const int failures = RunFailuresNoted();
    ForEachDirectory(
        directory, "GAMES", 1, ScreenQuestions(), ScreenOutput(),
        [&] {
            Work(directory);
            AppendElsewhere("T" + std::to_string(runs) + ".ZIP");
        },
        [](const std::string&) { ADD_FAILURE() << "skipped"; });
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(RunFailuresNoted(), failures + 1);
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 0||header|||\n"
                                              " 1|T1.ZIP||||\n"
                                              " 1|T2.ZIP||||\n"
                                              " 1|T3.ZIP||||\n");
    EXPECT_NE(ScreenText().find("Directory 1 of GAMES skipped after 3 tries"), std::string::npos) << ScreenText();
    EXPECT_FALSE(fs::exists(ListingHost("DIR00001.$$$")));
}

}  // namespace
// The run's summary counts what the try that was kept did, and with every
// area (keep going) an error of one directory fails it and the walk goes on.
TEST_F(AreaWalkTest, SummaryCountsTheKeptTryAndFailsADirectoryWhenGoingOn)
{
    theRunSummary.Clear();
    theRunSummary.BeginJob("/C GAMES", RunSummary::Figures::kEntries);
    FileDirectory directory;
    ForEachDirectory(
        directory, "GAMES", 0, ScreenQuestions(), ScreenOutput(),
        [&] {
            Work(directory);
            theRunSummary.Added();
            if (runs == 1) AppendElsewhere("THEIRS.ZIP");
        },
        [](const std::string&) { ADD_FAILURE() << "skipped"; });

    const int failures = RunFailuresNoted();
    theRunSummary.SetKeepGoing(true);
    EXPECT_NO_THROW(ForEachDirectory(
        directory, "GAMES", 1, ScreenQuestions(), ScreenOutput(), [] { throw ErrorMessage("broken\r\nlisting"); },
        [](const std::string&) { ADD_FAILURE() << "skipped"; }));
    theRunSummary.SetKeepGoing(false);
    EXPECT_THROW(ForEachDirectory(
                     directory, "GAMES", 1, ScreenQuestions(), ScreenOutput(), [] { throw ErrorMessage("broken"); },
                     [](const std::string&) { ADD_FAILURE() << "skipped"; }),
                 ErrorMessage);
    theRunSummary.EndJob();

    EXPECT_EQ(RunFailuresNoted(), failures + 2);
    ASSERT_EQ(theRunSummary.Jobs().size(), 1u);
    const RunSummary::Job& job = theRunSummary.Jobs().front();
    EXPECT_EQ(job.done, 1);
    EXPECT_EQ(job.failed, 2);
    EXPECT_EQ(job.added, 1) << "the discarded try is not counted";
    ASSERT_EQ(theRunSummary.Problems().size(), 2u);
    EXPECT_EQ(theRunSummary.Problems()[0].reason, "broken listing");
    EXPECT_EQ(theRunSummary.Problems()[1].reason, kEndedTheRun);
    EXPECT_NE(ScreenText().find("Directory 1 of GAMES failed: broken listing"), std::string::npos) << ScreenText();
    EXPECT_FALSE(fs::exists(ListingHost("DIR00001.$$$")));
    theRunSummary.Clear();
}

}  // namespace maint_test
