// Download counts: the queue is added to the listings, the listings keep
// their file times, and the queue is emptied without ever losing or
// counting a download twice.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "kelbase/cdxcheck.h"
#include "kelbase/cdxindex.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/listguard.h"
#include "library/dlcount.h"
#include "library/preview.h"
#include "library/filedir.h"
#include "library/journal.h"
#include "library/undo.h"
#include "library/paths.h"
#include "tests/maint/maint_fixture.h"
#include "tests/support/cdx.h"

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
    // Overwrites bytes of the queue file as another program would leave them.
    void PatchQueue(long long offset, const std::string& bytes)
    {
        const int fd = ::open((root + "CTL/DLCOUNT.DBF").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    // Header length and record width of the queue.
    std::pair<long long, long long> QueueLayout()
    {
        const std::string head = testing_support::ReadFile(root + "CTL/DLCOUNT.DBF").substr(0, 12);
        const auto u = [&](int i) { return static_cast<long long>(static_cast<unsigned char>(head[static_cast<std::size_t>(i)])); };
        return {u(8) | (u(9) << 8), u(10) | (u(11) << 8)};
    }
    static struct timespec ModificationTime(const std::string& path)
    {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mtim;
    }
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

    UpdateDownloadCounts(ScreenOutput());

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
    UpdateDownloadCounts(ScreenOutput());
    EXPECT_NE(ScreenText().find("Opening: "), std::string::npos);
    EXPECT_NE(ScreenText().find("Purging: "), std::string::npos);
    EXPECT_EQ(ScreenText().find("Updating: "), std::string::npos);
}

// A listing that is missing does not stop the run: its download is
// reported and left for the operator, the others are counted, and the run
// will end with a failing status.
TEST_F(DownloadCountTest, MissingListingIsLeftAndTheRestCounted)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 0}});
    Queue({{"DIR00001.DBF", "A.ZIP"}, {"DIR00009.DBF", "X.ZIP"}, {"DIR00001.DBF", "A.ZIP"}});

    const int failures = RunFailuresNoted();
    UpdateDownloadCounts(ScreenOutput());
    EXPECT_EQ(RunFailuresNoted(), failures + 1);
    EXPECT_NE(ScreenText().find("Unknown listing: DIRFILES\\9\\DIR00009.DBF does not exist"), std::string::npos)
        << ScreenText();
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|2\n");
    EXPECT_EQ(QueueDump(), "count=3 fields=DFILE:C:12:0,DOSNAME:C:12:0\n"
                           "*DIR00001.DBF|A.ZIP\n"
                           " DIR00009.DBF|X.ZIP\n"
                           "*DIR00001.DBF|A.ZIP\n");

    MakeListing("DIR00009.DBF", {{" 1", "X.ZIP", "x", 1, "19950314", 0}});
    UpdateDownloadCounts(ScreenOutput());
    EXPECT_EQ(RunFailuresNoted(), failures + 1);
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|2\n");
    EXPECT_EQ(OracleRecords("DIR00009.DBF"), " 1|X.ZIP|x|1|19950314|1\n");
    EXPECT_EQ(QueueDump(), "count=0 fields=DFILE:C:12:0,DOSNAME:C:12:0\n");
}

TEST_F(DownloadCountTest, QueueLockedByTheBoardIsLeftForTheNextRun)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 0}});
    Queue({{"DIR00001.DBF", "A.ZIP"}});
    Database board(kDownloadQueue);
    board.Open();
    ASSERT_EQ(board.LockFile(), kTableOk);
    EXPECT_THROW(UpdateDownloadCounts(ScreenOutput()), ErrorMessage);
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
        UpdateDownloadCounts(ScreenOutput());
        EXPECT_NE(ScreenText().find("In use: DIRFILES\\1\\DIR00001.DBF"), std::string::npos) << ScreenText();
    }
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|0\n");
    EXPECT_EQ(OracleRecords("DIR00002.DBF"), " 1|B.ZIP|b|1|19950314|1\n");
    EXPECT_EQ(QueueDump(), "count=2 fields=DFILE:C:12:0,DOSNAME:C:12:0\n DIR00001.DBF|A.ZIP\n*DIR00002.DBF|B.ZIP\n");

    std::remove(ListingHost("DIR00001.$$$").c_str());
    UpdateDownloadCounts(ScreenOutput());
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|1\n");
    EXPECT_EQ(QueueDump(), "count=0 fields=DFILE:C:12:0,DOSNAME:C:12:0\n");
}

// A counted queue record is marked deleted and never counted again, and a
// record the board has not finished is left where it is: neither stops the
// records after it, and the queue is emptied only when all are counted.
// A run that is copying the listing to work on it (or replacing it) holds
// the listing's gate; the count waits for it instead of writing under it.
TEST_F(DownloadCountTest, ListingBehindItsGateIsCountedNextTime)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 0}});
    Queue({{"DIR00001.DBF", "A.ZIP"}});
    {
        const ByteLock gate(ListingHost("DIR00001.DBF"), kListingGateOffset, 1);
        ASSERT_TRUE(gate.Held());
        UpdateDownloadCounts(ScreenOutput());
    }
    EXPECT_NE(ScreenText().find("In use: DIRFILES\\1\\DIR00001.DBF"), std::string::npos) << ScreenText();
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|0\n");
    UpdateDownloadCounts(ScreenOutput());
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|1\n");
    EXPECT_EQ(QueueDump(), "count=0 fields=DFILE:C:12:0,DOSNAME:C:12:0\n");
}

TEST_F(DownloadCountTest, RecordsNotReadyToCountAreLeftOrSkipped)
{
    struct Case {
        const char* what;
        std::function<void()> spoil;   // changes record 2 (B.ZIP)
        const char* said;
        long countedB;
        bool emptied;
    };
    auto markDeleted = [] {
        Database queue(kDownloadQueue);
        queue.Open();
        queue.Go(2);
        queue.DeleteRecord();
    };
    auto blankFields = [](const char* dfile, const char* name) {
        return [dfile, name] {
            Database queue(kDownloadQueue);
            queue.Open();
            queue.Go(2);
            queue.Field("DFILE").Assign(dfile);
            queue.Field("DOSNAME").Assign(name);
        };
    };
    std::unique_ptr<TableEngine> holderEngine;
    std::unique_ptr<Table> holder;
    const Case cases[] = {
        {"marked deleted", markDeleted, nullptr, 0, true},
        {"blank, as APPEND BLANK leaves it", blankFields("", ""), "Record 2 of CTL\\DLCOUNT.DBF is not filled in yet", 0,
         false},
        {"listing name not yet replaced", blankFields("", "B.ZIP"), "is not filled in yet (DFILE \"\", DOSNAME \"B.ZIP\")",
         0, false},
        {"NUL bytes",
         [this] {
             const auto [header, width] = QueueLayout();
             PatchQueue(header + width, std::string(static_cast<std::size_t>(width), '\0'));
         },
         "Record 2 of CTL\\DLCOUNT.DBF holds only NUL bytes; skipped.", 0, true},
        {"a listing name that cannot be valid", blankFields("../X", "B.ZIP"),
         "Invalid listing name: \"../X\"  File: B.ZIP; skipped.", 0, true},
        {"a listing name with a blank in it, read up to the blank", blankFields("DIR00001 X", "B.ZIP"),
         "Record 2 of CTL\\DLCOUNT.DBF: DFILE \"DIR00001 X\" is read as \"DIR00001\".", 1, true},
        {"its lock held by the board",
         [&] {
             holderEngine = std::make_unique<TableEngine>();
             holder = holderEngine->Open(root + "CTL/DLCOUNT.DBF");
             ASSERT_TRUE(holder && holder->LockRecord(2));
         },
         "Record 2 of CTL\\DLCOUNT.DBF is locked by another program; counted next time.", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 0}, {" 1", "B.ZIP", "b", 1, "19950314", 0}});
        {
            Database queue(kDownloadQueue);
            queue.Open();
            queue.Zap(1, 100);
        }
        Queue({{"DIR00001.DBF", "A.ZIP"}, {"DIR00001.DBF", "B.ZIP"}, {"DIR00001.DBF", "A.ZIP"}});
        c.spoil();
        screen->ClearArea(0, 0, 79, 24);
        const int failures = RunFailuresNoted();
        UpdateDownloadCounts(ScreenOutput());
        holder.reset();
        holderEngine.reset();
        EXPECT_EQ(RunFailuresNoted(), failures) << "nothing here needs the operator";
        if (c.said != nullptr) {
            EXPECT_NE(ScreenText().find(c.said), std::string::npos) << ScreenText();
        }
        EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|2\n"
                                                  " 1|B.ZIP|b|1|19950314|" +
                                                      std::to_string(c.countedB) + "\n");
        const std::string dump = QueueDump();
        if (c.emptied) {
            EXPECT_EQ(dump, "count=0 fields=DFILE:C:12:0,DOSNAME:C:12:0\n");
        } else {
            EXPECT_NE(dump.find("count=3 "), std::string::npos) << dump;
            EXPECT_NE(ScreenText().find("Not purged: 1 record(s) of CTL\\DLCOUNT.DBF wait for the next run."),
                      std::string::npos)
                << ScreenText();
        }
    }
}

// A header that counts more records than the file holds (an append cut
// short) is reported; the records that are there are counted.
TEST_F(DownloadCountTest, HeaderCountBeyondTheRecordsIsReportedAndTheRestCounted)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 0}});
    Queue({{"DIR00001.DBF", "A.ZIP"}, {"DIR00001.DBF", "A.ZIP"}});
    PatchQueue(4, std::string("\x04\0\0\0", 4));
    UpdateDownloadCounts(ScreenOutput());
    EXPECT_NE(ScreenText().find("CTL\\DLCOUNT.DBF: its header counts 4 records, the file holds 2"), std::string::npos)
        << ScreenText();
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|2\n");
    EXPECT_EQ(QueueDump(), "count=0 fields=DFILE:C:12:0,DOSNAME:C:12:0\n");
}

// A run killed between writing a count and marking its queue record leaves
// the journal; the next run finishes that download instead of counting it
// again, whichever side of the write the run ended on.
TEST_F(DownloadCountTest, JournalOfAKilledRunIsSettledByTheNext)
{
    const struct {
        const char* what;
        long listed;          // DLCOUNT as the killed run left it
        bool queueMarked;     // the queue record already marked counted
        const char* journal;  // as the killed run left it
        long expected;
    } cases[] = {
        {"count written, queue not marked", 8, false, "1 1 7 8\nDIRFILES\\1\\DIR00001.DBF\nA.ZIP\n", 8},
        {"count not written yet", 7, false, "1 1 7 8\nDIRFILES\\1\\DIR00001.DBF\nA.ZIP\n", 8},
        {"queue marked, journal not yet removed", 8, true, "1 1 7 8\nDIRFILES\\1\\DIR00001.DBF\nA.ZIP\n", 8},
        {"journal cut short", 7, false, "1 1 7", 8},
        {"entry moved by a sort since", 8, false, "1 2 7 8\nDIRFILES\\1\\DIR00001.DBF\nA.ZIP\n", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", c.listed}});
        {
            Database queue(kDownloadQueue);
            queue.Open();
            queue.Zap(1, 100);
        }
        Queue({{"DIR00001.DBF", "A.ZIP"}});
        if (c.queueMarked) {
            Database queue(kDownloadQueue);
            queue.Open();
            queue.DeleteRecord();
        }
        testing_support::WriteFile(root + "CTL/DLCOUNT.JNL", c.journal);
        UpdateDownloadCounts(ScreenOutput());
        EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|" + std::to_string(c.expected) + "\n");
        EXPECT_EQ(QueueDump(), "count=0 fields=DFILE:C:12:0,DOSNAME:C:12:0\n");
        EXPECT_FALSE(testing_support::PathExists(root + "CTL/DLCOUNT.JNL"));
    }
}

// A preview after a killed run: the pending count is finished, not counted
// a second time, and nothing is written.
TEST_F(DownloadCountTest, PreviewDoesNotCountAPendingDownloadTwice)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 8}, {" 1", "B.ZIP", "b", 1, "19950314", 0}});
    Queue({{"DIR00001.DBF", "A.ZIP"}, {"DIR00001.DBF", "B.ZIP"}});
    testing_support::WriteFile(root + "CTL/DLCOUNT.JNL", "1 1 7 8\nDIRFILES\\1\\DIR00001.DBF\nA.ZIP\n");
    const std::string listing = OracleRecords("DIR00001.DBF");
    const std::string queue = QueueDump();
    struct PreviewOn {
        PreviewOn() { SetPreviewRun(true); }
        ~PreviewOn() { SetPreviewRun(false); }
    } preview;
    UpdateDownloadCounts(ScreenOutput());
    const std::string text = ScreenText();
    EXPECT_NE(text.find("Finishing: DIRFILES\\1\\DIR00001.DBF  File: A.ZIP"), std::string::npos) << text;
    EXPECT_EQ(text.find("would go from 8 to 9"), std::string::npos) << text;
    EXPECT_NE(text.find("would go from 0 to 1"), std::string::npos) << text;
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), listing);
    EXPECT_EQ(QueueDump(), queue);
    EXPECT_TRUE(testing_support::PathExists(root + "CTL/DLCOUNT.JNL"));
}

// A count stops at the largest value its field holds: an overflow would be
// stored as '*****', which reads back as 0.
TEST_F(DownloadCountTest, CountStopsAtTheLargestValueOfItsField)
{
    const struct {
        int width;
        long before;
        int downloads;
        long after;
    } cases[] = {{5, 99998, 1, 99999}, {5, 99998, 2, 99999}, {5, 99999, 1, 99999},
                 {6, 99998, 1, 99999}, {6, 99999, 1, 100000}, {6, 999999, 1, 999999}};
    for (const auto& c : cases) {
        SCOPED_TRACE("N(" + std::to_string(c.width) + ") at " + std::to_string(c.before));
        testing_support::MakeListingTable(ListingPath("DIR00001.DBF"),
                                          {{" 1", "A.ZIP", "a", "19950314", false, 1, c.before}}, c.width);
        Queue(std::vector<std::pair<std::string, std::string>>(static_cast<std::size_t>(c.downloads),
                                                               {"DIR00001.DBF", "A.ZIP"}));
        UpdateDownloadCounts(ScreenOutput());
        EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|" + std::to_string(c.after) + "\n");
    }
}

// A queue and listings with structural indexes: counted, purged, and both
// indexes still describe their tables.
TEST_F(DownloadCountTest, IndexedQueueAndListingsKeepTheirIndexesCurrent)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 5}, {" 1", "B.ZIP", "b", 1, "19950314", 0}});
    std::vector<std::pair<std::string, std::string>> downloads;
    for (int i = 0; i < 400; ++i) downloads.push_back({"DIR00001.DBF", i % 3 == 0 ? "B.ZIP" : "A.ZIP"});
    downloads.push_back({"DIR00002.DBF", "C.ZIP"});   // its listing is open elsewhere: stays queued
    MakeListing("DIR00002.DBF", {{" 1", "C.ZIP", "c", 1, "19950314", 0}});
    Queue(downloads);
    CreateStructuralIndex(root + "CTL/DLCOUNT.DBF", {{"DFILE", "DFILE", "", false, false, 0},
                                                     {"NAME", "UPPER(DOSNAME)+DFILE", "", false, false, 0}});
    CreateStructuralIndex(ListingHost("DIR00001.DBF"), {{"DOSNAME", "DOSNAME", "", false, false, 0},
                                                        {"COUNT", "DLCOUNT", "ENTRYTYPE = 1", false, false, 0}});
    ASSERT_EQ(CopyFile(ListingHost("DIR00002.DBF"), ListingHost("DIR00002.$$$"), 0), 0);
    {
        Database working(ListingHost("DIR00002.$$$"));
        working.Open();
        ASSERT_EQ(working.LockFile(), kTableOk);
        UpdateDownloadCounts(ScreenOutput());
    }

    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|271\n"
                                              " 1|B.ZIP|b|1|19950314|134\n");
    // The counted records stay, marked deleted, until the last one is
    // counted; an index keeps the keys of deleted records, as FoxPro's does.
    const std::string queue = QueueDump();
    EXPECT_TRUE(queue.starts_with("count=401 ")) << queue;
    EXPECT_TRUE(queue.ends_with("\n DIR00002.DBF|C.ZIP\n")) << queue;
    const auto checkClean = [&] {
        for (const std::string& table : {root + "CTL/DLCOUNT.DBF", ListingHost("DIR00001.DBF")}) {
            const CdxCheckReport report = CheckStructuralIndex(table);
            EXPECT_TRUE(report.Clean()) << table << ::testing::PrintToString(report.faults);
        }
    };
    checkClean();
    const std::vector<std::string> keys = testing_support::IndexDump(root + "CTL/DLCOUNT.CDX", "DFILE", "char");
    ASSERT_EQ(keys.size(), 401u);
    EXPECT_EQ(keys.back(), "DIR00002.DBF 401");

    // With the other listing free, the last record is counted and the
    // queue emptied, index and all.
    UpdateDownloadCounts(ScreenOutput());
    EXPECT_EQ(QueueDump(), "count=0 fields=DFILE:C:12:0,DOSNAME:C:12:0\n");
    checkClean();
    EXPECT_TRUE(testing_support::IndexDump(root + "CTL/DLCOUNT.CDX", "DFILE", "char").empty());
}

// Each listing counted into is recorded once per run, with the number of
// counts, and an undo puts it back as it was; a journal that cannot take
// the listing's image leaves the download in the queue.
TEST_F(DownloadCountTest, CountsAreRecordedInTheJournalAndCanBeUndone)
{
    AddDisk("FILES");
    MakeArea({{"DIR00001.DBF", files, "One", "FILES"}});
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 5}, {" 1", "B.ZIP", "b", 1, "19950314", 0}});
    const std::string before = testing_support::ReadFile(ListingHost("DIR00001.DBF"));
    Queue({{"DIR00001.DBF", "A.ZIP"}, {"DIR00001.DBF", "B.ZIP"}, {"DIR00001.DBF", "A.ZIP"}});
    {
        const JournalJob job("/R");
        UpdateDownloadCounts(ScreenOutput());
    }
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|7\n 1|B.ZIP|b|1|19950314|1\n");
    const std::string index = testing_support::ReadFile(root + kJournalIndex);
    ASSERT_EQ(std::count(index.begin(), index.end(), '\n'), 1) << index;
    const JournalLine line = ParseJournalLine(index.substr(0, index.size() - 1));
    EXPECT_EQ(line.job, "/R");
    // Three downloads changed two entries.
    EXPECT_EQ(line.counts, (ChangeCounts {0, 0, 2}));
    EXPECT_EQ(testing_support::ReadFile(root + JournalImagePath(line.image)), before);

    // The undo puts the counted downloads back into the queue, so the
    // next run counts them again.
    FileDirectory directory;
    UndoLastChange(directory, "GAMES", 1, ScreenOutput());
    EXPECT_EQ(testing_support::ReadFile(ListingHost("DIR00001.DBF")), before);
    const std::string requeued = "count=3 fields=DFILE:C:12:0,DOSNAME:C:12:0\n DIR00001.DBF|A.ZIP\n DIR00001.DBF|B.ZIP\n"
                                 " DIR00001.DBF|A.ZIP\n";
    EXPECT_EQ(QueueDump(), requeued);
    UpdateDownloadCounts(ScreenOutput());
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|A.ZIP|a|1|19950314|7\n 1|B.ZIP|b|1|19950314|1\n");
    UndoLastChange(directory, "GAMES", 1, ScreenOutput());
    EXPECT_EQ(QueueDump(), requeued);

    // A /R change whose queue records were not kept (an older journal) is
    // not undone: the downloads would be lost.
    {
        const JournalJob job("/R");
        UpdateDownloadCounts(ScreenOutput());
    }
    std::string last = testing_support::ReadFile(root + kJournalIndex);
    last.pop_back();
    const JournalLine counted = ParseJournalLine(last.substr(last.rfind('\n') + 1));
    fs::remove(root + QueueRecordsPath(counted.image));
    const std::string counts = testing_support::ReadFile(ListingHost("DIR00001.DBF"));
    EXPECT_THROW(UndoLastChange(directory, "GAMES", 1, ScreenOutput()), ErrorMessage);
    EXPECT_EQ(testing_support::ReadFile(ListingHost("DIR00001.DBF")), counts);
    fs::remove(root + JournalImagePath(counted.image));
    fs::remove_all(root + kJournalFolder);
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314", 5}, {" 1", "B.ZIP", "b", 1, "19950314", 0}});

    // The journal's folder is a file: the download waits, the run fails.
    testing_support::WriteFile(root + kJournalFolder, "");
    const int failures = RunFailuresNoted();
    Queue({{"DIR00001.DBF", "B.ZIP"}});
    UpdateDownloadCounts(ScreenOutput());
    EXPECT_EQ(testing_support::ReadFile(ListingHost("DIR00001.DBF")), before);
    EXPECT_EQ(QueueDump(), "count=1 fields=DFILE:C:12:0,DOSNAME:C:12:0\n DIR00001.DBF|B.ZIP\n");
    EXPECT_GT(RunFailuresNoted(), failures);
    EXPECT_NE(ScreenText().find("The journal folder JOURNAL cannot be written"), std::string::npos) << ScreenText();
}

}  // namespace
}  // namespace maint_test
