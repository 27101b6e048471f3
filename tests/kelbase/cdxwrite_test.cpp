// Tables with a structural index are written with the index kept current:
// after every kind of write the index checks clean against the table and
// Perl XBase reads the same keys, in the same order, as from an index built
// afresh; a tag outside the supported expressions refuses writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kelbase/cdx.h"
#include "kelbase/cdxcheck.h"
#include "kelbase/cdxindex.h"
#include "kelbase/database.h"
#include "kelbase/fileops.h"
#include "tests/support/cdx.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

// Each definition gives the tag name, key expression and FOR expression, then two flags and a
// number; the first flag marks a unique tag, as TYPES below shows. The tags mix plain,
// upper-cased, date-plus-name, filtered, numeric and date keys, so every key kind is maintained at
// once.
const std::vector<CdxTagDefinition> kTags = {
    {"DOSNAME", "DOSNAME", "", false, false, 0},
    {"UNAME", "UPPER(DOSNAME)", "", false, false, 0},
    {"DATENAME", "DTOS(DATE)+DOSNAME", "", false, false, 0},
    {"FILES", "DOSNAME", "ENTRYTYPE = 1 .AND. .NOT. DELETED()", false, false, 0},
    {"DLCOUNT", "DLCOUNT", "", false, false, 0},
    {"DATE", "DATE", "", false, true, 0},
};
// These are tag:type pairs for the Perl key dump. DLCOUNT and DATE are read as numbers, since
// numeric and date keys are stored as sortable doubles.
const char* const kPerlTags = "DOSNAME:C UNAME:C DATENAME:C FILES:C DLCOUNT:N DATE:N";

class CdxWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table is created empty and all six tags are built over it, so every test starts from
        // empty tags.
        Database db("LIST.DBF");
        CreateTable(db, {{"ENTRYTYPE", 'N', 2}, {"DOSNAME", 'C', 12}, {"DESCRIPTIO", 'C', 30}, {"DATE", 'D', 8},
                         {"DLCOUNT", 'N', 5}});
        db.Close();
        CreateStructuralIndex("LIST.DBF", kTags);
    }

    // A file name in mixed case, so UPPER() changes the order.
    std::string Name()
    {
        // `sizeof letters - 1` below leaves out the terminating NUL, so only the 31 visible
        // characters are drawn.
        static const char letters[] = "abcdeFGHIJklmnoPQRSTuvwxyz_0123";
        std::string name;
        // A name of 1 to 8 characters plus ".ZIP" is at most 12 characters, the width of DOSNAME,
        // so names are never cut.
        const std::size_t length = 1 + random_() % 8;
        for (std::size_t i = 0; i < length; ++i) name += letters[random_() % (sizeof letters - 1)];
        return name + ".ZIP";
    }
    std::string Date()
    {
        char text[9];
        // Years run from 1990 to 2024 and days only from 1 to 28, so every generated date exists
        // in every month.
        std::snprintf(text, sizeof text, "%04u%02u%02u", 1990 + static_cast<unsigned>(random_() % 35),
                      1 + static_cast<unsigned>(random_() % 12), 1 + static_cast<unsigned>(random_() % 28));
        return text;
    }
    void Fill(Database& db)
    {
        // About one record in four gets ENTRYTYPE 2 and so falls outside the FILES tag, whose FOR
        // expression needs 1.
        db.Field("ENTRYTYPE").AssignLong(random_() % 4 == 0 ? 2 : 1);
        db.Field("DOSNAME").Assign(Name());
        db.Field("DESCRIPTIO").Assign("file " + std::to_string(random_() % 1000));
        // One date in ten is eight blanks, which the expression tests show becomes Julian day 0.
        const std::string date = random_() % 10 == 0 ? std::string(8, ' ') : Date();
        db.Field("DATE").Assign(date.data(), 8);
        db.Field("DLCOUNT").AssignLong(static_cast<long>(random_() % 500));
    }
    // Returns a record number from 1 to RecCount. The table must hold at least one record, or the
    // modulo would divide by zero.
    long Any(Database& db) { return 1 + static_cast<long>(random_() % static_cast<unsigned long>(db.RecCount())); }

    // The index describes the table and reads in Perl XBase like a fresh one.
    void ExpectCurrent(const std::string& phase)
    {
        SCOPED_TRACE(phase);
        // The structural check runs first. The table is then copied to FRESH.DBF and indexed
        // afresh with the tags read back from LIST, so the two indexes differ only in how they
        // were reached.
        const CdxCheckReport report = CheckStructuralIndex("LIST.DBF");
        EXPECT_TRUE(report.Clean()) << ::testing::PrintToString(report.faults);
        ASSERT_EQ(CopyFile("LIST.DBF", "FRESH.DBF", 1), kFileDone);
        CreateStructuralIndex("FRESH.DBF", StructuralTags("LIST.DBF"));
        const std::string mine = PerlKeys("LIST.CDX", kPerlTags);
        // rfind at position 0 tests whether the dump begins with the failure marker; if it does,
        // the first 400 characters are shown.
        EXPECT_EQ(mine.rfind("CDXKEYS FAILED", 0), std::string::npos) << mine.substr(0, 400);
        // Comparing with EXPECT_TRUE avoids printing two whole key dumps when they differ.
        EXPECT_TRUE(mine == PerlKeys("FRESH.CDX", kPerlTags)) << "Perl XBase reads other keys than from a fresh index";
        EXPECT_EQ(PerlTagLines("LIST.CDX"), PerlTagLines("FRESH.CDX"));
        // The report is kept so the caller can inspect its lines after the check.
        lastReport_ = report;
    }

    ScratchDir dir_;
    // A fixed seed makes every run write the same records, so a failure repeats.
    std::mt19937 random_ {20261212};
    CdxCheckReport lastReport_;
};

TEST_F(CdxWrite, EveryWriteKeepsTheIndexCurrent)
{
    Database db("LIST.DBF");
    db.Open();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3000; ++i) {
        db.AppendBlank();
        Fill(db);
    }
    db.Top();
    ExpectCurrent("appends");
    ASSERT_GE(lastReport_.lines.size(), 1u);
    EXPECT_NE(lastReport_.lines[0].find("level(s)"), std::string::npos);
    // After 3000 keys the first tag must need more than one level, which proves nodes were split.
    EXPECT_EQ(lastReport_.lines[0].find("1 level(s)"), std::string::npos) << "nodes split: " << lastReport_.lines[0];

    for (int i = 0; i < 600; ++i) {
        db.Go(Any(db));
        if (i % 3 == 0) db.Field("DOSNAME").Assign(Name());
        if (i % 3 == 1) db.Field("DATE").Assign(Date().data(), 8);
        if (i % 3 == 2) db.Field("DLCOUNT").AssignLong(static_cast<long>(random_() % 500));
        // Every fiftieth change also calls Blank on the chosen record.
        if (i % 50 == 0) db.Blank();
    }
    db.Top();
    ExpectCurrent("field changes and blanks");

    std::vector<long> deleted;
    for (int i = 0; i < 300; ++i) {
        db.Go(Any(db));
        db.DeleteRecord();
        // Any can pick the same record twice, so `deleted` may hold duplicates.
        deleted.push_back(db.RecNo());
    }
    for (std::size_t i = 0; i < deleted.size(); i += 6) {
        db.Go(deleted[i]);
        // Every sixth pick is recalled, 50 of the 300, so keys return to FILES, whose FOR
        // expression excludes deleted records.
        db.Recall();
    }
    db.Top();
    ExpectCurrent("deletes and recalls");

    for (long at : {1L, 1500L, 2999L}) {
        db.Go(at);
        db.InsertBlankRecord();
        Fill(db);
    }
    for (long at : {2L, 700L}) {
        db.Go(at);
        db.RemoveRecord();
    }
    db.Top();
    ExpectCurrent("insert and remove");
    const auto maintained = std::chrono::steady_clock::now();

    // Deleting many keys frees pages that later inserts use again.
    struct stat before {};
    ::stat("LIST.CDX", &before);
    // "~" sorts after letters, digits and '_', so these 800 names all move to the right end of
    // DOSNAME and UNAME and empty pages elsewhere. The next loop moves keys back into those pages.
    for (int i = 0; i < 800; ++i) {
        db.Go(Any(db));
        db.Field("DOSNAME").Assign("~" + Name());
    }
    for (int i = 0; i < 800; ++i) {
        db.Go(Any(db));
        db.Field("DOSNAME").Assign(Name());
    }
    db.Top();
    struct stat after {};
    ::stat("LIST.CDX", &after);
    // Growth below double the earlier size shows that pages freed by the first loop were used
    // again.
    EXPECT_LT(after.st_size, before.st_size * 2) << "free pages are used again";
    ExpectCurrent("many key moves");

    db.SortOn("DOSNAME");
    ExpectCurrent("sort");
    db.Pack();
    ExpectCurrent("pack");
    db.Zap(10, 500);
    ExpectCurrent("zap");
    for (int i = 0; i < 200; ++i) {
        db.AppendBlank();
        Fill(db);
    }
    // The table is closed before the last check, so the check reads the files with no Database
    // open.
    db.Close();
    ExpectCurrent("appends after the zap");
    // The time covers only the phases up to insert and remove, ending at `maintained`.
    std::printf("[ timing ] 3000 appends, 600 changes, 300 deletes, 5 moves of every record: %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(maintained - start).count()));
}

TEST_F(CdxWrite, UniqueTagsHoldTheFirstRecordOfEachKey)
{
    // The index is rebuilt with two tags, TYPES being unique on ENTRYTYPE.
    CreateStructuralIndex("LIST.DBF", {{"TYPES", "ENTRYTYPE", "", true, false, 0}, {"DOSNAME", "DOSNAME", "", false, false, 0}});
    Database db("LIST.DBF");
    db.Open();
    for (int i = 0; i < 50; ++i) {
        db.AppendBlank();
        Fill(db);
    }
    db.Go(1);
    db.Field("ENTRYTYPE").AssignLong(7);
    db.Go(2);
    db.DeleteRecord();
    db.Close();
    const CdxCheckReport report = CheckStructuralIndex("LIST.DBF");
    EXPECT_TRUE(report.Clean()) << ::testing::PrintToString(report.faults);
    // Fill gives ENTRYTYPE 1 or 2 and record 1 is set to 7, so TYPES must hold one key for each of
    // the three values, even after record 2 is deleted.
    EXPECT_NE(report.lines[1].find("TYPES on ENTRYTYPE (unique): 3 key(s)"), std::string::npos) << report.lines[1];
}

TEST_F(CdxWrite, TagOutsideTheSupportedExpressionsRefusesWrites)
{
    {
        Database db("LIST.DBF");
        db.Open();
        db.AppendBlank();
        db.Field("DOSNAME").Assign("ONE.ZIP");
        db.Close();
    }
    // An index as another program could have made it: one tag's key uses a
    // function Corvane does not evaluate.
    CdxTagImage good;
    // The index is written as a raw image, not built by CreateStructuralIndex, so a tag with an
    // unsupported key expression can exist.
    good.name = "DOSNAME";
    good.keyExpression = "DOSNAME";
    good.keyLength = 12;
    // The key is padded with blanks to the tag's key length of 12.
    good.entries = {{"ONE.ZIP     ", 1}};
    CdxTagImage odd = good;
    odd.name = "SOUND";
    odd.keyExpression = "SOUNDEX(DOSNAME)";
    odd.keyLength = 4;
    // The SOUNDEX() key is one CdxExpression rejects, so this tag cannot be kept current.
    odd.entries = {{"O500", 1}};
    WriteIndexFile(dir_ / "LIST.CDX", {good, odd});
    const std::string table = ReadFile("LIST.DBF");
    const std::string index = ReadFile("LIST.CDX");

    Database db("LIST.DBF");
    db.Open();
    // Reading still works with the unsupported tag present.
    EXPECT_EQ(db.Field("DOSNAME").AsString(), "ONE.ZIP");
    auto expectRefused = [](const std::function<void()>& write, const char* what) {
        try {
            write();
            ADD_FAILURE() << what << " was not refused";
        } catch (const TableError& e) {
            // Each refusal must name the table, the tag and its expression.
            EXPECT_NE(e.Message().find("LIST.DBF"), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("SOUND"), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("SOUNDEX(DOSNAME)"), std::string::npos) << e.Message();
        }
    };
    expectRefused([&] {
        db.Field("DLCOUNT").AssignLong(5);
        db.Skip();
    }, "a field change");
    db.Top();
    expectRefused([&] { db.AppendBlank(); }, "an append");
    db.Go(1);
    // The deletion itself is not expected to throw. It stays pending, and both the pack and Close
    // must then refuse.
    db.DeleteRecord();
    expectRefused([&] { db.Pack(); }, "a pack");
    EXPECT_THROW(db.Close(), TableError) << "the pending deletion is not written either";
    EXPECT_EQ(ReadFile("LIST.DBF"), table);
    EXPECT_EQ(ReadFile("LIST.CDX"), index);
}

// Another process holding one byte of a file locked, until destroyed.
class HeldByte {
public:
    // The child opens the file, takes a write lock on one byte with F_OFD_SETLK and reports 'L' or
    // 'F'. It then blocks until the parent writes, holding the lock until it exits. Because the
    // lock belongs to another process, it conflicts with any lock the test process takes on that
    // byte.
    HeldByte(const std::string& path, long long offset)
    {
        // If either pipe cannot be made, no child is started and Held() stays false.
        if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = offset;
            lock.l_len = 1;
            const char c = ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'L' : 'F';
            (void)::write(toParent_[1], &c, 1);
            char wait;
            (void)::read(toChild_[0], &wait, 1);
            ::_exit(0);
        }
        char c = 0;
        // The constructor waits for the child's report, so the lock is in place before the test
        // goes on.
        held_ = ::read(toParent_[0], &c, 1) == 1 && c == 'L';
    }
    ~HeldByte()
    {
        (void)::write(toChild_[1], "x", 1);
        int status = 0;
        // Waiting for the child makes sure its lock is gone before the next case takes its own.
        if (child_ > 0) ::waitpid(child_, &status, 0);
        for (int fd : {toParent_[0], toParent_[1], toChild_[0], toChild_[1]}) ::close(fd);
    }
    bool Held() const { return held_; }

private:
    // These stay -1 until pipe() fills them.
    int toParent_[2] = {-1, -1};
    int toChild_[2] = {-1, -1};
    pid_t child_ = -1;
    bool held_ = false;
};

// The locks of a table with a structural index: the index's byte while it
// changes, and the table's record and header bytes of FoxPro's variant for
// indexed tables (record n at 0x7FFFFFFE - n, the header at 0x7FFFFFFE).
TEST_F(CdxWrite, LocksOfAnotherProgramStopTheWrite)
{
    {
        Database db("LIST.DBF");
        db.Open();
        db.AppendBlank();
        db.Field("DOSNAME").Assign("ONE.ZIP");
        db.Close();
    }
    const std::string table = ReadFile("LIST.DBF");
    const std::string index = ReadFile("LIST.CDX");
    struct Case {
        const char* file;
        long long offset;
        bool append;
        const char* message;
    };
    // The first case holds the index's lock byte; the others hold record 1's byte (0x7FFFFFFE - 1)
    // and the header byte, one for each kind of write.
    const Case cases[] = {
        {"LIST.CDX", kCdxLockOffset, false, "LIST.CDX is locked by another program"},
        {"LIST.DBF", 0x7FFFFFFELL - 1, false, "Record 1 of LIST.DBF is locked by another program"},
        {"LIST.DBF", 0x7FFFFFFELL, true, "LIST.DBF is locked by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const HeldByte held(c.file, c.offset);
        ASSERT_TRUE(held.Held());
        TableEngine engine;   // one attempt
        Database db("LIST.DBF", engine);
        db.Open();
        try {
            if (c.append) {
                db.AppendBlank();
            } else {
                db.Field("DOSNAME").Assign("TWO.ZIP");
                // Skip leaves the changed record, which is where the lock is expected to be met.
                db.Skip();
            }
            ADD_FAILURE() << "written while another program held the lock";
        } catch (const TableError& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
        }
        // Each case must leave both files as they were before the refused write.
        db.Close();
        EXPECT_EQ(ReadFile("LIST.DBF"), table);
        EXPECT_EQ(ReadFile("LIST.CDX"), index);
    }
}

// Two users of one table: the index one of them rebuilds (a pack renames a
// new file into place) is the one the other goes on to change.
TEST_F(CdxWrite, AnIndexRebuiltByAnotherUserIsTheOneChanged)
{
    {
        Database db("LIST.DBF");
        db.Open();
        for (int i = 0; i < 100; ++i) {
            db.AppendBlank();
            Fill(db);
        }
        db.Close();
    }
    // Two Database objects on one table stand for two users.
    Database first("LIST.DBF");
    Database second("LIST.DBF");
    first.Open();
    second.Open();
    first.Go(50);
    first.DeleteRecord();
    // After the pack, the index at LIST.CDX is a different file from the one `second` opened.
    first.Pack();
    second.Go(1);
    second.Field("DOSNAME").Assign("ZZZ.ZIP");
    // Moving to record 2 leaves record 1, so its new DOSNAME is written while `first` still has
    // the table open.
    second.Go(2);
    second.Close();
    first.Close();
    // A clean check shows the change went into the rebuilt index.
    const CdxCheckReport report = CheckStructuralIndex("LIST.DBF");
    EXPECT_TRUE(report.Clean()) << ::testing::PrintToString(report.faults);
}

// Long keys leave room for only a few keys per node: the trees grow five and
// more levels deep, and random changes split, merge, free and reuse nodes
// at every level, hand the root down and grow it again.
TEST(CdxDeepTree, RandomChangesKeepALongKeyIndexConsistent)
{
    ScratchDir dir;
    {
        Database db("DEEP.DBF");
        // 120-character names make long keys, so few fit in a node and the tree grows deep.
        CreateTable(db, {{"NAME", 'C', 120}, {"N", 'N', 6}});
        db.Close();
    }
    CreateStructuralIndex("DEEP.DBF", {{"NAME", "NAME", "", false, false, 0},
                                       {"SOME", "NAME", "N > 500", false, false, 0}});
    std::mt19937 random(7);
    auto name = [&random] {
        std::string text;
        // A name is 60 to 119 characters from A to D, so with a leading "Z" it is still at most
        // 120, the field width.
        const std::size_t length = 60 + random() % 60;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('A' + random() % 4);
        return text;
    };
    Database db("DEEP.DBF");
    db.Open();
    for (int i = 0; i < 400; ++i) {
        db.AppendBlank();
        db.Field("NAME").Assign(name());
        db.Field("N").AssignLong(static_cast<long>(random() % 1000));
    }
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 600; ++i) {
            db.Go(1 + static_cast<long>(random() % static_cast<unsigned long>(db.RecCount())));
            // Mostly to one end, so whole stretches of the tree empty out.
            db.Field("NAME").Assign(round == 1 ? "Z" + name() : name());
            db.Field("N").AssignLong(static_cast<long>(random() % 1000));
        }
        db.Top();
        const CdxCheckReport report = CheckStructuralIndex("DEEP.DBF");
        EXPECT_TRUE(report.Clean()) << round << ::testing::PrintToString(report.faults);
        ASSERT_FALSE(report.lines.empty());
        // The tree must be neither one nor two levels, that is, at least three deep, after every
        // round.
        EXPECT_EQ(report.lines[0].find(" 1 level(s)"), std::string::npos) << report.lines[0];
        EXPECT_EQ(report.lines[0].find(" 2 level(s)"), std::string::npos) << report.lines[0];
    }
    db.Close();
    ASSERT_EQ(CopyFile("DEEP.DBF", "FRESH.DBF", 1), kFileDone);
    CreateStructuralIndex("FRESH.DBF", StructuralTags("DEEP.DBF"));
    // After closing, the Perl dump of the maintained index must match one built afresh from the
    // same table.
    EXPECT_TRUE(PerlKeys("DEEP.CDX", "NAME:C SOME:C") == PerlKeys("FRESH.CDX", "NAME:C SOME:C"));
}

}  // namespace
