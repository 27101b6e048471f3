// Download counts: the queue is added to the listings, the listings keep
// their file times, and the queue is emptied without ever losing or
// counting a download twice.
#include <sys/stat.h>

#include <cstdio>

#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "library/dlcount.h"
#include "library/paths.h"
#include "tests/maint/maint_fixture.h"

namespace maint_test {
namespace {

class DownloadCountTest : public MaintTest {
protected:
    void Queue(const std::vector<std::pair<std::string, std::string>>& downloads)
    {
        Database queue(kDownloadQueue);
        queue.Open();
        for (const auto& [dfile, name] : downloads) {
            queue.AppendBlank();
            queue.Field("DFILE").Assign(dfile);
            queue.Field("DOSNAME").Assign(name);
        }
    }
    std::string QueueDump() { return testing_support::OracleDump("dbf", root + "CTL/DLCOUNT.DBF"); }
    static struct timespec ModificationTime(const std::string& path)
    {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mtim;
    }
    ScreenLines screenLines;
};

TEST_F(DownloadCountTest, CountsMatchingEntriesKeepsFileTimesAndEmptiesTheQueue)
{
    MakeListing("DIR00001.DBF", {{" 0", "", "header"},
                                 {" 1", "A.ZIP", "a", 1, "19950314", 5},
                                 {" 1", "A.ZIP", "a again", 1, "19950314", 0},
                                 {" 1", "B.ZIP", "b", 1, "19950314", 0}});
    MakeListing("DIR00002.DBF", {{" 1", "C.ZIP", "c", 1, "19950314", 0}});
    for (const char* f : {"DIR00001.DBF", "DIR00002.DBF"}) SetLocalModificationTime(ListingHost(f), 1999, 12, 31);
    const auto before1 = ModificationTime(ListingHost("DIR00001.DBF"));
    Queue({{"DIR00001.DBF", "A.ZIP"},
           {"DIR00001.DBF", "A.ZIP"},
           {"DIR00001.DBF", "a.zip"},
           {"DIR00002", "UNKNOWN.ZIP"},
           {"SHORT", "C.ZIP"},
           {"DIR00002.DBF", "  C.ZIP"}});

    UpdateDownloadCounts(screenLines);

    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 0||header|||\n"
                                              " 1|A.ZIP|a|1|19950314|7\n"
                                              " 1|A.ZIP|a again|1|19950314|0\n"
                                              " 1|B.ZIP|b|1|19950314|0\n");
    EXPECT_EQ(OracleRecords("DIR00002.DBF"), " 1|C.ZIP|c|1|19950314|1\n");
    const auto after1 = ModificationTime(ListingHost("DIR00001.DBF"));
    EXPECT_EQ(after1.tv_sec, before1.tv_sec);
    EXPECT_EQ(after1.tv_nsec, before1.tv_nsec);
    EXPECT_EQ(QueueDump(), "count=0 fields=DFILE:C:12:0,DOSNAME:C:12:0\n");

    const std::string screenText = ScreenText();
    for (const char* line : {"Opening: CTL\\DLCOUNT.DBF", "Updating: DIRFILES\\1\\DIR00001.DBF  File: A.ZIP",
                             "Invalid listing name: \"SHORT\"", "Purging: CTL\\DLCOUNT.DBF"})
        EXPECT_NE(screenText.find(line), std::string::npos) << line << "\n" << screenText;
}

TEST_F(DownloadCountTest, EmptyQueueOnlyOpensAndPurges)
{
    UpdateDownloadCounts(screenLines);
    EXPECT_NE(ScreenText().find("Opening: "), std::string::npos);
    EXPECT_NE(ScreenText().find("Purging: "), std::string::npos);
    EXPECT_EQ(ScreenText().find("Updating: "), std::string::npos);
}

// A listing that cannot be opened stops the run; what was counted before
// it leaves the queue, what was not stays for the next run.
TEST_F(DownloadCountTest, StopOnAnErrorKeepsOnlyTheUncountedDownloads)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 0}});
    Queue({{"DIR00001.DBF", "A.ZIP"}, {"DIR00009.DBF", "X.ZIP"}, {"DIR00001.DBF", "A.ZIP"}});

    try {
        UpdateDownloadCounts(screenLines);
        FAIL() << "a missing listing was passed over";
    } catch (const TableError& error) {
        EXPECT_NE(error.Message().find("DIR00009.DBF cannot be opened."), std::string::npos) << error.Message();
    }
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|1\n");
    EXPECT_EQ(QueueDump(), "count=2 fields=DFILE:C:12:0,DOSNAME:C:12:0\n"
                           " DIR00009.DBF|X.ZIP\n"
                           " DIR00001.DBF|A.ZIP\n");

    MakeListing("DIR00009.DBF", {{" 1", "X.ZIP", "x", 1, "19950314", 0}});
    UpdateDownloadCounts(screenLines);
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|2\n");
    EXPECT_EQ(OracleRecords("DIR00009.DBF"), " 1|X.ZIP|x|1|19950314|1\n");
}

TEST_F(DownloadCountTest, QueueLockedByTheBoardIsLeftForTheNextRun)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 0}});
    Queue({{"DIR00001.DBF", "A.ZIP"}});
    Database board(kDownloadQueue);
    board.Open();
    ASSERT_EQ(board.LockFile(), kTableOk);
    EXPECT_THROW(UpdateDownloadCounts(screenLines), ErrorMessage);
    board.Close();
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|0\n");
    EXPECT_EQ(QueueDump(), "count=1 fields=DFILE:C:12:0,DOSNAME:C:12:0\n DIR00001.DBF|A.ZIP\n");
}

// A listing open in another copy of Corvane (its working copy locked) is
// not written: saving that copy later would overwrite the count. Its
// downloads stay queued for the next run.
TEST_F(DownloadCountTest, ListingOpenElsewhereIsCountedNextTime)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 0}});
    MakeListing("DIR00002.DBF", {{" 1", "B.ZIP", "b", 1, "19950314", 0}});
    ASSERT_EQ(CopyFile(ListingHost("DIR00001.DBF"), ListingHost("DIR00001.$$$"), 0), 0);
    Queue({{"DIR00001.DBF", "A.ZIP"}, {"DIR00002.DBF", "B.ZIP"}});
    {
        Database working(ListingHost("DIR00001.$$$"));
        working.Open();
        ASSERT_EQ(working.LockFile(), kTableOk);
        UpdateDownloadCounts(screenLines);
        EXPECT_NE(ScreenText().find("In use: DIRFILES\\1\\DIR00001.DBF"), std::string::npos) << ScreenText();
    }
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|0\n");
    EXPECT_EQ(OracleRecords("DIR00002.DBF"), " 1|B.ZIP|b|1|19950314|1\n");
    EXPECT_EQ(QueueDump(), "count=1 fields=DFILE:C:12:0,DOSNAME:C:12:0\n DIR00001.DBF|A.ZIP\n");

    std::remove(ListingHost("DIR00001.$$$").c_str());
    UpdateDownloadCounts(screenLines);
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|1\n");
    EXPECT_EQ(QueueDump(), "count=0 fields=DFILE:C:12:0,DOSNAME:C:12:0\n");
}

}  // namespace
}  // namespace maint_test
