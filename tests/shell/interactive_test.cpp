// The interactive cycle on the memory screen: area list, directory list,
// editor and back, with and without an area and directory preselected.
#include <gtest/gtest.h>

#include "kelbase/errors.h"
#include "library/filedir.h"
#include "shell/mainrun.h"
#include "tests/editor/editor_fixture.h"

using namespace editor_test;

namespace {

class Interactive : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        library_test::MakeArea("MY AREA.DBF", {{"DIR00004.DBF", filesPath, "Mine", "FILES"}});
        library_test::MakeListing(library_test::PreparedListingPath("DIR00004.DBF"), {{" 0", "", "", "mine"}});
        theDirectory.SetAreaPosition(0);
        theDirectory.SetDirectoryPosition(0);
    }
    // The editor's title as the picture shows it.
    static std::string Title(const CellBuffer& shot) { return Readable(RowOf(shot, 0, 0, 30)); }
};

TEST_F(Interactive, AreaListDirectoryListEditorAndBackUntilEscInTheAreaList)
{
    MakeListing({{" 0", "", "", "H"}, {" 1", "B.ZIP", "", "B"}, {" 1", "A.ZIP", "", "A"}});
    keys->Feed({kKeyEnter,                            // area GAMES
                kKeyEnter,                            // directory 1
                'N', kSnap, kKeyDown, 'L', kKeyEnd, kKeyEnter, kKeyEsc, 'Y',
                kSnap, kKeyEsc,                       // directory list, back to the areas
                kSnap, kKeyEsc});
    RunInteractiveCycle("", 0);
    EXPECT_EQ(keys->Pending(), 0u);
    ASSERT_EQ(snap->shots.size(), 3u);
    EXPECT_EQ(Title(snap->shots[0]), "+=[ GAMES - 1 Games one ]======");
    // The desktop is back under the lists, with its title.
    EXPECT_EQ(RowOf(snap->shots[1], 24, 0, 8), " Corvane ");
    EXPECT_EQ(SavedLabels(), (Labels{"H", "A", "B"}));
    EXPECT_EQ(OracleLabels("dbfread"), (Labels{"H", "A", "B"}));
    EXPECT_FALSE(WorkingCopyExists());
}

TEST_F(Interactive, AreaAloneStartsAtItsDirectoryListAndEndsWhenThatIsLeft)
{
    keys->Feed({kKeyDown, kKeyEnter, 'N', kKeyEsc, 'N',   // directory 2 of GAMES
                kSnap, kKeyEsc});
    RunInteractiveCycle("GAMES", 0);
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_EQ(theDirectory.DirectoryPosition(), 0);
    EXPECT_FALSE(std::filesystem::exists("DIRFILES/2/DIR00002.$$$"));
}

TEST_F(Interactive, AreaAndDirectoryOpenTheEditorAndEndWithIt)
{
    keys->Feed({'N', kSnap, kKeyEsc, 'N'});
    RunInteractiveCycle("GAMES", 2);
    EXPECT_EQ(keys->Pending(), 0u);
    ASSERT_EQ(snap->shots.size(), 1u);
    EXPECT_EQ(Title(snap->shots[0]), "+=[ GAMES - 2 Games two ]======");
}

TEST_F(Interactive, PreselectionErrors)
{
    EXPECT_THROW(RunInteractive("", 3), ErrorMessage);   // /D: without /A:
    try {
        RunInteractiveCycle("GAMES", 9);
        ADD_FAILURE();
    } catch (const ErrorMessage& error) {
        EXPECT_EQ(error.Message(), "Invalid directory number.");
    }
    try {
        RunInteractiveCycle("NOSUCH", 0);
        ADD_FAILURE();
    } catch (const ErrorMessage& error) {
        EXPECT_EQ(error.Message(), "AREAS\\NOSUCH.DBF cannot be opened.");
    }
}

TEST_F(Interactive, RememberedDirectoryBeyondTheNextAreaStartsAtItsFirst)
{
    // Directory 3 of GAMES, then MY AREA, which has only one directory.
    keys->Feed({kKeyEnter, kKeyEnd, kKeyEnter, 'N', kKeyEsc, 'N', kKeyEsc,
                kKeyDown, kKeyEnter, kKeyEnter, 'N', kSnap, kKeyEsc, 'N', kKeyEsc, kKeyEsc});
    RunInteractiveCycle("", 0);
    EXPECT_EQ(keys->Pending(), 0u);
    ASSERT_EQ(snap->shots.size(), 1u);
    EXPECT_EQ(Title(snap->shots[0]), "+=[ MY AREA - 1 Mine ]=========");
}

TEST_F(Interactive, DirectoryInUseElsewhereIsNotEdited)
{
    // Another run holds directory 1: its working copy exists and is locked.
    FileDirectory other;
    other.SelectByNumber("GAMES", 1);
    ASSERT_TRUE(other.IsOpen());
    try {
        RunInteractiveCycle("GAMES", 1);   // ends at once, no key read
        ADD_FAILURE() << "edited a directory in use";
    } catch (const ErrorMessage& e) {
        EXPECT_NE(e.Message().find("is in use by another copy of Corvane"), std::string::npos) << e.Message();
    }
    keys->Feed({kKeyEnter, kKeyEnter, kKeyEsc, kKeyEsc, kKeyEsc});   // the last three: the message, the directories, the areas
    RunInteractiveCycle("", 0);        // Enter on directory 1 says it is in use; the list stays
    EXPECT_EQ(keys->Pending(), 0u);
    other.DiscardWorkingCopy();
}

}  // namespace
