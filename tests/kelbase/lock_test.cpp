// Locks exclude other processes: a second program finds a locked table
// locked after its attempts, and gets it once the first lets go.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "kelbase/database.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

// Runs `hold` in a child process that locks the table, and returns once the
// lock is held; the child lets go when Release() is called.
class LockHolder {
public:
    explicit LockHolder(const std::string& table)
    {
        if (::pipe(ready_) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ == 0) {
            TableEngine engine;
            Database db(table, engine);
            db.Open();
            char c = db.LockFile() == kTableOk ? 'L' : 'F';
            (void)!::write(ready_[1], &c, 1);
            (void)!::read(release_[0], &c, 1);
            db.Close();
            ::_exit(0);
        }
        char c = 0;
        (void)!::read(ready_[0], &c, 1);
        locked_ = c == 'L';
    }
    ~LockHolder() { Release(); }
    bool Locked() const { return locked_; }
    void Release()
    {
        if (child_ <= 0) return;
        char c = 'x';
        (void)!::write(release_[1], &c, 1);
        ::waitpid(child_, nullptr, 0);
        child_ = 0;
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) ::close(fd);
    }

private:
    int ready_[2] {};
    int release_[2] {};
    pid_t child_ = 0;
    bool locked_ = false;
};

TEST(Locks, SecondProcessFindsTheTableLocked)
{
    ScratchDir dir;
    {
        Database db("WORK.$$$");
        testing_support::CreateTable(db, {{"NAME", 'C', 8}});
        db.AppendBlank();
        db.Close();
    }
    LockHolder holder("WORK.$$$");
    ASSERT_TRUE(holder.Locked());

    TableEngine engine;
    engine.lockAttempts = 3;
    Database db("WORK.$$$", engine);
    db.Open();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(db.LockFile(), kTableLocked);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900)) << "three attempts wait for two ticks of the clock";

    // A record write needs the record lock inside the locked range.
    db.Field("NAME").Assign("X");
    EXPECT_THROW(db.Skip(), TableError);

    holder.Release();
    EXPECT_EQ(db.LockFile(), kTableOk);
    db.Field("NAME").Assign("MINE");
    db.Close();
    db.Open();
    EXPECT_EQ(db.Field("NAME").AsString(), "MINE");
}

// The FoxPro record and header locks as another program meets them: a
// record lock taken on purpose survives the write of that record (OFD locks
// are not counted, so writing must not take and drop it again), and the
// header lock keeps another program's append out.
TEST(Locks, RecordAndHeaderLocksHoldAcrossWrites)
{
    ScratchDir dir;
    {
        Database db("QUEUE.DBF");
        testing_support::CreateTable(db, {{"NAME", 'C', 8}});
        db.AppendBlank();
        db.AppendBlank();
    }
    TableEngine mine;
    TableEngine theirs;
    auto table = mine.Open("QUEUE.DBF");
    auto other = theirs.Open("QUEUE.DBF");
    ASSERT_TRUE(table && other);

    ASSERT_TRUE(table->LockRecord(2));
    table->Go(2);
    table->DeleteRecord();
    table->Flush();
    EXPECT_FALSE(other->LockRecord(2)) << "the write released the record lock";
    EXPECT_TRUE(other->LockRecord(1));
    other->UnlockRecord(1);
    table->UnlockRecord(2);
    EXPECT_TRUE(other->LockRecord(2));
    other->UnlockRecord(2);

    ASSERT_TRUE(table->LockHeader());
    other->AppendStart();
    EXPECT_THROW(other->Append(), TableError);
    table->AppendBlank();   // the holder of the header lock appends
    table->UnlockHeader();
    other->AppendStart();
    other->Append();
    other->Refresh();
    EXPECT_EQ(other->RecCount(), 4);
}

// The locks of a range of records, taken in one step, hold each record of
// the range across locking, unlocking and writing one of them, leave the
// records outside it free, and are refused while another program holds a
// record inside it. The write count grows with writes only.
TEST(Locks, RecordRangeHoldsAcrossWritesOfItsRecords)
{
    ScratchDir dir;
    {
        Database db("QUEUE.DBF");
        testing_support::CreateTable(db, {{"NAME", 'C', 8}});
        for (int i = 0; i < 5; ++i) db.AppendBlank();
    }
    TableEngine mine;
    TableEngine theirs;
    auto table = mine.Open("QUEUE.DBF");
    auto other = theirs.Open("QUEUE.DBF");
    ASSERT_TRUE(table && other);

    ASSERT_TRUE(other->LockRecord(3));
    EXPECT_FALSE(table->LockRecords(2, 4)) << "a record of the range is held elsewhere";
    other->UnlockRecord(3);

    const std::uint64_t before = table->WriteCount();
    ASSERT_TRUE(table->LockRecords(2, 4));
    table->Go(3);
    EXPECT_EQ(table->WriteCount(), before) << "reading is no write";
    EXPECT_TRUE(table->LockRecord(3));
    table->UnlockRecord(3);
    table->DeleteRecord();
    table->Flush();
    EXPECT_GT(table->WriteCount(), before);
    for (long n : {2L, 3L, 4L}) EXPECT_FALSE(other->LockRecord(n)) << "record " << n << " left the range";
    for (long n : {1L, 5L}) {
        EXPECT_TRUE(other->LockRecord(n)) << "record " << n << " is outside the range";
        other->UnlockRecord(n);
    }
    table->UnlockRecords();
    EXPECT_TRUE(other->LockRecord(3));
    other->UnlockRecord(3);
}

// A header that counts records the file does not hold: refused as a
// truncated table, or read as far as the records go when the table is one
// that other programs append to.
TEST(Locks, ShortFileIsReadAsFarAsItsRecordsGo)
{
    ScratchDir dir;
    {
        Database db("SHORT.DBF");
        testing_support::CreateTable(db, {{"NAME", 'C', 8}});
        db.AppendBlank();
        db.Field("NAME").Assign("ONE");
    }
    std::string bytes = ReadFile("SHORT.DBF");
    bytes[4] = 3;   // the header now names 3 records
    WriteFile("SHORT.DBF", bytes);
    TableEngine engine;
    EXPECT_THROW(engine.Open("SHORT.DBF"), TableError);
    auto table = engine.Open("SHORT.DBF", true);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->RecCount(), 1);
    EXPECT_EQ(table->HeaderCount(), 3);
    ASSERT_TRUE(table->LockFile() == kTableOk);
    EXPECT_EQ(table->Zap(1, 3), kTableOk);
    EXPECT_EQ(table->HeaderCount(), 0);
    table->Close();
    EXPECT_EQ(OracleDump("dbf", dir / "SHORT.DBF"), "count=0 fields=NAME:C:8:0\n");
}

// A program that ends while a table is still open (no Close, no
// destructor: exit() skips the frame) has its pending change written by the
// engine at exit.
TEST(Locks, PendingChangeIsWrittenAtProgramExit)
{
    ScratchDir dir;
    {
        Database db("EXIT.DBF");
        db.AddField("NAME", 'C', 8, 0);
        db.Create();
        db.AppendBlank();
        db.Field("NAME").Assign("BEFORE");
        db.Close();
    }
    const pid_t child = ::fork();
    if (child == 0) {
        Database db("EXIT.DBF");   // uses the program's engine, theEngine
        db.Open();
        db.Field("NAME").Assign("AFTER");
        std::exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Database db("EXIT.DBF");
    db.Open();
    EXPECT_EQ(db.Field("NAME").AsString(), "AFTER");
}

}  // namespace
