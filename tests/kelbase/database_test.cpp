/*
 * Tests the table class end to end: file naming, error messages, moving through records, inserting
 * and removing, searching, sorting in memory and through spilled runs, packing, and writing
 * pending changes. Each test works in a ScratchDir, so file names such as "T" create fresh files.
 * MakeKeys builds a two-column table, and Contents renders it as text, so whole-table results
 * compare as one string. The ExternalSort tests drive the sort directly and compare the order it
 * returns under a large memory budget and a tiny one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kelbase/database.h"
#include "kelbase/extsort.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using testing_support::ScratchDir;

namespace {

// A table with one key column and a number, filled with the given keys.
void MakeKeys(Database& db, const std::vector<std::string>& keys)
{
    // N numbers the records 1, 2, 3 in append order, so after a sort Contents still shows where
    // each record started. Calling this on an already open table of the same name replaces the
    // table, as the create test relies on.
    testing_support::CreateTable(db, {{"KEY", 'C', 4}, {"N", 'N', 4}});
    int n = 1;
    for (const std::string& key : keys) {
        // Each field assignment that follows lands in the record that AppendBlank just added.
        db.AppendBlank();
        db.Field("KEY").Assign(key);
        db.Field("N").AssignLong(n++);
    }
    // Leaves the cursor on record 1; on a table with no records Eof is already true.
    db.Top();
}

// "KEY/N" of every record in order, with '*' before deleted ones.
std::string Contents(Database& db)
{
    std::string s;
    // Walks the whole table and leaves the cursor past the end, so callers read RecNo before
    // calling this.
    for (db.Top(); !db.Eof(); db.Skip()) {
        if (!s.empty()) s += ' ';
        if (db.IsDeleted()) s += '*';
        // AsString strips blanks by default, so a blank record shows as "/" and "A   " shows as
        // "A".
        s += db.Field("KEY").AsString() + "/" + db.Field("N").AsString();
    }
    return s;
}

// Cases: ".DBF" is added when there is no extension, and an existing extension is kept. The name
// is cut at its first blank ("LIST ONE.DBF" becomes "LIST.DBF"), case is left alone, and an empty
// name still gets ".DBF".
TEST(DatabaseName, FileNameRule)
{
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"AREAS\\GAMES", "AREAS\\GAMES.DBF"},
        {"DIR00001.$$$", "DIR00001.$$$"},
        {"LIST ONE.DBF", "LIST.DBF"},
        {"lower", "lower.DBF"},
        {"", ".DBF"},
    };
    for (const auto& c : cases) {
        Database db;
        db.SetFileName(c.given);
        EXPECT_EQ(db.FileName(), c.stored) << c.given;
    }
}

TEST(Database, ErrorsOfClosedAndUnnamedTables)
{
    ScratchDir dir;
    Database unnamed;
    try {
        unnamed.Open();
        FAIL();
    } catch (const TableError& e) {
        EXPECT_EQ(e.Message(), "Attempt to open a database without initializing filename.");
    }
    // The open error quotes the stored name, ".DBF" included. A failed Open leaves the table
    // closed, so the field and sort errors below are the ones for an invalid table.
    Database missing("AREAS\\NOPE");
    try {
        missing.Open();
        FAIL();
    } catch (const TableError& e) {
        EXPECT_EQ(e.Message(), "AREAS\\NOPE.DBF cannot be opened.");
    }
    EXPECT_FALSE(missing.IsOpen());
    try {
        missing.Field("WHATEVER");
        FAIL();
    } catch (const TableError& e) {
        EXPECT_EQ(e.Message(), "Attempt to access invalid database.");
    }
    try {
        missing.SortOn("KEY");
        FAIL();
    } catch (const TableError& e) {
        EXPECT_EQ(e.Message(), "Attempt to sort an invalid database.");
    }
    Database nothing("EMPTY");
    try {
        nothing.Create();
        FAIL();
    } catch (const TableError& e) {
        EXPECT_EQ(e.Message(), "No database structure has been created.");
    }
    // Close on a table that never opened does not throw.
    EXPECT_NO_THROW(missing.Close());
}

TEST(Database, OpenTwiceGoesBackToTheFirstRecord)
{
    ScratchDir dir;
    Database db("T");
    MakeKeys(db, {"A", "B", "C"});
    db.Go(3);
    // Opening a table that is already open moves the cursor back to record 1, which was on record
    // 3.
    db.Open();
    EXPECT_EQ(db.RecNo(), 1);
    try {
        db.Field("NOSUCH");
        FAIL();
    } catch (const TableError& e) {
        EXPECT_EQ(e.Message(), "NOSUCH: Invalid Field.");
    }
    EXPECT_EQ(db.Field("key ").AsString(), "A");   // trailing blanks and case ignored
}

// Record 2 is deleted before each case, so the expected strings show that deletion marks move with
// their records. Removing a record shifts the later ones up and leaves a deleted blank record in
// the last slot, so RecCount stays 5.
TEST(Database, InsertAndRemoveShiftRecords)
{
    const struct {
        const char* what;
        long position;
        bool insert;
        const char* expected;
        long recordAfter;
    } cases[] = {
        {"insert at 3 of 5", 3, true, "A/1 *B/2 / C/3 D/4 E/5", 3},
        {"insert at the end", 6, true, "A/1 *B/2 C/3 D/4 E/5 /", 6},
        {"remove 3 of 5", 3, false, "A/1 *B/2 D/4 E/5 */", 3},
        {"remove the last", 5, false, "A/1 *B/2 C/3 D/4 */", 5},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        Database db("T");
        MakeKeys(db, {"A", "B", "C", "D", "E"});
        db.Go(2);
        db.DeleteRecord();
        // Go only reaches existing records. The end case therefore goes to record 5 and skips
        // once, which puts the cursor past the end on record 6; InsertBlankRecord then adds the
        // record there.
        if (c.position > db.RecCount()) {
            db.Go(db.RecCount());
            db.Skip(1);
        } else {
            db.Go(c.position);
        }
        if (c.insert) {
            db.InsertBlankRecord();
        } else {
            db.RemoveRecord();
        }
        EXPECT_EQ(db.RecNo(), c.recordAfter) << c.what;
        EXPECT_EQ(Contents(db), c.expected) << c.what;
        EXPECT_EQ(db.RecCount(), c.insert ? 6 : 5) << c.what;
        // Closing and reopening checks that the shift reached the file and not just the record
        // buffer.
        db.Close();
        db.Open();
        EXPECT_EQ(Contents(db), c.expected) << c.what << " (reopened)";
    }
}

// Locate searches forward from the current record, which itself is included. It returns that
// record's number and leaves the cursor on it. With true as its third argument, "CD" also matches
// "cd" and "AB" matches "ab". With false, "AB" is not found, the result is nullopt and the cursor
// ends past the end.
TEST(Database, Locate)
{
    ScratchDir dir;
    Database db("T");
    MakeKeys(db, {"ab", "CD", "cd", "EF"});
    db.Go(2);
    EXPECT_EQ(db.Locate("KEY", "CD", false), 2L);
    EXPECT_EQ(db.RecNo(), 2);   // found in the current record without moving
    db.Skip();
    EXPECT_EQ(db.Locate("KEY", "CD", true), 3L);
    EXPECT_EQ(db.RecNo(), 3);
    db.Top();
    EXPECT_EQ(db.Locate("KEY", "AB", true), 1L);
    EXPECT_EQ(db.RecNo(), 1);
    db.Top();
    EXPECT_EQ(db.Locate("KEY", "AB", false), std::nullopt);
    EXPECT_TRUE(db.Eof());
    db.Top();
    EXPECT_EQ(db.Locate("KEY", "C", false), std::nullopt);   // equal means the whole value
}

// Negating memcmp reverses the order of the key bytes only, so records with equal keys still keep
// record-number order.
int Descending(const unsigned char* a, const unsigned char* b, std::size_t n)
{
    return -std::memcmp(a, b, n);
}

// Keys B, A, B, A get N values 1 to 4. Ascending gives A/2 A/4 B/1 B/3, with each tie in its
// original order. Descending reverses the keys but keeps the ties in that order.
TEST(Database, SortOnIsStableInBothDirections)
{
    ScratchDir dir;
    Database db("T");
    MakeKeys(db, {"B", "A", "B", "A"});
    db.Go(3);
    db.DeleteRecord();   // deletion marks travel with their records
    db.SortOn("KEY");
    EXPECT_EQ(Contents(db), "A/2 A/4 B/1 *B/3");
    db.SortOn("KEY", Descending);
    EXPECT_EQ(Contents(db), "B/1 *B/3 A/2 A/4");
}

TEST(Database, SortSpillsToRunsAndStaysStable)
{
    ScratchDir dir;
    TableEngine engine;
    // The budget belongs to the engine, and every Database built with it sorts under that budget.
    engine.sortMemoryBudget = 4096;   // forces many runs
    Database db("BIG", engine);
    testing_support::CreateTable(db, {{"KEY", 'C', 3}, {"N", 'N', 6}});
    const int count = 3000;
    for (int i = 1; i <= count; ++i) {
        db.AppendBlank();
        // (i * 7919) % 97 gives the texts "0" to "96", each about 31 times across 3000 records,
        // stored blank-padded to width 3.
        db.Field("KEY").Assign(std::to_string((i * 7919) % 97));
        db.Field("N").AssignLong(i);
    }
    db.SortOn("KEY");
    std::string previousKey;
    long previousN = 0;
    int seen = 0;
    for (db.Top(); !db.Eof(); db.Skip()) {
        // kStripNone keeps the padding, so the string comparison below sees the same bytes the
        // sort compared: "1  " sorts before "10 " because a blank is less than '0'.
        std::string key = db.Field("KEY").AsString(kStripNone);
        long n = db.Field("N").AsLong();
        if (key == previousKey) {
            // A repeated key must come with a larger N, which shows that the merge of the runs
            // kept record order.
            EXPECT_GT(n, previousN) << "ties keep their order";
        } else {
            EXPECT_GT(key, previousKey);
        }
        previousKey = key;
        previousN = n;
        ++seen;
    }
    EXPECT_EQ(seen, count);
}

TEST(Database, SkipPastTheEndAndBack)
{
    ScratchDir dir;
    Database db("T");
    MakeKeys(db, {"A", "B"});
    db.Go(2);
    // Skipping past the last record returns kTableEnd. The cursor then sits on RecCount + 1, which
    // is 3 here, and its KEY reads as four blanks.
    EXPECT_EQ(db.Skip(1), kTableEnd);
    EXPECT_TRUE(db.Eof());
    EXPECT_EQ(db.RecNo(), 3);
    EXPECT_EQ(db.Field("KEY").AsString(kStripNone), "    ");
    db.Skip(-1);
    EXPECT_FALSE(db.Eof());
    EXPECT_EQ(db.Field("KEY").AsString(), "B");

    Database empty("E");
    MakeKeys(empty, {});
    // A table with no records is at Eof as soon as it is created.
    EXPECT_TRUE(empty.Eof());
    EXPECT_EQ(empty.RecCount(), 0);
}

TEST(Database, CreateReplacesAndPendingChangesAreWritten)
{
    ScratchDir dir;
    {
        Database db("T");
        MakeKeys(db, {"A", "B", "C"});
        db.Go(2);
        db.Field("KEY").Assign("X");
        // Only the changed record 2 is still held in memory; Close writes it, and the reopen below
        // shows "X/2".
        db.Close();   // Close writes the changed record
    }
    {
        Database db("T");
        db.Open();
        EXPECT_EQ(Contents(db), "A/1 X/2 C/3");
        MakeKeys(db, {"Q"});   // same name: replaced
        EXPECT_EQ(Contents(db), "Q/1");
    }
    TableEngine engine;
    // This table is made with its own engine. CloseAll on that engine writes the pending "Z"
    // before the unique_ptr destroys the object, and a table with the default engine then reads it
    // back.
    auto db = std::make_unique<Database>("U", engine);   // its owner never closes it
    MakeKeys(*db, {"A"});
    db->Field("KEY").Assign("Z");
    engine.CloseAll();
    db.reset();
    Database check("U");
    check.Open();
    EXPECT_EQ(Contents(check), "Z/1");
}

TEST(Database, PackAndZap)
{
    ScratchDir dir;
    Database db("T");
    MakeKeys(db, {"A", "B", "C", "D", "E"});
    db.Go(2);
    db.DeleteRecord();
    db.Go(4);
    db.DeleteRecord();
    db.Top();
    EXPECT_EQ(db.RecCount(), 5);
    // Pack drops both deleted records, so 5 records become 3 and A, C, E are renumbered 1 to 3.
    // Their N values still show the original positions.
    EXPECT_EQ(db.Pack(), kTableOk);
    EXPECT_EQ(db.RecCount(), 3);
    EXPECT_EQ(Contents(db), "A/1 C/3 E/5");
    // Zap(1, 2) removes the first two records of the packed table, A and C, which leaves E.
    EXPECT_EQ(db.Zap(1, 2), kTableOk);
    EXPECT_EQ(Contents(db), "E/5");
}

}  // namespace

namespace {

// The sort itself: past its memory budget it spills runs and merges them,
// and the merged order equals the order of a sort held in memory, ties by
// record number.
TEST(ExternalSortTest, SpilledRunsMergeIntoTheInMemoryOrder)
{
    const std::size_t keyLength = 2;
    const std::size_t imageLength = 5;
    auto sorted = [&](std::size_t budget, std::size_t& runs) {
        // Arguments: key length, image length, no comparison function, memory budget in bytes, and
        // the folder for spilled runs.
        ExternalSort sort(keyLength, imageLength, nullptr, budget, "/tmp");
        for (long n = 1; n <= 5000; ++n) {
            // n * 7919 % 53 + 10 is always 10 to 62, so every key is exactly two bytes, as
            // keyLength requires. 5000 entries share 53 keys, about 94 each.
            const std::string key = std::to_string(n * 7919 % 53 + 10);   // many ties
            // n % 10000 + 10000 has five digits and substr(1) drops the leading 1, so n = 7 gives
            // "R0007", five bytes to match imageLength.
            const std::string image = "R" + std::to_string(n % 10000 + 10000).substr(1);
            sort.Put(n, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(image.data()));
        }
        // GetInit comes after the last Put and before the first Get; Get returns false once every
        // entry has been returned.
        sort.GetInit();
        std::vector<long> order;
        long n = 0;
        const unsigned char* key = nullptr;
        const unsigned char* image = nullptr;
        while (sort.Get(n, key, image)) order.push_back(n);
        runs = sort.RunCount();
        return order;
    };
    std::size_t inMemoryRuns = 0;
    std::size_t spilledRuns = 0;
    // 64 MiB holds all 5000 entries, so no run is written; 1000 bytes forces more than ten runs.
    // Equal outputs show that the merge reproduces the order held in memory.
    const std::vector<long> inMemory = sorted(64u << 20, inMemoryRuns);
    const std::vector<long> spilled = sorted(1000, spilledRuns);
    EXPECT_EQ(inMemoryRuns, 0u);
    EXPECT_GT(spilledRuns, 10u);
    ASSERT_EQ(inMemory.size(), 5000u);
    EXPECT_EQ(spilled, inMemory);
}

// Ties go by record number whatever order the entries come in, long keys
// and short, in memory and spilled.
TEST(ExternalSortTest, TiesGoByRecordNumberInAnyOrderOfArrival)
{
    for (const std::size_t keyLength : {std::size_t {3}, std::size_t {20}}) {
        for (const std::size_t budget : {std::size_t {64u << 20}, std::size_t {2000}}) {
            SCOPED_TRACE(std::to_string(keyLength) + " " + std::to_string(budget));
            std::vector<std::pair<std::string, long>> expected;
            ExternalSort sort(keyLength, 1, nullptr, budget, "/tmp");
            for (long i = 0; i < 3000; ++i) {
                // 3001 is prime and 7919 is not a multiple of it, so i = 0 to 2999 gives 3000
                // distinct record numbers between 1 and 3001, in scattered order.
                const long n = (i * 7919) % 3001 + 1;   // record numbers out of order
                std::string key(keyLength, 'k');
                // Every byte but the last is 'k', and the last is one of 'a' to 'g' by n % 7, so
                // the keys differ only in their final byte. That gives 7 keys with about 428 ties
                // each.
                key[keyLength - 1] = static_cast<char>('a' + n % 7);
                sort.Put(n, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>("x"));
                expected.emplace_back(key, n);
            }
            // Sorting (key, n) pairs orders by key and then by record number, which is the order
            // the sort must return.
            std::sort(expected.begin(), expected.end());
            sort.GetInit();
            long n = 0;
            const unsigned char* key = nullptr;
            const unsigned char* image = nullptr;
            for (const auto& [expectedKey, expectedN] : expected) {
                ASSERT_TRUE(sort.Get(n, key, image));
                ASSERT_EQ(n, expectedN);
            }
            EXPECT_FALSE(sort.Get(n, key, image));
        }
    }
}

}  // namespace
