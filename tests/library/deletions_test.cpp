// Applying deletions on a working copy: which entries go, which disk files
// go, and the question asked about them.
#include <gtest/gtest.h>

#include <filesystem>

#include "library/deletions.h"
#include "library/filedir.h"
#include "library/listedname.h"
#include "tests/editor/editor_fixture.h"
#include "tests/library/library_fixture.h"

using namespace library_test;

namespace {

class Deletions : public LibraryTest {
protected:
    // Puts `rows` in directory 1 and opens its working copy.
    void Open(const std::vector<Row>& rows)
    {
        MakeListing(PreparedListingPath("DIR00001.DBF"), rows);
        directory.SelectByNumber("GAMES", 1);
        ASSERT_TRUE(directory.IsOpen());
    }
    std::vector<std::string> Saved()
    {
        directory.CloseDirectory(ScreenQuestions());
        const std::string path = HostOf("DIRFILES\\1\\DIR00001.DBF");
        EXPECT_EQ(OracleLabels("dbf", path), Labels("DIRFILES\\1\\DIR00001.DBF"));
        return Labels("DIRFILES\\1\\DIR00001.DBF");
    }
    FileDirectory directory;
};

using Labels_ = std::vector<std::string>;

TEST_F(Deletions, DeletedEntryWithoutFileGoesWithItsLinesUnasked)
{
    Open({{" 0", "", "", "H"}, {" 1", "GONE.ZIP", "", "G", true}, {" 2", "", "", "g2"}, {" 1", "B.ZIP", "", "B"}});
    EXPECT_EQ(Saved(), (Labels_ {"H", "B"}));   // no key was needed
}

// The answer decides the file; an entry the operator deleted goes either
// way. An entry the check marked for a file it did not find stays with its
// file when the file is there after all (N), so that it never loses its
// description, owner and downloads. Names without extension are listed
// with a dot after them (README.) and found on disk without it.
TEST_F(Deletions, AnswerDecidesTheFileAndTheCheckNeverTakesAnEntryWhoseFileStays)
{
    struct {
        const char* file;
        const char* listed;
        bool checkMarked;
        int answer;
        bool entryKept, fileKept;
    } const cases[] = {
        {"OLD.ZIP", "OLD.ZIP", false, 'N', false, true}, {"OLD.ZIP", "OLD.ZIP", false, 'n', false, true},
        {"OLD.ZIP", "OLD.ZIP", false, 'Y', false, false}, {"OLD.ZIP", "OLD.ZIP", false, 'y', false, false},
        {"OLD.ZIP", "OLD.ZIP", true, 'N', true, true},    {"OLD.ZIP", "OLD.ZIP", true, 'Y', false, false},
        {"README", "README.", true, 'N', true, true},     {"README", "README.", true, 'Y', false, false},
        {"README", "README.", false, 'N', false, true},   {"README", "README", true, 'N', true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listed) + (c.checkMarked ? " marked by the check " : " deleted ") +
                     static_cast<char>(c.answer));
        MakeFile(c.file);
        Open({{" 1", c.listed, "", "O", true}, {" 2", "", "", "o2"}, {" 1", "B.ZIP", "", "B"}});
        if (c.checkMarked) directory.NoteNotFound(NameKey(c.listed));
        keys->Feed(c.answer);
        EXPECT_EQ(Saved(), c.entryKept ? (Labels_ {"O", "o2", "B"}) : (Labels_ {"B"}));
        EXPECT_EQ(keys->Pending(), 0u);
        EXPECT_EQ(HasFile(c.file), c.fileKept);
        if (HasFile(c.file)) std::filesystem::remove(filesPath + c.file);
    }
}

TEST_F(Deletions, FileInAnotherCaseIsAskedAboutAmongManyGoneOnes)
{
    MakeFile("Old.Zip");
    std::vector<Row> rows;
    for (int i = 0; i < 50; ++i) rows.push_back({" 1", "GONE" + std::to_string(i) + ".ZIP", "", "g", true});
    rows.push_back({" 1", "OLD.ZIP", "", "O", true});
    rows.push_back({" 1", "B.ZIP", "", "B"});
    Open(rows);
    keys->Feed('y');
    EXPECT_EQ(Saved(), (Labels_ {"B"}));
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_FALSE(HasFile("Old.Zip"));
}

TEST_F(Deletions, FileThatCannotBeDeletedMayKeepItsEntry)
{
    // A folder of that name exists but is no file to delete.
    std::filesystem::create_directories(filesPath + "STUCK.ZIP");
    struct {
        int anyway;
        Labels_ saved;
    } const cases[] = {{'N', {"S", "s2", "B"}}, {'Y', {"B"}}};
    auto& snap = console.UseKeyboard(std::make_unique<editor_test::SnapKeyboard>());
    for (const auto& c : cases) {
        Open({{" 1", "STUCK.ZIP", "", "S", true}, {" 2", "", "", "s2"}, {" 1", "B.ZIP", "", "B"}});
        snap.shots.clear();
        snap.Feed({'Y', editor_test::kSnap, c.anyway});
        EXPECT_EQ(Saved(), c.saved);
        EXPECT_EQ(snap.Pending(), 0u);
        ASSERT_EQ(snap.shots.size(), 1u);
        std::string shown;
        for (const std::string& row : editor_test::Rows(snap.shots[0], 0, 24)) shown += row + "\n";
        EXPECT_NE(shown.find("Unable to delete file: Is a directory"), std::string::npos) << shown;
    }
}

TEST_F(Deletions, UnlistedEntriesAlwaysGoAndOnlyDeletedOnesAsk)
{
    MakeFile("U1.ZIP");
    MakeFile("U2.ZIP");
    Open({{" 4", "U1.ZIP", "", "u1"}, {" 2", "", "", "u1b"}, {" 4", "U2.ZIP", "", "u2", true},
          {" 1", "B.ZIP", "", "B"}, {" 2", "", "", "b2"}});
    keys->Feed('Y');   // only U2 is asked about
    EXPECT_EQ(Saved(), (Labels_ {"B", "b2"}));
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_TRUE(HasFile("U1.ZIP"));
    EXPECT_FALSE(HasFile("U2.ZIP"));
}

TEST_F(Deletions, LoneDeletedLinesAndCommentsGoByThemselves)
{
    Open({{" 0", "", "", "H", true}, {" 1", "A.ZIP", "", "A"}, {" 2", "", "", "a2", true}, {" 2", "", "", "a3"},
          {"-1", "I.ZIP", "", "I"}, {" 0", "", "", "K"}});
    EXPECT_EQ(Saved(), (Labels_ {"A", "a3", "I", "K"}));
}

TEST_F(Deletions, InvisibleEntriesAreFileEntries)
{
    MakeFile("INV.ZIP");
    Open({{"-1", "INV.ZIP", "", "I", true}, {" 2", "", "", "i2"}, {" 1", "B.ZIP", "", "B"}});
    keys->Feed('y');
    EXPECT_EQ(Saved(), (Labels_ {"B"}));
    EXPECT_FALSE(HasFile("INV.ZIP"));
}

TEST_F(Deletions, BatchRunKeepsTheFile)
{
    MakeFile("OLD.ZIP");
    Open({{" 1", "OLD.ZIP", "", "O", true}, {" 1", "B.ZIP", "", "B"}});
    auto previous = InstallKeyboard(std::make_unique<NoKeyboard>());
    // Watch the box's text before it is closed: ConfirmFileDelete alone.
    directory.Go(1);
    struct Restore {
        std::unique_ptr<Keyboard>& k;
        ~Restore() { InstallKeyboard(std::move(k)); }
    } restore {previous};
    EXPECT_EQ(ConfirmFileDelete(directory, ScreenQuestions()), EntryFate::Removed);
    EXPECT_TRUE(HasFile("OLD.ZIP"));
    EXPECT_EQ(Saved(), (Labels_ {"B"}));
    EXPECT_TRUE(HasFile("OLD.ZIP"));
}

// A second entry of one file (the check marks the one it did not match)
// goes when the file stays: the file keeps the other entry.
TEST_F(Deletions, ADuplicateEntryGoesWhenItsFileKeepsAnother)
{
    MakeFile("DUP.ZIP");
    MakeFile("TWO.ZIP");
    Open({{" 1", "DUP.ZIP", "", "first"}, {" 1", "DUP.ZIP", "", "second", true}, {" 1", "TWO.ZIP", "", "t1", true},
          {" 1", "two.zip", "", "t2", true}});
    directory.NoteNotFound("DUP.ZIP");
    directory.NoteNotFound("TWO.ZIP");
    keys->Feed({'N', 'N', 'N'});
    EXPECT_EQ(Saved(), (Labels_ {"first", "t1"}));
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_TRUE(HasFile("DUP.ZIP"));
    EXPECT_TRUE(HasFile("TWO.ZIP"));
}

TEST_F(Deletions, BlankNameNeverPointsAtTheFolder)
{
    Open({{" 1", "", "", "nameless", true}, {" 1", "B.ZIP", "", "B"}});
    EXPECT_EQ(Saved(), (Labels_ {"B"}));
    EXPECT_TRUE(std::filesystem::is_directory(filesPath));
}

}  // namespace
