// Sorting listings: entries move whole, the header stays in front, equal
// keys keep their order, big listings sort, and a failed or killed sort
// never leaves the directory without a complete listing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "editor/sortmenu.h"
#include "kelio/outwin.h"
#include "library/filedir.h"
#include "library/sort.h"
#include "tests/library/library_fixture.h"
#include "tests/support/tables.h"

using namespace library_test;

namespace {

using Labels_ = std::vector<std::string>;
const std::string kListing = "DIRFILES\\1\\DIR00001.DBF";

class Sort : public LibraryTest {
protected:
    void Open(const std::vector<Row>& rows)
    {
        MakeListing(PreparedListingPath("DIR00001.DBF"), rows);
        directory.SelectByNumber("GAMES", 1);
        ASSERT_TRUE(directory.IsOpen());
    }
    // The sorted listing as Database and two independent readers see it.
    Labels_ Sorted()
    {
        const Labels_ mine = Labels(kListing);
        EXPECT_EQ(OracleLabels("dbf", HostOf(kListing)), mine);
        EXPECT_EQ(OracleLabels("xbase", HostOf(kListing)), mine);
        return mine;
    }
    bool WorkFilesGone()
    {
        for (const char* ext : {".$$$", ".SRT", ".S$$"}) {
            if (std::filesystem::exists(std::string("DIRFILES/1/DIR00001") + ext)) return false;
        }
        return true;
    }
    FileDirectory directory;
};

TEST_F(Sort, EntriesTravelWithTheirLinesAndCommentsBelowThem)
{
    Open({{" 0", "", "", "H1"}, {" 0", "", "", "H2"}, {" 1", "ZIP2.ZIP", "", "ZIP2"}, {" 2", "", "", "C1"},
          {" 0", "", "", "K"}, {" 1", "ARC1.ARJ", "", "ARC1"}, {" 1", "MID.ZIP", "", "MID"},
          {" 2", "", "", "C2"}, {" 2", "", "", "C3"}});
    SortListing(directory, "DOSNAME", false, ScreenQuestions());
    EXPECT_EQ(Sorted(), (Labels_ {"H1", "H2", "ARC1", "MID", "C2", "C3", "ZIP2", "C1", "K"}));
    EXPECT_FALSE(directory.IsOpen());
    EXPECT_TRUE(WorkFilesGone());
}

TEST_F(Sort, ThreeOrdersAreStableAndBlankDatesComeFirstWhenOldest)
{
    const std::vector<Row> rows = {{" 0", "", "", "H"},
                                   {" 1", "B.ZIP", "19950101", "B1"},
                                   {"-1", "A.ZIP", "19960101", "A-inv"},
                                   {" 1", "B.ZIP", "19940101", "B2"},
                                   {" 1", "NODATE.ZIP", "", "N"},
                                   {" 1", "AB.ZIP", "19950101", "AB"},
                                   {" 1", "A.ZIP", "19950101", "A2"},
                                   {" 1", "1.ZIP", "19950101", "1"}};
    struct {
        const char* key;
        bool descending;
        Labels_ expected;
    } const cases[] = {
        {"DOSNAME", false, {"H", "1", "A-inv", "A2", "AB", "B1", "B2", "N"}},
        {"DATE", false, {"H", "N", "B2", "B1", "AB", "A2", "1", "A-inv"}},
        {"DATE", true, {"H", "A-inv", "B1", "AB", "A2", "1", "B2", "N"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.descending ? " newest" : ""));
        Open(rows);
        SortListing(directory, c.key, c.descending, ScreenQuestions());
        EXPECT_EQ(Sorted(), c.expected);
    }
}

TEST_F(Sort, DeletionsAreAppliedFirst)
{
    Open({{" 1", "B.ZIP", "", "B"}, {" 1", "GONE.ZIP", "", "G", true}, {" 2", "", "", "g2"},
          {" 4", "U.ZIP", "", "U"}, {" 1", "A.ZIP", "", "A"}});
    SortListing(directory, "DOSNAME", false, ScreenQuestions());
    EXPECT_EQ(Sorted(), (Labels_ {"A", "B"}));
}

TEST_F(Sort, CommentsOnlyAndStrayRecordsBeforeTheFirstEntryStay)
{
    Open({{" 0", "", "", "H1"}, {" 0", "", "", "H2"}});
    SortListing(directory, "DOSNAME", false, ScreenQuestions());
    EXPECT_EQ(Sorted(), (Labels_ {"H1", "H2"}));

    Open({{" 0", "", "", "H"}, {" 2", "", "", "orphan"}, {"  ", "", "", "blank"}, {" 0", "", "", "H2"},
          {" 1", "B.ZIP", "", "B"}, {" 1", "A.ZIP", "", "A"}});
    SortListing(directory, "DOSNAME", false, ScreenQuestions());
    EXPECT_EQ(Sorted(), (Labels_ {"H", "orphan", "blank", "H2", "A", "B"}));
}

TEST_F(Sort, MoreThan9999EntriesSort)
{
    std::vector<Row> rows;
    rows.push_back({" 0", "", "", "H"});
    const int n = 10050;
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%05d.ZIP", i);
        rows.push_back({" 1", name, "", name});
    }
    Open(rows);
    SortListing(directory, "DOSNAME", true, ScreenQuestions());
    const Labels_ sorted = Labels(kListing);
    ASSERT_EQ(sorted.size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ(sorted[0], "H");
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%05d.ZIP", n - 1 - i);
        ASSERT_EQ(sorted[static_cast<std::size_t>(i) + 1], name) << i;
    }
    EXPECT_EQ(OracleLabels("dbfread", HostOf(kListing)), sorted);
}

TEST_F(Sort, AFailedSortLeavesTheListingAndTheWorkingCopy)
{
    Open({{" 1", "B.ZIP", "", "B"}, {" 1", "A.ZIP", "", "A"}});
    const std::string before = testing_support::ReadFile(HostOf(kListing));
    EXPECT_THROW(SortListing(directory, "NOFIELD", false, ScreenQuestions()), TableError);
    EXPECT_EQ(testing_support::ReadFile(HostOf(kListing)), before);
    EXPECT_TRUE(directory.IsOpen());
    EXPECT_TRUE(std::filesystem::exists("DIRFILES/1/DIR00001.$$$"));
    EXPECT_FALSE(std::filesystem::exists("DIRFILES/1/DIR00001.SRT"));
    EXPECT_FALSE(std::filesystem::exists("DIRFILES/1/DIR00001.S$$"));
    // The copy still works: a later sort succeeds.
    SortListing(directory, "DOSNAME", false, ScreenQuestions());
    EXPECT_EQ(Sorted(), (Labels_ {"A", "B"}));
}

// The menu sorts the global directory.
class SortMenuTest : public Sort {
protected:
    void TearDown() override
    {
        theDirectory.DiscardWorkingCopy();
        Sort::TearDown();
    }
};

// A listing that another program changed after the working copy was taken
// is not replaced by the sorted copy; the sort's own files go, the working
// copy stays open.
TEST_F(Sort, AChangedListingIsNotReplaced)
{
    Open({{" 1", "B.ZIP", "", "B"}, {" 1", "A.ZIP", "", "A"}});
    AppendElsewhere(kListing, "theirs");
    EXPECT_THROW(SortListing(directory, "DOSNAME", false, ScreenQuestions()), ListingChanged);
    EXPECT_EQ(Sorted(), (Labels_ {"B", "A", "theirs"}));
    EXPECT_TRUE(directory.IsOpen());
    directory.DiscardWorkingCopy();
    EXPECT_TRUE(WorkFilesGone());
}

TEST_F(SortMenuTest, ChoiceSortsAndEnds)
{
    MakeListing(PreparedListingPath("DIR00001.DBF"), {{" 1", "B.ZIP", "19950101", "B"}, {" 1", "A.ZIP", "19960101", "A"}});
    theDirectory.SelectByNumber("GAMES", 1);
    BoxWindow box;
    box.Open();
    keys->Feed({'x', '3'});   // only 1, 2, 3 answer
    EXPECT_TRUE(SortMenu(box, theDirectory, ScreenQuestions()));
    EXPECT_EQ(Sorted(), (Labels_ {"A", "B"}));
}

TEST_F(SortMenuTest, FailureOffersToGoOnOrToAbandon)
{
    for (int key : {int(' '), int(kKeyEsc)}) {
        // A listing without DOSNAME cannot be sorted by name.
        {
            Database db(PreparedListingPath("DIR00001.DBF"));
            testing_support::CreateTable(db, {{"ENTRYTYPE", 'N', 2}, {"DESCRIPTIO", 'C', 76}});
            db.AppendBlank();
            db.Field("ENTRYTYPE").AssignLong(1);
        }
        theDirectory.SelectByNumber("GAMES", 1);
        BoxWindow box;
        box.Open();
        keys->Feed({'1', key});
        EXPECT_EQ(SortMenu(box, theDirectory, ScreenQuestions()), key == kKeyEsc);
        EXPECT_TRUE(theDirectory.IsOpen());
        EXPECT_TRUE(std::filesystem::exists(HostOf(kListing)));
    }
}

// Kills a child at random moments while it sorts or saves a big listing;
// the listing read afterwards is always the whole old or the whole new one.
TEST_F(Sort, KilledSortOrSaveLeavesOldOrNewListing)
{
    std::vector<Row> rows;
    rows.push_back({" 0", "", "", "H"});
    const int n = 3000;
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%05d.ZIP", (i * 7919) % n);
        rows.push_back({" 1", name, "", name});
        rows.push_back({" 2", "", "", std::string("c") + name});
    }
    const std::string host = HostOf(PreparedListingPath("DIR00001.DBF"));
    MakeListing(PreparedListingPath("DIR00001.DBF"), rows);
    const std::string pristine = testing_support::ReadFile(host);
    const Labels_ oldLabels = Labels(kListing);

    // mode 0 sorts; mode 1 edits the first entry and saves.
    auto child = [](int mode) {
        FileDirectory d;
        d.SelectByNumber("GAMES", 1);
        if (mode == 0) {
            SortListing(d, "DOSNAME", false, ScreenQuestions());
        } else {
            d.Go(2);
            d.Field("DESCRIPTIO").Assign("edited");
            d.CloseDirectory(ScreenQuestions());
        }
    };
    auto run = [&](int mode, long delayMicros) {
        testing_support::WriteFile(host, pristine);
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                child(mode);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        if (delayMicros >= 0) {
            ::usleep(static_cast<useconds_t>(delayMicros));
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };

    // The undisturbed results, and how long each takes.
    Labels_ newLabels[2];
    long micros[2];
    for (int mode : {0, 1}) {
        const auto start = std::chrono::steady_clock::now();
        const int status = run(mode, -1);
        micros[mode] = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode;
        newLabels[mode] = Labels(kListing);
        ASSERT_NE(newLabels[mode], oldLabels);
    }

    std::mt19937 random(20240601);
    int oldSeen = 0, newSeen = 0;
    for (int i = 0; i < 60; ++i) {
        const int mode = i % 2;
        const long delay = std::uniform_int_distribution<long>(0, micros[mode] * 12 / 10)(random);
        run(mode, delay);
        const Labels_ now = Labels(kListing);
        if (now == oldLabels) {
            ++oldSeen;
        } else {
            ASSERT_EQ(now, newLabels[mode]) << "run " << i << " killed after " << delay << " us";
            ++newSeen;
        }
        if (i % 10 == 0) {
            EXPECT_EQ(OracleLabels("dbfread", host), now);
        }
    }
    // A stale working copy from a killed run is replaced on the next open.
    testing_support::WriteFile(host, pristine);
    FileDirectory d;
    d.SelectByNumber("GAMES", 1);
    EXPECT_TRUE(d.IsOpen());
    EXPECT_EQ(d.RecCount(), static_cast<long>(rows.size()));
    d.DiscardWorkingCopy();
    RecordProperty("old", oldSeen);
    RecordProperty("new", newSeen);
}

}  // namespace

namespace {

// A listing as boards grow them: a header with stray records, entries of
// one to four records, comments between them, invisible, unlisted and
// deleted entries, deleted lines, many equal names and dates (also blank
// ones), names in mixed case. The same seed gives the same listing on any
// machine (raw mt19937 output only).
std::vector<Row> GrownListing(unsigned seed, int entries)
{
    std::mt19937 random(seed);
    auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    const char* const names[] = {"A.ZIP", "AB.ZIP", "B.ARJ", "Z9.LZH", "README.", "1X.ZIP", "a.zip", "Mid.Zip",
                                 "ZZZ", "B.ZIP", "C.EXE", "DOOM.ZIP"};
    const char* const dates[] = {"19950101", "19940615", "19950101", "19991231", "", "19900228", "20010101"};
    std::vector<Row> rows;
    int label = 0;
    auto next = [&label] { return "r" + std::to_string(++label); };
    const char* const prefix[] = {" 0", " 0", " 2", "  ", " 0"};
    for (unsigned i = 0, n = pick(5); i < n; ++i) rows.push_back({prefix[pick(5)], "", "", next(), pick(6) == 0});
    for (int e = 0; e < entries; ++e) {
        const unsigned r = pick(100);
        const char* type = r < 78 ? " 1" : r < 86 ? "-1" : r < 91 ? " 4" : " 0";
        const bool comment = std::string(type) == " 0";
        rows.push_back({type, comment ? "" : names[pick(12)], comment ? "" : dates[pick(7)], next(), pick(20) == 0});
        for (unsigned c = 0, n = pick(4); c < n; ++c) rows.push_back({" 2", "", "", next(), pick(15) == 0});
    }
    return rows;
}

}  // namespace

// The sorted listing, byte for byte, is the one the sort wrote before it
// was made to read its listing in file order; the fingerprints were taken
// then. A budget of 4 KiB makes the sort spill and merge.
TEST_F(Sort, SortedListingsAreTheSameBytesAsBefore)
{
    struct Case {
        unsigned seed;
        int entries;
        const char* key;
        bool descending;
        const char* fingerprint;
    } const cases[] = {
        {1, 30, "DOSNAME", false, "4d91fdfcd0783f5c/6382"},
        {1, 30, "DATE", false, "d2abf1f1da470f5c/6382"},
        {1, 30, "DATE", true, "34bf516ae61d8148/6382"},
        {2, 400, "DOSNAME", false, "3cc102c4497138a9/94078"},
        {2, 400, "DATE", false, "d75910017b0d036d/94078"},
        {2, 400, "DATE", true, "438ba17ac667a455/94078"},
        {3, 2500, "DOSNAME", false, "760c7ed8bba62e42/588610"},
        {3, 2500, "DATE", true, "5420b5cd251087e2/588610"},
    };
    const std::size_t budget = theEngine.sortMemoryBudget;
    for (const Case& c : cases) {
        for (const std::size_t memory : {budget, std::size_t {4096}}) {
            SCOPED_TRACE(std::to_string(c.seed) + " " + std::to_string(c.entries) + " " + c.key +
                         (c.descending ? " newest" : "") + " budget " + std::to_string(memory));
            theEngine.sortMemoryBudget = memory;
            Open(GrownListing(c.seed, c.entries));
            SortListing(directory, c.key, c.descending, ScreenQuestions());
            theEngine.sortMemoryBudget = budget;
            EXPECT_EQ(testing_support::TableFingerprint(HostOf(kListing)), c.fingerprint);
        }
    }
}
