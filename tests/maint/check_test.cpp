// The check of a listing against the disk: automatic runs with their log,
// interactive runs with their questions, the CD-ROM catalogue, and the
// directories that must not be compared at all.
#include <cctype>
#include <random>
#include <regex>

#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "library/diskfiles.h"
#include "library/filedir.h"
#include "maint/checkwindow.h"
#include "tests/maint/maint_fixture.h"
#include "tests/support/tables.h"

namespace maint_test {
namespace {

using testing_support::ReadFile;

// The log with the time stamp lines made comparable.
std::string Stampless(std::string log)
{
    static const std::regex stamp("AUTO-CLEANING: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d");
    return std::regex_replace(log, stamp, "AUTO-CLEANING: <now>");
}

class CheckTest : public MaintTest {
protected:
    void SetUp() override
    {
        MaintTest::SetUp();
        AddDisk("MAIN");
    }
};

TEST_F(CheckTest, AutomaticCheckCorrectsTheListingAndLogsEachDifference)
{
    MakeArea({{"DIR00001.DBF", files, "DOS utilities"}});
    MakeFile(files + "SAME.ZIP", 2048);
    MakeFile(files + "CHANGED.ZIP", 202 * 1024 - 100);
    MakeFile(files + "README", 100);
    MakeFile(files + "DUP.ZIP", 10);
    MakeFile(files + "BIG.ZIP", 10240000);
    MakeFile(files + "NEW.ZIP", 1);
    MakeFile(files + "long name.zip", 1);
    MakeListing("DIR00001.DBF", {{" 0", "", "header"},
                                 {" 1", "SAME.ZIP", "same", 2, "19950314", 7},
                                 {" 1", "GONE.ZIP", "gone", 5, "19950314"},
                                 {" 2", "", "gone, line 2"},
                                 {" 1", "CHANGED.ZIP", "changed", 198, "19950101", 3},
                                 {" 1", "readme.", "readme", 1, "19950314"},
                                 {" 1", "DUP.ZIP", "dup one", 1, "19950314"},
                                 {" 1", "DUP.ZIP", "dup two", 1, "19950314"},
                                 {" 2", "", "dup two, line 2"},
                                 {" 1", "BIG.ZIP", "big", 9999, "19950314"},
                                 {"-1", "HIDDEN.ZIP", "hidden", 1, "19950314"},
                                 {" 0", "", "footer"}});

    FileDirectory directory;
    CheckDirectories(directory, "GAMES", 1, ScreenQuestions(), ScreenOutput());
    CheckDirectories(directory, "GAMES", 1, ScreenQuestions(), ScreenOutput());

    const std::string section = "\r\n\r\nAUTO-CLEANING: <now>\r\n"
                                "Directory: GAMES - DIR00001.$$$ - DOS utilities\r\n"
                                "Disk: MAIN\r\n"
                                " Scanning directory...\r\n"
                                " 1 file passed over: its name is not a DOS 8.3 name.";
    const std::string first = section +
                              "\r\n GONE.ZIP not found."
                              "\r\n CHANGED.ZIP:  Listed Size: 198"
                              "\r\n               Actual Size: 202"
                              "\r\n CHANGED.ZIP:  Listed Date: 01/01/95"
                              "\r\n               Actual Date: 03/14/95"
                              "\r\n DUP.ZIP not found."
                              "\r\n BIG.ZIP:  Listed Size: 9999"
                              "\r\n           Actual Size: 10000"
                              "\r\n HIDDEN.ZIP not found.";
    // The second run finds the listing clean except for the file too large
    // for four digits, which is reported every time.
    const std::string second = section +
                               "\r\n BIG.ZIP:  Listed Size: 9999"
                               "\r\n           Actual Size: 10000";
    EXPECT_EQ(Stampless(ReadFile(root + "DIRCLEAN.LOG")), first + second);

    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 0||header|||\n"
                                              " 1|SAME.ZIP|same|2|19950314|7\n"
                                              " 1|CHANGED.ZIP|changed|202|19950314|3\n"
                                              " 1|readme.|readme|1|19950314|0\n"
                                              " 1|DUP.ZIP|dup one|1|19950314|0\n"
                                              " 1|BIG.ZIP|big|9999|19950314|0\n"
                                              " 0||footer|||\n");
    EXPECT_TRUE(fs::exists(files + "DUP.ZIP")) << "a batch run never deletes a file";
    EXPECT_FALSE(fs::exists(ListingHost("DIR00001.$$$")));
}

TEST_F(CheckTest, InteractiveCheckAsksAndAddsUnlistedFiles)
{
    MakeArea({{"DIR00001.DBF", files, "DOS utilities"}});
    MakeFile(files + "CHANGED.ZIP", 5000);
    MakeFile(files + "OTHER.ZIP", 3000, 1996, 1, 2);
    MakeFile(files + "README", 0);
    MakeFile(files + "new.zip", 1025);
    MakeListing("DIR00001.DBF", {{" 1", "CHANGED.ZIP", "changed", 1, "19950101"},
                                 {" 1", "README", "no dot: not the file", 1, "19950314"},
                                 {" 1", "OTHER.ZIP", "other", 1, "19960102"},
                                 {" 1", "GONE.ZIP", "gone", 1, "19950314"}});
    ScriptedKeyboard& keys = Scripted();
    // Size of CHANGED.ZIP: no; its date: always; then nothing more is asked
    // and, since A was chosen and a file was missing, one key at the end.
    keys.Feed({'n', 'A', ' '});

    FileDirectory directory;
    directory.SelectByNumber("GAMES", 1);
    ASSERT_TRUE(directory.IsOpen());
    CheckDirectory(directory, false);
    EXPECT_EQ(keys.Pending(), 0u);
    directory.Close();

    Database copy(ListingPath("DIR00001.$$$"));
    copy.Open();
    struct Row {
        const char* type;
        const char* name;
        long size;
        const char* date;
        bool deleted;
    };
    const Row expected[] = {{" 1", "CHANGED.ZIP", 1, "03/14/95", false},
                            {" 1", "README", 1, "03/14/95", true},
                            {" 1", "OTHER.ZIP", 3, "01/02/96", false},
                            {" 1", "GONE.ZIP", 1, "03/14/95", true},
                            {" 4", "NEW.ZIP", 2, "03/14/95", false},
                            {" 4", "README.", 0, "03/14/95", false}};
    ASSERT_EQ(copy.RecCount(), 6);
    for (const Row& row : expected) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(copy.Field("ENTRYTYPE").AsString(kStripNone), row.type);
        EXPECT_EQ(copy.Field("DOSNAME").AsString(), row.name);
        EXPECT_EQ(copy.Field("SIZE").AsLong(), row.size);
        EXPECT_EQ(copy.Field("DATE").AsString(), row.date);
        EXPECT_EQ(copy.IsDeleted(), row.deleted);
        copy.Skip(1);
    }
    EXPECT_FALSE(fs::exists(root + "DIRCLEAN.LOG")) << "only the automatic check logs";
}

TEST_F(CheckTest, InteractiveCheckWithoutAlwaysDoesNotWaitAtTheEnd)
{
    MakeArea({{"DIR00001.DBF", files, "d"}});
    MakeFile(files + "A.ZIP", 5000);
    MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314"}, {" 1", "GONE.ZIP", "gone", 1, "19950314"}});
    ScriptedKeyboard& keys = Scripted();
    keys.Feed('y');
    FileDirectory directory;
    directory.SelectByNumber("GAMES", 1);
    CheckDirectory(directory, false);
    EXPECT_EQ(keys.Pending(), 0u);
    directory.Top();
    EXPECT_EQ(directory.Field("SIZE").AsLong(), 5);
    directory.DiscardWorkingCopy();
}

// A directory that cannot be read is never taken for an empty one.
TEST_F(CheckTest, UnreadableDirectoryLeavesTheListingAlone)
{
    SetDriveMap("");
    AddDisk("QDISK", "Q");
    MakeFile(root + "AFILE", 1);
    struct Case {
        const char* what;
        std::string path;
        std::string disk;
        std::string reported;
    } cases[] = {
        {"missing folder", root + "NOPE/", "MAIN", " Scanning directory...\r\n Directory not found: " + root + "NOPE/"},
        {"a file, not a folder", root + "AFILE/", "MAIN",
         " Scanning directory...\r\n Directory not found: " + root + "AFILE/"},
        // Not even tried: like a directory in use, it is skipped with a
        // line on the screen, and the log has no section for it.
        {"unmapped drive", "\\FILES\\", "QDISK", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("AREAS/GAMES.DBF");
        fs::remove(root + "DIRCLEAN.LOG");
        {
            Database names("CTL\\_ANAMES.DBF");
            names.Open();
            names.Zap(1, 100);
        }
        MakeArea({{"DIR00001.DBF", c.path, "d", c.disk}});
        MakeListing("DIR00001.DBF", {{" 1", "A.ZIP", "a", 1, "19950314"}});
        const std::string before = OracleRecords("DIR00001.DBF");
        FileDirectory directory;
        const int failures = RunFailuresNoted();
        CheckDirectories(directory, "GAMES", 0, ScreenQuestions(), ScreenOutput());
        EXPECT_EQ(RunFailuresNoted(), failures + 1) << "the run must end with a failing status";
        EXPECT_EQ(OracleRecords("DIR00001.DBF"), before);
        const std::string log = ReadFile(root + "DIRCLEAN.LOG");
        if (c.reported.empty()) {
            EXPECT_EQ(log, "");
            EXPECT_NE(ScreenText().find("(Q:\\FILES\\) failed: Drive Q: is not mapped"), std::string::npos)
                << ScreenText();
        } else {
            EXPECT_NE(log.find(c.reported), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("not found."), std::string::npos) << log;
    }
}

// A directory that exists but holds no files at all (the mount point of a
// disk that is not mounted) is not taken for one whose files are all gone
// while the listing names files: the batch check removes nothing, says why
// and fails the run. A folder with files, or a listing without file
// entries, is checked as always.
TEST_F(CheckTest, EmptyDirectoryIsNotComparedInBatch)
{
    fs::create_directories(root + "EMPTY");
    fs::create_directories(root + "ODD");
    MakeFile(root + "ODD/long file name.zip", 1);
    const struct {
        const char* what;
        std::string path;
        std::vector<Entry> entries;
        bool refused;
        bool compared;   // entries looked for (and not found)
        std::string after;
    } cases[] = {
        {"no files, entries listed", root + "EMPTY/",
         {{" 0", "", "header"}, {" 1", "A.ZIP", "a", 1, "19950314"}, {" 1", "B.ZIP", "b", 1, "19950314"}}, true, false,
         " 0||header|||\n 1|A.ZIP|a|1|19950314|0\n 1|B.ZIP|b|1|19950314|0\n"},
        {"no files, only comments listed", root + "EMPTY/", {{" 0", "", "header"}}, false, false, " 0||header|||\n"},
        {"only a file that is no DOS name", root + "ODD/", {{" 1", "A.ZIP", "a", 1, "19950314"}}, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove("AREAS/GAMES.DBF");
        fs::remove(root + "DIRCLEAN.LOG");
        {
            Database names("CTL\\_ANAMES.DBF");
            names.Open();
            names.Zap(1, 100);
        }
        MakeArea({{"DIR00001.DBF", c.path, "d"}});
        MakeListing("DIR00001.DBF", c.entries);
        FileDirectory directory;
        const int failures = RunFailuresNoted();
        CheckDirectories(directory, "GAMES", 0, ScreenQuestions(), ScreenOutput());
        EXPECT_EQ(OracleRecords("DIR00001.DBF"), c.after);
        EXPECT_EQ(RunFailuresNoted(), failures + (c.refused ? 1 : 0));
        const std::string log = ReadFile(root + "DIRCLEAN.LOG");
        const std::string refusal = " Scanning directory...\r\n Directory holds no files: " + c.path +
                                    "\r\n Nothing was removed (is its disk mounted?).";
        EXPECT_EQ(log.find(refusal) != std::string::npos, c.refused) << log;
        EXPECT_EQ(log.find("not found.") != std::string::npos, c.compared) << log;
    }
}

// In the editor the check asks once before it marks the entries of a
// listing whose directory holds no files: a listing past the removal limits
// gets no second question about the same entries.
TEST_F(CheckTest, EmptyDirectoryAsksOnceBeforeMarkingInTheEditor)
{
    fs::create_directories(root + "EMPTY");
    MakeArea({{"DIR00001.DBF", root + "EMPTY/", "d"}});
    std::vector<Entry> rows;
    for (char name = 'A'; name <= 'L'; ++name) rows.push_back({" 1", std::string(1, name) + ".ZIP", "x", 1, "19950314"});
    for (const int answer : {'N', 'y'}) {
        SCOPED_TRACE(static_cast<char>(answer));
        MakeListing("DIR00001.DBF", rows);
        FileDirectory directory;
        directory.SelectByNumber("GAMES", 1);
        ASSERT_TRUE(directory.IsOpen());
        struct Peek : ScriptedKeyboard {
            int GetKey(int mode) override
            {
                if (seen.empty()) seen = testing_support::MemoryConsole::Text();
                if (mode == 0) ++questions;
                return ScriptedKeyboard::GetKey(mode);
            }
            std::string seen;
            int questions = 0;
        };
        auto peek = std::make_unique<Peek>();
        Peek& keys = *peek;
        UseKeyboard(std::move(peek));
        keys.Feed(answer);
        CheckDirectory(directory, false);
        EXPECT_EQ(keys.Pending(), 0u);
        EXPECT_NE(keys.seen.find("Directory holds no files: "), std::string::npos) << keys.seen;
        EXPECT_NE(keys.seen.find("Mark them all not found?  <Y>es <N>o"), std::string::npos) << keys.seen;
        EXPECT_EQ(keys.questions, 1);
        const bool marked = answer == 'y';
        for (directory.Top(); !directory.Eof(); directory.Skip(1)) EXPECT_EQ(directory.IsDeleted(), marked);
        directory.DiscardWorkingCopy();
        UseKeyboard(std::make_unique<NoKeyboard>());
    }
}

// A file listed when the directory was read but gone when its details were
// wanted (here: a link whose target went) is a file that is not there.
TEST_F(CheckTest, FileThatVanishedIsNotFound)
{
    MakeArea({{"DIR00001.DBF", files, "d"}});
    MakeFile(files + "KEEP.ZIP", 1);
    fs::create_symlink(root + "gone-target", files + "GHOST.ZIP");
    MakeListing("DIR00001.DBF", {{" 1", "GHOST.ZIP", "ghost", 1, "19950314"},
                                 {" 1", "KEEP.ZIP", "keep", 1, "19950314"}});
    FileDirectory directory;
    CheckDirectories(directory, "GAMES", 1, ScreenQuestions(), ScreenOutput());
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|KEEP.ZIP|keep|1|19950314|0\n");
    EXPECT_NE(ReadFile(root + "DIRCLEAN.LOG").find(" GHOST.ZIP not found."), std::string::npos);
}

TEST_F(CheckTest, CdRomIsCheckedAgainstTheCatalogueWhenOneMatches)
{
    SetSetting("CTL\\_GSET.DBF", "ZUVERVER", "Y");
    SetDriveMap("E=" + root + "CDROM");
    fs::create_directories(root + "CDROM/FILES/GAMES");
    MakeFile(root + "CDROM/FILES/GAMES/ONDRIVE.ZIP", 10);
    MakeFile(root + "CDROM/FILES/GAMES/ONCD.ZIP", 10);
    AddDisk("CD1", "E", true, 7);
    MakeArea({{"DIR00001.DBF", "\\FILES\\GAMES\\", "On CD", "CD1"}});
    {
        Database catalogue("ZUV\\DISKINFO\\CAT7.DBF");
        testing_support::CreateTable(catalogue, {{"PATH", 'C', 64},
                                                 {"FILENAME", 'C', 12},
                                                 {"SIZE", 'N', 10},
                                                 {"DATE", 'D', 8}});
        const char* rows[][4] = {{"\\FILES\\OTHER\\", "ONCD.ZIP", "1", "19950314"},
                                 {"\\files\\games\\", "ONCD.ZIP", "4096", "19940101"}};
        for (const auto& row : rows) {
            catalogue.AppendBlank();
            catalogue.Field("PATH").Assign(row[0]);
            catalogue.Field("FILENAME").Assign(row[1]);
            catalogue.Field("SIZE").Assign(row[2]);
            catalogue.Field("DATE").Assign(row[3], 8);
        }
    }
    const auto index = [](long number) {
        Database mdc("ZUV\\CTL\\_MDC.DBF");
        mdc.Open();
        mdc.Zap(1, 100);
        for (const char* drive : {"D", "E"}) {
            mdc.AppendBlank();
            mdc.Field("DRIVELTR").Assign(drive);
            mdc.Field("DISKNUM").AssignLong(number);
            mdc.Field("NDXFILE").Assign("CAT7");
        }
    };
    const auto check = [&] {
        MakeListing("DIR00001.DBF", {{" 1", "ONCD.ZIP", "cd", 4, "19940101"},
                                     {" 1", "ONDRIVE.ZIP", "drive", 1, "19950314"}});
        fs::remove(root + "DIRCLEAN.LOG");
        FileDirectory directory;
        directory.SelectByNumber("GAMES", 1);
        CheckDirectory(directory, true);
        directory.DiscardWorkingCopy();
        return ReadFile(root + "DIRCLEAN.LOG");
    };

    index(7);
    std::string log = check();
    EXPECT_NE(log.find(" ONDRIVE.ZIP not found."), std::string::npos) << log;
    EXPECT_EQ(log.find("ONCD.ZIP"), std::string::npos) << log;

    index(8);   // no record for disk 7: the drive is read instead
    log = check();
    EXPECT_EQ(log.find("ONDRIVE.ZIP not found."), std::string::npos) << log;
    EXPECT_NE(log.find(" ONCD.ZIP:  Listed Size: 4"), std::string::npos) << log;
}

TEST_F(CheckTest, DirectoryInUseElsewhereIsSkippedWithAMessage)
{
    fs::create_directories(files + "TWO");
    MakeFile(files + "TWO/OTHER.ZIP", 1);
    MakeArea({{"DIR00001.DBF", files, "one"}, {"DIR00002.DBF", files + "TWO/", "two"}});
    MakeListing("DIR00001.DBF", {{" 1", "GONE.ZIP", "gone", 1, "19950314"}});
    MakeListing("DIR00002.DBF", {{" 1", "GONE.ZIP", "gone", 1, "19950314"}});
    FileDirectory other;
    other.SelectByNumber("GAMES", 1);
    ASSERT_TRUE(other.IsOpen());

    FileDirectory directory;
    CheckDirectories(directory, "GAMES", 0, ScreenQuestions(), ScreenOutput());
    EXPECT_NE(ScreenText().find("DIR00001.DBF) is in use"), std::string::npos) << ScreenText();
    const std::string log = ReadFile(root + "DIRCLEAN.LOG");
    EXPECT_EQ(log.find("DIR00001"), std::string::npos) << log;
    EXPECT_NE(log.find("DIR00002.$$$ - two"), std::string::npos) << log;
    EXPECT_EQ(OracleRecords("DIR00002.DBF"), "");
    other.DiscardWorkingCopy();
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|GONE.ZIP|gone|1|19950314|0\n");
}

// A directory after years of uploads, for comparing whole checks: the listing
// in no order, names in other cases than on disk, bare names with and without
// the dot, the same name listed twice, two files whose names differ only in
// case, about 30 % of the files gone, some sizes and dates off, invisible
// entries, comments and description lines, and files nobody listed. The same
// seed gives the same directory on any machine (raw mt19937 output only).
void MakeGrownDirectory(unsigned seed, int entries, const std::string& dirfile, const std::string& folder)
{
    std::mt19937 random(seed);
    auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    fs::create_directories(folder);
    std::vector<Entry> listing;
    for (int i = 0; i < entries; ++i) {
        const unsigned form = pick(10);
        std::string listed = "F" + std::to_string(i) + ".ZIP";
        std::string onDisk = listed;
        if (form == 0) {   // listed in lower case
            for (char& c : listed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (form == 1) {   // on disk in lower case
            for (char& c : onDisk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (form == 2) {   // no extension: listed with the dot, or (wrongly) without
            onDisk = "B" + std::to_string(i);
            listed = onDisk + (pick(3) == 0 ? "" : ".");
        }
        const long kilobytes = 1 + pick(300);
        const int year = 1990 + static_cast<int>(pick(9)), month = 1 + static_cast<int>(pick(12)),
                  day = 1 + static_cast<int>(pick(28));
        char date[40];
        std::snprintf(date, sizeof date, "%04d%02d%02d", year, month, day);
        const bool missing = pick(100) < 30;
        if (!missing) {
            const long bytes = kilobytes * 1024 - 5 + (pick(10) == 0 ? 4096 : 0);
            if (pick(10) == 0)
                MakeFile(folder + onDisk, bytes, year, month, day == 28 ? 27 : day + 1);
            else
                MakeFile(folder + onDisk, bytes, year, month, day);
        }
        const char* type = pick(20) == 0 ? "-1" : " 1";
        listing.push_back({type, listed, "entry " + std::to_string(i), kilobytes, date, static_cast<long>(pick(50))});
        if (pick(15) == 0) listing.push_back({type, listed, "listed twice " + std::to_string(i), kilobytes, date});
        for (unsigned c = 0, n = pick(3); c < n; ++c) listing.push_back({" 2", "", "line " + std::to_string(c)});
        if (pick(20) == 0) listing.push_back({" 0", "", "comment " + std::to_string(i)});
        if (pick(20) == 0) MakeFile(folder + "U" + std::to_string(i) + ".ARJ", 700 + i, 1994, 5, 6);
    }
    MakeFile(folder + "pair.zip", 10);
    MakeFile(folder + "PAIR.ZIP", 5000);
    listing.push_back({" 1", "Pair.Zip", "pair", 5, "19950314"});
    // No order: entries (with their lines) shuffled as blocks.
    std::vector<std::vector<Entry>> blocks;
    for (const Entry& e : listing) {
        if (e.type != " 2" || blocks.empty()) blocks.emplace_back();
        blocks.back().push_back(e);
    }
    for (std::size_t i = blocks.size(); i > 1; --i) std::swap(blocks[i - 1], blocks[pick(static_cast<unsigned>(i))]);
    std::vector<Entry> shuffled = {{" 0", "", "HEADER"}};
    for (const auto& block : blocks) shuffled.insert(shuffled.end(), block.begin(), block.end());
    MakeListing(dirfile, shuffled);
}

// The checked listing and the log, byte for byte, are those the check gave
// before it looked names up in an index; the fingerprints were taken then,
// and taken again when an entry whose file stays on disk (a name without
// extension listed without its dot) began to stay on saving, and unlisted
// files without extension began to be listed with the dot (README.).
TEST_F(CheckTest, CheckedListingsAreTheSameBytesAsBefore)
{
    struct Case {
        unsigned seed;
        int entries;
        const char* listing;       // saved after the automatic check
        const char* log;           // DIRCLEAN.LOG without its time stamps
        const char* interactive;   // the working copy after an interactive check
    } const cases[] = {
        {11, 40, "c93a7df98d50e39e/6112", "7217366e8509357a/897", "4db6242b34339969/10254"},
        {12, 700, "02b003e07189db59/112823", "1d1d3a96923af338/12534", "6f3eeca445a6f80c/166560"},
        {13, 2000, "24a64a88539c32fa/309895", "76a6db55fc41e058/35859", "5918f561f3d601a1/474485"},
    };
    std::vector<Dir> directories;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string folder = files + std::to_string(i) + "/";
        const std::string dirfile = "DIR0000" + std::to_string(i + 1) + ".DBF";
        MakeGrownDirectory(cases[i].seed, cases[i].entries, dirfile, folder);
        directories.push_back({dirfile, folder, "grown " + std::to_string(i)});
    }
    MakeArea(directories);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].seed);
        const std::string dirfile = "DIR0000" + std::to_string(i + 1) + ".DBF";
        const std::string pristine = ReadFile(ListingHost(dirfile));
        // Automatic: the saved listing and the log.
        UseKeyboard(std::make_unique<NoKeyboard>());
        fs::remove(root + "DIRCLEAN.LOG");
        FileDirectory directory;
        CheckDirectories(directory, "GAMES", static_cast<long>(i + 1), ScreenQuestions(), ScreenOutput());
        EXPECT_EQ(testing_support::TableFingerprint(ListingHost(dirfile)), cases[i].listing);
        EXPECT_EQ(testing_support::Fingerprint(Stampless(ReadFile(root + "DIRCLEAN.LOG"))), cases[i].log);
        // Interactive, Always at the first question: the working copy with
        // the unlisted files added.
        testing_support::WriteFile(ListingHost(dirfile), pristine);
        Scripted().Feed({'A', ' '});
        directory.SelectByNumber("GAMES", static_cast<long>(i + 1));
        ASSERT_TRUE(directory.IsOpen());
        CheckDirectory(directory, false);
        directory.Close();
        EXPECT_EQ(testing_support::TableFingerprint(ListingHost(dirfile.substr(0, 8) + ".$$$")), cases[i].interactive);
        directory.DiscardWorkingCopy();
    }
}

TEST(DiskFileList, NamesMatchIgnoringCaseAndBareNamesNeedTheDot)
{
    DiskFileList list;
    list.Append(DiskFile("", "README", 1, "", "03/14/95"));
    list.Append(DiskFile("", "Tool.Zip", 1, "", "03/14/95"));
    EXPECT_FALSE(FindDiskFile(list, "README"));
    EXPECT_TRUE(FindDiskFile(list, "readme."));
    RemoveCurrentDiskFile(list);
    EXPECT_TRUE(FindDiskFile(list, "TOOL.ZIP"));
    EXPECT_EQ(list.Current().secondName, "Tool.Zip");
    RemoveCurrentDiskFile(list);
    EXPECT_TRUE(list.Empty());
}

// Names that differ only in case: the first in list order answers, then the
// next; a file added after a lookup is found too.
TEST(DiskFileList, FirstOfTheSameNameInListOrderAnswers)
{
    DiskFileList list;
    list.Append(DiskFile("", "pair.zip", 1, "", "03/14/95"));
    list.Append(DiskFile("", "OTHER", 2, "", "03/14/95"));
    list.Append(DiskFile("", "PAIR.ZIP", 3, "", "03/14/95"));
    ASSERT_TRUE(FindDiskFile(list, "Pair.Zip"));
    EXPECT_EQ(list.Current().size, 1);
    EXPECT_TRUE(FindDiskFile(list, "PAIR.ZIP")) << "a lookup alone takes nothing";
    EXPECT_EQ(list.Current().size, 1);
    RemoveCurrentDiskFile(list);
    ASSERT_TRUE(FindDiskFile(list, "pair.zip"));
    EXPECT_EQ(list.Current().size, 3);
    RemoveCurrentDiskFile(list);
    EXPECT_FALSE(FindDiskFile(list, "PAIR.ZIP"));
    list.Append(DiskFile("", "late.zip", 4, "", "03/14/95"));
    ASSERT_TRUE(FindDiskFile(list, "LATE.ZIP"));
    EXPECT_EQ(list.Current().size, 4);
    ASSERT_TRUE(FindDiskFile(list, "OTHER."));
    RemoveCurrentDiskFile(list);
    EXPECT_EQ(list.Size(), 1u);
}

TEST(DiskFileList, SizesAreRoundedUpKilobytesHeldToFourDigits)
{
    const long long cases[][3] = {{0, 0, 0},        {1, 1, 1},         {1024, 1, 1},
                                  {1025, 2, 2},     {10239999, 10000, 9999}, {10240000, 10000, 9999}};
    for (const auto& c : cases) {
        EXPECT_EQ(KilobytesOf(c[0]), c[1]) << c[0];
        EXPECT_EQ(ListedKilobytes(c[0]), c[2]) << c[0];
    }
}

}  // namespace
}  // namespace maint_test
