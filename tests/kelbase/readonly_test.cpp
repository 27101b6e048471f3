// Opening a table for reading only: the records read as usual, every write
// is refused before a byte changes, no lock is taken, and the locks that
// another program holds neither stop the reading nor are disturbed.
#include <gtest/gtest.h>

#include <string>

#include "kelbase/cdxindex.h"
#include "kelbase/database.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

// Writes a table with DOSNAME C(12) and DLCOUNT N(5) holding B.ZIP, then A.ZIP, and closes it so
// the bytes are on disk before the snapshot.
void MakeNames(const std::string& path)
{
    Database db(path);
    CreateTable(db, {{"DOSNAME", 'C', 12}, {"DLCOUNT", 'N', 5}});
    for (const char* name : {"B.ZIP", "A.ZIP"}) {
        db.AppendBlank();
        db.Field("DOSNAME").Assign(name);
    }
    db.Close();
}

TEST(ReadOnlyTable, ReadsButNeverWritesOrLocks)
{
    ScratchDir dir;
    // Runs once without an index and once with a structural index on DOSNAME, rebuilding the table
    // for each pass.
    for (const bool indexed : {false, true}) {
        MakeNames("NAMES.DBF");
        if (indexed) CreateStructuralIndex("NAMES.DBF", {{"DOSNAME", "DOSNAME", "", false, false, 0}});
        // The snapshot is compared after both handles close, so any byte the reader changed would
        // show.
        const std::string bytes = ReadFile("NAMES.DBF");

        // Another program holds the whole file.
        Database writer("NAMES.DBF");
        writer.Open();
        // The writer holds the whole file, yet the reader must still open and read it.
        ASSERT_EQ(writer.LockFile(), kTableOk);

        Database reader("NAMES.DBF");
        reader.OpenReadOnly();
        EXPECT_TRUE(reader.Handle()->IsReadOnly());
        // B.ZIP comes before A.ZIP in both passes, including the indexed one.
        EXPECT_EQ(reader.Field("DOSNAME").AsString(), "B.ZIP");
        reader.Skip(1);
        EXPECT_EQ(reader.Field("DOSNAME").AsString(), "A.ZIP");
        EXPECT_TRUE(reader.Handle()->WholeFileLockedElsewhere()) << "indexed " << indexed;

        // Lock attempts return failure without raising, while AppendBlank raises a TableError.
        EXPECT_EQ(reader.LockFile(), kTableFailed);
        EXPECT_FALSE(reader.Handle()->LockHeader());
        EXPECT_FALSE(reader.Handle()->LockRecord(1));
        EXPECT_THROW(reader.AppendBlank(), TableError);
        reader.Go(2);
        // The assignment itself is accepted; the refusal comes from Skip, when the changed record
        // would be written.
        reader.Field("DLCOUNT").AssignLong(7);
        EXPECT_THROW(reader.Skip(-1), TableError) << "indexed " << indexed;
        // Clears the pending change so Close has no record left to write.
        reader.Handle()->Changed(false);
        reader.Close();

        writer.Close();
        EXPECT_EQ(ReadFile("NAMES.DBF"), bytes) << "indexed " << indexed;
        // Removes the index made in the indexed pass; in the plain pass there is no such file to
        // remove.
        std::remove("NAMES.CDX");
    }
}

TEST(ReadOnlyTable, MissingOrDamagedTablesAreRefusedWithTheReason)
{
    ScratchDir dir;
    Database missing("GONE.DBF");
    try {
        missing.OpenReadOnly();
        ADD_FAILURE() << "a missing table opened";
    } catch (const TableError& e) {
        // A missing table gets no reason after "cannot be opened", while a damaged one names the
        // reason after a colon.
        EXPECT_EQ(e.Message(), "GONE.DBF cannot be opened.");
    }
    dir.Write("SHORT.DBF", "abc");
    Database damaged("SHORT.DBF");
    try {
        damaged.OpenReadOnly();
        ADD_FAILURE() << "a damaged table opened";
    } catch (const TableError& e) {
        EXPECT_EQ(e.Message(), "SHORT.DBF cannot be opened: the file is too short to be a table.");
    }
}

}  // namespace
