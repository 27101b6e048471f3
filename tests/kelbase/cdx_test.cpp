// Compound indexes (.CDX): the FoxPro-made sample reads as Perl XBase reads
// it, key and FOR expressions evaluate as FoxPro's do, and damaged indexes
// are refused with the file named, never read out of bounds or walked
// forever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelbase/cdx.h"
#include "kelbase/cdxcheck.h"
#include "kelbase/cdxexpr.h"
#include "kelbase/cdxindex.h"
#include "kelbase/database.h"
#include "tests/support/cdx.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

// The folder comes from the build's CORVANE_SHARED_DIR, and every sample path below is this prefix
// plus a file name such as ROOMS.DBF or ROOMS.CDX.
const std::string kSample = std::string(CORVANE_SHARED_DIR) + "/fixtures/cdx/";

// The FoxPro sample lies in the shared folder beside the clone; a clone on
// its own has none, and the tests that read it then skip, saying where
// they looked.
std::string SampleMissing()
{
    // Only ROOMS.DBF is looked for. An empty result means the sample is present; any other text is
    // the reason each caller hands to GTEST_SKIP.
    if (std::filesystem::exists(kSample + "ROOMS.DBF")) return "";
    return std::string("the shared sample folder ") + CORVANE_SHARED_DIR +
           " is not there (it lies beside the clone in CI)";
}

// Keys as "key recno" lines, trailing pad left out, as index_dump shows them.
std::vector<std::string> MyKeys(const std::string& cdx, const std::string& tag)
{
    // The descriptor stays open until every key has been copied out, because CdxFile reads through
    // it.
    const int fd = ::open(cdx.c_str(), O_RDONLY);
    const CdxFile file(cdx, fd);
    std::vector<std::string> lines;
    for (const CdxTagHeader& header : file.ReadTags()) {
        if (header.name != tag) continue;
        // A blank is the pad for these character tags. A tag name that appeared twice in the file
        // would add its keys twice.
        for (const CdxEntry& e : file.ReadKeys(header, ' ')) {
            std::string key = e.key;
            while (!key.empty() && key.back() == ' ') key.pop_back();
            // For example, the key "ADR-Foley" padded with blanks, at record 23, becomes the line
            // "ADR-Foley 23".
            lines.push_back(key + " " + std::to_string(e.record));
        }
    }
    ::close(fd);
    return lines;
}

TEST(CdxSample, TagsExpressionsAndKeysReadAsPerlXBaseReadsThem)
{
    if (const std::string missing = SampleMissing(); !missing.empty()) GTEST_SKIP() << missing;
    const std::string cdx = kSample + "ROOMS.CDX";
    const int fd = ::open(cdx.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << cdx;
    // The tags are read once and the descriptor is closed right away; the key reads below go
    // through MyKeys, which opens the file again.
    const CdxFile file(cdx, fd);
    const std::vector<CdxTagHeader> tags = file.ReadTags();
    ::close(fd);

    std::string mine;
    for (const CdxTagHeader& t : tags) {
        // Each tag becomes one line: name, key expression, FOR expression, key length, options and
        // a 1 or 0 descending flag, joined by "|". The whole header comparison with Perl XBase is
        // then one string compare.
        mine += t.name + "|" + t.keyExpression + "|" + t.forExpression + "|" + std::to_string(t.keyLength) + "|" +
                std::to_string(t.options) + "|" + (t.descending ? "1" : "0") + "\n";
    }
    EXPECT_EQ(mine, PerlTagLines(cdx));
    // The count is asserted after the string comparison, so a mismatch still shows every tag line
    // before the test stops.
    ASSERT_EQ(tags.size(), 5u);
    EXPECT_EQ(tags[0].forExpression, "TRIM(UPPER(facility))==\"AUDIO\"");

    for (const CdxTagHeader& t : tags) {
        // The dump must not be empty, because an empty dump would equal an empty read and hide a
        // failure.
        const std::vector<std::string> perl = IndexDump(cdx, t.name, "char");
        ASSERT_FALSE(perl.empty()) << t.name;
        EXPECT_EQ(MyKeys(cdx, t.name), perl) << "tag " << t.name;
    }
}

TEST(CdxSample, ChecksCleanAgainstItsTable)
{
    if (const std::string missing = SampleMissing(); !missing.empty()) GTEST_SKIP() << missing;
    // The check is given only the table's path and finds the structural index from it.
    const CdxCheckReport report = CheckStructuralIndex(kSample + "ROOMS.DBF");
    EXPECT_TRUE(report.Clean()) << ::testing::PrintToString(report.faults);
    ASSERT_EQ(report.lines.size(), 5u);
    // The notes mark lines[0] as the AUDIO FOR tag, holding 13 keys, and lines[4] as ROOMNAME,
    // holding 42.
    EXPECT_NE(report.lines[0].find("13 key(s)"), std::string::npos) << report.lines[0];   // AUDIO
    EXPECT_NE(report.lines[4].find("42 key(s)"), std::string::npos) << report.lines[4];   // ROOMNAME
}

// FoxPro's own index is changed in place: keys move between the FOR tags,
// and afterwards it reads in Perl XBase like one built afresh.
TEST(CdxSample, FoxProIndexIsKeptCurrentInPlace)
{
    if (const std::string missing = SampleMissing(); !missing.empty()) GTEST_SKIP() << missing;
    ScratchDir dir;
    // Both sample files are copied into the scratch folder, so the shared sample is never changed.
    WriteFile(dir / "ROOMS.DBF", ReadFile(kSample + "ROOMS.DBF"));
    WriteFile(dir / "ROOMS.CDX", ReadFile(kSample + "ROOMS.CDX"));
    {
        Database db(dir / "ROOMS.DBF");
        db.Open();
        db.Go(2);
        // The mixed-case "Audio" still joins AUDIO, because that tag's FOR expression trims and
        // upper-cases FACILITY before comparing.
        db.Field("FACILITY").Assign("Audio");   // leaves MAIN, joins AUDIO
        db.Go(5);
        db.Field("ROOMNAME").Assign("Aaa 5");
        db.Go(29);
        db.Field("FACILITY").Assign("main");    // leaves FILM, joins MAIN
        db.Go(42);
        // Record 42 is deleted and a new record is then appended, so a deletion mark and brand-new
        // keys pass through the index in the same session.
        db.DeleteRecord();
        db.AppendBlank();
        db.Field("ROOMNAME").Assign("New room");
        db.Field("FACILITY").Assign("Film");
        db.Close();
    }
    const CdxCheckReport report = CheckStructuralIndex(dir / "ROOMS.DBF");
    EXPECT_TRUE(report.Clean()) << ::testing::PrintToString(report.faults);
    WriteFile(dir / "FRESH.DBF", ReadFile(dir / "ROOMS.DBF"));
    // The copy is indexed afresh with the tag definitions read back from ROOMS. Any difference in
    // key order or membership therefore comes from the in-place updates alone.
    CreateStructuralIndex(dir / "FRESH.DBF", StructuralTags(dir / "ROOMS.DBF"));
    for (const char* tag : {"AUDIO", "FACILITY", "FILM", "MAIN", "ROOMNAME"}) {
        EXPECT_EQ(IndexDump(dir / "ROOMS.CDX", tag, "char"), IndexDump(dir / "FRESH.CDX", tag, "char")) << tag;
    }
    // Record 23 must now sort first in AUDIO and record 32 last in FILM, which pins concrete keys
    // rather than only agreement with the fresh build.
    EXPECT_EQ(IndexDump(dir / "ROOMS.CDX", "AUDIO", "char").front(), "ADR-Foley 23");
    EXPECT_EQ(IndexDump(dir / "ROOMS.CDX", "FILM", "char").back(), "SCANNING 32");
    // The tag headers, including expressions, key lengths and options, must read exactly as in the
    // untouched sample.
    EXPECT_EQ(PerlTagLines(dir / "ROOMS.CDX"), PerlTagLines(kSample + "ROOMS.CDX"));
}

// ---------------------------------------------------------------- expressions

struct ExpressionCase {
    const char* expression;
    const char* key;   // the key, or "T"/"F" for conditions
};

TEST(CdxExpressions, EvaluateAsFoxProDoes)
{
    // Each field is name, type, length, decimals and offset. Offsets start at 1 because byte 0 of
    // a record is the deletion flag. NAME takes bytes 1–10, N takes 11–15, DATE takes 16–23 and OK
    // takes 24, so a record is 25 bytes.
    const std::vector<FieldDesc> fields = {
        {"NAME", 'C', 10, 0, 1}, {"N", 'N', 5, 1, 11}, {"DATE", 'D', 8, 0, 16}, {"OK", 'L', 1, 0, 24}};
    // The record is assembled to match those offsets: a blank flag, ten name characters, " 42.5"
    // in five places with one decimal, the date 31 December 1995, and a true logical.
    const std::string live = std::string(" ") + "Mix a     " + " 42.5" + "19951231" + "T";
    const std::string deleted = "*" + live.substr(1);
    // For character results, the length of the expected text is the key length passed to Key, so
    // padding is checked too. For example, "TRIM(name)+'|'" is given 12 and yields "Mix a|" then
    // six blanks. "STR(n)" rounds 42.5 to 43 within the ten places given.
    const ExpressionCase cases[] = {
        {"name", "Mix a     "},
        {"UPPER(name)", "MIX A     "},
        {"UPPE(name)", "MIX A     "},   // four letters name a function
        {"LOWER(NAME)", "mix a     "},
        {"TRIM(name)+'|'", "Mix a|      "},
        {"RTRIM(name)+[|]", "Mix a|      "},
        {"LTRIM('  x')+\"|\"", "x|  "},
        {"ALLTRIM(' x ')", "x  "},
        {"LEFT(name,3)", "Mix"},
        {"RIGHT(TRIM(name),2)", " a"},
        {"SUBSTR(name,2,3)", "ix "},
        {"SUBSTR(name,5)", "a     "},
        {"STR(n,6,2)", " 42.50"},
        {"STR(n)", "        43"},
        {"STR(n,3)", " 43"},
        {"DTOS(date)+name", "19951231Mix a     "},
        {"name-'x'", "Mix ax     "},
        {"rooms->name", "Mix a     "},
        {"DELETED()", "F"},
        {".NOT. DELETED() .AND. n > 40", "T"},
        {"n < 40 .OR. name = 'Mix'", "T"},
        {"name = 'Mix b'", "F"},
        {"name == 'Mix a'", "F"},   // exact: the field's blanks count
        {"TRIM(name) == 'Mix a'", "T"},
        {"'x a' $ UPPER(name)", "F"},
        {"'X A' $ UPPER(name)", "T"},
        {"date >= date", "T"},
        {"ok", "T"},
        {"!ok", "F"},
        {"(n - 2.5) * 2 = 80", "T"},
    };
    for (const ExpressionCase& c : cases) {
        SCOPED_TRACE(c.expression);
        try {
            const CdxExpression e(c.expression, fields);
            const auto* record = reinterpret_cast<const unsigned char*>(live.data());
            // A logical expression ('L') is a condition and is tried with Test; every other type
            // produces a key through Key.
            if (e.Type() == 'L') {
                EXPECT_EQ(std::string(e.Test(record) ? "T" : "F"), c.key);
            } else {
                EXPECT_EQ(e.Key(record, static_cast<int>(std::strlen(c.key))), c.key);
            }
        } catch (const TableError& error) {
            ADD_FAILURE() << error.Message();
        }
    }
    const CdxExpression isDeleted("DELETED()", fields);
    // The same DELETED() condition turns true once the flag byte is '*'.
    EXPECT_TRUE(isDeleted.Test(reinterpret_cast<const unsigned char*>(deleted.data())));
    // KeyLength comes from the expression alone. DTOS gives 8 and NAME gives 10, so 18. STR with a
    // literal length gives that length, 7. A date key is 8 bytes, the size of the sortable double
    // it becomes.
    EXPECT_EQ(CdxExpression("DTOS(date)+name", fields).KeyLength(), 18);
    EXPECT_EQ(CdxExpression("STR(n,7,2)", fields).KeyLength(), 7);
    EXPECT_EQ(CdxExpression("date", fields).KeyLength(), 8);
    // A numeric key pads with 0, whereas the character keys read elsewhere pad with blanks.
    EXPECT_EQ(CdxExpression("n", fields).Pad(), 0);
}

TEST(CdxExpressions, NumbersAndDatesAreStoredAsSortableDoubles)
{
    // JulianDay turns a YYYYMMDD text into its Julian day number, 2451545 for 1 January 2000. A
    // blank date gives 0, and so does a date that does not exist, such as 30 February.
    EXPECT_EQ(JulianDay("20000101"), 2451545);
    EXPECT_EQ(JulianDay("19951231"), 2450083);
    EXPECT_EQ(JulianDay("        "), 0);
    EXPECT_EQ(JulianDay("19950230"), 0);
    EXPECT_EQ(SortableDouble(0), std::string("\x80\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(SortableDouble(1), std::string("\xBF\xF0\0\0\0\0\0\0", 8));
    EXPECT_EQ(SortableDouble(-1), std::string("\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF", 8));
    // The values rise from -1e9 to 1e12, with negatives, zero and fractions included. Comparing
    // neighbours' bytes therefore proves the byte strings sort in the same order as the numbers.
    const double values[] = {-1e9, -2.5, -1, -0.001, 0, 0.001, 1, 2.5, 99999, 1e12};
    for (std::size_t i = 1; i < std::size(values); ++i) {
        EXPECT_LT(SortableDouble(values[i - 1]), SortableDouble(values[i])) << values[i];
    }
    const std::vector<FieldDesc> fields = {{"DATE", 'D', 8, 0, 1}};
    // A blank deletion flag is followed by the date. Its key must equal SortableDouble of its
    // Julian day, which ties the two functions together.
    const std::string record = " 20000101";
    EXPECT_EQ(CdxExpression("date", fields).Key(reinterpret_cast<const unsigned char*>(record.data()), 8),
              SortableDouble(2451545));
}

TEST(CdxExpressions, UnsupportedExpressionsSayWhy)
{
    // NAME is text and N is a number, so "name + n" mixes kinds and must be refused.
    const std::vector<FieldDesc> fields = {{"NAME", 'C', 10, 0, 1}, {"N", 'N', 5, 0, 11}};
    const char* const cases[][2] = {
        {"SOUNDEX(name)", "SOUNDEX() is not supported"},
        {"name + n", "needs two texts or two numbers"},
        {"nosuch", "no field NOSUCH"},
        {"UPPER(name", "\")\" expected"},
        {"name +", "ends too soon"},
        {"'open", "closing quote"},
        {"LEFT(name)", "LEFT() takes 2 arguments"},
        {"name .XOR. name", "unknown operator .XOR."},
        {"STR(n, n)", "literal length"},
    };
    for (const auto& c : cases) {
        try {
            CdxExpression e(c[0], fields);
            ADD_FAILURE() << c[0] << " was accepted";
        } catch (const TableError& error) {
            // Every message must quote the rejected expression as well as the reason, so a user
            // can tell which expression failed.
            EXPECT_NE(error.Message().find(c[0]), std::string::npos) << error.Message();
            EXPECT_NE(error.Message().find(c[1]), std::string::npos) << error.Message();
        }
    }
}

// ---------------------------------------------------------------- bad input

// A table of `count` records with a structural index on NAME; returns the
// index's bytes.
std::string IndexedTable(const ScratchDir& dir, int count)
{
    {
        // The block ends the Database before CreateStructuralIndex builds T.CDX from the table.
        Database db(dir / "T.DBF");
        CreateTable(db, {{"NAME", 'C', 12}, {"N", 'N', 5}});
        for (int i = 0; i < count; ++i) {
            db.AppendBlank();
            // 7919 and 1000 share no factor, so the names are distinct for up to 1000 records and
            // arrive out of order: F0, F919, F838 and so on. Record 1 is therefore F0.ZIP.
            db.Field("NAME").Assign("F" + std::to_string(i * 7919 % 1000) + ".ZIP");
            db.Field("N").AssignLong(i);
        }
        db.Close();
    }
    CreateStructuralIndex(dir / "T.DBF", {{"NAME", "NAME", ""}});
    return ReadFile(dir / "T.CDX");
}

// Reads four bytes at `at` as a little-endian unsigned value. The top byte is widened to unsigned
// before the shift by 24, so values above 0x7F do not overflow an int.
unsigned Get32(const std::string& s, std::size_t at)
{
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8) |
           (static_cast<unsigned char>(s[at + 2]) << 16) | (static_cast<unsigned>(static_cast<unsigned char>(s[at + 3])) << 24);
}
void Put32(std::string& s, std::size_t at, unsigned v)
{
    // Writes lowest byte first, the order this file uses for the tag header's root offset, a
    // leaf's right neighbour and the free-list word.
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void Put32Be(std::string& s, std::size_t at, unsigned v)
{
    // Writes highest byte first, the order used for the child offset inside an interior node
    // entry.
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

// Reading every tag and key of the file, as the check and the updates do.
std::string ReadAll(const std::string& path)
{
    // The descriptor is closed on both paths. A TableError becomes its message and a full read
    // gives the empty string, so callers can search the result for the file name.
    const int fd = ::open(path.c_str(), O_RDONLY);
    try {
        const CdxFile file(path, fd);
        // The keys are discarded; only whether reading throws matters here.
        for (const CdxTagHeader& tag : file.ReadTags()) (void)file.ReadKeys(tag, ' ');
    } catch (const TableError& e) {
        ::close(fd);
        return e.Message();
    }
    ::close(fd);
    return "";
}

TEST(CdxBadInput, DamagedIndexesAreRefusedNamingTheFile)
{
    ScratchDir dir;
    // 400 twelve-byte keys are enough for the NAME tree to have an interior root, which is
    // asserted below.
    const std::string good = IndexedTable(dir, 400);
    ASSERT_EQ(ReadAll(dir / "T.CDX"), "");
    // The NAME tag's header follows the bag's; its root is an interior node.
    const std::size_t tagHeader = 1024;
    // The first four bytes of the tag header hold the file offset of the root node.
    const unsigned root = Get32(good, tagHeader);
    ASSERT_EQ(good[root], 1) << "a root interior node";
    // An interior node has a 12-byte header followed by 20-byte entries: a 12-byte key, then two
    // big-endian words, the second of which is the child offset. Bytes 6 and 7 after the key are
    // that child's low 16 bits, which is enough while the child lies below 64 KiB.
    const unsigned firstChild = static_cast<unsigned char>(good[root + 12 + 12 + 7]) |
                                (static_cast<unsigned char>(good[root + 12 + 12 + 6]) << 8);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // Each case damages one field in a copy of the good file. In a leaf, +2 is the key count, +20
    // the bit widths and +23 the entry bytes. 0xFF then 1 makes the count 511. 0 then 2 makes the
    // tag's key length 512. The word at tag header +510 becomes 0x2FF.
    const Case cases[] = {
        {"truncated inside the header", [](std::string& s) { s.resize(1000); }},
        {"truncated inside the tree", [](std::string& s) { s.resize(s.size() - 700); }},
        {"root beyond the end", [&](std::string& s) { Put32(s, tagHeader, static_cast<unsigned>(s.size()) + 512); }},
        {"root not on a page", [&](std::string& s) { Put32(s, tagHeader, root + 3); }},
        {"root pointing at a header", [&](std::string& s) { Put32(s, tagHeader, 0); }},
        {"child beyond the end", [&](std::string& s) { Put32Be(s, root + 12 + 12 + 4, 0x7FFFFE00); }},
        {"child loops to the root", [&](std::string& s) { Put32Be(s, root + 12 + 12 + 4, root); }},
        {"interior key count too large", [&](std::string& s) { s[root + 2] = 100; }},
        {"leaf key count too large", [&](std::string& s) { s[firstChild + 2] = '\xFF'; s[firstChild + 3] = 1; }},
        {"leaf bit widths", [&](std::string& s) { s[firstChild + 20] = 30; }},
        {"leaf entry bytes", [&](std::string& s) { s[firstChild + 23] = 0; }},
        {"key length", [&](std::string& s) { s[tagHeader + 12] = 0; s[tagHeader + 13] = 2; }},
        {"expression outside the pool", [&](std::string& s) { s[tagHeader + 510] = '\xFF'; s[tagHeader + 511] = 2; }},
        {"node type", [&](std::string& s) { s[root] = 9; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        c.damage(bad);
        WriteFile(dir / "T.CDX", bad);
        // Every kind of damage must be refused by a plain read with T.CDX in the message. The
        // structural check must also return a report with faults rather than a clean one.
        const std::string error = ReadAll(dir / "T.CDX");
        EXPECT_NE(error.find("T.CDX"), std::string::npos) << error;
        const CdxCheckReport report = CheckStructuralIndex(dir / "T.DBF");
        EXPECT_FALSE(report.Clean());
    }
}

TEST(CdxBadInput, WritesAreRefusedAndNothingIsWritten)
{
    ScratchDir dir;
    const std::string good = IndexedTable(dir, 400);
    const std::string table = ReadFile(dir / "T.DBF");
    const std::size_t tagHeader = 1024;
    const unsigned root = Get32(good, tagHeader);
    // These cases touch only the tag header and the root node, with the same layout as in the
    // previous test.
    const std::pair<const char*, std::function<void(std::string&)>> cases[] = {
        {"truncated header", [](std::string& s) { s.resize(700); }},
        {"root beyond the end", [&](std::string& s) { Put32(s, tagHeader, 0x100000); }},
        {"root key count", [&](std::string& s) { s[root + 2] = 100; }},
        {"root child loop", [&](std::string& s) { Put32Be(s, root + 12 + 12 + 4, root); }},
        {"root child outside", [&](std::string& s) { Put32Be(s, root + 12 + 12 + 4, 0x10000000); }},
    };
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        std::string bad = good;
        damage(bad);
        WriteFile(dir / "T.CDX", bad);
        Database db(dir / "T.DBF");
        // Opening and reading stay possible: record 1 is still F0.ZIP, as IndexedTable made it.
        ASSERT_NO_THROW(db.Open()) << "a damaged index does not stop reading";
        EXPECT_EQ(db.Field("NAME").AsString(), "F0.ZIP");
        try {
            // A key that lands in the first leaf, and an append.
            db.Field("NAME").Assign("A.ZIP");
            // Skip leaves the changed record, and the refusal is expected at that point; reaching
            // the next line means the change went through.
            db.Skip();
            ADD_FAILURE() << "a record was written";
        } catch (const TableError& e) {
            EXPECT_NE(e.Message().find("T.CDX"), std::string::npos) << e.Message();
        }
        db.Go(1);
        EXPECT_THROW(db.AppendBlank(), TableError);
        db.Go(1);
        EXPECT_THROW(db.InsertBlankRecord(), TableError);
        try {
            // Pack may throw or do nothing, since no record is deleted. Either way, the byte
            // comparisons below are what count.
            db.Pack();   // refused, or nothing deleted and so nothing to write
        } catch (const TableError&) {
        }
        db.Close();
        // Both files must be byte for byte as before, so a refused write leaves no partial change
        // in either the table or the index.
        EXPECT_EQ(ReadFile(dir / "T.DBF"), table);
        EXPECT_EQ(ReadFile(dir / "T.CDX"), bad);
    }
    // And without its index a flagged table does not open at all.
    ::unlink((dir / "T.CDX").c_str());
    Database db(dir / "T.DBF");
    try {
        db.Open();
        ADD_FAILURE() << "opened without its index";
    } catch (const TableError& e) {
        EXPECT_NE(e.Message().find("T.CDX"), std::string::npos) << e.Message();
    }
}

TEST(CdxBadInput, DamageDeepInTheTreeStopsAPackBeforeItStarts)
{
    ScratchDir dir;
    // The returned bytes are not kept, because deleting record 5 below changes the index; it is
    // read again afterwards.
    IndexedTable(dir, 400);
    {
        Database db(dir / "T.DBF");
        db.Open();
        db.Go(5);
        // The deletion gives the pack a record to remove, so the pack cannot finish without
        // writing.
        db.DeleteRecord();
        db.Close();
    }
    std::string bytes = ReadFile(dir / "T.CDX");
    const unsigned root = Get32(bytes, 1024);
    // With a 12-byte header and 20-byte entries, the third entry's child word starts at 12 + 40 +
    // 12 + 4, and its low two bytes give that leaf's offset.
    const unsigned last = static_cast<unsigned char>(bytes[root + 12 + 20 * 2 + 12 + 7]) |
                          (static_cast<unsigned char>(bytes[root + 12 + 20 * 2 + 12 + 6]) << 8);
    // The damaged leaf is not the first one, so the pack can meet it only by walking the tree, and
    // it must do so before changing anything.
    bytes[last + 20] = 30;   // the third leaf's bit widths
    WriteFile(dir / "T.CDX", bytes);
    const std::string table = ReadFile(dir / "T.DBF");
    Database db(dir / "T.DBF");
    db.Open();
    try {
        db.Pack();
        ADD_FAILURE() << "packed";
    } catch (const TableError& e) {
        EXPECT_NE(e.Message().find("T.CDX"), std::string::npos) << e.Message();
    }
    db.Close();
    // Unchanged table and index bytes show the pack stopped before its first write.
    EXPECT_EQ(ReadFile(dir / "T.DBF"), table);
    EXPECT_EQ(ReadFile(dir / "T.CDX"), bytes);
}

TEST(CdxBadInput, SiblingLinksAndFreePagesAreChecked)
{
    ScratchDir dir;
    std::string bytes = IndexedTable(dir, 400);
    const unsigned root = Get32(bytes, 1024);
    // As above, this is the root's first child, a leaf.
    const unsigned child = static_cast<unsigned char>(bytes[root + 12 + 12 + 7]) |
                           (static_cast<unsigned char>(bytes[root + 12 + 12 + 6]) << 8);
    // The undamaged index checks clean, so each fault reported below comes from the single change
    // made for it.
    ASSERT_TRUE(CheckStructuralIndex(dir / "T.DBF").Clean());
    std::string loop = bytes;
    // Bytes 8–11 of a leaf hold the offset of its right neighbour.
    Put32(loop, child + 8, child);   // the first leaf's right neighbour is itself
    WriteFile(dir / "T.CDX", loop);
    CdxCheckReport report = CheckStructuralIndex(dir / "T.DBF");
    ASSERT_FALSE(report.Clean());
    // Only the first fault is inspected: the one the self-loop causes.
    EXPECT_NE(report.faults[0].find("right neighbour"), std::string::npos) << report.faults[0];
    std::string freed = bytes;
    // The word at byte 4 of the file heads the free list, and here it points at a leaf still in
    // use.
    Put32(freed, 4, child);   // a page in use on the free list
    WriteFile(dir / "T.CDX", freed);
    report = CheckStructuralIndex(dir / "T.DBF");
    ASSERT_FALSE(report.Clean());
    EXPECT_NE(report.faults[0].find("both free and in use"), std::string::npos) << report.faults[0];
}

}  // namespace
