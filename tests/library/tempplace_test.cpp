// Where TEMPDIR may lie: how folders are compared, and the real program
// refusing a TEMPDIR that would mix its work with the library's files,
// before any job, with every file left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "kelbase/database.h"
#include "library/tempplace.h"
#include "tests/support/testdir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CommandResult;
using testing_support::Quote;
using testing_support::ScratchDir;
using testing_support::Shell;
using testing_support::WriteFile;

TEST(RelationOf, ComparesRealPaths)
{
    ScratchDir dir(false);
    const std::string d = dir.Path();
    fs::create_directories(d + "/lib/FILES/GAMES");
    fs::create_directories(d + "/lib/FILES/GAMES2");
    fs::create_directory_symlink(d + "/lib/FILES/GAMES", d + "/link");
    struct Case {
        std::string folder;
        std::string other;
        FolderRelation relation;
    } cases[] = {
        {d + "/lib/FILES/GAMES", d + "/lib/FILES/GAMES/", FolderRelation::kSame},
        {d + "/lib/FILES/GAMES//", d + "/lib/FILES/./GAMES", FolderRelation::kSame},
        {d + "/lib/FILES/GAMES2/../GAMES", d + "/lib/FILES/GAMES", FolderRelation::kSame},
        {d + "/link/", d + "/lib/FILES/GAMES", FolderRelation::kSame},
        {d + "/link/TMP/", d + "/lib/FILES/GAMES", FolderRelation::kInside},
        {d + "/lib/FILES/GAMES/NEW/", d + "/lib/FILES/GAMES", FolderRelation::kInside},
        {d + "/lib/FILES", d + "/link", FolderRelation::kAbove},
        {"/", d + "/lib", FolderRelation::kAbove},
        {d + "/lib/FILES/GAMES2", d + "/lib/FILES/GAMES", FolderRelation::kApart},
        {d + "/lib/FILES/GAMES", d + "/lib/FILES/GAMES2", FolderRelation::kApart},
        {d + "/lib/FILES/GAMES", d + "/lib/FILES/games", FolderRelation::kApart},   // two names on Unix
    };
    for (const Case& c : cases) EXPECT_EQ(RelationOf(c.folder, c.other), c.relation) << c.folder << " / " << c.other;
}

// Every file under a folder with its contents.
std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (entry.is_symlink())
            files[path] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[path] = testing_support::ReadFile(path);
        else
            files[path] = "folder";
    }
    return files;
}

class TempDirPlace : public testing::Test {
protected:
    void SetUp() override
    {
        library_ = dir_ / "lib";
        ASSERT_EQ(Shell(Quote(CORVANE_SETUP_BINARY) + " --demo " + Quote(library_) + " >/dev/null 2>&1").status, 0);
    }

    void SetTempDir(const std::string& value)
    {
        const fs::path saved = fs::current_path();
        fs::current_path(library_);
        {
            Database temp("CTL\\_TEMPDIR.DBF");
            temp.Open();
            temp.Field("TEMPDIR").Assign(value);
        }
        fs::current_path(saved);
    }

    CommandResult Corvane(const std::string& arguments)
    {
        return Shell(Quote(CORVANE_BINARY) + " --home " + Quote(library_) + " " + arguments + " </dev/null 2>&1");
    }

    ScratchDir dir_{false};
    std::string library_;
};

// A TEMPDIR that is the root folder, the home, or the same as, inside or
// above a directory's folder ends the run at once with status 1 and a
// message naming both folders; batch or interactive, nothing is changed.
TEST_F(TempDirPlace, MisplacedTempDirIsRefusedBeforeAnyJob)
{
    const std::string home = fs::canonical(library_).string();
    const std::string arcade = home + "/FILES/GAMES/ARCADE";
    fs::create_directories(arcade + "/TMP");
    fs::create_directory_symlink(arcade, dir_ / "arcade-link");
    struct Case {
        std::string setting;
        std::string says;      // the relation
        std::string other;     // the other folder, as the message names it
    } cases[] = {
        {"/", "is the root folder /", "/"},
        {library_ + "/", "is the library's home", home},
        {library_ + "/FILES/..", "is the library's home", home},
        {arcade + "/", "is the folder of directory 1 of GAMES", arcade},
        {home + "/files/games/arcade", "is the folder of directory 1 of GAMES", arcade},
        {dir_ / "arcade-link/", "is the folder of directory 1 of GAMES", arcade},
        {home + "/FILES/GAMES/", "holds the folder of directory 1 of GAMES", arcade},
        {home + "/FILES/", "holds the folder of directory 1 of GAMES", arcade},
        {arcade + "/TMP/", "lies inside the folder of directory 1 of GAMES", arcade},
    };
    for (const Case& c : cases) {
        for (const char* arguments : {"/A:GAMES /C /I /R", ""}) {
            SCOPED_TRACE(c.setting + (*arguments ? " batch" : " interactive"));
            SetTempDir(c.setting);
            const auto before = Snapshot(dir_.Path());
            const CommandResult r = Corvane(arguments);
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find("TEMPDIR \"" + c.setting + "\""), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(c.other), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("Importing"), std::string::npos) << r.output;
            EXPECT_EQ(Snapshot(dir_.Path()), before);
        }
    }
}

// A TEMPDIR of its own: the import unpacks into a folder it makes there and
// removes, and whatever else TEMPDIR holds stays as it was.
TEST_F(TempDirPlace, ImportLeavesTheOtherFilesOfTempDirAlone)
{
    const std::string temp = library_ + "/TEMP/";
    WriteFile(temp + "OTHER.TXT", "the operator's");
    WriteFile(temp + "FILE_ID.DIZ", "the operator's description");
    fs::create_directories(temp + "SUB");
    WriteFile(temp + "SUB/KEEP.TXT", "kept");
    fs::create_symlink(library_ + "/CTL/_GSET.DBF", temp + "LINK.DBF");
    const auto before = Snapshot(temp);
    const CommandResult r = Corvane("/A:GAMES /I");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Importing: ASTEROID.ZIP"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("-d '" + library_ + "/TEMP/corvane-"), std::string::npos) << r.output;
    EXPECT_EQ(Snapshot(temp), before);
}

}  // namespace
