/*
 * Tests for the path helpers. IsDosName is checked against the 8.3 rule, and ShellQuote is run
 * through a real shell to confirm each value comes back as one unchanged word. HostPath turns
 * stored DOS-style paths into host paths through a drive map set by SetDriveMap, matching existing
 * components without regard to case. FolderNames answers from one read of a folder. Tests that
 * change the drive map put it back afterwards from the CORVANE_DRIVES environment variable, or
 * clear it when that is unset.
 */
#include "kelbase/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "kelbase/errors.h"
#include "kelbase/foldernames.h"
#include "tests/support/testdir.h"

using testing_support::ScratchDir;
using testing_support::ReadFile;
using testing_support::PathExists;

namespace {

TEST(IsDosName, EightThreeRule)
{
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"FILE_ID.DIZ", true}, {"a.b", true},         {"GAMES", true},     {"12345678.123", true},
        {"$(RM).ZIP", true},   {"NAME-1~2.Z!P", true}, {"\x82T\x90.TXT", true},
        {"", false},           {".ZIP", false},       {"FOO.", false},     {"123456789.ZIP", false},
        {"FOO.ZIPX", false},   {"A.B.C", false},      {"MY FILE.ZIP", false}, {"A+B.ZIP", false},
        {"A;B.TXT", false},    {"A*.TXT", false},     {"A?.TXT", false},   {"A\\B", false},
        {"A/B", false},        {"A:B", false},        {"\x01" "A.TXT", false}, {"A\x7F.TXT", false},
        {".", false},          {"..", false},         {"long-file-name.tar.gz", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsDosName(c.name), c.valid) << '"' << c.name << '"';
}

TEST(ShellQuote, QuotesEveryValueAsOneWord)
{
    // Each value is wrapped in single quotes; an embedded quote becomes '\'' so the quoting
    // closes, adds an escaped quote and reopens.
    EXPECT_EQ(ShellQuote("FOO.ZIP"), "'FOO.ZIP'");
    EXPECT_EQ(ShellQuote(""), "''");
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");

    // What the shell makes of the quoted word is the value itself.
    ScratchDir dir{false};
    // Each value goes through printf %s in the shell and must read back byte for byte. The $(touch
    // ...) value must stay text, which the check that no PWNED file exists confirms.
    const std::string values[] = {"plain", "two words", "$(touch PWNED)", "`id`", "it's", "a\\b", "*.*",
                                  "semi;colon", "\"double\"", "new\nline"};
    for (const std::string& value : values) {
        const std::string out = dir / "out";
        const std::string command = "printf %s " + ShellQuote(value) + " > " + ShellQuote(out);
        ASSERT_EQ(std::system(command.c_str()), 0) << value;
        EXPECT_EQ(ReadFile(out), value);
    }
    EXPECT_FALSE(PathExists(dir / "PWNED"));
}

// Each test gets a scratch tree and its own drive map, restored afterwards.
class HostPathTest : public ::testing::Test {
protected:
    // Builds root/Files/Games/Doom.zip, maps C to the root and lower-case e to root/Files/ with a
    // trailing slash.
    void SetUp() override
    {
        ::mkdir((dir / "Files").c_str(), 0755);
        ::mkdir((dir / "Files/Games").c_str(), 0755);
        dir.Write("Files/Games/Doom.zip", "x");
        SetDriveMap("C=" + dir.Path() + ";e=" + dir.Path() + "/Files/");
    }
    // Restores the drive map from the environment, or clears it, so other tests are not affected
    // by this map.
    void TearDown() override
    {
        const char* env = std::getenv("CORVANE_DRIVES");
        SetDriveMap(env ? env : "");
    }
    ScratchDir dir{false};
};

TEST_F(HostPathTest, TranslatesDrivesSeparatorsAndCase)
{
    const std::string root = dir.Path();
    struct Case {
        std::string stored;
        std::string host;
    };
    const Case cases[] = {
        // Exists as written: used as it is.
        {root + "/Files/Games/Doom.zip", root + "/Files/Games/Doom.zip"},
        // Backslashes and the drive map; both letters case-blind.
        {"C:\\Files\\Games\\Doom.zip", root + "/Files/Games/Doom.zip"},
        {"c:\\Files\\", root + "/Files/"},
        {"E:\\Games\\Doom.zip", root + "/Files/Games/Doom.zip"},
        {"E:Games", root + "/Files/Games"},
        {"C:\\", root + "/"},
        // Existing components found ignoring case, the trailing separator kept.
        {"C:\\FILES\\GAMES\\DOOM.ZIP", root + "/Files/Games/Doom.zip"},
        {"C:\\FILES\\GAMES\\", root + "/Files/Games/"},
        {root + "/FILES/games/DOOM.ZIP", root + "/Files/Games/Doom.zip"},
        // A component that does not exist is kept as written, and so is all after it.
        {"C:\\FILES\\GAMES\\NEW.ZIP", root + "/Files/Games/NEW.ZIP"},
        {"C:\\FILES\\NEWDIR\\GAMES\\DOOM.ZIP", root + "/Files/NEWDIR/GAMES/DOOM.ZIP"},
        {"C:\\FILES\\GAMES\\DOOM.ZIP\\X", root + "/Files/Games/Doom.zip/X"},
    };
    // For example, "E:\\Games\\Doom.zip" takes E's folder root/Files/ and appends Games/Doom.zip
    // with slashes. "E:Games" joins the same way without a backslash after the colon.
    for (const Case& c : cases) EXPECT_EQ(HostPath(c.stored), c.host) << c.stored;
}

TEST_F(HostPathTest, RelativePathsStayRelative)
{
    // Without a drive letter only the separators change; no absolute prefix is added.
    EXPECT_EQ(HostPath("CTL\\_GSET.DBF"), "CTL/_GSET.DBF");
    EXPECT_EQ(HostPath(""), "");

    // Relative to the current directory, with its names matched ignoring case.
    const std::string before = std::filesystem::current_path();
    // Relative names are matched in the current directory, so the test moves into the tree and
    // returns before checking the results.
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    const std::string matched = HostPath("FILES\\GAMES\\DOOM.ZIP");
    const std::string fresh = HostPath("DIRFILES\\GAMES.DBF");
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(matched, "Files/Games/Doom.zip");
    EXPECT_EQ(fresh, "DIRFILES/GAMES.DBF");
}

TEST_F(HostPathTest, PicksTheSameNameEveryTimeWhenOnlyCaseDiffers)
{
    // With DOOM.ZIP and Doom.zip both present, an exact spelling is returned as written, and the
    // mixed-case doom.ZIP resolves to DOOM.ZIP.
    dir.Write("Files/Games/DOOM.ZIP", "y");
    EXPECT_EQ(HostPath("C:\\Files\\Games\\doom.ZIP"), dir.Path() + "/Files/Games/DOOM.ZIP");
    EXPECT_EQ(HostPath("C:\\Files\\Games\\Doom.zip"), dir.Path() + "/Files/Games/Doom.zip");
}

TEST_F(HostPathTest, UnmappedDriveIsAnError)
{
    // The drive letter in the message is upper-case even when written as "x:", and a path with no
    // backslash after the colon is refused the same way.
    try {
        HostPath("D:\\FILES\\FOO.ZIP");
        FAIL() << "no error";
    } catch (const ErrorMessage& e) {
        EXPECT_EQ(e.Message(), "Drive D: is not mapped");
    }
    try {
        HostPath("x:FOO.ZIP");
        FAIL() << "no error";
    } catch (const ErrorMessage& e) {
        EXPECT_EQ(e.Message(), "Drive X: is not mapped");
    }
}

TEST(DriveMap, MalformedEntriesAreRefused)
{
    // Refused specs have no '=', an empty path, a two-letter or digit drive, ':' in place of '=',
    // or a trailing entry without '='. Spaces around parts, empty entries and a final ';' are
    // accepted.
    for (const char* spec : {"C", "C=", "CC=/x", "1=/x", "C:/x", "C=/a;bad"})
        EXPECT_THROW(SetDriveMap(spec), ErrorMessage) << spec;
    EXPECT_NO_THROW(SetDriveMap(" C = /srv/bbs ; ; E=/mnt/cdrom;"));
    // The mapped folders do not exist, so every component is kept as written after the mapped
    // prefix.
    EXPECT_EQ(HostPath("C:\\NOSUCHDIR\\X"), "/srv/bbs/NOSUCHDIR/X");
    EXPECT_EQ(HostPath("E:\\X"), "/mnt/cdrom/X");
    const char* env = std::getenv("CORVANE_DRIVES");
    SetDriveMap(env ? env : "");
}

// One read of a folder answers what the case-blind path rule would: held
// ignoring case, and "may be there" for what it cannot tell on its own.
TEST_F(HostPathTest, FolderNamesAnswerAsTheCaseBlindPathRule)
{
    // MayHold is true for a name present in any letter case, and false only for names the folder
    // read does not hold. It is also true for "", ".", ".." and names containing a backslash.
    const FolderNames games("C:\\FILES\\GAMES\\");
    struct {
        const char* name;
        bool mayHold;
    } const cases[] = {{"DOOM.ZIP", true}, {"doom.zip", true}, {"Doom.zip", true}, {"DOOM.ZI", false},
                       {"QUAKE.ZIP", false}, {"", true}, {".", true}, {"..", true}, {"SUB\\DOOM.ZIP", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(games.MayHold(c.name), c.mayHold) << c.name;
        if (!c.mayHold) {
            // Each false answer is confirmed by checking that the file HostPath would give does
            // not exist.
            EXPECT_NE(::access(HostPath(std::string("C:\\FILES\\GAMES\\") + c.name).c_str(), F_OK), 0) << c.name;
        }
    }
    // For a folder that cannot be read, MayHold answers true for any name.
    const FolderNames missing("C:\\NOSUCH\\");
    EXPECT_TRUE(missing.MayHold("ANYTHING.ZIP"));
}

} // namespace
