// Tables written by Corvane must read the same in other FoxPro-compatible
// programs, and tables they write must read the same in Corvane.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "kelbase/database.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

// The table as Corvane reads it, in the oracles' form (tests/oracle/dump.py).
std::string CanonicalDump(Database& db)
{
    // Builds a header line "count=N fields=NAME:T:len:dec,...", then one line per record. Each
    // record line starts with '*' if the record is deleted or ' ' if not, and its fields are
    // joined by '|'.
    const Table& t = *db.Handle();
    std::string out = "count=" + std::to_string(db.RecCount()) + " fields=";
    for (std::size_t i = 0; i < t.Fields().size(); ++i) {
        const FieldDesc& f = t.Fields()[i];
        out += (i ? "," : "") + f.name + ":" + f.type + ":" + std::to_string(f.length) + ":" +
               std::to_string(f.decimals);
    }
    out += "\n";
    // Walks the table from Top to Eof with Skip, so the record pointer ends past the last record;
    // callers that need a record afterwards move with Go.
    for (db.Top(); !db.Eof(); db.Skip()) {
        out += db.IsDeleted() ? '*' : ' ';
        for (std::size_t i = 0; i < t.Fields().size(); ++i) {
            const FieldDesc& f = t.Fields()[i];
            DataField& field = db.Field(f.name);
            std::string raw = field.AsString(kStripBoth);
            std::string shown;
            if (f.type == 'D') {
                // A date is compared as its raw 8 bytes, for example 19951231, and eight blanks
                // show as empty.
                shown = std::string(field.RawText(), 8) == "        " ? "" : std::string(field.RawText(), 8);
            } else if (f.type == 'L') {
                // A blank logical or "?" shows as empty; any other value shows as T or F from
                // AsLogical.
                shown = raw.empty() || raw == "?" ? "" : (field.AsLogical() ? "T" : "F");
            } else if ((f.type == 'N' || f.type == 'F') && raw.find('*') != std::string::npos) {
                // This branch produces the empty SIZE of ARJ.EXE below, where 99999 cannot fit
                // N(4).
                shown = "";   // an overflowed number reads as empty elsewhere
            } else if ((f.type == 'N' || f.type == 'F') && !raw.empty()) {
                // With no decimals the value goes through AsLong and %ld; otherwise it is printed
                // with exactly f.decimals places, so RATE N(7,2) holding 1.5 shows as "1.50".
                char buffer[64];
                if (f.decimals == 0) {
                    std::snprintf(buffer, sizeof buffer, "%ld", field.AsLong());
                } else {
                    std::snprintf(buffer, sizeof buffer, "%.*f", f.decimals, field.AsDouble());
                }
                shown = buffer;
            } else {
                // Character and other fields keep leading spaces and lose trailing ones.
                shown = field.AsString(kStripTrailing);
            }
            out += (i ? "|" : "") + shown;
        }
        out += "\n";
    }
    return out;
}

// The host path of the open table, which is what the external readers are given.
std::string HostPathOf(Database& db) { return db.Handle()->HostName(); }

void ExpectOraclesAgree(Database& db, const std::string& what)
{
    // Each external reader's dump must equal Corvane's own dump. For dbfread the comparison is
    // with LiveThenDeleted applied to that dump instead.
    const std::string mine = CanonicalDump(db);
    const std::string path = HostPathOf(db);
    EXPECT_EQ(OracleDump("dbf", path), mine) << what << " (python3-dbf)";
    EXPECT_EQ(OracleDump("dbfread", path), LiveThenDeleted(mine)) << what << " (dbfread)";
    EXPECT_EQ(OracleDump("xbase", path), mine) << what << " (Perl XBase)";
}

// Negating memcmp reverses the order, so SortOn with this comparator sorts keys from highest to
// lowest.
int Descending(const unsigned char* a, const unsigned char* b, std::size_t n)
{
    return -std::memcmp(a, b, n);
}

TEST(Oracle, EveryWriteReadsTheSameElsewhere)
{
    ScratchDir dir;
    Database db("LISTING");
    CreateTable(db, {{"ENTRYTYPE", 'N', 2},
                     {"DOSNAME", 'C', 12},
                     {"DESCRIPTIO", 'C', 45},
                     {"SIZE", 'N', 4},
                     {"DATE", 'D', 0},
                     {"RATE", 'N', 7, 2},
                     {"ONLINE", 'L', 1}});
    // The rows include a control byte and high bytes in the text, a negative ENTRYTYPE, and a SIZE
    // of 99999 that is too wide for N(4).
    const struct {
        int type;
        const char* name;
        const char* text;
        long size;
        const char* date;
        double rate;
        long online;
    } rows[] = {
        {0, "", "--- Games of the month ---", 0, "", 0, 0},
        {1, "DOOM.ZIP", "Doom shareware \x01 episode one", 2345, "12/31/95", 1.5, 1},
        {2, "", "   continuation line with \xb0\xb1\xb2 glyphs", 0, "", 0, 0},
        {1, "ARJ.EXE", "Archiver", 99999, "03/04/24", -2.25, 0},
        {-1, "HIDDEN.LZH", "Invisible entry", 7, "01/01/80", 0, 1},
        {4, "UNLIST.TXT", "", 1, "", 0, 0},
    };
    for (const auto& r : rows) {
        db.AppendBlank();
        db.Field("ENTRYTYPE").AssignLong(r.type);
        db.Field("DOSNAME").Assign(r.name);
        db.Field("DESCRIPTIO").Assign(r.text);
        // SIZE and RATE are assigned only when nonzero, and ONLINE only for types 1 and -1, so the
        // other rows keep blank numbers and logicals.
        if (r.size) db.Field("SIZE").AssignLong(r.size);
        db.Field("DATE").Assign(r.date);
        if (r.rate != 0) db.Field("RATE").AssignDouble(r.rate);
        if (r.type == 1 || r.type == -1) db.Field("ONLINE").AssignLong(r.online);
    }
    ExpectOraclesAgree(db, "after appends");
    const std::string literal = OracleDump("xbase", HostPathOf(db));
    // The Perl XBase dump is also checked literally. "12/31/95" is stored as 19951231 and 1.5
    // reads as 1.50, while ARJ.EXE's oversized SIZE reads as empty.
    EXPECT_NE(literal.find(" 1|DOOM.ZIP|Doom shareware \x01 episode one|2345|19951231|1.50|T"), std::string::npos)
        << literal;
    EXPECT_NE(literal.find(" 1|ARJ.EXE|Archiver||20240304|-2.25|F"), std::string::npos) << literal;

    // Deleting record 3 and then inserting a blank at 2 moves later records up by one; each kind
    // of change is then checked against every reader.
    db.Go(3);
    db.DeleteRecord();
    db.Go(2);
    db.InsertBlankRecord();
    db.Field("DESCRIPTIO").Assign("inserted");
    ExpectOraclesAgree(db, "after insert and delete");

    db.Go(5);
    db.RemoveRecord();
    ExpectOraclesAgree(db, "after remove");

    db.SortOn("DOSNAME");
    ExpectOraclesAgree(db, "after ascending sort");
    db.SortOn("DOSNAME", Descending);
    ExpectOraclesAgree(db, "after descending sort");

    db.Pack();
    ExpectOraclesAgree(db, "after pack");
    // Zap(2, 3) removes a range; the second Zap covers 1 through RecCount(), leaving a table with
    // no records.
    db.Zap(2, 3);
    ExpectOraclesAgree(db, "after zap");
    db.Zap(1, db.RecCount());
    ExpectOraclesAgree(db, "after zap of everything");
    db.Close();

    // The bytes other programs depend on.
    const std::string bytes = ReadFile(dir / "LISTING.DBF");
    // The header length in bytes 8 and 9 is little-endian: 32 header bytes plus 7 descriptors of
    // 32 bytes plus the 0x0D terminator at offset 256, which gives 257. The file ends with the
    // 0x1A end-of-file byte.
    ASSERT_GT(bytes.size(), 32u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x03);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8), 32 * 8 + 1);
    EXPECT_EQ(static_cast<unsigned char>(bytes[29]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(bytes[32 * 8]), 0x0D);
    EXPECT_EQ(bytes.back(), '\x1a');
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    // Byte 1 holds the update year modulo 100, taken from local time.
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), local.tm_year % 100);
}

TEST(Oracle, TablesWrittenByOthersReadTheSame)
{
    ScratchDir dir;
    // python3-dbf writes three records with None in several fields and marks the second one
    // deleted.
    const std::string script = R"(
import dbf, datetime
t = dbf.Table('PYT.DBF', 'NAME C(12); N N(4,0); R N(8,2); D D; L L', dbf_type='db3', codepage='cp437')
t.open(dbf.READ_WRITE)
t.append(('FILE.ZIP', 12, 3.5, datetime.date(1995,12,31), True))
t.append(('GONE.ARJ', -5, None, None, False))
t.append(('LAST', None, 1.25, datetime.date(2024,3,4), None))
dbf.delete(t[1])
t.close()
)";
    WriteFile(dir / "make.py", script);
    ASSERT_EQ(testing_support::Run("cd " + Quote(dir.Path()) + " && /usr/bin/python3 make.py").status, 0);
    // Perl XBase writes two records, deletes the second, and names the file PLT.dbf with a
    // lower-case extension, which the loop opens as written.
    const std::string perl = R"(
use XBase;
my $t = XBase->create(name => 'PLT', field_names => ['NAME', 'N', 'D', 'L'],
    field_types => ['C', 'N', 'D', 'L'], field_lengths => [10, 5, 8, 1], field_decimals => [0, 0, 0, 0]) or die XBase->errstr;
$t->set_record(0, 'ONE', 1, '20010203', 1);
$t->set_record(1, 'TWO', -22, '19991231', 0);
$t->delete_record(1);
$t->close;
)";
    WriteFile(dir / "make.pl", perl);
    ASSERT_EQ(testing_support::Run("cd " + Quote(dir.Path()) + " && /usr/bin/perl make.pl").status, 0);

    // Corvane's reading of each foreign file must match python3-dbf's dump of the same file.
    for (const char* name : {"PYT.DBF", "PLT.dbf"}) {
        Database db(name);
        db.Open();
        EXPECT_EQ(CanonicalDump(db), OracleDump("dbf", dir / name)) << name;
    }
    Database db("PYT.DBF");
    db.Open();
    // The deleted GONE.ARJ row is marked '*'. The None values come back as empty numbers, dates
    // and logicals.
    EXPECT_EQ(CanonicalDump(db),
              "count=3 fields=NAME:C:12:0,N:N:4:0,R:N:8:2,D:D:8:0,L:L:1:0\n"
              " FILE.ZIP|12|3.50|19951231|T\n"
              "*GONE.ARJ|-5|||F\n"
              " LAST||1.25|20240304|\n");
}

}  // namespace
