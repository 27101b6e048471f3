// Moving and copying tagged entries with their files to another directory:
// real folders and listings, checked with the oracles.
#include <sys/stat.h>

#include "editor/editor.h"
#include "editor/transfer.h"
#include "kelio/outwin.h"
#include "shell/choose.h"
#include "tests/editor/editor_fixture.h"

namespace editor_test {
namespace {

namespace fs = std::filesystem;
using library_test::Row;
using testing_support::ReadFile;
using testing_support::WriteFile;

class TransferTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // Both paths end in "/" so file names are appended directly, as in src + "A.ZIP".
        src = (dir / "src") + "/";
        dst = (dir / "dst") + "/";
        fs::create_directories(src);
        fs::create_directories(dst);
        // Three disks for four areas: the first two areas use FILES, the third and fourth sit on
        // OFF and CD, which MoveFilesCommand expects the command to refuse.
        library_test::MakeDisks({{"FILES", "", true, false, 1},
                                 {"OFF", "", false, false, 2},
                                 {"CD", "", true, true, 3}});
        // Areas rebuilds GAMES.DBF; tests that need another target folder call it again after this
        // default.
        Areas(dst);
        targetPath = library_test::PreparedListingPath("DIR00002.DBF");
    }
    void Areas(const std::string& targetFolder)
    {
        library_test::MakeArea("GAMES.DBF", {{"DIR00001.DBF", src, "Source", "FILES"},
                                             {"DIR00002.DBF", targetFolder, "Target", "FILES"},
                                             {"DIR00003.DBF", dst, "Offline", "OFF"},
                                             {"DIR00004.DBF", dst, "On CD", "CD"}});
        // The third and fourth areas get empty listings.
        library_test::MakeListing(library_test::PreparedListingPath("DIR00003.DBF"), {});
        library_test::MakeListing(library_test::PreparedListingPath("DIR00004.DBF"), {});
    }
    void Target(const std::vector<Row>& rows) { library_test::MakeListing(targetPath, rows); }

    // Transfers the entries with these heads, as the M command does, and
    // closes the target with saving; the errors raised are kept.
    void Transfer(std::initializer_list<long> heads, bool move, std::initializer_list<int> answers = {})
    {
        Open();
        // Answers are queued before any transfer, so each conflict question reads the next one in
        // order.
        keys->Feed(answers);
        FileDirectory target;
        // The target is the second directory of the GAMES area, whose listing is targetPath.
        target.SelectByNumber("GAMES", 2);
        ASSERT_TRUE(target.IsOpen());
        BoxWindow window(10, 9, 69, 14);
        window.Open();
        TransferWindow report(window);
        for (long head : heads) {
            try {
                // Each head's ErrorMessage is kept in order and the loop goes on, so a failed
                // entry does not stop the later heads.
                TransferEntry(theDirectory, target, head, report, move);
            } catch (const ErrorMessage& error) {
                errors.push_back(error.Message());
            }
        }
        target.CloseDirectory(library_test::ScreenQuestions());
        // Every queued answer must have been read, and no question may be left without one.
        EXPECT_EQ(keys->Pending(), 0u);
    }
    std::vector<std::string> TargetLabels()
    {
        // Both oracles must read the target the same way; the dbf reading is returned.
        const auto labels = library_test::OracleLabels("dbf", library_test::HostOf(targetPath));
        EXPECT_EQ(library_test::OracleLabels("xbase", library_test::HostOf(targetPath)), labels);
        return labels;
    }
    std::vector<std::string> WorkingLabels()
    {
        // The working copy is read, not the file on disk; a deleted record's label starts with
        // "*".
        std::vector<std::string> labels;
        Database& db = theDirectory;
        for (db.Top(); !db.Eof(); db.Skip(1))
            labels.push_back((db.IsDeleted() ? "*" : "") + db.Field("DESCRIPTIO").AsString());
        return labels;
    }

    std::string src, dst, targetPath;
    std::vector<std::string> errors;
};

const std::vector<Row> kSource = {
    {" 0", "", "", "Header"},
    {" 1", "A.ZIP", "19940312", "A one"},
    {" 2", "", "", "A two"},
    {" 2", "", "", "A three"},
    {" 0", "", "", "A comment"},
    {" 1", "B.ZIP", "19950101", "B one"},
    {" 2", "", "", "B two"},
    {" 4", "NEW.ZIP", "19950101", ""},
};

// Heads go in the order 2, 6, 5, 8, so the target holds A, then B, then the comment. The unlisted
// entry's file is still transferred, but the target's close drops its entry.
TEST_F(TransferTest, CopyAndMoveSeveralEntries)
{
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        MakeListing(kSource);
        Target({{" 0", "", "", "Target header"}});
        for (const char* name : {"A.ZIP", "B.ZIP", "NEW.ZIP"}) WriteFile(src + name, std::string("data of ") + name);
        // Files left in dst by the previous round are removed, so each round shows its own
        // transfer.
        for (const char* name : {"A.ZIP", "B.ZIP", "NEW.ZIP"}) fs::remove(dst + name);
        errors.clear();
        Transfer({2, 6, 5, 8}, move);
        EXPECT_TRUE(errors.empty());
        // B.ZIP, the comment, and the unlisted entry, which the close drops.
        EXPECT_EQ(TargetLabels(), (std::vector<std::string>{"Target header", "A one", "A two", "A three", "B one",
                                                            "B two", "A comment"}));
        for (const char* name : {"A.ZIP", "B.ZIP", "NEW.ZIP"}) {
            EXPECT_EQ(ReadFile(dst + name), std::string("data of ") + name);
            EXPECT_EQ(fs::exists(src + name), !move) << name;
        }
        // Moved heads are only marked deleted until the editor saves.
        using Labels = std::vector<std::string>;
        // A move marks only the heads 2, 5, 6 and 8 as deleted; their lines stay unmarked, yet
        // once closed the saved source keeps only "Header", so the lines leave with their heads.
        const Labels moved{"Header", "*A one", "A two", "A three", "*A comment", "*B one", "B two", "*"};
        const Labels copied{"Header", "A one", "A two", "A three", "A comment", "B one", "B two", ""};
        EXPECT_EQ(WorkingLabels(), move ? moved : copied);
        theDirectory.CloseDirectory(library_test::ScreenQuestions());
        const Labels kept{"Header", "A one", "A two", "A three", "A comment", "B one", "B two"};
        // A copied source keeps every entry but the unlisted one, which the close drops.
        EXPECT_EQ(OracleLabels("dbf"), move ? Labels{"Header"} : kept);
    }
}

TEST_F(TransferTest, TagAllTakesCommentLinesButNotDeletedHeads)
{
    // Record 4 is a comment already marked deleted.
    MakeListing({{" 0", "", "", "Header"},
                 {" 1", "A.ZIP", "", "A one"},
                 {" 2", "", "", "A two"},
                 {" 0", "", "", "gone", true},
                 {" 1", "B.ZIP", "", "B one"}});
    Open();
    ListingEditor editor(theDirectory);
    TagAll(editor);
    EXPECT_EQ(std::vector<std::int32_t>(editor.Tags().begin(), editor.Tags().end()),
              (std::vector<std::int32_t>{1, 2, 5}));
}

TEST_F(TransferTest, ConflictAnswers)
{
    // Each case copies DUP.ZIP over a target that already lists it. With answer '1' the source
    // entry replaces the target's whole entry, however many lines either has, and the target file
    // is overwritten. With '2' or 'b' the target's entry and file stay, and the transfer raises
    // one error.
    struct Case {
        int answer;
        int targetLines;
        int sourceLines;
        std::vector<std::string> expected;
    } cases[] = {
        {'1', 4, 2, {"T", "S1", "S2", "after"}},
        {'1', 1, 3, {"T", "S1", "S2", "S3", "after"}},
        {'2', 3, 1, {"T", "D1", "D2", "D3", "after"}},
        {'b', 2, 2, {"T", "D1", "D2", "after"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.answer)) + " " + std::to_string(c.targetLines));
        std::vector<Row> source{{" 1", "DUP.ZIP", "", "S1"}};
        for (int i = 2; i <= c.sourceLines; ++i) source.push_back({" 2", "", "", "S" + std::to_string(i)});
        MakeListing(source);
        std::vector<Row> target{{" 0", "", "", "T"}, {" 1", "DUP.ZIP", "", "D1"}};
        for (int i = 2; i <= c.targetLines; ++i) target.push_back({" 2", "", "", "D" + std::to_string(i)});
        // A trailing comment shows that only the conflicting entry's lines are replaced.
        target.push_back({" 0", "", "", "after"});
        Target(target);
        WriteFile(src + "DUP.ZIP", "new");
        WriteFile(dst + "DUP.ZIP", "old");
        errors.clear();
        Transfer({1}, false, {c.answer});
        EXPECT_EQ(TargetLabels(), c.expected);
        // The target's file is replaced only when the moved entry is kept.
        EXPECT_EQ(ReadFile(dst + "DUP.ZIP"), c.answer == '1' ? "new" : "old");
        EXPECT_EQ(errors.size(), c.answer == '1' ? 0u : 1u);
        // The source working copy is dropped so the next case's MakeListing starts from fresh
        // data.
        theDirectory.DiscardWorkingCopy();
    }
}

TEST_F(TransferTest, ConflictWithoutTheTargetFile)
{
    // The target lists DUP.ZIP but has no such file: with '2' only the target's entry stays, with
    // 'B' the source's entry is appended after it; either way the file is moved into dst.
    for (const int answer : {'2', 'B'}) {
        MakeListing({{" 1", "DUP.ZIP", "", "S1"}});
        Target({{" 1", "DUP.ZIP", "", "D1"}});
        WriteFile(src + "DUP.ZIP", "new");
        fs::remove(dst + "DUP.ZIP");
        Transfer({1}, true, {answer});
        const std::vector<std::string> expected =
            answer == '2' ? std::vector<std::string>{"D1"} : std::vector<std::string>{"D1", "S1"};
        EXPECT_EQ(TargetLabels(), expected);
        EXPECT_EQ(ReadFile(dst + "DUP.ZIP"), "new");
        EXPECT_FALSE(fs::exists(src + "DUP.ZIP"));
        theDirectory.DiscardWorkingCopy();
    }
}

// Names are matched with exact case, so "README.TXT" does not meet "readme.txt". No question is
// asked and the source entry is appended as a second one.
TEST_F(TransferTest, ConflictLookupIsExactCase)
{
    MakeListing({{" 1", "README.TXT", "", "upper"}});
    Target({{" 1", "readme.txt", "", "lower"}});
    WriteFile(src + "README.TXT", "upper");
    Transfer({1}, false);   // no question
    EXPECT_EQ(TargetLabels(), (std::vector<std::string>{"lower", "upper"}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(TransferTest, FailedCopyChangesNothing)
{
    MakeListing({{" 1", "A.ZIP", "", "A one"}, {" 1", "GONE.ZIP", "", "missing"}});
    Target({{" 0", "", "", "T"}});
    WriteFile(src + "A.ZIP", "a");
    ::chmod(dst.c_str(), 0555);
    Transfer({1, 2}, true);
    ::chmod(dst.c_str(), 0755);
    // Permission bits do not stop an effective user id of 0 from writing, so only GONE.ZIP fails
    // then.
    ASSERT_EQ(errors.size(), ::geteuid() == 0 ? 1u : 2u);
    EXPECT_EQ(errors.back(), "Cannot copy to file: \r\n " + dst + "GONE.ZIP: No such file or directory");
    if (::geteuid() != 0) {
        // root writes anywhere: only the missing file fails then.
        EXPECT_EQ(errors[0], "Cannot copy to file: \r\n " + dst + "A.ZIP: Permission denied");
        EXPECT_EQ(TargetLabels(), std::vector<std::string>{"T"});
        EXPECT_EQ(WorkingLabels(), (std::vector<std::string>{"A one", "missing"}));
        EXPECT_EQ(ReadFile(src + "A.ZIP"), "a");
    }
}

TEST_F(TransferTest, TargetFolderMissing)
{
    // The target area's folder does not exist, so the copy fails and nothing moves.
    Areas(dst + "nowhere/");
    MakeListing({{" 1", "A.ZIP", "", "A one"}});
    Target({{" 0", "", "", "T"}});
    WriteFile(src + "A.ZIP", "a");
    Transfer({1}, true);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Cannot copy to file: ", 0), 0u);
    EXPECT_EQ(TargetLabels(), std::vector<std::string>{"T"});
    EXPECT_EQ(WorkingLabels(), std::vector<std::string>{"A one"});
    EXPECT_EQ(ReadFile(src + "A.ZIP"), "a");
}

TEST_F(TransferTest, SameFolderUnderAnotherSpelling)
{
    // The target folder is src spelled with "./": the move raises one error and the file stays
    // where it is.
    Areas(src + "./");
    MakeListing({{" 1", "A.ZIP", "", "A one"}});
    Target({{" 0", "", "", "T"}});
    WriteFile(src + "A.ZIP", "a");
    Transfer({1}, true);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(ReadFile(src + "A.ZIP"), "a");
}

TEST_F(TransferTest, MoveAcrossFileSystems)
{
    struct stat shm {}, tmp {};
    // The test runs only when /dev/shm lies on a different device than src, so the move must cross
    // file systems.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(src.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "/dev/shm is not a file system of its own here";
    testing_support::ScratchDir other(false);
    // The scratch directory's own name gives a folder under /dev/shm for this run.
    const fs::path shmDir = fs::path("/dev/shm") / fs::path(other.Path()).filename();
    fs::create_directories(shmDir);
    Areas(shmDir.string() + "/");
    MakeListing({{" 1", "A.ZIP", "", "A one"}});
    Target({{" 0", "", "", "T"}});
    // 100000 bytes are moved, and the whole content must arrive before the source file is removed.
    WriteFile(src + "A.ZIP", std::string(100000, 'z'));
    Transfer({1}, true, {});
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ReadFile((shmDir / "A.ZIP").string()), std::string(100000, 'z'));
    EXPECT_FALSE(fs::exists(src + "A.ZIP"));
    // shmDir lies outside the scratch directory, so it is removed here.
    fs::remove_all(shmDir);
}

// Through the command: target picked in the lists, the move question, and
// the refusals.
TEST_F(TransferTest, MoveFilesCommand)
{
    // directoryDowns counts Down presses in the second list, after Enter picks the area: 0 picks
    // the source's own directory, 1 the target, 2 and 3 the areas on OFF and CD. -1 presses Esc in
    // the area list instead. The extra keys answer what follows: 'n' to the move question gives a
    // copy.
    struct Case {
        const char* what;
        int directoryDowns;
        std::vector<int> keys;
        bool transferred;
    } cases[] = {
        {"copy", 1, {'n'}, true},
        {"same directory", 0, {}, false},
        {"offline", 2, {' '}, false},
        {"CD-ROM", 3, {' '}, false},
        {"Esc in the area list", -1, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeListing({{" 1", "A.ZIP", "", "A one"}});
        Target({{" 0", "", "", "T"}});
        WriteFile(src + "A.ZIP", "a");
        fs::remove(dst + "A.ZIP");
        Open();
        if (c.directoryDowns < 0) {
            keys->Feed(kKeyEsc);
        } else {
            keys->Feed(kKeyEnter);
            for (int i = 0; i < c.directoryDowns; ++i) keys->Feed(kKeyDown);
            keys->Feed(kKeyEnter);
        }
        for (int k : c.keys) keys->Feed(k);
        {
            ProgramScreens screens;
            ListingEditor editor(theDirectory, &screens);
            // Record 1, A's head, is tagged before the command runs.
            editor.Tags().Append(1);
            MoveFiles(editor);
        }
        EXPECT_EQ(keys->Pending(), 0u);
        const std::vector<std::string> expected =
            c.transferred ? std::vector<std::string>{"T", "A one"} : std::vector<std::string>{"T"};
        EXPECT_EQ(TargetLabels(), expected);
        EXPECT_EQ(fs::exists(dst + "A.ZIP"), c.transferred);
        // In every case the source file stays: the copy keeps it, and the refusals do nothing.
        EXPECT_TRUE(fs::exists(src + "A.ZIP"));
        // No .$$$ file is left beside the target listing, whether or not the transfer took place.
        EXPECT_FALSE(fs::exists(library_test::HostOf("DIRFILES/2/DIR00002.$$$")));
        theDirectory.DiscardWorkingCopy();
    }
}

// The M command with "Delete original files": the moved file's entry leaves
// the source listing with the move, so leaving the source with N (dropping
// an unrelated edit) never keeps an entry for a file that is gone.
TEST_F(TransferTest, MoveFilesCommandTakesTheMovedEntriesOutOfTheSource)
{
    MakeListing({{" 0", "", "", "H"}, {" 1", "A.ZIP", "", "A one"}, {" 1", "B.ZIP", "", "B one"}});
    Target({{" 0", "", "", "T"}});
    WriteFile(src + "A.ZIP", "a");
    WriteFile(src + "B.ZIP", "b");
    Open();
    theDirectory.Go(3);
    // This edit sits only in the working copy and is discarded below.
    theDirectory.Field("DESCRIPTIO").Assign("B edited");   // not saved below
    // Enter picks the area, Down and Enter the target directory, and 'y' answers the move question
    // so the original files are deleted.
    keys->Feed({kKeyEnter, kKeyDown, kKeyEnter, 'y'});
    {
        ProgramScreens screens;
        ListingEditor editor(theDirectory, &screens);
        editor.Tags().Append(2);
        MoveFiles(editor);
    }
    EXPECT_EQ(keys->Pending(), 0u);
    // Dropping the working copy acts as leaving the editor with N.
    theDirectory.DiscardWorkingCopy();   // left with N
    EXPECT_EQ(TargetLabels(), (std::vector<std::string> {"T", "A one"}));
    EXPECT_EQ(ReadFile(dst + "A.ZIP"), "a");
    EXPECT_FALSE(fs::exists(src + "A.ZIP"));
    // The saved source lacks A's entry yet keeps "B one", not the edit, so the move wrote only A's
    // removal to disk.
    EXPECT_EQ(SavedLabels(), (std::vector<std::string> {"H", "B one"}));
    EXPECT_EQ(OracleLabels("dbf"), SavedLabels());
    EXPECT_EQ(OracleLabels("xbase"), SavedLabels());
}

}  // namespace
}  // namespace editor_test
