// The listing model: kind readings, entry navigation and the two writes
// into a head record's DESCRIPTIO.
#include <gtest/gtest.h>

#include "editor/listing.h"
#include "kelbase/database.h"
#include "tests/library/library_fixture.h"
#include "tests/support/tables.h"

using library_test::MakeListing;
using library_test::Row;
using testing_support::ScratchDir;

namespace {

struct KindCase {
    const char* text;
    int value;
    bool file, continuation, comment, unlisted, invisible;
};

// Cases are checked from record 1 down: -1 counts both as a file entry and as invisible. The blank
// text reads as 0 yet is not a comment, and " 3" reads as 3 but passes no test; only these two
// break the match between value and text tests.
TEST(ListingModel, KindValueAndTextTestsAgreeExceptForBlankAndUnknown)
{
    ScratchDir dir;
    // Each case gives the two-character ENTRYTYPE text, the number EntryKind must read from it,
    // and the answers of the five Is... tests in the order of KindCase's flags.
    const KindCase cases[] = {
        {" 0", 0, false, false, true, false, false},  {" 1", 1, true, false, false, false, false},
        {"-1", -1, true, false, false, false, true},  {" 2", 2, false, true, false, false, false},
        {" 4", 4, false, false, false, true, false},  {"  ", 0, false, false, false, false, false},
        {" 3", 3, false, false, false, false, false},
    };
    std::vector<Row> rows;
    // Rows are appended in case order, so record n holds case n and the loop below can walk them
    // with Skip(1).
    for (const KindCase& c : cases) rows.push_back({c.text, "", "", c.text});
    MakeListing("L.DBF", rows);
    Database db("L.DBF");
    db.Open();
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EntryKind(db), c.value);
        EXPECT_EQ(IsFileEntry(db), c.file);
        EXPECT_EQ(IsContinuation(db), c.continuation);
        EXPECT_EQ(IsComment(db), c.comment);
        EXPECT_EQ(IsUnlisted(db), c.unlisted);
        EXPECT_EQ(IsInvisible(db), c.invisible);
        db.Skip(1);
    }
    // Record 6 is the blank "  " row: writing -1 fills both characters of the field, and the
    // record then reads as invisible.
    db.Go(6);
    SetEntryKind(db, -1);
    EXPECT_EQ(std::string(db.Field("ENTRYTYPE").RawText(), 2), "-1");
    EXPECT_TRUE(IsInvisible(db));
}

// A table whose ENTRYTYPE is numeric but only one character wide makes the kind tests throw
// TableError instead of returning an answer.
TEST(ListingModel, NarrowEntryTypeIsRefused)
{
    ScratchDir dir;
    Database db("N.DBF");
    testing_support::CreateTable(db, {{"ENTRYTYPE", 'N', 1}});
    // A blank record gives the kind test a current record to read.
    db.AppendBlank();
    EXPECT_THROW(IsFileEntry(db), TableError);
}

class Navigation : public testing::Test {
protected:
    void SetUp() override
    {
        // 1 orphan line, 2 header, 3 file + 4, 5 lines, 6 invisible file,
        // 7 unlisted + 8 line, 9 comment, 10 file at the end.
        MakeListing("L.DBF", {{" 2", "", "", "orphan"},
                              {" 0", "", "", "header"},
                              {" 1", "A.ZIP", "", "A"},
                              {" 2", "", "", "a2"},
                              {" 2", "", "", "a3"},
                              {"-1", "B.ZIP", "", "B"},
                              {" 4", "U.ZIP", "", ""},
                              {" 2", "", "", "u2"},
                              {" 0", "", "", "K"},
                              {" 1", "Z.ZIP", "", "Z"}});
        db.Open();
    }
    // Members are built in declaration order, so dir exists before db is built and outlives it
    // when both are destroyed.
    ScratchDir dir;
    Database db {"L.DBF"};
};

TEST_F(Navigation, EntryHeadsAndNextEntries)
{
    struct {
        long from, head, next;
    } const cases[] = {{1, 1, 2}, {2, 2, 3}, {3, 3, 6}, {5, 3, 6}, {6, 6, 7}, {8, 7, 9}, {9, 9, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        db.Go(c.from);
        GoToEntryHead(db);
        EXPECT_EQ(db.RecNo(), c.head);
        GoToNextEntry(db);
        EXPECT_EQ(db.RecNo(), c.next);
    }
    // From the last head the next entry is past the end, and a further call at Eof leaves the
    // table there.
    db.Go(10);
    GoToNextEntry(db);
    EXPECT_TRUE(db.Eof());
    GoToNextEntry(db);   // stays at the end
    EXPECT_TRUE(db.Eof());
}

TEST_F(Navigation, CollectEntryRecordsTakesHeadAndLines)
{
    RecordList list;
    db.Go(3);
    // CollectEntryRecords takes the head and its continuation lines and leaves the table on the
    // next entry's head.
    CollectEntryRecords(db, list);
    EXPECT_EQ(std::vector<std::int32_t>(list.begin(), list.end()), (std::vector<std::int32_t> {3, 4, 5}));
    EXPECT_EQ(db.RecNo(), 6);
    db.Go(10);
    // The list is not cleared between calls, so this adds 10 after 3, 4, 5.
    CollectEntryRecords(db, list);
    EXPECT_TRUE(db.Eof());
    EXPECT_TRUE(list.IsFirst(3));
    EXPECT_TRUE(list.IsLast(10));
    EXPECT_FALSE(list.IsLast(5));
    // Removing a record that is no longer in the list returns false and leaves the size at 3 (3,
    // 5, 10).
    EXPECT_TRUE(list.Remove(4));
    EXPECT_FALSE(list.Remove(4));
    EXPECT_EQ(list.Size(), 3u);
    list.Clear();
    EXPECT_TRUE(list.Empty());
    EXPECT_FALSE(list.IsFirst(3));
}

// DESCRIPTIO holds a 45-character first line, a "|" and a 30-character owner: each writer pads or
// cuts its own part to width and keeps the bar and the other part.
TEST(ListingModel, FirstLineAndOwnerKeepEachOther)
{
    ScratchDir dir;
    const std::string line(45, 'd');
    MakeListing("L.DBF", {{" 1", "A.ZIP", "", line + "|" + std::string(30, 'o')}});
    Database db("L.DBF");
    db.Open();
    WriteFirstLine(db, "0123456789");
    EXPECT_EQ(FirstLine(db), "0123456789" + std::string(35, ' '));
    EXPECT_EQ(Owner(db), std::string(30, 'o'));
    WriteOwner(db, "Sam Sysop");
    EXPECT_EQ(Owner(db), "Sam Sysop" + std::string(21, ' '));
    EXPECT_EQ(db.Field("DESCRIPTIO").AsString(kStripNone).substr(0, 46), "0123456789" + std::string(35, ' ') + "|");
    // A 40-character owner is cut to its first 30 characters.
    WriteOwner(db, std::string(40, 'x'));
    EXPECT_EQ(Owner(db), std::string(30, 'x'));
    // Short stored text still reads as full-width parts.
    db.Field("DESCRIPTIO").Assign("short");
    EXPECT_EQ(FirstLine(db).size(), 45u);
    EXPECT_EQ(Owner(db), std::string(30, ' '));
}

}  // namespace
