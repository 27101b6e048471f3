// --import-list: a FILES.BBS or DESCRIPT.ION brought into a directory's
// listing through its working copy, read back by the oracles.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "kelbase/errors.h"
#include "library/listimport.h"
#include "shell/cmdline.h"
#include "tests/maint/maint_fixture.h"

namespace maint_test {
namespace {

using testing_support::WriteFile;

// Each test works in a directory number 1 whose listing is DIR00001.DBF and whose files lie under
// `files`; the lists are written to `root`, outside that folder.
class ListImportTest : public MaintTest {
protected:
    void SetUp() override
    {
        MaintTest::SetUp();
        AddDisk("MAIN");
        MakeArea({{"DIR00001.DBF", files, "Uploads"}});
    }

    // Runs "/A:GAMES /D:1 --import-list LIST" as the command line does.
    void ImportList(const std::string& name, const std::string& text)
    {
        const std::string list = root + name;
        WriteFile(list, text);
        std::string area;
        long n = 0;
        // The area name and number that RunCommandLine fills in are not checked here.
        EXPECT_TRUE(RunCommandLine({"corvane", "/A:GAMES", "/D:1", "--import-list", list}, area, n));
        // The import edits DIR00001.$$$ and moves it over the listing; a leftover copy would mean
        // the changes never reached the listing.
        EXPECT_FALSE(fs::exists(root + "DIRFILES/1/DIR00001.$$$")) << "the working copy is put in place";
    }
};

// A first description line holds its text in the first 46 columns and the uploader's name from
// column 46: "kept text" is 9 characters, so kOwner.substr(9) brings the name to column 46.
const std::string kOwner = std::string(46, ' ') + "Uploader Name";

// The file's own size and date beat the list's (48123 bytes give 47k, 1994-03-12); QUAKE.ZIP,
// absent from disk, keeps the listed 47k, date and count 12; README is stored as "README."; the
// bad names vanish, not even as comments.
TEST_F(ListImportTest, FilesBbsIntoAnEmptyListing)
{
    MakeListing("DIR00001.DBF", {});
    MakeFile(files + "DOOM.ZIP", 48123, 1994, 3, 12);
    MakeFile(files + "README", 100, 1995, 1, 2);
    ImportList("FILES.BBS",
               "  GAMES AREA\r\n"
               "\xC4\xC4\xC4\xC4\xC4\xC4\r\n"
               "DOOM.ZIP    1k  01-01-90  Doom shareware: the listed size and date\r\n"
               "                          | give way to the file's.\r\n"
               "QUAKE.ZIP   47k 06-22-96 [12]  Quake test, not on disk: size, date and\r\n"
               "                          | count from the list\r\n"
               "--- Registered versions below ---\r\n"
               "readme      Read me first. " + std::string(60, 'r') + "\r\n"
               "LONGFILENAME.ZIP not 8.3\r\n"
               "../ESCAPE.ZIP path\r\n");
    // Each record prints as kind|name|description|kilobytes|date|count: kind 0 a comment, 1 a
    // file, 2 a further line; 100 bytes of README round up to 1k.
    EXPECT_EQ(OracleRecords("DIR00001.DBF"),
              " 0||  GAMES AREA|||\n"
              " 0||\xC4\xC4\xC4\xC4\xC4\xC4|||\n"
              " 1|DOOM.ZIP|Doom shareware: the listed size and date|47|19940312|0\n"
              " 2||give way to the file's.|||\n"
              " 1|QUAKE.ZIP|Quake test, not on disk: size, date and|47|19960622|12\n"
              " 2||count from the list|||\n"
              " 0||--- Registered versions below ---|||\n"
              // No blank at 35 or later: cut hard at 45.
              " 1|README.|Read me first. " + std::string(30, 'r') + "|1|19950102|0\n"
              " 2||" + std::string(30, 'r') + "|||\n");
}

// KEEP.ZIP keeps its text; BARE.ZIP, blank before the name column, takes the listed lines and
// keeps the name; UNLISTED.ZIP, listed with kind 4, comes out as kind 1; the comment line is not
// added; NEW.ZIP is added at the end with its 2048 bytes as 2k.
TEST_F(ListImportTest, ListedEntriesGetADescriptionOnlyWhenTheyHaveNone)
{
    MakeListing("DIR00001.DBF", {{" 0", "", "header"},
                                 {" 1", "KEEP.ZIP", "kept text" + kOwner.substr(9), 3, "19950314", 9},
                                 {" 1", "BARE.ZIP", kOwner, 2, "19950314", 4},
                                 {" 0", "", "between"},
                                 {" 4", "UNLISTED.ZIP", "", 1, "19950314"},
                                 {" 1", "LAST.ZIP", "last", 1, "19950314"}});
    MakeFile(files + "NEW.ZIP", 2048);
    ImportList("FILES.BBS", "keep.zip replaced? never\r\n"
                            "BARE.ZIP first line\r\n  second line\r\n"
                            "UNLISTED.ZIP now described\r\n"
                            "A comment line is not added here\r\n"
                            "NEW.ZIP new file\r\n");
    EXPECT_EQ(OracleRecords("DIR00001.DBF"),
              " 0||header|||\n"
              " 1|KEEP.ZIP|kept text" + std::string(37, ' ') + "Uploader Name|3|19950314|9\n"
              " 1|BARE.ZIP|first line" + std::string(36, ' ') + "Uploader Name|2|19950314|4\n"
              " 2||second line|||\n"
              " 0||between|||\n"
              " 1|UNLISTED.ZIP|now described|1|19950314|0\n"
              " 1|LAST.ZIP|last|1|19950314|0\n"
              " 1|NEW.ZIP|new file|2|19950314|0\n");

    // The same list again changes nothing.
    const std::string before = OracleRecords("DIR00001.DBF");
    // BARE.ZIP now has a description and NEW.ZIP is listed, so the second import has nothing to
    // do.
    ImportList("FILES.BBS", "keep.zip replaced? never\r\nBARE.ZIP other\r\nNEW.ZIP new file\r\n");
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), before);
}

// Names are stored upper-case; MULTI.TXT has no file, so its size is 0 and its date empty.
TEST_F(ListImportTest, DescriptIon)
{
    MakeListing("DIR00001.DBF", {});
    MakeFile(files + "DOOM.ZIP", 1024, 1994, 3, 12);
    ImportList("descript.ion", "doom.zip Doom shareware\r\n"
                               "\"Long Name.zip\" not a DOS name\r\n"
                               "MULTI.TXT first\\nsecond\x04\xC2\r\n");
    EXPECT_EQ(OracleRecords("DIR00001.DBF"),
              " 1|DOOM.ZIP|Doom shareware|1|19940312|0\n"
              " 1|MULTI.TXT|first|0||0\n"
              " 2||second|||\n");
}

TEST_F(ListImportTest, HostileLinesTouchNothingOutsideTheDirectory)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314"}});
    // A file beside the directory and one in a folder inside it.
    MakeFile(root + "OUTSIDE.ZIP", 10);
    fs::create_directories(files + "SUB");
    MakeFile(files + "SUB/INNER.ZIP", 10);
    const auto outsideTime = fs::last_write_time(root + "OUTSIDE.ZIP");
    // The explicit length keeps the embedded NUL; without it the string would end there.
    std::string binary("BIN.ZIP \x01\x02\x7f\xfe\0\x1b[31m text\r\n", 25);
    std::string many = "MANY.ZIP first\r\n";
    // 150 continuation lines, to see how many a description is allowed to keep.
    for (int i = 0; i < 150; ++i) many += "  line " + std::to_string(i) + "\r\n";
    ImportList("FILES.BBS", "../OUTSIDE.ZIP escape\r\n"
                            "..\\OUTSIDE.ZIP escape\r\n" + root + "OUTSIDE.ZIP absolute\r\n"
                            "SUB/INNER.ZIP inner\r\n"
                            "SUB\\INNER.ZIP inner\r\n"
                            "LONG.ZIP " + std::string(200000, 'x') + "\r\n" + binary + many);
    // No escaping or inner name may reach the listing, whether written with "/", "\", ".." or an
    // absolute path.
    const std::string records = OracleRecords("DIR00001.DBF");
    EXPECT_EQ(records.find("OUTSIDE"), std::string::npos) << records;
    EXPECT_EQ(records.find("INNER"), std::string::npos) << records;

    Database listing(ListingPath("DIR00001.DBF"));
    listing.Open();
    std::map<std::string, std::vector<std::string>> descriptions;
    std::string name;
    for (; !listing.Eof(); listing.Skip(1)) {
        // Rows of kind 2 carry no name, so they are filed under the last named row read before
        // them.
        if (listing.Field("ENTRYTYPE").AsLong() != 2) name = listing.Field("DOSNAME").AsString();
        // kStripTrailing drops the blanks that pad the fixed-width field.
        descriptions[name].push_back(listing.Field("DESCRIPTIO").AsString(kStripTrailing));
    }
    listing.Close();
    // Bytes as stored, but for the NUL, which ends a text for the board's readers.
    EXPECT_EQ(descriptions["BIN.ZIP"], std::vector<std::string>{"\x01\x02\x7f\xfe \x1b[31m text"});
    // The long line is kept to the reader's limit, a long description to its lines.
    std::size_t kept = 0;
    for (const std::string& line : descriptions["LONG.ZIP"]) kept += line.size();
    // "LONG.ZIP " takes 9 characters of the longest line; what is kept of the rest is spread over
    // description lines.
    EXPECT_EQ(kept, kLongestListLine - 9);
    EXPECT_EQ(descriptions["MANY.ZIP"].size(), kMostListLines);
    EXPECT_TRUE(fs::exists(root + "OUTSIDE.ZIP"));
    // An unchanged write time shows the file outside was neither rewritten nor replaced.
    EXPECT_EQ(fs::last_write_time(root + "OUTSIDE.ZIP"), outsideTime);
    EXPECT_TRUE(fs::exists(files + "SUB/INNER.ZIP"));
}

TEST_F(ListImportTest, PlanChangesNothingUntilApplied)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "", 1, "19950314"}});
    const std::string before = OracleRecords("DIR00001.DBF");
    Database listing(ListingPath("DIR00001.DBF"));
    listing.Open();
    std::istringstream list("A.ZIP described\nB.ZIP new\nBAD NAME.ZIP x\nB.ZIP again\n");
    // Planning reads the listing and the list and writes nothing; Close follows before the records
    // are read back.
    const ListImportPlan plan = PlanListImport(listing, list, ListFormat::kFilesBbs, {});
    listing.Close();
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), before);
    // One text per change; the second B.ZIP is left out and reported in the notes with its line
    // number.
    EXPECT_EQ(DescribeListImport(plan),
              (std::vector<std::string>{"describe A.ZIP (1 line)", "add B.ZIP (0k, no date, 1 line, no file on disk)"}));
    EXPECT_EQ(plan.notes, (std::vector<std::string>{
                              "line 4: B.ZIP is named again; the first one is kept",
                              // "BAD" is no file of the directory: the line is a comment.
                              "1 comment line(s) not taken: the listing already has file entries"}));
}

// A collection's FILES.BBS as another board wrote it: lower-case names,
// "MM/DD/YYYY hh:mm PM  N Bytes", the description on indented lines below,
// header lines with dates, one entry whose lines are marked with '|' and
// one with a padded counter. Made here, the same every run.
struct CollectionEntry {
    // Name as the other board writes it, in lower case; the test upper-cases it for the expected
    // records.
    std::string name;
    long bytes = 0;
    int year = 0, month = 0, day = 0;
    std::vector<std::string> lines;
};

// Builds 36 entries from a fixed seed, so the list and its expected records are the same each run.
std::vector<CollectionEntry> Collection()
{
    static const char* const kWords[] = {"shareware", "game",   "utility", "archive", "version", "update",
                                         "fixes",     "sound",  "blaster", "VGA",     "support", "registered",
                                         "demo",      "levels", "editor",  "maps",    "network", "modem"};
    static const char* const kStems[] = {"doom", "util", "arj", "pkz", "mod", "gif", "qwk"};
    static const char* const kExtensions[] = {"zip", "arj", "lzh", "exe"};
    std::uint32_t state = 20;
    const auto next = [&state](std::uint32_t below) {
        // Unsigned arithmetic wraps modulo 2^32; the high bits are taken because the low bits of
        // such a generator repeat quickly.
        state = state * 1103515245u + 12345u;
        return (state >> 16) % below;
    };
    std::vector<CollectionEntry> entries;
    for (int i = 0; i < 36; ++i) {
        CollectionEntry entry;
        char name[16];
        // At most 4 letters, 2 digits and a 3-letter extension, e.g. "doom07.zip": always a valid
        // 8.3 name, and the index keeps each one unique.
        std::snprintf(name, sizeof name, "%s%02d.%s", kStems[next(7)], i, kExtensions[next(4)]);
        entry.name = name;
        entry.bytes = 1000 + static_cast<long>(next(900000));
        entry.year = 1990 + static_cast<int>(next(10));
        entry.month = 1 + static_cast<int>(next(12));
        // Days stop at 28, so every month gives a real date.
        entry.day = 1 + static_cast<int>(next(28));
        const std::uint32_t count = 1 + next(4);
        for (std::uint32_t l = 0; l < count; ++l) {
            std::string line;
            // 4 words of at most 10 characters plus 3 blanks make 43, under the 45 at which a
            // description line is wrapped.
            const std::uint32_t words = 2 + next(3);   // at most 43 characters: no re-flow
            for (std::uint32_t w = 0; w < words; ++w) line += (w ? " " : "") + std::string(kWords[next(18)]);
            entry.lines.push_back(line);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

TEST_F(ListImportTest, AnotherBoardsCollection)
{
    MakeListing("DIR00001.DBF", {});
    const std::vector<CollectionEntry> entries = Collection();
    std::string list = "Updated 01-15-96 by the SysOp\r\n--- 01/15/96 ---\r\n\r\n";
    std::string expected = " 0||Updated 01-15-96 by the SysOp|||\n 0||--- 01/15/96 ---|||\n 0|||||\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CollectionEntry& e = entries[i];
        char head[96];
        // "%-12s" pads the name to 12 columns; the hour runs 1 to 12 and the minute is i*7 modulo
        // 60, with AM and PM taking turns.
        std::snprintf(head, sizeof head, "%-12s %02d/%02d/%04d %02d:%02d %s  %ld Bytes", e.name.c_str(), e.month, e.day,
                      e.year, static_cast<int>(1 + i % 12), static_cast<int>(i * 7 % 60), i % 2 ? "PM" : "AM", e.bytes);
        list += head;
        if (i == 9) list += " [ 3]";   // a padded counter
        list += "\r\n";
        // Entry 5 marks its lines with "| ", the others indent them only; both must give the same
        // records.
        for (const std::string& line : e.lines) list += (i == 5 ? "    | " : "    ") + line + "\r\n";
        char date[16];
        std::snprintf(date, sizeof date, "%04d%02d%02d", e.year, e.month, e.day);
        std::string upper = e.name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Bytes round up to kilobytes: 1000 bytes give (1000+1023)/1024 = 1.
        expected += " 1|" + upper + "|" + e.lines.front() + "|" + std::to_string((e.bytes + 1023) / 1024) + "|" +
                    date + "|" + (i == 9 ? "3" : "0") + "\n";
        for (std::size_t l = 1; l < e.lines.size(); ++l) expected += " 2||" + e.lines[l] + "|||\n";
    }
    ImportList("FILES.BBS", list);
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), expected);
}

// A list is read only from a regular file, and only up to its limit: a
// device, a pipe without end or a folder is refused before anything is
// read, with the reason, and the listing stays as it was.
TEST_F(ListImportTest, OnlyARegularFileOfBoundedSizeIsRead)
{
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314"}});
    const std::string before = OracleRecords("DIR00001.DBF");
    const std::string fifo = root + "PIPE.BBS";
    // Opening a FIFO for reading waits for a writer, so it must be refused before it is opened or
    // the test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(root + "FOLDER.BBS");
    const std::string huge = root + "HUGE.BBS";
    { std::ofstream make(huge); }
    // Growing an empty file to 65 MB makes it sparse: past the 64 MB limit without writing that
    // much.
    fs::resize_file(huge, 65ull * 1024 * 1024);   // sparse
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"/dev/zero", "The list /dev/zero is not a regular file (a device); not read."},
        {fifo, "The list " + fifo + " is not a regular file (a pipe); not read."},
        {root + "FOLDER.BBS", "The list " + root + "FOLDER.BBS is not a regular file (a folder); not read."},
        {huge, "The list " + huge + " is larger than 64 MB; not read."},
    };
    for (const auto& c : cases) {
        std::string area;
        long n = 0;
        try {
            RunCommandLine({"corvane", "/A:GAMES", "/D:1", "--import-list", c.path}, area, n);
            // RunCommandLine must throw for each of these; if it returns, the list was read.
            ADD_FAILURE() << c.path << " was read";
        } catch (const ErrorMessage& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
        EXPECT_EQ(OracleRecords("DIR00001.DBF"), before) << c.path;
    }
}

// Figures larger than the listing's fields hold are kept at the largest.
TEST_F(ListImportTest, FiguresBeyondTheFieldsAreKeptAtTheLargest)
{
    MakeListing("DIR00001.DBF", {});
    ImportList("FILES.BBS", "HUGE.ZIP 12,345,678 Bytes 01-01-95 [99999999] huge\r\n");
    // 12,345,678 bytes are 12057k, kept at 9999; the count 99999999 is kept at 999999.
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|HUGE.ZIP|huge|9999|19950101|999999\n");
}

// A DESCRIPT.ION describes sub-folders too; they become no entries.
TEST_F(ListImportTest, SubFoldersOfTheDirectoryAreNoEntries)
{
    MakeListing("DIR00001.DBF", {});
    fs::create_directories(files + "Games");
    MakeFile(files + "DOOM.ZIP", 1024, 1994, 3, 12);
    // "Games" on disk matches the listed "games" whatever the case, so it is skipped as a
    // sub-folder.
    ImportList("descript.ion", "games Games of the month\r\ndoom.zip Doom\r\n");
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|DOOM.ZIP|Doom|1|19940312|0\n");
    // A FILES.BBS naming the folder with a size column gives no entry either, and DOOM.ZIP is not
    // listed twice.
    ImportList("FILES.BBS", "GAMES    12k  Games of the month\r\nDOOM.ZIP Doom\r\n");
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|DOOM.ZIP|Doom|1|19940312|0\n");
}

TEST_F(ListImportTest, NeedsADirectoryAndAReadableList)
{
    MakeListing("DIR00001.DBF", {});
    std::string area;
    long n = 0;
    // Without /D: there is no directory to import into.
    EXPECT_THROW(RunCommandLine({"corvane", "/A:GAMES", "--import-list", root + "X"}, area, n), ErrorMessage);
    EXPECT_THROW(RunCommandLine({"corvane", "/A:GAMES", "/D:1", "--import-list", root + "MISSING.BBS"}, area, n),
                 ErrorMessage);
    // --import-list as the last argument has no list to name.
    EXPECT_THROW(RunCommandLine({"corvane", "/A:GAMES", "/D:1", "--import-list"}, area, n), ErrorMessage);
}

}  // namespace
}  // namespace maint_test
