// Locks exclude other processes: a second program finds a locked table
// locked after its attempts, and gets it once the first lets go.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
