// Importing descriptions: the re-flow into 45-character lines, the merge
// into a listing entry, and the batch import with the real archivers.
#include <cctype>
#include <random>
#include <sstream>

#include "kelbase/errors.h"
#include "editor/listing.h"
#include "kelbase/fileops.h"
#include "library/filedir.h"
#include "library/archiver.h"
#include "library/import.h"
#include "library/entries.h"
#include "library/importbatch.h"
#include "tests/maint/maint_fixture.h"

namespace maint_test {
namespace {

using testing_support::Quote;
using testing_support::WriteFile;

const std::string k40 = "0123456789012345678901234567890123456789";

// Wraps the text in an in-memory stream and calls the one-argument FlowDescription, so each case
// can be written as a string literal.
std::vector<std::string> Flow(const std::string& text)
{
    std::istringstream in(text);
    return FlowDescription(in);
}

// Worked example for the hard cut: 30 'a', a blank at column 31 and 20 'b' make 51 characters. The
// blank falls before 35, so the line is cut at 45 (30 a, blank, 14 b). The remaining 6 'b' are
// joined to the next line with one blank, giving "bbbbbb z".
TEST(FlowDescription, ReflowsIntoLinesOf45)
{
    // Exactly one full line wide, so it must come out unbroken and must not leave an empty carry.
    const std::string word45(45, 'w');
    // what labels a failing case, text is the raw input, and lines are the expected re-flowed
    // lines in order.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"short lines stay", "one\ntwo\n", {"one", "two"}},
        {"CR LF line ends", "one\r\ntwo\r\n", {"one", "two"}},
        {"last line without line end", "one\ntwo", {"one", "two"}},
        {"exactly 45", word45 + "\n", {word45}},
        {"break at the last blank at 35 or later", k40 + " nine char\nnext",
         {k40, "nine char next"}},
        {"blank before 35 is too early: hard cut", std::string(30, 'a') + " " + std::string(20, 'b') + "\nz",
         {std::string(30, 'a') + " " + std::string(14, 'b'), std::string(6, 'b') + " z"}},
        {"no blanks: cut at 45, the rest joins the next line", std::string(60, 'x') + "\nend",
         {std::string(45, 'x'), std::string(15, 'x') + " end"}},
        {"a rest of 44 or more is a line of its own",
         std::string(45, 'y') + std::string(50, 'z') + "\nend",
         {std::string(45, 'y'), std::string(45, 'z'), std::string(5, 'z') + " end"}},
        {"a rest left at the end is the last line", std::string(50, 'q'), {std::string(45, 'q'), "qqqqq"}},
        {"empty and blank lines are dropped, leading blanks stay", "\n   \n  indented\n\n", {"  indented"}},
        {"blank lines only", "\n \n\t\n", {"\t"}},
        {"nothing", "", {}},
        {"control bytes and ANSI stay bytes", "\x1b[1;33mHi\x1b[0m\x01\x7f\xb0",
         {"\x1b[1;33mHi\x1b[0m\x01\x7f\xb0"}},
        {"the DOS end-of-file byte ends the text", "one\r\ntwo\r\n\x1a", {"one", "two"}},
        {"nothing after the end-of-file byte", "one\x1a two\r\nthree\r\n", {"one"}},
        {"a carry still goes out after the end-of-file byte", std::string(50, 'e') + "\x1a",
         {std::string(45, 'e'), "eeeee"}},
        {"NUL bytes become blanks", std::string("a\0b\r\n\0\0\r\nc", 10), {"a b", "c"}},
    };
    // Each expectation carries the case label, so one failing case names itself and the loop still
    // checks the others.
    for (const Case& c : cases) EXPECT_EQ(Flow(c.text), c.lines) << c.what;
}

// The lines are bounded after re-flowing: one line of 16 KB would give
// some 360 description lines.
TEST(FlowDescription, LinesAreBoundedAfterReflowing)
{
    // Words with growing numbers and a blank after each, so the flow has blanks to break at; the
    // loop stops once the line reaches 16384 bytes.
    std::string longLine;
    while (longLine.size() < 16384) longLine += "word" + std::to_string(longLine.size()) + " ";
    // lines is the expected count after the bound is applied; cut is whether FlowDescription must
    // report that text was dropped.
    const struct {
        const char* what;
        std::string text;
        std::size_t lines;
        bool cut;
    } cases[] = {
        {"one line of 16 KB", longLine, kDescriptionLines, true},
        {"exactly the bound", [] {
             std::string text;
             for (std::size_t i = 0; i < kDescriptionLines; ++i) text += "line\n";
             return text;
         }(), kDescriptionLines, false},
        {"one line more than the bound", [] {
             std::string text;
             for (std::size_t i = 0; i <= kDescriptionLines; ++i) text += "line\n";
             return text;
         }(), kDescriptionLines, true},
        {"a carry beyond the bound", std::string(45 * kDescriptionLines + 10, 'x'), kDescriptionLines, true},
        {"short", "a\nb\n", 2, false},
    };
    // Starts the flag at the opposite of the expected value, so the test fails unless
    // FlowDescription writes the flag itself.
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        bool cut = !c.cut;
        // The three-argument form caps the result at kDescriptionLines and reports through cut
        // whether anything past the cap was dropped.
        const std::vector<std::string> lines = FlowDescription(in, kDescriptionLines, &cut);
        EXPECT_EQ(lines.size(), c.lines) << c.what;
        EXPECT_EQ(cut, c.cut) << c.what;
    }
}

TEST(FlowDescription, BadStreamIsRefused)
{
    std::istringstream in("text");
    // The stream is marked failed before the call, so the refusal must come from FlowDescription
    // checking the stream state, not from reading.
    in.setstate(std::ios::failbit);
    try {
        FlowDescription(in);
        // Reached only if no ErrorMessage was thrown.
        FAIL();
    } catch (const ErrorMessage& error) {
        EXPECT_EQ(error.Message(), "Import Failed: invalid stream.");
    }
}

// Runs the base fixture's setup first and then adds a disk named MAIN before each test here.
class ImportTest : public MaintTest {
protected:
    void SetUp() override
    {
        MaintTest::SetUp();
        AddDisk("MAIN");
    }

    // Imports `text` into the entry whose head is record `head` of a copy
    // of the listing, returns the listing as the oracles read it.
    std::string ImportInto(const std::vector<Entry>& entries, long head, const std::string& text)
    {
        // Writes the listing file from the entries first, then opens it and places the record
        // pointer on the entry head that the import writes into.
        MakeListing("DIR00001.DBF", entries);
        Database listing(ListingPath("DIR00001.DBF"));
        listing.Open();
        listing.Go(head);
        DescriptionImport import(listing);
        std::istringstream in(text);
        // The import starts from the current record, so the Go above chooses which entry receives
        // the text.
        ImportDescription(import, in);
        // After inserting or removing lines, the import must leave the pointer on the same head
        // record.
        EXPECT_EQ(listing.RecNo(), head);
        // The listing is closed before OracleRecords reads the file from disk.
        listing.Close();
        return OracleRecords("DIR00001.DBF");
    }

    // Builds the archive from a work folder so it holds only the member name with no path. -q
    // keeps zip quiet, -X leaves out extra file attributes and -D stores no directory entries. The
    // loose member is removed afterwards.
    void MakeZip(const std::string& archive, const std::string& member, const std::string& text)
    {
        const std::string work = root + "work/";
        fs::create_directories(work);
        WriteFile(work + member, text);
        const auto made = testing_support::Run("cd " + Quote(work) + " && zip -q -X -D " + Quote(files + archive) +
                                               " " + Quote(member) + " 2>&1 && rm " + Quote(member));
        ASSERT_EQ(made.status, 0) << made.output;
        // A fixed file time gives the DATE that the import writes for new archives the same value
        // on every run.
        SetLocalModificationTime(files + archive, 1996, 7, 8);
    }
};

// 46 blanks followed by a name. substr(n) drops n blanks, so an n-character head text plus
// substr(n) puts the name at column 47: "old first" is 9 characters plus 37 blanks.
const std::string kOwner = std::string(46, ' ') + "Uploader Name";

TEST_F(ImportTest, LongerDescriptionInsertsLinesAfterTheEntry)
{
    // A.ZIP has a head and two lines. Of the five imported lines, l1 goes into the head and keeps
    // the name at column 47 ("l1" plus 44 blanks), l2 and l3 overwrite the old lines, and l4 and
    // l5 are inserted before B.ZIP.
    const std::string records = ImportInto({{" 1", "A.ZIP", "old first" + kOwner.substr(9), 1, "19950314"},
                                            {" 2", "", "old second"},
                                            {" 2", "", "old third"},
                                            {" 1", "B.ZIP", "b", 1, "19950314"},
                                            {" 0", "", "comment"}},
                                           1, "l1\nl2\nl3\nl4\nl5\n");
    EXPECT_EQ(records, " 1|A.ZIP|l1" + std::string(44, ' ') + "Uploader Name|1|19950314|0\n"
                       " 2||l2|||\n"
                       " 2||l3|||\n"
                       " 2||l4|||\n"
                       " 2||l5|||\n"
                       " 1|B.ZIP|b|1|19950314|0\n"
                       " 0||comment|||\n");
}

TEST_F(ImportTest, ShorterDescriptionRemovesTheSurplusLinesOnly)
{
    // One imported line replaces the three-row entry. The two old continuation rows go away, the
    // rows after them move up, and the oracle shows two empty rows marked * at the end.
    const std::string records = ImportInto({{" 0", "", "header"},
                                            {" 1", "A.ZIP", "old" + kOwner.substr(3), 1, "19950314"},
                                            {" 2", "", "old second"},
                                            {" 2", "", "old third"},
                                            {" 1", "B.ZIP", "b", 1, "19950314"},
                                            {" 2", "", "b second"}},
                                           2, "new\n");
    EXPECT_EQ(records, " 0||header|||\n"
                       " 1|A.ZIP|new" + std::string(43, ' ') + "Uploader Name|1|19950314|0\n"
                       " 1|B.ZIP|b|1|19950314|0\n"
                       " 2||b second|||\n"
                       "*|||||\n"
                       "*|||||\n");
}

TEST_F(ImportTest, BlankTextLeavesTheHeadBlankAndUnlistedBecomesAFile)
{
    // Text made only of blank lines flows to nothing. The head text becomes 46 blanks with the
    // trailing name kept, the old line goes away, and the " 4" head comes back as " 1".
    const std::string records = ImportInto({{" 4", "NEW.ZIP", "x" + kOwner.substr(1), 1, "19950314"},
                                            {" 2", "", "second"},
                                            {" 1", "LAST.ZIP", "last", 1, "19950314"}},
                                           1, "  \n\n");
    EXPECT_EQ(records, " 1|NEW.ZIP|" + std::string(46, ' ') + "Uploader Name|1|19950314|0\n"
                       " 1|LAST.ZIP|last|1|19950314|0\n"
                       "*|||||\n");
}

TEST_F(ImportTest, EntryAtTheEndGrows)
{
    // The entry's head is the last record, so the second imported line is appended after it as a "
    // 2" row.
    const std::string records =
        ImportInto({{" 0", "", "header"}, {" 1", "A.ZIP", "a", 1, "19950314"}}, 2, "one\ntwo\n");
    EXPECT_EQ(records, " 0||header|||\n"
                       " 1|A.ZIP|one|1|19950314|0\n"
                       " 2||two|||\n");
}

TEST_F(ImportTest, BatchImportAddsNewArchivesAndReplacesListedDescriptions)
{
    // The listing that the area points at lives in the files folder, and that folder holds the
    // archives to import.
    MakeArea({{"DIR00001.DBF", files, "Uploads"}});
    // The 50 'n' line is wider than 45 and splits into a 45-character row and a 5-character row
    // under NEW.ZIP.
    MakeZip("NEW.ZIP", "FILE_ID.DIZ", "Brand new\r\n" + std::string(50, 'n') + "\r\n");
    // The member name is lower case and the listing names the archive "old.zip". The expected
    // output shows both matched, with the entry's counts 3 and 9 kept.
    MakeZip("OLD.ZIP", "file_id.diz", "Replaced text\r\n");
    // No description member, so the expected output keeps "kept" and no "Importing:" line is
    // printed for this archive.
    MakeZip("NODIZ.ZIP", "README.TXT", "no description");
    // Neither this file nor PLAIN.TXT adds a record to the expected listing.
    WriteFile(files + "BROKEN.ZIP", "not an archive");
    WriteFile(files + "PLAIN.TXT", "FILE_ID.DIZ is not an archive");
    MakeListing("DIR00001.DBF", {{" 0", "", "header"},
                                 {" 1", "old.zip", "old text" + kOwner.substr(8), 3, "19950314", 9},
                                 {" 2", "", "old second"},
                                 {" 1", "NODIZ.ZIP", "kept", 1, "19950314"}});
    // Read before the run so the emptiness check below looks at the same folder the import used.
    const std::string temp = theConfig.TempDir();

    // ImportDirectories prints its progress to StandardOutput, and the test captures it to look
    // for the lines below.
    testing::internal::CaptureStdout();
    FileDirectory directory;
    ImportDirectories(directory, "GAMES", 0, StandardOutput(), ScreenQuestions());
    const std::string output = testing::internal::GetCapturedStdout();

    // The old two-line entry shrinks to one line, the entry whose archive has no description is
    // untouched, and NEW.ZIP is appended at the end with its archive's date.
    EXPECT_EQ(OracleRecords("DIR00001.DBF"),
              " 0||header|||\n"
              " 1|old.zip|Replaced text" + std::string(33, ' ') + "Uploader Name|3|19950314|9\n"
              " 1|NODIZ.ZIP|kept|1|19950314|0\n"
              " 1|NEW.ZIP|Brand new|1|19960708|0\n"
              " 2||" + std::string(45, 'n') + "|||\n"
              " 2||nnnnn|||\n");
    EXPECT_NE(output.find("Importing: " + files + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Importing: NEW.ZIP\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Importing: NODIZ.ZIP"), std::string::npos) << output;
    EXPECT_NE(output.find("Executing: unzip"), std::string::npos) << output;
    EXPECT_TRUE(fs::is_empty(temp)) << "the temporary folder is emptied after every file";
}

// An archiver that hangs is stopped at the time limit with everything it
// started; the file is reported and passed over, the next one imported, and
// the operator's files in TEMPDIR stay as they are.
TEST_F(ImportTest, HangingArchiverIsStoppedAndTheRunGoesOn)
{
    {
        // The table sits in its own block so it goes out of scope before the import reads the
        // archiver settings.
        Database table("CTL\\_XARC.DBF");
        table.Open();
        table.AppendBlank();
        table.Field("EXTENSION").Assign("HNG");
        // The shell runs one sleep in the background and one in the foreground, so more than one
        // process has to be stopped. The # makes the shell ignore the substituted %SOURCE% and
        // %DESTPATH%.
        table.Field("COMMAND").Assign("sleep 1000 & sleep 1000 # %SOURCE% %DESTPATH%");
    }
    MakeArea({{"DIR00001.DBF", files, "Uploads"}});
    WriteFile(files + "A.HNG", "hangs");
    MakeZip("B.ZIP", "FILE_ID.DIZ", "After the hang\r\n");
    MakeListing("DIR00001.DBF", {{" 0", "", "header"}});
    const std::string temp = theConfig.TempDir();
    // Files that are already in TEMPDIR before the run and must be left as they are.
    WriteFile(temp + "OTHER.TXT", "the operator's");
    fs::create_directories(temp + "KEEP");
    WriteFile(temp + "KEEP/FILE_ID.DIZ", "the operator's");

    // The timeout is saved and restored after the run, so later tests do not inherit the
    // one-second limit.
    const int saved = CommandTimeout();
    // One second keeps the test short. The message below quotes this number back.
    SetCommandTimeout(1);
    testing::internal::CaptureStdout();
    FileDirectory directory;
    ImportDirectories(directory, "GAMES", 0, StandardOutput(), ScreenQuestions());
    const std::string output = testing::internal::GetCapturedStdout();
    SetCommandTimeout(saved);

    EXPECT_NE(output.find("Skipped A.HNG: its archiver did not end within 1 seconds and was stopped.\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Importing: B.ZIP\n"), std::string::npos) << output;
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 0||header|||\n"
                                             " 1|B.ZIP|After the hang|1|19960708|0\n");
    EXPECT_EQ(testing_support::ReadFile(temp + "OTHER.TXT"), "the operator's");
    EXPECT_EQ(testing_support::ReadFile(temp + "KEEP/FILE_ID.DIZ"), "the operator's");
    // Only OTHER.TXT and KEEP remain, so nothing created for the hanging archiver is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), 2) << "no work folder left";
}

TEST_F(ImportTest, EmptyTemporaryFolderStopsTheImportBeforeAnything)
{
    MakeArea({{"DIR00001.DBF", files, "Uploads"}});
    MakeZip("NEW.ZIP", "FILE_ID.DIZ", "new");
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314"}});
    // A file in the root lets the test check that refusing an empty TEMPDIR does not remove files
    // outside the temporary folder.
    WriteFile(root + "KEEP.TXT", "keep");
    SetSetting("CTL\\_TEMPDIR.DBF", "TEMPDIR", "");
    const std::string before = OracleRecords("DIR00001.DBF");
    FileDirectory directory;
    EXPECT_THROW(ImportDirectories(directory, "GAMES", 0, StandardOutput(), ScreenQuestions()), ErrorMessage);
    // The listing bytes, the absent working copy and the root file together show the import
    // stopped before touching anything.
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), before);
    EXPECT_FALSE(fs::exists(ListingHost("DIR00001.$$$")));
    EXPECT_TRUE(fs::exists(root + "KEEP.TXT"));
}

// The listing after a batch import, byte for byte, is the one the import
// gave when it looked each name up and shifted records per entry; the
// fingerprint was taken then. Descriptions grow and shrink, listed names
// differ in case from the archives, two archives differ only in case, an
// unlisted-file entry gets a description, and archives are named like
// description lines inside entries that are imported too (raw mt19937
// output only, so the same listing on any machine).
TEST_F(ImportTest, ImportedListingsAreTheSameBytesAsBefore)
{
    MakeArea({{"DIR00001.DBF", files, "Uploads"}});
    // A fixed seed with raw generator output. Standard distributions may differ between library
    // implementations, but mt19937's output sequence does not.
    std::mt19937 random(21);
    auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    // The empty and blank-only words are dropped by the flow, the 50 'x' word is cut at 45, and
    // the k40 word breaks at its blank at column 41.
    const std::string words[] = {"tiny", "a description word", std::string(50, 'x'), k40 + " and then some more",
                                 "", "   ", "Registered version 2.0, needs VGA and a mouse"};
    // Each line ends in CR LF or LF at random, so both line ends are imported.
    auto diz = [&](unsigned lines) {
        std::string text;
        for (unsigned i = 0; i < lines; ++i) text += words[pick(7)] + (pick(2) == 0 ? "\r\n" : "\n");
        return text;
    };
    std::vector<Entry> listing = {{" 0", "", "header"}};
    for (int i = 0; i < 150; ++i) {
        const std::string name = "L" + std::to_string(i) + ".ZIP";
        const unsigned r = pick(100);
        // Out of 100 picks, 80 give " 1", 8 give "-1", 6 give " 4" and 6 give " 0". Only the " 0"
        // rows get an empty name below.
        const char* type = r < 80 ? " 1" : r < 88 ? "-1" : r < 94 ? " 4" : " 0";
        listing.push_back({type, type == std::string(" 0") ? "" : name, "old " + std::to_string(i) + kOwner.substr(10),
                           static_cast<long>(pick(99)), "19950314", static_cast<long>(pick(9))});
        for (unsigned c = 0, n = pick(4); c < n; ++c)
            listing.push_back({" 2", "", "line " + std::to_string(c), 0, "", 0, pick(8) == 0});
        // With i from 0 to 149, this is true for 15 entries.
        if (i % 10 == 3) {
            // Every tenth archive of the folder is listed, and some in lower case.
            std::string archive = name;
            if (pick(2) == 0)
                for (char& ch : archive) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            MakeZip(archive, "FILE_ID.DIZ", diz(pick(8)));
        }
    }
    // Lines that carry a name: one inside an entry whose block shrinks to
    // nothing, one inside an entry that grows.
    listing.push_back({" 1", "A1.ZIP", "a1" + kOwner.substr(2), 1, "19950314"});
    listing.push_back({" 2", "", "a1 line"});
    // GHOST.ZIP is named only on a continuation line of A1.ZIP's entry, and A1's one-line import
    // removes that line.
    listing.push_back({" 2", "GHOST.ZIP", "ghost line"});
    MakeZip("A1.ZIP", "FILE_ID.DIZ", "one line only\n");
    MakeZip("GHOST.ZIP", "FILE_ID.DIZ", "ghost\n");
    listing.push_back({" 1", "M1.ZIP", "m1" + kOwner.substr(2), 1, "19950314"});
    // JUNK.ZIP is named on a continuation line of M1.ZIP's entry, and M1's four-line import grows
    // that entry.
    listing.push_back({" 2", "JUNK.ZIP", "junk line"});
    MakeZip("JUNK.ZIP", "FILE_ID.DIZ", "junk one\njunk two\njunk three\n");
    MakeZip("M1.ZIP", "FILE_ID.DIZ", "m one\nm two\nm three\nm four\n");
    listing.push_back({" 1", "TWICE.ZIP", "first" + kOwner.substr(5), 1, "19950314"});
    // Two heads with the same name, and an archive whose name differs from them only in case.
    listing.push_back({" 1", "TWICE.ZIP", "second" + kOwner.substr(6), 1, "19950314"});
    MakeZip("twice.zip", "FILE_ID.DIZ", diz(5));
    listing.push_back({" 0", "", "footer"});
    for (int i = 0; i < 6; ++i) MakeZip("NEW" + std::to_string(i) + ".ZIP", "file_id.diz", diz(pick(7)));
    // These two archive names differ only in case, so the folder holds them as two separate files.
    MakeZip("dup.zip", "FILE_ID.DIZ", diz(3));
    MakeZip("DUP.ZIP", "FILE_ID.DIZ", diz(1));
    MakeListing("DIR00001.DBF", listing);

    testing::internal::CaptureStdout();
    FileDirectory directory;
    ImportDirectories(directory, "GAMES", 1, StandardOutput(), ScreenQuestions());
    std::string output = testing::internal::GetCapturedStdout();
    std::string imported;
    // Gathers every "Importing:" line in printed order, including its newline.
    for (std::size_t at = output.find("Importing: "); at != std::string::npos; at = output.find("Importing: ", at + 1)) {
        const std::string line = output.substr(at, output.find('\n', at) - at + 1);
        // The folder line is printed with its full path, so a '/' tells it apart from archive
        // lines.
        if (line.find('/') == std::string::npos) imported += line;   // the archives, not the folder
    }
    // Fingerprints of the listing table and of the archive lines, compared as fixed values.
    EXPECT_EQ(testing_support::TableFingerprint(ListingHost("DIR00001.DBF")), "646c47fff5c3799a/41101");
    EXPECT_EQ(testing_support::Fingerprint(imported), "5f6ff763a0b27350/545");
}

// The batch gives every listing the import gave one name at a time (look
// the name up from the top, append it when missing, merge the lines): on
// random listings and imports that hit the same entry twice, names written
// in description lines, unlisted and deleted records, and entries the same
// batch appended. Compared once both are packed.
TEST_F(ImportTest, BatchGivesWhatOneNameAtATimeGave)
{
    // 150 rounds from one fixed seed. SCOPED_TRACE names the round of any failure.
    std::mt19937 random(5);
    auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    // Mixed-case names. Entry heads below draw only from the first four, so the last two are never
    // listed at the start of a round.
    const char* const names[] = {"A.ZIP", "b.zip", "C.ARJ", "D.LZH", "NEW1.ZIP", "new2.zip"};
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        std::vector<Entry> entries;
        for (unsigned i = 0, n = 1 + pick(12); i < n; ++i) {
            const unsigned kind = pick(10);
            // Out of ten picks: six " 1", one each of " 4", "-1" and " 0", and one " 2" head.
            const char* type = kind < 6 ? " 1" : kind < 7 ? " 4" : kind < 8 ? "-1" : kind < 9 ? " 0" : " 2";
            entries.push_back({type, pick(5) == 0 ? "" : names[pick(4)], "head" + std::to_string(i), 1, "19950314",
                               0, pick(8) == 0});
            for (unsigned c = 0, lines = pick(4); c < lines; ++c)
                entries.push_back({" 2", pick(6) == 0 ? names[pick(6)] : "", "line", 0, "", 0, pick(6) == 0});
        }
        std::vector<std::pair<std::string, std::vector<std::string>>> imports;
        for (unsigned i = 0, n = 1 + pick(8); i < n; ++i) {
            std::string name = names[pick(6)];
            // One import in three upper-cases its name, so lookups meet names in both cases.
            if (pick(3) == 0)
                for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::vector<std::string> lines;
            // Zero to five lines, so some imports carry no text at all.
            for (unsigned l = 0, count = pick(6); l < count; ++l) lines.push_back("text " + std::to_string(l));
            imports.emplace_back(name, lines);
        }
        // Two identical copies of the listing: one for the one-at-a-time path and one for the
        // batch.
        MakeListing("ONEBYON1.DBF", entries);
        MakeListing("BATCHED1.DBF", entries);
        // Appends a file entry with an upper-case name and a fixed date, and leaves the pointer on
        // the new record for the merge.
        auto append = [](Database& listing, const std::string& name) {
            listing.AppendBlank();
            SetEntryKind(listing, kEntryFile);
            std::string upper = name;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            listing.Field("DOSNAME").Assign(upper);
            listing.Field("DATE").Assign("19960708");
        };
        {
            Database listing(ListingPath("ONEBYON1.DBF"));
            listing.Open();
            for (const auto& [name, lines] : imports) {
                // Each lookup starts again from the top, so a name that was appended earlier in
                // the round is found rather than added twice.
                listing.Top();
                if (!listing.Locate("DOSNAME", name, true)) append(listing, name);
                // Merges into whatever record the pointer is on: the located entry or the one just
                // appended.
                MergeDescription(listing, lines);
            }
            listing.Pack();
        }
        {
            Database listing(ListingPath("BATCHED1.DBF"));
            listing.Open();
            ImportBatch batch(listing);
            // The batch calls the lambda only when it needs a new entry for the name, and the
            // lambda reuses the same append as the other path.
            for (const auto& [name, lines] : imports) batch.Import(name, lines, [&] { append(listing, name); });
            // Finish comes before Pack, so every import of the batch is complete when the table is
            // packed.
            batch.Finish();
            // Both listings are packed, so rows marked for deletion do not make otherwise equal
            // tables differ.
            listing.Pack();
        }
        ASSERT_EQ(testing_support::TableFingerprint(ListingHost("BATCHED1.DBF")),
                  testing_support::TableFingerprint(ListingHost("ONEBYON1.DBF")));
    }
}

}  // namespace
}  // namespace maint_test
