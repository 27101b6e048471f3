// Batches of appends and record writes: a program that opens the table
// meanwhile never counts a record that is not written, the table ends as
// record-by-record writing leaves it, and other writers keep out until the
// batch ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "kelbase/database.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

void CreateNumbered(Database& db)
{
    CreateTable(db, {{"NUM", 'N', 8}, {"PAD", 'C', 100}});
}

// What a program opening the table now would see: the header's count, and
// whether the records it counts are all in the file, each holding its own
// number in NUM. Empty when all is well.
std::string ReaderProblem(const std::string& path, unsigned long& count)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open";
    unsigned char head[12];
    struct stat st {};
    std::string problem;
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || ::fstat(fd, &st) != 0) {
        problem = "cannot read the header";
    } else {
        count = head[4] | (head[5] << 8) | (head[6] << 16) | (static_cast<unsigned long>(head[7]) << 24);
        const long long headerLength = head[8] | (head[9] << 8), recordLength = head[10] | (head[11] << 8);
        if (headerLength + static_cast<long long>(count) * recordLength > st.st_size) {
            problem = "the header counts " + std::to_string(count) + " records, the file holds fewer";
        }
        for (unsigned long n = 1; problem.empty() && n <= count; ++n) {
            char num[9] = {};
            if (::pread(fd, num, 8, headerLength + static_cast<long long>(n - 1) * recordLength + 1) != 8 ||
                std::strtoul(num, nullptr, 10) != n) {
                problem = "record " + std::to_string(n) + " of " + std::to_string(count) + " is not written";
            }
        }
    }
    ::close(fd);
    return problem;
}

TEST(TableBatch, ReaderNeverCountsARecordNotWritten)
{
    ScratchDir dir;
    const std::string path = dir.Path() + "/LIST.DBF";
    Database db("LIST.DBF");
    CreateNumbered(db);
    for (long n = 1; n <= 10; ++n) {
        db.AppendBlank();
        db.Field("NUM").AssignLong(n);
    }
    db.Handle()->Flush();

    // A reader in another thread opens the table over and over while the
    // batch runs, including while it ends.
    std::atomic<bool> stop {false};
    std::atomic<long> looks {0};
    std::string readerProblem;
    std::thread reader([&] {
        while (!stop && readerProblem.empty()) {
            unsigned long count = 0;
            readerProblem = ReaderProblem(path, count);
            ++looks;
        }
    });

    const long total = 30000;   // about 3 MB: several large writes before the end
    {
        TableBatch batch(*db.Handle());
        EXPECT_TRUE(db.Handle()->InBatch());
        for (long n = 11; n <= total; ++n) {
            db.AppendBlank();
            db.Field("NUM").AssignLong(n);
            db.Field("PAD").Assign("record " + std::to_string(n));
            if (n % 5000 == 0) {
                // The reader looks at least once in each stretch of the
                // batch, however busy the machine is.
                const long seen = looks;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (looks == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
                unsigned long count = 0;
                EXPECT_EQ(ReaderProblem(path, count), "") << n;
                EXPECT_EQ(count, 10u) << "the header counts the batch's records only at its end";
            }
        }
        batch.Finish();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(readerProblem, "");
    EXPECT_GT(looks.load(), 0);
    unsigned long count = 0;
    EXPECT_EQ(ReaderProblem(path, count), "");
    EXPECT_EQ(count, static_cast<unsigned long>(total));
    EXPECT_EQ(OracleDump("dbfread", path).substr(0, 12), "count=30000 ") << "a whole table for other readers";
}

// The same random appends, record writes, deletion marks and reads, once in
// a batch and once record by record: the reads agree all along and the two
// files end byte for byte the same.
TEST(TableBatch, BatchedWritesLeaveTheTableOfRecordByRecordWrites)
{
    ScratchDir dir;
    Database batched("BATCHED.DBF");
    Database plain("PLAIN.DBF");
    CreateNumbered(batched);
    CreateNumbered(plain);
    std::mt19937 random(7);
    {
        TableBatch batch(*batched.Handle());
        for (int step = 0; step < 20000; ++step) {
            const unsigned op = static_cast<unsigned>(random() % 10);
            const long count = plain.RecCount();
            const long target = count > 0 ? 1 + static_cast<long>(random() % static_cast<unsigned>(count)) : 0;
            for (Database* db : {&batched, &plain}) {
                if (op < 4 || count == 0) {
                    db->AppendBlank();
                    db->Field("NUM").AssignLong(step);
                } else if (op < 8) {
                    db->Go(target);
                    db->Field("PAD").Assign("changed at " + std::to_string(step));
                } else if (op < 9) {
                    db->Go(target);
                    db->DeleteRecord();
                } else {
                    db->Go(target);
                }
            }
            ASSERT_EQ(batched.RecCount(), plain.RecCount());
            ASSERT_EQ(std::memcmp(batched.RecordBuffer(), plain.RecordBuffer(),
                                  static_cast<std::size_t>(plain.RecordWidth())), 0) << step;
        }
        batch.Finish();
    }
    batched.Close();
    plain.Close();
    EXPECT_EQ(TableFingerprint(dir.Path() + "/BATCHED.DBF"), TableFingerprint(dir.Path() + "/PLAIN.DBF"));
}

// The batch holds the table's lock from start to end: another program can
// neither append nor lock the table meanwhile, and gets both afterwards. A
// table locked by another program is written record by record as before.
TEST(TableBatch, OtherWritersWaitForTheBatch)
{
    ScratchDir dir;
    {
        Database db("LIST.DBF");
        CreateNumbered(db);
    }
    // Two handles of this process lock each other out like two programs.
    TableEngine otherEngine;
    Database mine("LIST.DBF");
    Database other("LIST.DBF", otherEngine);
    mine.Open();
    other.Open();
    {
        TableBatch batch(*mine.Handle());
        mine.AppendBlank();
        mine.Field("NUM").AssignLong(1);
        EXPECT_THROW(other.AppendBlank(), TableError);
        EXPECT_EQ(other.LockFile(), kTableLocked);
        batch.Finish();
    }
    EXPECT_NO_THROW(other.AppendBlank());
    other.Field("NUM").AssignLong(2);
    other.Handle()->Flush();
    EXPECT_EQ(other.RecCount(), 2);

    ASSERT_EQ(other.LockFile(), kTableOk);
    {
        TableBatch batch(*mine.Handle());
        EXPECT_FALSE(mine.Handle()->InBatch()) << "no batch without the lock";
        mine.Go(1);
        mine.Field("PAD").Assign("x");
        EXPECT_THROW(mine.Skip(1), TableError) << "the record is locked by the other program";
    }
    other.UnlockFile();
}

}  // namespace
