// The inflow: the upload tests of /I with the real archivers and ClamAV
// (a signature database the test makes with sigtool), the hold folder,
// preview and undo, and the TIC file echoes read back with the oracles.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "kelbase/fileops.h"
#include "library/filedir.h"
#include "library/import.h"
#include "library/inflow.h"
#include "library/preview.h"
#include "library/runsummary.h"
#include "library/tic.h"
#include "library/trash.h"
#include "library/ticimport.h"
#include "library/undo.h"
#include "tests/maint/maint_fixture.h"

namespace maint_test {
namespace {

using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::WriteFile;

// ---- settings and formats ----

TEST(InflowSettings, ReadAsWrittenWithDefaultsForWhatIsMissing)
{
    const InflowSettings defaults = ParseInflowSettings("", "t");
    EXPECT_TRUE(defaults.archiveTest);
    EXPECT_FALSE(defaults.scan);
    EXPECT_FALSE(defaults.duplicates);
    EXPECT_EQ(defaults.archiveTests.at("ZIP"), "unzip -tqq %SOURCE%");

    const InflowSettings set = ParseInflowSettings("; comment\n"
                                                   "archive-test = no\r\n"
                                                   "Scan = yes\n"
                                                   "SCAN-COMMAND = clamscan -d /x.hsb %SOURCE%\n"
                                                   "TEST ZIP =\n"
                                                   "test  ARC = arc t %SOURCE%\n"
                                                   "LARGEST = 20M\n"
                                                   "REFUSE = *.EXE  *.COM\n"
                                                   "HOLD = /srv/hold\n",
                                                   "t");
    EXPECT_FALSE(set.archiveTest);
    EXPECT_TRUE(set.scan);
    EXPECT_EQ(set.scanCommand, "clamscan -d /x.hsb %SOURCE%");
    EXPECT_EQ(set.archiveTests.count("ZIP"), 0u);
    EXPECT_EQ(set.archiveTests.at("ARC"), "arc t %SOURCE%");
    // LARGEST takes a size suffix, and M counts binary units: 20M is 20 × 2^20 = 20971520 bytes.
    EXPECT_EQ(set.largest, 20LL << 20);
    // REFUSE splits on runs of blanks and keeps each pattern in its order and case as written.
    EXPECT_EQ(set.refusedNames, (std::vector<std::string>{"*.EXE", "*.COM"}));
    EXPECT_EQ(set.holdFolder, "/srv/hold");

    for (const char* bad : {"SCAN = maybe\n", "LARGEST = lots\n", "WHAT = 1\n", "no equals sign\n"}) {
        try {
            ParseInflowSettings(std::string("; first\n") + bad, "CTL\\INFLOW.CFG");
            // Reached only when ParseInflowSettings did not throw; the stream names the input that
            // got through.
            ADD_FAILURE() << bad;
        } catch (const ErrorMessage& error) {
            EXPECT_NE(error.Message().find("CTL\\INFLOW.CFG line 2"), std::string::npos) << error.Message();
        }
    }
    // What corvane-setup writes reads back as the defaults.
    const InflowSettings written = ParseInflowSettings(DefaultInflowSettingsText(), "t");
    EXPECT_TRUE(written.archiveTest);
    EXPECT_FALSE(written.scan);
    EXPECT_EQ(written.holdFolder, "CTL\\HOLD");
}

TEST(InflowSettings, TicAreaTable)
{
    // The format is "AREA <tag> <directory number> <area name, spaces allowed>" and "NODE
    // <address> <password>".
    const TicAreaTable table = ParseTicAreas("AREA nodediff 2 MY AREA\nNODE 2:123/456 Secret\n", "t");
    ASSERT_NE(table.Find("NODEDIFF"), nullptr);
    // Lookup by tag ignores case, while the area name keeps its spaces and case as written.
    EXPECT_EQ(table.Find("NodeDiff")->area, "MY AREA");
    EXPECT_EQ(table.Find("NODEDIFF")->directory, 2);
    EXPECT_EQ(table.PasswordOf("2:123/456"), "Secret");
    // For a node that is not listed, PasswordOf gives a value that tests false.
    EXPECT_FALSE(table.PasswordOf("2:1/1"));
    // These are refused: a directory that is no number, a tag repeated in another case (tags are
    // unique regardless of case), and an unknown keyword.
    EXPECT_THROW(ParseTicAreas("AREA X zero GAMES\n", "t"), ErrorMessage);
    EXPECT_THROW(ParseTicAreas("AREA X 1 A\nAREA x 2 B\n", "t"), ErrorMessage);
    EXPECT_THROW(ParseTicAreas("PATH 1\n", "t"), ErrorMessage);
}

TEST(Tic, KeywordsAnyCaseEitherLineEnd)
{
    // The same TIC is read with CRLF and with LF line ends, and every field must come out alike.
    for (const std::string eol : {"\r\n", "\n"}) {
        // Keywords come in mixed case. Lines the parser has no field for, such as Seenby and
        // Magic, are passed over without an error.
        const TicFile tic = ParseTic("area NODEDIFF" + eol + "FILE nodediff.a23" + eol + "Lfile Nodelist Diff.a23" + eol +
                                     "size 1234" + eol + "CRC 0a1B2c3D" + eol + "Desc one" + eol + "LDESC  first" + eol +
                                     "Ldesc second" + eol + "Replaces NODEDIFF.A16" + eol + "From 2:1/1" + eol +
                                     "pw secret" + eol + "Path 2:1/1 123" + eol + "Seenby 2:1/2" + eol + "Magic X" + eol);
        EXPECT_EQ(tic.area, "NODEDIFF");
        EXPECT_EQ(tic.file, "nodediff.a23");
        EXPECT_EQ(tic.longName, "Nodelist Diff.a23");
        EXPECT_EQ(tic.size, 1234);
        // The CRC is hex in any case, so "0a1B2c3D" reads as 0x0A1B2C3D.
        EXPECT_EQ(tic.crc, 0x0A1B2C3Du);
        EXPECT_EQ(tic.desc, (std::vector<std::string>{"one"}));
        // Ldesc lines collect in order. Only the one space after the keyword is dropped, so "LDESC
        // first" keeps a leading space.
        EXPECT_EQ(tic.ldesc, (std::vector<std::string>{" first", "second"}));
        EXPECT_EQ(tic.replaces, "NODEDIFF.A16");
        EXPECT_EQ(tic.password, "secret");
        // The Path line with its address and number counts as a single path entry.
        EXPECT_EQ(tic.path.size(), 1u);
    }
    // Each of these throws: a CRC that is not hex, a negative size, and a TIC with no File line.
    EXPECT_THROW(ParseTic("File A\nCrc XYZ\n"), ErrorMessage);
    EXPECT_THROW(ParseTic("File A\nSize -3\n"), ErrorMessage);
    EXPECT_THROW(ParseTic("Area X\n"), ErrorMessage);
}

TEST(Tic, ShortNames)
{
    const std::set<std::string> taken = {"LONGFI~1.ZIP", "REPORT.TXT"};
    // ShortNameFor asks this callback whether a name is taken and so picks the next free ~n tail.
    // In the second case LONGFI~1.ZIP is taken, so it gives ~2.
    auto isTaken = [&](const std::string& name) { return taken.count(name) > 0; };
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"file.zip", "FILE.ZIP"},
        {"Long File Name.zip", "LONGFI~2.ZIP"},
        {"report.txt.bak", "REPORT~1.BAK"},
        {"my report.txt", "MYREPORT.TXT"},
        {"REPORT.TXT", "REPORT.TXT"},   // an 8.3 name stays as it is; the caller refuses a taken one
        {"árvíztűrő.zip", "RVZTR.ZIP"},
        {"....", "FILE"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},
    };
    // The letters left after dropping spaces and dots form the base. A base of up to 8 letters is
    // kept whole ("my report" → MYREPORT). A longer one is cut to 6 with ~n added:
    // "report.txt.bak" → REPORTTXT → REPORT~1, with the last extension. Non-ASCII letters drop
    // out, and "...." leaves nothing, so it becomes FILE with no extension.
    for (const auto& c : cases) EXPECT_EQ(ShortNameFor(c.name, isTaken), c.expected) << c.name;
    // Names with a parent step, a slash or a drive colon are refused, and so is ".." alone. A name
    // that only contains ".." is still plain.
    EXPECT_FALSE(IsPlainTicName("../x.zip"));
    EXPECT_FALSE(IsPlainTicName("a/b"));
    EXPECT_FALSE(IsPlainTicName("C:X"));
    EXPECT_FALSE(IsPlainTicName(".."));
    EXPECT_TRUE(IsPlainTicName("x..zip"));
}

TEST(UploadTest, ReasonFromOutput)
{
    EXPECT_EQ(ReasonFromOutput("Testing data.bin 0% 100%CRC error!\n     1 file(s)\n"), "Testing data.bin 0% 100%CRC error!");
    EXPECT_EQ(ReasonFromOutput("/x/EVIL.COM: Evil.UNOFFICIAL FOUND\n"), "/x/EVIL.COM: Evil.UNOFFICIAL FOUND");
    EXPECT_EQ(ReasonFromOutput("just this\n\n"), "just this");
    EXPECT_EQ(ReasonFromOutput("  End-of-central-directory signature not found.  Either this file is not\n"),
              "End-of-central-directory signature not found.");
    EXPECT_EQ(ReasonFromOutput(""), "");
    // The file's own name says nothing, even when it reads "BADCRC".
    EXPECT_EQ(ReasonFromOutput("Processing archive: /f/BADCRC.ARJ\nTesting DATA.TXT  CRC error!\n", "/f/BADCRC.ARJ"),
              "Testing DATA.TXT  CRC error!");
}

// ---- /I with the upload tests ----

class InflowTest : public MaintTest {
protected:
    void SetUp() override
    {
        // The library has disk MAIN and two directories, 1 at the upload folder `files` and 2 at
        // OTHER. Each listing starts with a " 0" header entry.
        MaintTest::SetUp();
        AddDisk("MAIN");
        MakeArea({{"DIR00001.DBF", files, "Uploads"}, {"DIR00002.DBF", root + "OTHER/", "Other"}});
        fs::create_directories(root + "OTHER");
        MakeListing("DIR00001.DBF", {{" 0", "", "header"}});
        MakeListing("DIR00002.DBF", {{" 0", "", "other"}});
        // Preview is switched off and the summary cleared, so Held() sees only the job this test
        // runs.
        SetPreviewRun(false);
        theRunSummary.Clear();
    }
    // Preview mode is global, and resetting it here keeps a failed test from leaving later tests
    // in preview.
    void TearDown() override { SetPreviewRun(false); }

    // An archive of one of the shipped formats holding a FILE_ID.DIZ and some data.
    void MakeArchive(const std::string& archive, const std::string& description, const std::string& data = "")
    {
        const std::string work = root + "work/";
        // The work folder is emptied each time, so the archive holds exactly FILE_ID.DIZ and
        // DATA.TXT.
        fs::remove_all(work);
        fs::create_directories(work);
        WriteFile(work + "FILE_ID.DIZ", description);
        std::string payload = data;
        if (payload.empty()) {
            // Not compressible to nothing, so that damage lands in stored data.
            std::mt19937 random(7);
            for (int i = 0; i < 30000; ++i) payload.push_back(static_cast<char>('a' + random() % 26));
        }
        WriteFile(work + "DATA.TXT", payload);
        // The archiver is chosen by the text after the last dot: ZIP, ARJ or LZH.
        const std::string ext = archive.substr(archive.rfind('.') + 1);
        std::string command;
        if (ext == "ZIP") command = "zip -q -X " + Quote(files + archive) + " FILE_ID.DIZ DATA.TXT";
        if (ext == "ARJ") command = "arj a -y " + Quote(files + archive) + " FILE_ID.DIZ DATA.TXT";
        if (ext == "LZH") command = "lha aq " + Quote(files + archive) + " FILE_ID.DIZ DATA.TXT";
        // The archiver's own output is discarded and "echo $?" prints its exit status, so "0\n"
        // means the archive was made. zip -X leaves out extra file attributes.
        const auto made = testing_support::Run("cd " + Quote(work) + " && " + command + " >/dev/null 2>&1; echo $?");
        ASSERT_EQ(made.output, "0\n") << command;
    }
    void Truncate(const std::string& name)
    {
        // Keeps the first two thirds of the file, which removes the tail of the archive.
        fs::resize_file(files + name, fs::file_size(files + name) * 2 / 3);
    }
    void Corrupt(const std::string& name)
    {
        std::string bytes = ReadFile(files + name);
        // XOR with 0x55 changes 8 bytes starting at the middle. The size stays the same, so only
        // the archiver's check of the data can notice.
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
        WriteFile(files + name, bytes);
    }
    // Replaces CTL/INFLOW.CFG as a whole, so any key not written here reads as its default.
    void Settings(const std::string& text) { WriteFile(root + "CTL/INFLOW.CFG", text); }

    std::string Import()
    {
        testing::internal::CaptureStdout();
        FileDirectory directory;
        // /I runs on GAMES directory 1 inside its own summary job. BeginJob comes before the
        // import and EndJob after, so Held() reads this job's count.
        theRunSummary.BeginJob("/I", RunSummary::Figures::kEntries);
        ImportDirectories(directory, "GAMES", 1, StandardOutput(), ScreenQuestions());
        theRunSummary.EndJob();
        return testing::internal::GetCapturedStdout();
    }
    // HOLD.LOG holds one line per held file, with tab-separated fields such as the name, the rule
    // and the reason, as the tests below search them.
    std::string HoldLog() { return fs::exists(root + "CTL/HOLD/HOLD.LOG") ? ReadFile(root + "CTL/HOLD/HOLD.LOG") : ""; }
    // Gives -1 when no job was recorded, which tells "no run" apart from a run that held nothing.
    long Held() { return theRunSummary.Jobs().empty() ? -1 : theRunSummary.Jobs().back().held; }
};

TEST_F(InflowTest, BrokenArchivesOfEveryShippedFormatAreHeldWithTheArchiversReason)
{
    const struct {
        const char* name;
        // Truncated cases lose their last third (Truncate); the others have 8 middle bytes changed
        // (Corrupt).
        bool truncated;   // else a few bytes in the middle are changed
        // An empty reason is found in any entry, so for those cases only the rule and the "broken
        // archive: " prefix are checked.
        const char* reason;   // part of the archiver's own words
    } cases[] = {
        {"TRUNC.ZIP", true, "End-of-central-directory"},
        {"BADCRC.ZIP", false, ""},
        {"TRUNC.ARJ", true, ""},
        {"BADCRC.ARJ", false, "CRC error"},
        {"TRUNC.LZH", true, ""},
        {"BADCRC.LZH", false, "CRC error"},
    };
    for (const auto& c : cases) {
        MakeArchive(c.name, std::string("Damaged ") + c.name + "\r\n");
        if (c.truncated)
            Truncate(c.name);
        else
            Corrupt(c.name);
    }
    for (const char* good : {"GOOD.ZIP", "GOOD.ARJ", "GOOD.LZH"}) MakeArchive(good, std::string("Fine ") + good + "\r\n");

    const std::string output = Import();
    const std::string log = HoldLog();
    for (const auto& c : cases) {
        EXPECT_FALSE(fs::exists(files + c.name)) << c.name;
        EXPECT_TRUE(fs::exists(root + "CTL/HOLD/" + c.name)) << c.name;
        // The tabs on both sides keep the search from matching a name that is only part of another
        // one.
        const auto line = log.find(std::string("\t") + c.name + "\t");
        ASSERT_NE(line, std::string::npos) << c.name << "\n" << log;
        // Cuts out the one log line, so the checks below cannot match text from another file's
        // entry.
        const std::string entry = log.substr(line, log.find('\n', line) - line);
        EXPECT_NE(entry.find("\tarchive\tbroken archive: "), std::string::npos) << entry;
        EXPECT_NE(entry.find(c.reason), std::string::npos) << entry;
        EXPECT_NE(output.find(std::string("Held ") + c.name), std::string::npos) << output;
    }
    // The listing is read back through the oracle as records such as " 1|NAME|description|...",
    // with the description taken from FILE_ID.DIZ without its CRLF.
    const std::string records = OracleRecords("DIR00001.DBF");
    EXPECT_EQ(records.find("TRUNC"), std::string::npos) << records;
    EXPECT_EQ(records.find("BADCRC"), std::string::npos) << records;
    for (const char* good : {"GOOD.ZIP", "GOOD.ARJ", "GOOD.LZH"})
        EXPECT_NE(records.find(std::string(" 1|") + good + "|Fine " + good), std::string::npos) << records;
    // All six damaged archives are counted as held, while the three good ones are listed.
    EXPECT_EQ(Held(), 6);
}

// A library without INFLOW.CFG (made before the tests existed) tests archives too.
TEST_F(InflowTest, ExistingLibraryWithoutSettingsTestsArchives)
{
    // With no settings file the defaults apply, and those have the archive test on, so the broken
    // zip is still held.
    fs::remove(root + "CTL/INFLOW.CFG");
    MakeArchive("BROKEN.ZIP", "Broken\r\n");
    Truncate("BROKEN.ZIP");
    MakeArchive("FINE.ZIP", "Fine\r\n");
    Import();
    EXPECT_TRUE(fs::exists(root + "CTL/HOLD/BROKEN.ZIP"));
    EXPECT_NE(OracleRecords("DIR00001.DBF").find("|FINE.ZIP|Fine|"), std::string::npos);
}

class ScanTest : public InflowTest {
protected:
    void SetUp() override
    {
        InflowTest::SetUp();
        // clamscan does the scanning and sigtool makes the signature; without them the test is
        // skipped instead of failing.
        if (testing_support::Run("command -v clamscan && command -v sigtool").status != 0)
            GTEST_SKIP() << "ClamAV is not installed (scripts/deps.sh --tests)";
        // The signature of a test file, made here: no signatures are downloaded.
        const std::string evil = root + "work-evil.bin";
        WriteFile(evil, "Corvane test signature: this content is treated as infected.\n");
        // sigtool --sha256 prints a hash signature of this exact content. Saved as an .hsb
        // database, it makes clamscan report any file with these bytes, and nothing is fetched
        // from the network.
        const auto signature = testing_support::Run("sigtool --sha256 " + Quote(evil));
        ASSERT_EQ(signature.status, 0) << signature.output;
        database = root + "test.hsb";
        WriteFile(database, signature.output);
        evilContent = ReadFile(evil);
    }
    std::string database;
    std::string evilContent;
};

TEST_F(ScanTest, InfectedUploadIsHeldCleanOneListedFailingScannerHolds)
{
    // -d loads only the database made in SetUp, and --no-summary keeps clamscan's output to its
    // per-file result lines.
    Settings("SCAN = yes\nSCAN-COMMAND = clamscan --no-summary -d " + database + " %SOURCE%\n");
    // The flagged content goes in as DATA.TXT, so the scan has to find it inside the zip.
    MakeArchive("EVIL.ZIP", "Looks harmless\r\n", evilContent);
    // The infected file itself inside an archive is found by clamscan too;
    // the bare file is the plainest case.
    WriteFile(files + "EVIL.COM", evilContent);
    MakeArchive("CLEAN.ZIP", "Clean upload\r\n");

    const std::string output = Import();
    EXPECT_TRUE(fs::exists(root + "CTL/HOLD/EVIL.COM"));
    EXPECT_TRUE(fs::exists(root + "CTL/HOLD/EVIL.ZIP"));
    const std::string log = HoldLog();
    EXPECT_NE(log.find("\tEVIL.COM\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\tscan\tinfected: "), std::string::npos) << log;
    EXPECT_NE(log.find("FOUND"), std::string::npos) << log;
    const std::string records = OracleRecords("DIR00001.DBF");
    EXPECT_EQ(records.find("EVIL"), std::string::npos) << records;
    EXPECT_NE(records.find("|CLEAN.ZIP|Clean upload|"), std::string::npos) << records;
    EXPECT_NE(output.find("Virus scan: "), std::string::npos) << output;
    // EVIL.COM and EVIL.ZIP are held, and CLEAN.ZIP is listed.
    EXPECT_EQ(Held(), 2);
}

TEST_F(ScanTest, ScannerThatFailsOrHangsHoldsTheFile)
{
    // Three failures: a nonzero exit with no finding, a database that cannot be loaded, and a
    // command that runs past the timeout. In the last one "# %SOURCE%" turns the path into a shell
    // comment, so the command is just sleep 30. Each failure must hold the file as a scanner
    // error.
    for (const std::string command : {"sh -c 'exit 2' %SOURCE%", "clamscan -d /nonexistent.hsb %SOURCE%",
                                      "sleep 30 # %SOURCE%"}) {
        SCOPED_TRACE(command);
        // The hold folder and the listing are reset each round, so the checks see only this
        // command's result.
        fs::remove_all(root + "CTL/HOLD");
        MakeListing("DIR00001.DBF", {{" 0", "", "header"}});
        Settings("SCAN = yes\nSCAN-COMMAND = " + command + "\n");
        MakeArchive("UPLOAD.ZIP", "An upload\r\n");
        const int saved = CommandTimeout();
        // A 2-second limit cuts off the 30-second sleep. The earlier value is put back after the
        // import, so later tests keep their timeout.
        SetCommandTimeout(2);
        Import();
        SetCommandTimeout(saved);
        EXPECT_TRUE(fs::exists(root + "CTL/HOLD/UPLOAD.ZIP"));
        EXPECT_NE(HoldLog().find("\tscan\tscanner error"), std::string::npos) << HoldLog();
        EXPECT_EQ(OracleRecords("DIR00001.DBF").find("UPLOAD"), std::string::npos);
    }
}

TEST_F(InflowTest, SizeNameAndDuplicateRules)
{
    // The 10K limit catches BIG.ZIP, whose 30000 random letters do not compress below it, while
    // SMALL.ZIP holds only "tiny".
    Settings("LARGEST = 10K\nREFUSE = *.EXE\nDUPLICATES = yes\n");
    MakeArchive("BIG.ZIP", "Too big\r\n");
    MakeArchive("SMALL.ZIP", "Small\r\n", "tiny");
    WriteFile(files + "PROG.EXE", "MZ");
    // The same content listed in another directory already.
    fs::copy_file(files + "SMALL.ZIP", root + "OTHER/LISTED.ZIP");
    MakeListing("DIR00002.DBF", {{" 0", "", "other"}, {" 1", "LISTED.ZIP", "listed", 1, "19950101"}});
    MakeArchive("OWN.ZIP", "Own\r\n", "something else");
    // Two uploads of one run with the same content: the second is held.
    MakeArchive("TWIN1.ZIP", "Twin\r\n", "twins");
    // A byte copy, so the twins differ only in name, and only the one taken second is held.
    fs::copy_file(files + "TWIN1.ZIP", files + "TWIN2.ZIP");

    Import();
    const std::string log = HoldLog();
    EXPECT_NE(log.find("\tBIG.ZIP\t"), std::string::npos);
    EXPECT_NE(log.find("\tsize\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\tname\tthe name matches the refused pattern *.EXE"), std::string::npos) << log;
    EXPECT_NE(log.find("\tduplicate\tsame content as GAMES 2 LISTED.ZIP"), std::string::npos) << log;
    const std::string records = OracleRecords("DIR00001.DBF");
    EXPECT_NE(records.find("|OWN.ZIP|Own|"), std::string::npos) << records;
    EXPECT_EQ(records.find("SMALL"), std::string::npos) << records;
    EXPECT_NE(records.find("|TWIN1.ZIP|Twin|"), std::string::npos) << records;
    EXPECT_EQ(records.find("TWIN2"), std::string::npos) << records;
    // A duplicate of something listed earlier in the same run is reported as "(listed by this
    // run)" instead of by area and directory.
    EXPECT_NE(log.find("\tduplicate\tsame content as TWIN1.ZIP (listed by this run)"), std::string::npos) << log;
}

// corvane-setup wrote the settings the library reads.
TEST_F(InflowTest, NewLibraryHasItsSettingsFiles)
{
    // The settings source is reported as a DOS-style relative path. TICAREAS.CFG exists but lists
    // no areas.
    EXPECT_EQ(LoadInflowSettings().source, "CTL\\INFLOW.CFG");
    EXPECT_TRUE(LoadTicAreas().areas.empty());
    EXPECT_TRUE(fs::exists(root + "CTL/TICAREAS.CFG"));
}

// A file still being written while it is tested is neither listed nor
// held: it waits for the next run where it lies.
TEST_F(InflowTest, FileThatChangesWhileTestedIsLeftForTheNextRun)
{
    // The "scanner" appends to the file it is given ($0 is the first word after the sh -c script,
    // here %SOURCE%). The file therefore differs after the test and must be left where it is,
    // neither held nor listed.
    Settings("SCAN = yes\nSCAN-COMMAND = sh -c 'echo more >> \"$0\"' %SOURCE%\n");
    MakeArchive("GROWING.ZIP", "Still uploading\r\n");
    const std::string output = Import();
    EXPECT_NE(output.find("Passed over GROWING.ZIP: it changed while it was tested"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(files + "GROWING.ZIP"));
    EXPECT_FALSE(fs::exists(root + "CTL/HOLD/GROWING.ZIP"));
    EXPECT_EQ(OracleRecords("DIR00001.DBF").find("GROWING"), std::string::npos);
}

// The whole program: the summary counts what was held, --dry-run first.
TEST_F(InflowTest, BatchRunSummaryCountsHeldFiles)
{
    MakeArchive("BROKEN.ZIP", "Broken\r\n");
    Truncate("BROKEN.ZIP");
    MakeArchive("FINE.ZIP", "Fine\r\n");
    // The home variable is removed from the environment, so only --home picks the library.
    // /A:GAMES /D:1 /I selects the area, the directory and the import.
    const std::string run = "env -u CORVANE_HOME " + Quote(CORVANE_BINARY) + " --home " + Quote(root) + " /A:GAMES /D:1 /I";
    // The dry run must exit 0, report and count the file it would hold, and leave BROKEN.ZIP where
    // it was. The real run that follows holds it.
    const auto preview = testing_support::Run(run + " --dry-run 2>&1");
    EXPECT_EQ(preview.status, 0) << preview.output;
    EXPECT_NE(preview.output.find("Would hold BROKEN.ZIP"), std::string::npos) << preview.output;
    EXPECT_NE(preview.output.find("files 1 held;"), std::string::npos) << preview.output;
    EXPECT_TRUE(fs::exists(files + "BROKEN.ZIP"));
    const auto real = testing_support::Run(run + " 2>&1");
    EXPECT_EQ(real.status, 0) << real.output;
    EXPECT_NE(real.output.find("files 1 held;"), std::string::npos) << real.output;
    EXPECT_TRUE(fs::exists(root + "CTL/HOLD/BROKEN.ZIP"));
    EXPECT_NE(OracleRecords("DIR00001.DBF").find("|FINE.ZIP|Fine|"), std::string::npos);
}

TEST_F(InflowTest, PreviewSaysWhatWouldBeHeldAndMovesNothing)
{
    MakeArchive("BROKEN.ZIP", "Broken\r\n");
    Truncate("BROKEN.ZIP");
    MakeArchive("FINE.ZIP", "Fine\r\n");
    // The raw listing bytes are compared, not the records, so a preview may not even rewrite the
    // file.
    const std::string before = ReadFile(ListingHost("DIR00001.DBF"));
    SetPreviewRun(true);
    const std::string output = Import();
    SetPreviewRun(false);
    EXPECT_NE(output.find("Would hold BROKEN.ZIP"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(files + "BROKEN.ZIP"));
    EXPECT_FALSE(fs::exists(root + "CTL/HOLD/BROKEN.ZIP"));
    EXPECT_EQ(ReadFile(ListingHost("DIR00001.DBF")), before);
    // A preview still counts the file it would hold in the summary.
    EXPECT_EQ(Held(), 1);
}

TEST_F(InflowTest, UndoTakesTheListedFileOutAndPutsTheHeldOneBack)
{
    MakeArchive("BROKEN.ZIP", "Broken\r\n");
    Truncate("BROKEN.ZIP");
    MakeArchive("FINE.ZIP", "Fine\r\n");
    // These records are the state that undo must bring back exactly.
    const std::string before = OracleRecords("DIR00001.DBF");
    Import();
    ASSERT_TRUE(fs::exists(root + "CTL/HOLD/BROKEN.ZIP"));
    ASSERT_NE(OracleRecords("DIR00001.DBF").find("FINE.ZIP"), std::string::npos);

    testing::internal::CaptureStdout();
    FileDirectory directory;
    // Undoing the import removes the FINE.ZIP entry and moves BROKEN.ZIP from the hold folder back
    // to the upload folder.
    UndoLastChange(directory, "GAMES", 1, StandardOutput());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), before) << output;
    EXPECT_TRUE(fs::exists(files + "BROKEN.ZIP")) << output;
    EXPECT_FALSE(fs::exists(root + "CTL/HOLD/BROKEN.ZIP"));
}

// What a file that passed is given before it is listed: an ARJ packed
// again as a zip, a banner added and a comment set on each zip; a repack
// that would take a name already in use is not made; a preview changes
// nothing, and undo gives back every original byte for byte.
TEST_F(InflowTest, DressingRepacksAddsABannerSetsTheCommentAndUndoGivesTheOriginalsBack)
{
    WriteFile(root + "CTL/BANNER.TXT", "Downloaded from the Corvane test board\r\n");
    WriteFile(root + "CTL/COMMENT.TXT", "Visit the test board");
    // Non-zip archives are repacked as zips, the banner file is added to each zip, and the comment
    // text is set as each zip's comment. Paths are DOS-style and relative to the home.
    Settings("REPACK = yes\nBANNER = CTL\\BANNER.TXT\nZIP-COMMENT = CTL\\COMMENT.TXT\n");
    MakeArchive("GAME.ARJ", "Game of old\r\n");
    MakeArchive("TOOL.ZIP", "A tool\r\n");
    MakeArchive("KEPT.ARJ", "Kept as it is\r\n");
    MakeArchive("KEPT.ZIP", "The zip of the name a repack of KEPT.ARJ would take\r\n");
    std::map<std::string, std::string> originals;
    // The original bytes are kept, so both the preview and the undo can be checked byte for byte.
    for (const char* name : {"GAME.ARJ", "TOOL.ZIP", "KEPT.ARJ", "KEPT.ZIP"}) originals[name] = ReadFile(files + name);
    const std::string before = OracleRecords("DIR00001.DBF");

    SetPreviewRun(true);
    const std::string preview = Import();
    SetPreviewRun(false);
    EXPECT_NE(preview.find("Would repack GAME.ARJ as GAME.ZIP."), std::string::npos) << preview;
    EXPECT_NE(preview.find("Would set the zip comment of TOOL.ZIP."), std::string::npos) << preview;
    // After the preview, no upload differs by a single byte and no GAME.ZIP has been made.
    for (const auto& [name, bytes] : originals) EXPECT_EQ(ReadFile(files + name), bytes) << name;
    EXPECT_FALSE(fs::exists(files + "GAME.ZIP"));
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), before);

    const std::string output = Import();
    EXPECT_NE(output.find("Repacked GAME.ARJ as GAME.ZIP (the original is in the trash)."), std::string::npos)
        << output;
    EXPECT_NE(output.find("Not repacked KEPT.ARJ: KEPT.ZIP is already in the folder or the listing."),
              std::string::npos)
        << output;
    // GAME.ARJ is gone from the folder and listed as GAME.ZIP under its DIZ description, while
    // KEPT.ARJ stays unchanged and listed.
    EXPECT_FALSE(fs::exists(files + "GAME.ARJ"));
    EXPECT_EQ(ReadFile(files + "KEPT.ARJ"), originals["KEPT.ARJ"]);
    const std::string records = OracleRecords("DIR00001.DBF");
    EXPECT_NE(records.find("|GAME.ZIP|Game of old"), std::string::npos) << records;
    EXPECT_EQ(records.find("GAME.ARJ"), std::string::npos) << records;
    EXPECT_NE(records.find("|KEPT.ARJ|Kept as it is"), std::string::npos) << records;
    for (const char* zip : {"GAME.ZIP", "TOOL.ZIP", "KEPT.ZIP"}) {
        // Each zip must hold BANNER.TXT next to the data, show the comment through unzip -z, and
        // still pass unzip -tqq.
        const auto members = testing_support::Run("unzip -Z1 " + Quote(files + zip));
        EXPECT_NE(members.output.find("BANNER.TXT"), std::string::npos) << zip << ": " << members.output;
        EXPECT_NE(members.output.find("DATA.TXT"), std::string::npos) << zip << ": " << members.output;
        const auto comment = testing_support::Run("unzip -z " + Quote(files + zip));
        EXPECT_NE(comment.output.find("Visit the test board"), std::string::npos) << zip << ": " << comment.output;
        EXPECT_EQ(testing_support::Run("unzip -tqq " + Quote(files + zip)).status, 0) << zip;
    }

    testing::internal::CaptureStdout();
    FileDirectory directory;
    // Undo must bring back the records, put GAME.ARJ back from the trash, return TOOL.ZIP and
    // KEPT.ZIP to their bytes from before the banner and comment, and remove GAME.ZIP.
    UndoLastChange(directory, "GAMES", 1, StandardOutput());
    const std::string undone = testing::internal::GetCapturedStdout();
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), before) << undone;
    for (const auto& [name, bytes] : originals) {
        ASSERT_TRUE(fs::exists(files + name)) << name << "\n" << undone;
        EXPECT_EQ(ReadFile(files + name), bytes) << name;
    }
    EXPECT_FALSE(fs::exists(files + "GAME.ZIP")) << undone;
}

// A file the settings name that is not there is said, and the rest goes on.
TEST_F(InflowTest, MissingBannerIsSaidAndTheUploadListedAsItIs)
{
    // The banner names a file that is not there, and no zip comment is set, so nothing else would
    // change the zip. The message is printed, the zip stays byte for byte the same, and it is
    // still listed.
    Settings("BANNER = CTL\\NOBANNER.TXT\n");
    MakeArchive("TOOL.ZIP", "A tool\r\n");
    const std::string original = ReadFile(files + "TOOL.ZIP");
    const std::string output = Import();
    EXPECT_NE(output.find("The banner CTL\\NOBANNER.TXT is not a file; it is not used."), std::string::npos)
        << output;
    EXPECT_EQ(ReadFile(files + "TOOL.ZIP"), original);
    EXPECT_NE(OracleRecords("DIR00001.DBF").find("|TOOL.ZIP|A tool"), std::string::npos);
}

// An archive that unpacks to far more than it holds (a member of 200 MB
// of zeros in a zip of a few hundred KB): tested and its FILE_ID.DIZ taken
// without unpacking the member anywhere, listed, and nothing left behind.
TEST_F(InflowTest, ArchiveBombIsTestedAndDescribedWithoutUnpackingItsMembers)
{
    const std::string work = root + "bomb/";
    fs::create_directories(work);
    WriteFile(work + "FILE_ID.DIZ", "Small archive, huge member\r\n");
    // 200 MB of zeros compresses to a small zip. ZEROS.BIN is removed in the same shell line, so
    // only the archive remains.
    const auto made = testing_support::Run("cd " + Quote(work) + " && head -c 200M /dev/zero > ZEROS.BIN && zip -q -X " +
                                           Quote(files + "BOMB.ZIP") + " FILE_ID.DIZ ZEROS.BIN && rm ZEROS.BIN; echo $?");
    ASSERT_EQ(made.output, "0\n");
    // Under 1 MiB, so the archive is truly far smaller than its member.
    ASSERT_LT(fs::file_size(files + "BOMB.ZIP"), 1u << 20);
    const std::string output = Import();
    EXPECT_NE(OracleRecords("DIR00001.DBF").find("|BOMB.ZIP|Small archive, huge member"), std::string::npos)
        << output;
    EXPECT_EQ(Held(), 0) << output;
    // No work folder is left in the temporary folder, and nothing big anywhere under the home.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            EXPECT_LT(entry.file_size(), 64u << 20) << entry.path();
        }
        EXPECT_EQ(entry.path().filename().string().rfind("corvane-", 0), std::string::npos) << entry.path();
    }
}

// ---- TIC file echoes ----

std::string Crc(const std::string& data)
{
    char text[16];
    // zlib's crc32 started at 0, written as 8 upper-case hex digits; the 16-byte buffer holds
    // those and the terminator.
    std::snprintf(text, sizeof text, "%08X",
                  static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
    return text;
}

class TicTest : public InflowTest {
protected:
    void SetUp() override
    {
        InflowTest::SetUp();
        inbound = root + "INBOUND/";
        fs::create_directories(inbound);
        // NODEDIFF and OTHERS are both in area GAMES, in directories 1 and 2. The node's password
        // is SeCrEt while GOOD.TIC sends "secret", and GOOD.TIC is listed, so passwords match
        // regardless of case.
        WriteFile(root + "CTL/TICAREAS.CFG", "AREA NODEDIFF 1 GAMES\nAREA OTHERS 2 GAMES\nNODE 2:1/1 SeCrEt\n");
    }
    // A TIC and its file; `lines` are added after Area/File/Size/Crc.
    void Send(const std::string& tic, const std::string& file, const std::string& data, const std::string& lines,
              const std::string& eol = "\r\n", const std::string& area = "NODEDIFF")
    {
        WriteFile(inbound + file, data);
        // Size is the byte count and Crc the zlib CRC-32 of the data, so a TIC made here passes
        // both checks unless the file is changed afterwards.
        std::string text = "Area " + area + eol + "File " + file + eol + "Size " + std::to_string(data.size()) + eol +
                           "Crc " + Crc(data) + eol;
        std::istringstream in(lines);
        // `lines` is split on LF and each line is written with `eol`, so one call can make a CRLF
        // or an LF TIC.
        for (std::string line; std::getline(in, line);) text += line + eol;
        WriteFile(inbound + tic, text);
    }
    std::string Receive()
    {
        testing::internal::CaptureStdout();
        FileDirectory directory;
        theRunSummary.BeginJob("--tic", RunSummary::Figures::kEntries);
        // The --tic job reads the whole inbound folder in its own summary job, as Import does for
        // /I.
        ImportTics(directory, inbound, StandardOutput(), ScreenQuestions());
        theRunSummary.EndJob();
        return testing::internal::GetCapturedStdout();
    }
    // Refused TICs and their files go to CTL/BAD, which has a HOLD.LOG of its own.
    std::string BadLog() { return fs::exists(root + "CTL/BAD/HOLD.LOG") ? ReadFile(root + "CTL/BAD/HOLD.LOG") : ""; }
    std::string inbound;
};

TEST_F(TicTest, EachTicIsListedOrRefusedAsItDeserves)
{
    MakeListing("DIR00001.DBF", {{" 0", "", "header"}, {" 1", "OLD.A16", "old diff", 1, "19950101"}});
    WriteFile(files + "OLD.A16", "old diff");
    WriteFile(root + "OUTSIDE.TXT", "not the inbound's");
    MakeArchive("DIZ.ZIP", "From the DIZ\r\n");
    fs::rename(files + "DIZ.ZIP", inbound + "DIZ.ZIP");
    const std::string diz = ReadFile(inbound + "DIZ.ZIP");

    // Ldesc wins over Desc. The second Ldesc line becomes a continuation record " 2||second line".
    Send("GOOD.TIC", "GOOD.TXT", "good", "Desc The short one\nLdesc Long description\nLdesc second line\nFrom 2:1/1\nPw secret");
    // From 2:9/9 is a node not in the table and sends no password, and the TIC is still listed.
    Send("LF.TIC", "LFEND.TXT", "lf", "Desc Unix line ends\nFrom 2:9/9", "\n");
    Send("DESC.TIC", "DESC.TXT", "desc", "Desc Only desc");
    WriteFile(inbound + "DIZ.TIC", "Area NODEDIFF\r\nFile DIZ.ZIP\r\nCrc " + Crc(diz) + "\r\n");
    Send("REPL.TIC", "NEW.A23", "new diff", "Desc Newer diff\nReplaces old.a16");
    // A long name with spaces is stored as ANOTHE~1.TXT, and the long name becomes the first
    // description line, with Desc moved to a continuation.
    Send("LONG.TIC", "Another Long Name.txt", "long", "Desc With a long name");
    // Lfile gives the long name as the description, while the file keeps its 8.3 name LFN.TXT.
    Send("LFN.TIC", "lfn.txt", "lfn", "Lfile Named Long.txt\nDesc Sent with its 8.3 name");
    Send("BADCRC.TIC", "BADCRC.TXT", "x", "Desc bad");
    // Same size, other content, so only the CRC can refuse it.
    WriteFile(inbound + "BADCRC.TXT", "y");   // same size, other content
    Send("UNKNOWN.TIC", "UNKNOWN.TXT", "u", "Desc u", "\r\n", "NOSUCH");
    Send("WRONGPW.TIC", "WRONGPW.TXT", "w", "From 2:1/1\nPw wrong");
    // Origin alone names the sender here; 2:1/1 has a password in the table, and the expected
    // reason is "no password from 2:1/1".
    Send("NOPW.TIC", "NOPW.TXT", "n", "Origin 2:1/1");
    WriteFile(inbound + "ESCAPE.TIC", "Area NODEDIFF\r\nFile ../OUTSIDE.TXT\r\n");
    WriteFile(inbound + "MISSING.TIC", "Area NODEDIFF\r\nFile NOTHERE.TXT\r\n");
    // Names GOOD.TXT, which GOOD.TIC already brings, so it is refused as a duplicate TIC.
    WriteFile(inbound + "TWICE.TIC", "Area NODEDIFF\r\nFile GOOD.TXT\r\nFrom 2:1/1\r\nPw secret\r\n");
    Send("DUPE.TIC", "DUPE.TXT", "old diff", "Desc same content as OLD.A16, which goes");
    // ZDUPE.TXT has the content of NEW.A23, which this run lists from REPL.TIC, so it is refused
    // as a duplicate of that TIC's file.
    Send("ZDUPE.TIC", "ZDUPE.TXT", "new diff", "Desc same content as NEW.A23");

    const std::string output = Receive();
    const std::string records = OracleRecords("DIR00001.DBF");
    const std::string log = BadLog();

    // A main record reads " 1|name|description|..." and a continuation reads " 2||text|||".
    EXPECT_NE(records.find(" 1|GOOD.TXT|Long description|1|"), std::string::npos) << records;
    EXPECT_NE(records.find(" 2||second line|||"), std::string::npos) << records;
    EXPECT_NE(records.find(" 1|LFEND.TXT|Unix line ends|"), std::string::npos) << records;
    EXPECT_NE(records.find(" 1|DESC.TXT|Only desc|"), std::string::npos) << records;
    EXPECT_NE(records.find(" 1|DIZ.ZIP|From the DIZ|"), std::string::npos) << records;
    EXPECT_NE(records.find(" 1|NEW.A23|Newer diff|"), std::string::npos) << records;
    EXPECT_EQ(records.find("OLD.A16"), std::string::npos) << records;
    EXPECT_NE(records.find(" 1|ANOTHE~1.TXT|Another Long Name.txt|"), std::string::npos) << records;
    EXPECT_NE(records.find(" 2||With a long name|||"), std::string::npos) << records;
    EXPECT_NE(records.find(" 1|LFN.TXT|Named Long.txt|"), std::string::npos) << records;
    EXPECT_NE(records.find(" 2||Sent with its 8.3 name|||"), std::string::npos) << records;
    for (const char* listed : {"GOOD.TXT", "LFEND.TXT", "DESC.TXT", "DIZ.ZIP", "NEW.A23", "ANOTHE~1.TXT", "LFN.TXT"})
        EXPECT_TRUE(fs::exists(files + listed)) << listed;
    EXPECT_FALSE(fs::exists(files + "OLD.A16"));
    // TrashedFrom finds the trashed copy by the path it was taken from.
    EXPECT_FALSE(TrashedFrom(files + "OLD.A16").empty());

    const struct {
        const char* tic;
        const char* reason;
        const char* file;   // moved along, when the TIC named one of the inbound folder
    } refused[] = {
        {"BADCRC.TIC", "bad CRC", "BADCRC.TXT"},
        {"UNKNOWN.TIC", "unknown area NOSUCH", "UNKNOWN.TXT"},
        {"WRONGPW.TIC", "wrong password from 2:1/1", "WRONGPW.TXT"},
        {"NOPW.TIC", "no password from 2:1/1", "NOPW.TXT"},
        {"ESCAPE.TIC", "names a path outside the inbound folder", nullptr},
        {"MISSING.TIC", "is not in the inbound folder", nullptr},
        {"TWICE.TIC", "duplicate TIC", nullptr},
        {"ZDUPE.TIC", "duplicate: same content as the file of REPL.TIC", "ZDUPE.TXT"},
    };
    for (const auto& r : refused) {
        EXPECT_TRUE(fs::exists(root + "CTL/BAD/" + r.tic)) << r.tic;
        EXPECT_FALSE(fs::exists(inbound + r.tic)) << r.tic;
        const auto line = log.find(std::string("\t") + r.tic + "\t");
        ASSERT_NE(line, std::string::npos) << r.tic << "\n" << log;
        EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(r.reason), std::string::npos) << r.tic << "\n" << log;
        if (r.file != nullptr) {
            EXPECT_TRUE(fs::exists(root + "CTL/BAD/" + r.file)) << r.file;
        }
    }
    EXPECT_EQ(ReadFile(root + "OUTSIDE.TXT"), "not the inbound's");
    // The TICs of listed files are gone once the listing is saved.
    for (const char* tic : {"GOOD.TIC", "LF.TIC", "DESC.TIC", "DIZ.TIC", "REPL.TIC", "LONG.TIC", "LFN.TIC"})
        EXPECT_FALSE(fs::exists(inbound + tic)) << tic;
    // DUPE.TXT has the content of OLD.A16, which REPL.TIC replaces: listed
    // content is compared before the replace, so it is refused as well.
    EXPECT_TRUE(fs::exists(root + "CTL/BAD/DUPE.TIC")) << output;
    // At least 9: the eight refusals in the table plus DUPE.TIC.
    EXPECT_GE(Held(), 9);
}

// The board appends an entry while a TIC's file is worked on (the unzip
// that takes its FILE_ID.DIZ is a script that makes the board write once):
// the listing changed under the job, which runs again. The board's entry
// stays, the TIC's file is placed and listed once, the TIC goes, and undo
// gives back the listing as it was with the board's entry.
TEST_F(TicTest, ListingChangedByTheBoardDuringTheRunKeepsBothEntries)
{
    const std::string bin = root + "bin/";
    fs::create_directories(bin);
    // A fake unzip goes first on PATH. When its arguments include FILE_ID.DIZ and the marker file
    // is absent, it makes the marker and has the board binary append a BOARD.ZIP entry, then runs
    // the real unzip. The marker makes the append happen only once, so the repeated job is not
    // disturbed again.
    WriteFile(bin + "unzip", "case \"$*\" in *FILE_ID.DIZ*) [ -e '" + root + "appended' ] || { touch '" + root +
                                 "appended'; '" + std::string(BOARD_BINARY) + "' append '" +
                                 ListingHost("DIR00001.DBF") +
                                 "' 1 ENTRYTYPE=1 DOSNAME=BOARD.ZIP 'DESCRIPTIO=Uploaded to the board' SIZE=1 "
                                 "DATE=19960101 DLCOUNT=0 >/dev/null; } ;; esac\nexec /usr/bin/unzip \"$@\"\n");
    // rwx for the owner only, enough for the test to run the script.
    fs::permissions(bin + "unzip", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    struct PathBack {
        std::string path;
        // Restores PATH when the scope ends, including when an ASSERT returns early.
        ~PathBack() { ::setenv("PATH", path.c_str(), 1); }
    } pathBack {path};
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);

    MakeArchive("GOOD.ZIP", "Good one\r\n");
    const std::string zip = ReadFile(files + "GOOD.ZIP");
    fs::remove(files + "GOOD.ZIP");
    Send("GOOD.TIC", "GOOD.ZIP", zip, "");
    const std::string output = Receive();
    ASSERT_TRUE(fs::exists(root + "appended")) << output;
    // The job notices the listing changed under it and works on it again.
    EXPECT_NE(output.find("Working on DIRFILES\\1\\DIR00001.DBF again."), std::string::npos) << output;
    const std::string records = OracleRecords("DIR00001.DBF");
    EXPECT_NE(records.find("|BOARD.ZIP|Uploaded to the board"), std::string::npos) << records << output;
    const auto listed = records.find("|GOOD.ZIP|Good one");
    ASSERT_NE(listed, std::string::npos) << records << output;
    // Searching again past the first match finds no second GOOD.ZIP entry, so the repeated job
    // listed it once.
    EXPECT_EQ(records.find("|GOOD.ZIP|", listed + 1), std::string::npos) << records;
    EXPECT_EQ(ReadFile(files + "GOOD.ZIP"), zip);
    EXPECT_FALSE(fs::exists(inbound + "GOOD.TIC")) << output;
    EXPECT_FALSE(fs::exists(inbound + "GOOD.ZIP")) << output;
    EXPECT_EQ(BadLog(), "");

    testing::internal::CaptureStdout();
    FileDirectory directory;
    // Undo keeps the board's BOARD.ZIP entry, removes GOOD.ZIP's entry and takes its file out of
    // the upload folder.
    UndoLastChange(directory, "GAMES", 1, StandardOutput());
    const std::string undone = testing::internal::GetCapturedStdout();
    const std::string after = OracleRecords("DIR00001.DBF");
    EXPECT_NE(after.find("|BOARD.ZIP|Uploaded to the board"), std::string::npos) << after << undone;
    EXPECT_EQ(after.find("GOOD.ZIP"), std::string::npos) << after << undone;
    EXPECT_FALSE(fs::exists(files + "GOOD.ZIP")) << undone;
}

TEST_F(TicTest, PreviewMovesNothingAndUndoTakesTheFilesOut)
{
    Send("GOOD.TIC", "GOOD.TXT", "good", "Desc Good one");
    Send("BAD.TIC", "BAD.TXT", "bad", "Desc x", "\r\n", "NOSUCH");
    const std::string before = OracleRecords("DIR00001.DBF");
    SetPreviewRun(true);
    const std::string preview = Receive();
    SetPreviewRun(false);
    EXPECT_NE(preview.find("Would list GOOD.TXT"), std::string::npos) << preview;
    EXPECT_NE(preview.find("Would refuse BAD.TIC"), std::string::npos) << preview;
    // After the preview every TIC and data file is still in the inbound folder, and the listing is
    // unchanged.
    for (const char* name : {"GOOD.TIC", "GOOD.TXT", "BAD.TIC", "BAD.TXT"}) EXPECT_TRUE(fs::exists(inbound + name));
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), before);

    Receive();
    ASSERT_NE(OracleRecords("DIR00001.DBF").find("GOOD.TXT"), std::string::npos);
    ASSERT_TRUE(fs::exists(files + "GOOD.TXT"));
    testing::internal::CaptureStdout();
    FileDirectory directory;
    UndoLastChange(directory, "GAMES", 1, StandardOutput());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), before) << output;
    EXPECT_FALSE(fs::exists(files + "GOOD.TXT")) << output;
}

TEST_F(TicTest, CommandLineReceivesAndSummarises)
{
    Send("GOOD.TIC", "GOOD.TXT", "good", "Desc Good one");
    Send("BAD.TIC", "BAD.TXT", "bad", "Desc x", "\r\n", "NOSUCH");
    // The built program receives the folder given after --tic. Its summary must report one
    // directory done, one entry added and one file held (BAD.TIC with its unknown area).
    const auto run = testing_support::Run("env -u CORVANE_HOME " + Quote(CORVANE_BINARY) + " --home " + Quote(root) +
                                          " --tic " + Quote(inbound) + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("--tic: directories 1 done"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("entries 0 removed, 1 added"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("files 1 held;"), std::string::npos) << run.output;
    EXPECT_NE(OracleRecords("DIR00001.DBF").find("|GOOD.TXT|Good one|"), std::string::npos);
    EXPECT_TRUE(fs::exists(root + "CTL/BAD/BAD.TIC"));
}

TEST_F(TicTest, HugeTicIsRefusedUnread)
{
    {
        std::ofstream out(inbound + "HUGE.TIC", std::ios::binary);
        // A valid start, so only the size can get the file refused.
        out << "Area NODEDIFF\r\nFile X.TXT\r\n";
    }
    // Extends the file to 100 MiB. The new bytes read as zeros and are not written out, so the
    // test stays fast. The TIC must be refused for its size (over 64 KB) without being read, and
    // moved out of the inbound folder.
    fs::resize_file(inbound + "HUGE.TIC", 100ULL << 20);   // sparse
    const std::string output = Receive();
    EXPECT_NE(BadLog().find("larger than 64 KB"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(inbound + "HUGE.TIC"));
}

}  // namespace
}  // namespace maint_test
