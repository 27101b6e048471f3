// The pick lists that choose an area and a directory.
#include <gtest/gtest.h>

#include "kelbase/bytelock.h"
#include "library/filedir.h"
#include "shell/choose.h"
#include "tests/library/library_fixture.h"

using namespace library_test;

namespace {

class ChooseTest : public LibraryTest {
protected:
    FileDirectory directory;
};

TEST_F(ChooseTest, PickListsChooseAndRememberPositions)
{
    keys->Feed({kKeyDown, kKeyEnter});
    EXPECT_EQ(ChooseArea(directory), Pick::Chosen);
    EXPECT_EQ(directory.AreaName(), "MY AREA");
    EXPECT_EQ(directory.AreaPosition(), 2);

    keys->Feed({kKeyUp, kKeyEnter});   // starts on MY AREA
    EXPECT_EQ(ChooseArea(directory), Pick::Chosen);
    EXPECT_EQ(directory.AreaName(), "GAMES");

    keys->Feed({kKeyDown, kKeyDown, kKeyEnter});
    EXPECT_EQ(ChooseDirectory(directory), Pick::Chosen);
    EXPECT_EQ(directory.DirectoryPosition(), 3);
    EXPECT_TRUE(directory.IsOpen());

    // A shorter area: the remembered 3 is past its end, so it starts at 1.
    MakeArea("SMALL.DBF", {{"DIR00002.DBF", filesPath, "Only one", "FILES"}});
    directory.SetAreaName("SMALL");
    keys->Feed(kKeyEnter);
    EXPECT_EQ(ChooseDirectory(directory), Pick::Chosen);
    EXPECT_EQ(directory.DirectoryPosition(), 1);

    keys->Feed(kKeyEsc);
    EXPECT_EQ(ChooseDirectory(directory), Pick::Cancelled);
    EXPECT_EQ(directory.DirectoryPosition(), 0);
    keys->Feed(kKeyEsc);
    EXPECT_EQ(ChooseArea(directory), Pick::Cancelled);
    EXPECT_EQ(directory.AreaPosition(), 0);
}

TEST_F(ChooseTest, EmptyTablesGiveMessagesNotCrashes)
{
    MakeArea("EMPTY.DBF", {});
    directory.SetAreaName("EMPTY");
    keys->Feed(' ');   // the message box waits for a key
    EXPECT_EQ(ChooseDirectory(directory), Pick::Cancelled);
    EXPECT_EQ(keys->Pending(), 0u);

    MakeAreaNames({});
    EXPECT_THROW(ChooseArea(directory), ErrorMessage);
}

// A directory that another run is opening (or holds) is not opened: the
// answer says so, so that the caller can tell it from Esc.
TEST_F(ChooseTest, DirectoryInUseElsewhereIsNotOpened)
{
    directory.SetAreaName("GAMES");
    const ByteLock opening("DIRFILES\\1\\DIR00001.DBF", 0x3FFFFFFF, 1);
    ASSERT_TRUE(opening.Held());
    keys->Feed(kKeyEnter);
    EXPECT_EQ(ChooseDirectory(directory), Pick::InUse);
    EXPECT_FALSE(directory.IsOpen());
    EXPECT_EQ(directory.DirectoryPosition(), 1);
}

}  // namespace
