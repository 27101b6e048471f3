// The record-shifting operations of a listing: moving an entry up and down,
// giving an entry more or fewer lines, inserting and removing a line, and
// copying an entry into another listing; every record keeps its deletion
// mark and the result reads the same in an independent reader.
#include <gtest/gtest.h>

#include "kelbase/database.h"
#include "library/entries.h"
#include "library/listing.h"
#include "tests/library/library_fixture.h"
#include "tests/support/tables.h"

using library_test::Labels;
using library_test::MakeListing;
using library_test::OracleLabels;
using library_test::Row;
using testing_support::ScratchDir;

namespace {

using Labels_ = std::vector<std::string>;

// 1 header, 2 A + 3 a2, 4 B, 5 C + 6 c2 + 7 c3 (deleted), 8 D.
const std::vector<Row> kRows = {{" 0", "", "", "H"},        {" 1", "A.ZIP", "", "A"},
                                {" 2", "", "", "a2"},       {" 1", "B.ZIP", "", "B"},
                                {" 1", "C.ZIP", "", "C"},   {" 2", "", "", "c2"},
                                {" 2", "", "", "c3", true}, {" 1", "D.ZIP", "", "D"}};

class Entries : public testing::Test {
protected:
    void SetUp() override
    {
        MakeListing("L.DBF", kRows);
        db.Open();
    }
    Labels_ Saved()
    {
        db.Close();
        const Labels_ labels = Labels("L.DBF");
        EXPECT_EQ(OracleLabels("dbf", "L.DBF"), labels);
        return labels;
    }
    ScratchDir dir;
    Database db {"L.DBF"};
};

TEST_F(Entries, MoveEntryUpGoesBeforeAndDownGoesAfterTheTarget)
{
    const struct {
        long head, to;
        Labels_ expected;
    } cases[] = {
        {5, 2, {"H", "C", "c2", "*c3", "A", "a2", "B", "D"}},   // up, before A
        {2, 5, {"H", "B", "C", "c2", "*c3", "A", "a2", "D"}},   // down, after C's lines
        {2, 8, {"H", "B", "C", "c2", "*c3", "D", "A", "a2"}},   // down to the last entry
        {4, 4, {"H", "A", "a2", "B", "C", "c2", "*c3", "D"}},   // onto itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.head) + " -> " + std::to_string(c.to));
        MakeListing("L.DBF", kRows);
        db.Open();
        MoveEntry(db, c.head, c.to);
        EXPECT_EQ(Saved(), c.expected);
    }
}

TEST_F(Entries, MergeDescriptionGrowsAndShrinksKeepingWhatFollows)
{
    const struct {
        Labels_ lines;
        Labels_ expected;
    } cases[] = {
        {{"new1", "new2", "new3"}, {"H", "A", "a2", "B", "C", "new2", "new3", "D"}},
        {{"new1", "new2", "new3", "new4"}, {"H", "A", "a2", "B", "C", "new2", "new3", "new4", "D"}},
        {{"one"}, {"H", "A", "a2", "B", "C", "D", "*", "*"}},
        {{}, {"H", "A", "a2", "B", "C", "D", "*", "*"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.size());
        MakeListing("L.DBF", kRows);
        db.Open();
        db.Go(5);
        MergeDescription(db, c.lines);
        EXPECT_EQ(db.RecNo(), 5);
        const std::string first = c.lines.empty() ? "" : c.lines[0];
        EXPECT_EQ(FirstLine(db), first + std::string(kLineWidth - first.size(), ' '));
        WriteFirstLine(db, "C");   // the head's label again, for the comparison
        EXPECT_EQ(Saved(), c.expected);
    }
}

TEST_F(Entries, InsertAndRemoveLineShiftTheRecordsBelow)
{
    db.Go(3);
    InsertLine(db, kEntryContinuation);
    EXPECT_EQ(db.RecNo(), 3);
    EXPECT_TRUE(IsContinuation(db));
    db.Field(kDescriptionField).Assign("new");
    db.Go(7);
    RemoveLine(db);   // c2 goes; the deleted c3 moves up with its mark
    EXPECT_EQ(db.RecNo(), 7);
    EXPECT_EQ(Saved(), (Labels_ {"H", "A", "new", "a2", "B", "C", "*c3", "D", "*"}));
}

TEST_F(Entries, CopyEntryAppendsOrReplacesTheTargetsEntry)
{
    MakeListing("T.DBF", {{" 1", "C.ZIP", "", "old C"}, {" 2", "", "", "o2"}, {" 2", "", "", "o3"},
                          {" 2", "", "", "o4"}, {" 1", "Z.ZIP", "", "Z"}});
    Database target("T.DBF");
    target.Open();
    CopyEntry(db, 2, target, CopyPlace::AtEnd);      // A and its line, at the end
    target.Go(1);
    CopyEntry(db, 5, target, CopyPlace::OverCurrent);   // C over the old C: its 4th line goes
    target.Close();
    const Labels_ labels = Labels("T.DBF");
    EXPECT_EQ(labels, (Labels_ {"C", "c2", "c3", "*o4", "Z", "A", "a2"}));
    EXPECT_EQ(OracleLabels("dbf", "T.DBF"), labels);
}

}  // namespace
