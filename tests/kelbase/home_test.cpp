/*
 * Tests for finding and entering the program's home folder. ProgramDirectory splits the folder off
 * Unix and DOS program paths, and TakeHomeOption pulls --home out of the argument list.
 * EnterHomeDirectory picks the --home option first, then CORVANE_HOME, then the program's folder.
 * DOS paths go through the drive map, and relative homes are resolved against the starting
 * directory. HomeTest restores the working directory, CORVANE_HOME and the drive map after each
 * test.
 */
#include "kelbase/home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "tests/support/testdir.h"

using testing_support::ScratchDir;

namespace {

TEST(ProgramDirectory, FolderPartOfTheProgramPath)
{
    struct Case {
        const char* program;
        const char* folder;
    };
    // An empty folder means the program was named without one. A root keeps its separator, as "/"
    // and "C:\\" show, while a bare drive stays "C:".
    const Case cases[] = {
        {"corvane", ""},
        {"/usr/local/corvane/corvane", "/usr/local/corvane"},
        {"./corvane", "."},
        {"bin/corvane", "bin"},
        {"/corvane", "/"},
        {"ZUV.EXE", ""},
        {"C:\\BBS\\ZUV\\ZUV.EXE", "C:\\BBS\\ZUV"},
        {"C:\\ZUV.EXE", "C:\\"},
        {"C:ZUV.EXE", "C:"},
        {"ZUV\\ZUV.EXE", "ZUV"},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgramDirectory(c.program), c.folder) << c.program;
}

TEST(TakeHomeOption, RemovesTheOptionAndKeepsTheRest)
{
    std::vector<std::string> args{"corvane", "/A:GAMES", "--home", "/srv/bbs", "/C"};
    // Both --home VALUE and --home=VALUE are taken, and the arguments around them keep their
    // order.
    EXPECT_EQ(TakeHomeOption(args), std::optional<std::string>("/srv/bbs"));
    EXPECT_EQ(args, (std::vector<std::string>{"corvane", "/A:GAMES", "/C"}));

    args = {"corvane", "--home=/a", "--home=/b"};
    // With repeats, the last value wins and every occurrence is removed.
    EXPECT_EQ(TakeHomeOption(args), std::optional<std::string>("/b"));
    EXPECT_EQ(args, (std::vector<std::string>{"corvane"}));

    args = {"--home", "/S"};   // the program path is never an option
    EXPECT_EQ(TakeHomeOption(args), std::nullopt);
    EXPECT_EQ(args.size(), 2u);

    args = {"corvane", "--home"};
    // --home at the end with no value throws ErrorMessage.
    EXPECT_THROW(TakeHomeOption(args), ErrorMessage);
}

// Keeps the working directory, CORVANE_HOME and the drive map of the test
// run, whatever a test does to them.
class HomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* env = std::getenv("CORVANE_HOME");
        // Copied, since the unsetenv that follows may invalidate getenv's pointer.
        if (env) savedHome_ = env;
        ::unsetenv("CORVANE_HOME");
        ::mkdir((library / "Bin").c_str(), 0755);
        ::mkdir((other / "Lib").c_str(), 0755);
    }
    void TearDown() override
    {
        if (savedHome_)
            ::setenv("CORVANE_HOME", savedHome_->c_str(), 1);
        else
            ::unsetenv("CORVANE_HOME");
        const char* drives = std::getenv("CORVANE_DRIVES");
        // Reset from CORVANE_DRIVES, or emptied when it is unset, undoing any SetDriveMap made by
        // a test.
        SetDriveMap(drives ? drives : "");
    }

    // Constructed first and destroyed last, so the working directory is restored after the scratch
    // folders go.
    SavedWorkingDirectory saved;
    ScratchDir library{false};
    ScratchDir other{false};
    std::optional<std::string> savedHome_;
};

TEST_F(HomeTest, ProgramPathWithAFolderMakesItCurrent)
{
    // Returns the folder entered, here the program's own.
    EXPECT_EQ(EnterHomeDirectory(library / "Bin/corvane", std::nullopt), library / "Bin");
}

TEST_F(HomeTest, ProgramPathWithoutAFolderKeepsTheCurrentDirectory)
{
    ASSERT_EQ(::chdir(other.Path().c_str()), 0);
    // With no folder in the program path, the home is whatever directory is current.
    EXPECT_EQ(EnterHomeDirectory("corvane", std::nullopt), other.Path());
}

TEST_F(HomeTest, ProgramFolderThatCannotBeEnteredIsIgnored)
{
    ASSERT_EQ(::chdir(other.Path().c_str()), 0);
    EXPECT_EQ(EnterHomeDirectory(library / "NoSuch/corvane", std::nullopt), other.Path());
    // A missing folder or an unmapped drive letter leaves the current directory as it was.
    EXPECT_EQ(EnterHomeDirectory("Q:\\ZUV\\ZUV.EXE", std::nullopt), other.Path()) << "unmapped drive";
}

TEST_F(HomeTest, DosProgramPathGoesThroughTheDriveMap)
{
    SetDriveMap("C=" + library.Path());
    ASSERT_EQ(::chdir(other.Path().c_str()), 0);
    // Drive C maps to library, and upper-case BIN finds the folder named Bin.
    EXPECT_EQ(EnterHomeDirectory("C:\\BIN\\ZUV.EXE", std::nullopt), library / "Bin");
    ASSERT_EQ(::chdir(other.Path().c_str()), 0);
    EXPECT_EQ(EnterHomeDirectory("C:\\ZUV.EXE", std::nullopt), library.Path()) << "the drive's root";
}

TEST_F(HomeTest, HomeOptionAndEnvironmentWin)
{
    ::setenv("CORVANE_HOME", (other / "Lib").c_str(), 1);
    EXPECT_EQ(EnterHomeDirectory(library / "Bin/corvane", std::nullopt), other / "Lib");
    // The option wins over the variable.
    EXPECT_EQ(EnterHomeDirectory(library / "Bin/corvane", library.Path()), library.Path()) << "option over variable";

    const char* argv[] = {"/usr/bin/corvane", "/A:GAMES", "--home", library.Path().c_str()};
    // The argv form strips --home and its value, returns the rest and enters the home.
    EXPECT_EQ(EnterHomeDirectory(4, argv), (std::vector<std::string>{"/usr/bin/corvane", "/A:GAMES"}));
    EXPECT_EQ(CurrentDirectory(), library.Path());
}

// A relative home names a folder of the directory the command was started
// in, never one of the program's folder (which here holds a decoy "Lib").
TEST_F(HomeTest, RelativeHomeIsTakenFromTheStartDirectory)
{
    ::mkdir((library / "Bin/Lib").c_str(), 0755);
    // The name of other's folder, used below to climb out of other/Lib and back in by a relative
    // path.
    const std::string otherName = std::filesystem::path(other.Path()).filename();
    const struct {
        const char* option;    // nullptr: none
        const char* variable;  // nullptr: unset
    } cases[] = {
        {"Lib", nullptr},
        {"./Lib/", nullptr},
        {nullptr, "Lib"},
        {"Lib", "NoSuch"},   // the option wins
    };
    for (const auto& c : cases) {
        if (c.variable)
            ::setenv("CORVANE_HOME", c.variable, 1);
        else
            ::unsetenv("CORVANE_HOME");
        ASSERT_EQ(::chdir(other.Path().c_str()), 0);
        const auto option = c.option ? std::optional<std::string>(c.option) : std::nullopt;
        EXPECT_EQ(EnterHomeDirectory(library / "Bin/corvane", option), other / "Lib")
            << (c.option ? c.option : "-") << " " << (c.variable ? c.variable : "-");
    }
    ::unsetenv("CORVANE_HOME");
    ASSERT_EQ(::chdir((other / "Lib").c_str()), 0);
    // Resolved from the current other/Lib, the path leads back to the same folder.
    EXPECT_EQ(EnterHomeDirectory(library / "Bin/corvane", "../../" + otherName + "/Lib"), other / "Lib");
    // Without a home the program's folder is still the default.
    ASSERT_EQ(::chdir(other.Path().c_str()), 0);
    EXPECT_EQ(EnterHomeDirectory(library / "Bin/corvane", std::nullopt), library / "Bin");
}

TEST_F(HomeTest, HomeThatCannotBeEnteredIsAnError)
{
    // An explicit home that cannot be entered throws, unlike a program folder that cannot be
    // entered, which is ignored.
    EXPECT_THROW(EnterHomeDirectory("corvane", library / "NoSuch"), SystemError);
    ::setenv("CORVANE_HOME", (library / "NoSuch").c_str(), 1);
    // The variable is held to the same rule as the option.
    EXPECT_THROW(EnterHomeDirectory("corvane", std::nullopt), SystemError);
}

TEST(SavedWorkingDirectory, RestoresTheDirectoryOfItsMaking)
{
    const std::string start = CurrentDirectory();
    ScratchDir dir{false};
    {
        SavedWorkingDirectory saved;
        EXPECT_EQ(saved.Path(), start);
        ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
        EXPECT_EQ(CurrentDirectory(), dir.Path());
    }
    // Leaving the scope restores the directory current when SavedWorkingDirectory was made.
    EXPECT_EQ(CurrentDirectory(), start);
}

} // namespace
