// Damaged or foreign tables are refused with a reason; nothing is read or
// written outside the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kelbase/database.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

// A valid two-field, two-record table's bytes.
std::string GoodTable()
{
    ScratchDir dir;
    {
        Database db("GOOD");
        testing_support::CreateTable(db, {{"NAME", 'C', 8}, {"N", 'N', 3}});
        for (const char* name : {"ONE", "TWO"}) {
            db.AppendBlank();
            db.Field("NAME").Assign(name);
        }
        db.Close();
    }
    return ReadFile(dir / "GOOD.DBF");
}

void Put16(std::string& s, std::size_t at, unsigned v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

TEST(MalformedTable, IsRefusedWithAReason)
{
    const std::string good = GoodTable();
    // Header 32 + 2 descriptors * 32 + terminator = 97; records of 12 bytes.
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* reason;
    } cases[] = {
        {"empty file", [](std::string& s) { s.clear(); }, "too short"},
        {"truncated header", [](std::string& s) { s.resize(40); }, "header length"},
        {"truncated records", [](std::string& s) { s.resize(97 + 12 + 5); }, "truncated"},
        {"record count too high", [](std::string& s) { s[4] = 50; }, "truncated"},
        {"header length past the end", [](std::string& s) { Put16(s, 8, 5000); }, "header length"},
        {"record length wrong", [](std::string& s) { Put16(s, 10, 20); }, "record length"},
        {"field lengths do not add up", [](std::string& s) { s[32 + 16] = 9; }, "record length"},
        {"no terminator", [](std::string& s) { s[96] = 'X'; }, "terminator"},
        {"zero fields", [](std::string& s) { s[32] = 0x0D; }, "no fields"},
        {"not a table", [](std::string& s) { s[0] = 'P'; }, "not a dBASE/FoxPro table"},
        {"zero-length field", [](std::string& s) { s[32 + 16] = 0; }, "length 0"},
        // The fuzzer's case: a date read as eight characters ran past a
        // shorter field, and past the record when it was the last one.
        {"date field of 3 bytes", [](std::string& s) { s[64 + 11] = 'D'; }, "field N is a date field of 3 bytes"},
        {"date field of 9 bytes",
         [](std::string& s) {
             s[32 + 11] = 'D';
             s[32 + 16] = 9;
             s[64 + 16] = 2;
         },
         "field NAME is a date field of 9 bytes"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::string bytes = good;
        c.damage(bytes);
        WriteFile(dir / "BAD.DBF", bytes);
        Database db("BAD");
        try {
            db.Open();
            ADD_FAILURE() << c.what << ": opened";
        } catch (const TableError& e) {
            EXPECT_TRUE(e.Message().starts_with("BAD.DBF cannot be opened")) << c.what << ": " << e.Message();
            EXPECT_NE(e.Message().find(c.reason), std::string::npos) << c.what << ": " << e.Message();
        }
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(ReadFile(dir / "BAD.DBF"), bytes) << c.what << ": the file was changed";
    }
}

// Whatever width a date field is given, reading it stays inside the field
// (here the record's last field, so reading on would leave the record).
TEST(MalformedTable, ShortDateIsReadWithinItsField)
{
    ScratchDir dir;
    Database db("GOOD");
    testing_support::CreateTable(db, {{"NAME", 'C', 8}, {"N", 'N', 3}});
    db.AppendBlank();
    db.Field("N").Assign("951");
    FieldDesc shortDate = *db.Handle()->FieldByName("N");
    shortDate.type = 'D';
    const DataField date(db.Handle(), &shortDate);
    EXPECT_EQ(date.AsString(), "  /  /1 ");
}

TEST(MalformedTable, ToleratedVariations)
{
    const std::string good = GoodTable();
    const struct {
        const char* what;
        std::function<void(std::string&)> change;
    } cases[] = {
        {"no end-of-file byte", [](std::string& s) { s.pop_back(); }},
        {"dBASE year convention", [](std::string& s) { s[1] = static_cast<char>(126); }},
        {"wrong field offsets", [](std::string& s) { s[32 + 12] = 77; s[64 + 12] = 3; }},
        {"extra bytes after the records", [](std::string& s) { s += std::string(30, ' '); }},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::string bytes = good;
        c.change(bytes);
        WriteFile(dir / "OK.DBF", bytes);
        Database db("OK");
        ASSERT_NO_THROW(db.Open()) << c.what;
        EXPECT_EQ(db.RecCount(), 2) << c.what;
        db.Go(2);
        EXPECT_EQ(db.Field("NAME").AsString(), "TWO") << c.what;
    }
}

// A flagged table needs its index; with a damaged one it is read, and
// every write is refused naming the index.
TEST(MalformedTable, TableWithADamagedIndexIsReadButNeverWritten)
{
    ScratchDir dir;
    std::string bytes = GoodTable();
    bytes[28] = 0x01;
    WriteFile(dir / "IDX.DBF", bytes);
    Database db("IDX");
    EXPECT_THROW(db.Open(), TableError) << "the index must be there";
    WriteFile(dir / "IDX.CDX", std::string(1024, '\0'));
    db.Open();
    EXPECT_EQ(db.Field("NAME").AsString(), "ONE");
    db.Field("NAME").Assign("CHANGED");
    try {
        db.Skip();
        ADD_FAILURE() << "wrote to an indexed table";
    } catch (const TableError& e) {
        EXPECT_NE(e.Message().find("IDX.DBF"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("IDX.CDX"), std::string::npos) << e.Message();
    }
    EXPECT_THROW(db.AppendBlank(), TableError);
    EXPECT_THROW(db.Pack(), TableError);
    db.Close();
    EXPECT_EQ(ReadFile(dir / "IDX.DBF"), bytes);
}

}  // namespace

namespace {

// A table without write access (read-only media, or a file the program may
// only read) is read; writing it is refused with a reason, never half done.
TEST(ReadOnlyTable, IsReadAndWritesAreRefused)
{
    ScratchDir dir;
    const std::string bytes = GoodTable();
    WriteFile(dir / "RO.DBF", bytes);
    ::chmod((dir / "RO.DBF").c_str(), 0444);
    ::chmod(dir.Path().c_str(), 0755);
    const pid_t child = ::fork();
    if (child == 0) {
        // Root may write any file: run as nobody to see what a sysop sees.
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
        int result = 0;
        try {
            Database db(dir / "RO.DBF");
            db.Open();
            if (db.Field("NAME").AsString() != "ONE") result = 11;
            db.Field("NAME").Assign("CHANGED");
            try {
                db.Skip();
                result = 12;
            } catch (const TableError& e) {
                if (e.Message().find("is read-only") == std::string::npos) result = 13;
            }
            if (db.LockFile() != kTableFailed) result = 14;
            try {
                db.AppendBlank();
                result = 15;
            } catch (const TableError&) {
            }
        } catch (...) {
            result = 16;
        }
        ::_exit(result);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir / "RO.DBF"), bytes);
}

}  // namespace
