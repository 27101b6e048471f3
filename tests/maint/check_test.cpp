// The check of a listing against the disk: automatic runs with their log,
// interactive runs with their questions, the CD-ROM catalogue, and the
// directories that must not be compared at all.
#include <regex>

#include "kelbase/platform.h"
#include "maint/check.h"
#include "maint/diskfiles.h"
#include "shell/filedir.h"
#include "tests/support/tables.h"
#include "tests/maint/maint_fixture.h"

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
    CheckDirectories(directory, "GAMES", 1);
    CheckDirectories(directory, "GAMES", 1);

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
                            {" 4", "README", 0, "03/14/95", false}};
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
        CheckDirectories(directory, "GAMES", 0);
        EXPECT_EQ(OracleRecords("DIR00001.DBF"), before);
        const std::string log = ReadFile(root + "DIRCLEAN.LOG");
        if (c.reported.empty()) {
            EXPECT_EQ(log, "");
            EXPECT_NE(ScreenText().find("(Q:\\FILES\\) skipped: Drive Q: is not mapped"), std::string::npos)
                << ScreenText();
        } else {
            EXPECT_NE(log.find(c.reported), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("not found."), std::string::npos) << log;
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
    CheckDirectories(directory, "GAMES", 1);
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
    MakeArea({{"DIR00001.DBF", files, "one"}, {"DIR00002.DBF", files + "TWO/", "two"}});
    MakeListing("DIR00001.DBF", {{" 1", "GONE.ZIP", "gone", 1, "19950314"}});
    MakeListing("DIR00002.DBF", {{" 1", "GONE.ZIP", "gone", 1, "19950314"}});
    FileDirectory other;
    other.SelectByNumber("GAMES", 1);
    ASSERT_TRUE(other.IsOpen());

    FileDirectory directory;
    CheckDirectories(directory, "GAMES", 0);
    EXPECT_NE(ScreenText().find("DIR00001.DBF) is in use"), std::string::npos) << ScreenText();
    const std::string log = ReadFile(root + "DIRCLEAN.LOG");
    EXPECT_EQ(log.find("DIR00001"), std::string::npos) << log;
    EXPECT_NE(log.find("DIR00002.$$$ - two"), std::string::npos) << log;
    EXPECT_EQ(OracleRecords("DIR00002.DBF"), "");
    other.DiscardWorkingCopy();
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 1|GONE.ZIP|gone|1|19950314|0\n");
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
