// The editor's check finds a file renamed on disk and, when the operator
// agrees, renames its entry: the description stays.
#include <filesystem>

#include "kelio/keys.h"
#include "library/hashcache.h"
#include "shell/choose.h"
#include "tests/editor/editor_fixture.h"

namespace editor_test {
namespace {

class RenamedInEditor : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        testing_support::WriteFile(filesPath + "OLD.ZIP", std::string(3000, 'o'));
        testing_support::SetLocalModificationTime(filesPath + "OLD.ZIP", 1994, 3, 12);
        MakeListing({{" 0", "", "", "header"}, {" 1", "OLD.ZIP", "19940312", "Hand-written description"}}, {3});
        // The library keeps content hashes, and knows OLD.ZIP's.
        HashCache hashes;
        hashes.Load();
        const std::string path = std::filesystem::absolute(filesPath + "OLD.ZIP").string();
        ASSERT_TRUE(hashes.HashOf(path, *StampOf(path)).has_value());
        hashes.Save();
        std::filesystem::rename(filesPath + "OLD.ZIP", filesPath + "NEW.ZIP");
    }
    ProgramScreens screens;   // the check's window
};

TEST_F(RenamedInEditor, AnsweredYesTheEntryIsRenamedAndKeepsItsDescription)
{
    // Check: yes; rename: yes (a picture of the question); leave and save.
    RunEditor({'Y', kSnap, 'y', kKeyEsc, 'Y'}, &screens);
    ASSERT_EQ(snap->shots.size(), 1u);
    EXPECT_EQ(Rows(snap->shots[0], 6, 12, 19, 60), (Labels{
        "+=[ Checking Files  /]===================+",
        "|                                        |",
        "| OLD.ZIP not found;                     |",
        "| NEW.ZIP has its content.               |",
        "| Rename the entry?  <Y>es <N>o          |",
        "|                                        |",
        "+========================================+",
    }));
    EXPECT_EQ(SavedLabels(), (Labels{"header", "Hand-written description"}));
    Database listing(listingPath);
    listing.Open();
    listing.Go(2);
    EXPECT_EQ(listing.Field("DOSNAME").AsString(), "NEW.ZIP");
    EXPECT_EQ(OracleLabels("dbf"), (Labels{"header", "Hand-written description"}));
}

TEST_F(RenamedInEditor, AnsweredNoTheCheckGoesAsBefore)
{
    RunEditor({'Y', 'n', kKeyEsc, 'Y'}, &screens);
    // The missing entry goes; the new file was only an unlisted one.
    EXPECT_EQ(SavedLabels(), (Labels{"header"}));
}

}  // namespace
}  // namespace editor_test
