// The editor's own commands and their effect on the working copy and, once
// the editor is left, on the listing table: the leave prompt, moving an
// entry, Left and Right, search, export, empty listings and keys that no
// command takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/tables.h"
#include "tests/editor/editor_fixture.h"

using namespace editor_test;
using testing_support::ReadFile;

namespace {

class EditorCommands : public EditorTest {
protected:
    // H header, A with a2, B (deleted) with b2, comment K between entries,
    // U unlisted with u2, Z last.
    void MakeMixed()
    {
        MakeListing({{" 0", "", "", "H"},
                     {" 1", "A.ZIP", "", "A"},
                     {" 2", "", "", "a2"},
                     {" 1", "B.ZIP", "", "B", true},
                     {" 2", "", "", "b2"},
                     {" 0", "", "", "K"},
                     {" 4", "U.ZIP", "", "U"},
                     {" 2", "", "", "u2"},
                     {" 1", "Z.ZIP", "", "Z"}});
    }
    // An editor over the open working copy, its cursor moved to `record`,
    // for driving commands without the key loop of Run().
    std::unique_ptr<ListingEditor> EditorAt(long record)
    {
        Open();
        auto editor = std::make_unique<ListingEditor>(theDirectory);
        editor->DrawWindow();
        while (editor->Record() < record) editor->LineDown();
        return editor;
    }
};

const Labels kMixed = {"H", "A", "a2", "*B", "b2", "K", "U", "u2", "Z"};

TEST_F(EditorCommands, LeavePromptAnswers)
{
    // Down, L, End, Enter moves B.ZIP's entry below the last entry.
    const Labels moved = {"H", "A.ZIP", "C.ZIP", "B.ZIP", "b2"};
    const Labels original = {"H", "B.ZIP", "b2", "A.ZIP", "C.ZIP"};
    const Labels sorted = {"H", "A.ZIP", "B.ZIP", "b2", "C.ZIP"};
    struct Case {
        const char* name;
        std::vector<int> answer;
        Labels saved;
    } const cases[] = {
        {"Y saves", {'Y'}, moved},
        {"y saves", {'y'}, moved},
        {"N discards", {'N'}, original},
        {"S sorts by name", {'S', '1'}, sorted},
        {"C goes on editing", {'C', kKeyEsc, 'n'}, original},
        {"Esc goes on editing", {kKeyEsc, 'q', 'Y'}, moved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeListing({{" 0", "", "", "H"},
                     {" 1", "B.ZIP", "", "B.ZIP"},
                     {" 2", "", "", "b2"},
                     {" 1", "A.ZIP", "", "A.ZIP"},
                     {" 1", "C.ZIP", "", "C.ZIP"}});
        Open();
        keys->Feed({'N', kKeyDown, 'L', kKeyEnd, kKeyEnter, kKeyEsc});
        for (int key : c.answer) keys->Feed(key);
        ListingEditor editor(theDirectory);
        editor.Run();
        EXPECT_EQ(keys->Pending(), 0u);
        EXPECT_FALSE(theDirectory.IsOpen());
        EXPECT_FALSE(WorkingCopyExists());
        EXPECT_EQ(SavedLabels(), c.saved);
        EXPECT_EQ(OracleLabels("dbf"), c.saved);
        EXPECT_EQ(OracleLabels("xbase"), c.saved);
    }
}

// Saving over a listing that another program changed meanwhile would lose
// that change: the editor says so and keeps the operator's work on disk.
TEST_F(EditorCommands, SavingAChangedListingKeepsBothTheChangeAndTheWork)
{
    MakeListing({{" 0", "", "", "H"}, {" 1", "B.ZIP", "", "B.ZIP"}, {" 1", "A.ZIP", "", "A.ZIP"}});
    Open();
    library_test::AppendElsewhere(listingPath, "theirs");
    keys->Feed({'N', kKeyDown, 'L', kKeyEnd, kKeyEnter, kKeyEsc, 'Y', kSnap, ' '});
    ListingEditor editor(theDirectory);
    editor.Run();
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_FALSE(theDirectory.IsOpen());
    EXPECT_EQ(SavedLabels(), (Labels {"H", "B.ZIP", "A.ZIP", "theirs"}));
    // The work is kept under a recovery name, which no later open takes.
    EXPECT_FALSE(WorkingCopyExists());
    EXPECT_EQ(library_test::Labels("DIRFILES\\1\\DIR00001.R1V"), (Labels {"H", "A.ZIP", "B.ZIP"}));
    ASSERT_EQ(snap->shots.size(), 1u);
    std::string shown;
    for (const std::string& row : Rows(snap->shots[0], 0, 24)) shown += row;
    EXPECT_NE(shown.find("DIR00001.DBF was changed"), std::string::npos) << shown;
    EXPECT_NE(shown.find("DIR00001.R1V"), std::string::npos) << shown;
}

TEST_F(EditorCommands, EscAtTheCheckQuestionShowsNothingAndKeepsTheListing)
{
    MakeMixed();
    RunEditor({kKeyEsc});
    EXPECT_FALSE(WorkingCopyExists());
    EXPECT_EQ(SavedLabels(), kMixed);
    // The screen under the question is back: no frame was drawn.
    EXPECT_NE(Readable(screen->Text(0)).substr(0, 3), "+=[");
}

TEST_F(EditorCommands, EmptyListingShowsOneBlankCommentLine)
{
    MakeListing({});
    RunEditor({'N', kSnap, kKeyEsc, 'N'});
    ASSERT_EQ(snap->shots.size(), 1u);
    EXPECT_EQ(Rows(snap->shots[0], 3, 4), (Labels{"| >" + std::string(76, ' ') + "|", "|" + std::string(78, ' ') + "|"}));
    EXPECT_EQ(SavedLabels(), Labels{});

    RunEditor({'N', kKeyEsc, 'Y'});
    EXPECT_EQ(SavedLabels(), Labels{""});
    EXPECT_EQ(OracleLabels("dbfread"), Labels{""});
}

TEST_F(EditorCommands, MoveEntry)
{
    struct Case {
        const char* name;
        long from;
        std::vector<int> keys;   // after L
        Labels result;
    } const cases[] = {
        {"up onto record 1, deletion mark travels", 4, {kKeyUp, kKeyUp, kKeyUp, kKeyEnter},
         {"*B", "b2", "H", "A", "a2", "K", "U", "u2", "Z"}},
        {"first entry below the last", 2, {kKeyEnd, kKeyEnter}, {"H", "*B", "b2", "K", "U", "u2", "Z", "A", "a2"}},
        {"onto its own continuation line", 2, {kKeyDown, kKeyEnter}, kMixed},
        {"a comment line moves alone", 6, {kKeyUp, kKeyUp, kKeyEnter},
         {"H", "A", "a2", "K", "*B", "b2", "U", "u2", "Z"}},
        {"target on a continuation line means its head", 7, {kKeyHome, kKeyDown, kKeyDown, kKeyEnter},
         {"H", "U", "u2", "A", "a2", "*B", "b2", "K", "Z"}},
        {"Right and Right, then down", 2, {kKeyRight, kKeyRight, kKeyEnter},
         {"H", "*B", "b2", "K", "A", "a2", "U", "u2", "Z"}},
        {"Right on the last entry, then Enter", 9, {kKeyRight, kKeyEnter}, kMixed},
        {"Esc moves nothing", 2, {kKeyEnd, kKeyEsc}, kMixed},
        {"keys without a meaning are ignored", 2, {'x', kKeyF5, kKeyDel, kKeyEsc}, kMixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeMixed();
        auto editor = EditorAt(c.from);
        const int row = editor->Row();
        for (int key : c.keys) keys->Feed(key);
        EXPECT_EQ(editor->HandleKey('L'), 0);
        EXPECT_EQ(keys->Pending(), 0u);
        EXPECT_EQ(WorkingLabels(), c.result);
        EXPECT_FALSE(editor->TagMode());
        EXPECT_TRUE(editor->Tags().Empty());
        EXPECT_EQ(theDirectory.RecCount(), 9);
        // The cursor keeps its line; the mode's bar is gone again.
        EXPECT_LE(editor->Row(), row + 8);
        EXPECT_EQ(screen->Text(1, 3, 6), "<CR>");
        EXPECT_EQ(screen->Text(1, 7, 11), " Edit");
        theDirectory.DiscardWorkingCopy();
    }
}

TEST_F(EditorCommands, MoveModeShowsItsBarAndTheTagMark)
{
    MakeMixed();
    auto editor = EditorAt(5);   // b2: the tag goes on B's head, one line up
    keys->Feed({kSnap, kKeyEsc});
    editor->HandleKey('l');
    ASSERT_EQ(snap->shots.size(), 1u);
    EXPECT_EQ(Rows(snap->shots[0], 1, 1)[0],
              "|  <CR> Insert File Entry at Current Location  <ESC> Abort                     |");
    EXPECT_EQ(Readable(RowOf(snap->shots[0], 6, 1, 2)), "v ");
    EXPECT_EQ(Readable(RowOf(snap->shots[0], 7, 1, 2)), " >");
    // The mark is gone with the mode.
    EXPECT_EQ(screen->Text(6, 1, 1), "D");
}

TEST_F(EditorCommands, LeftAndRightGoFromHeadToHead)
{
    struct Case {
        long from;
        int key;
        long to;
    } const cases[] = {
        {1, kKeyLeft, 1}, {4, kKeyLeft, 2}, {5, kKeyLeft, 4}, {3, kKeyLeft, 2}, {2, kKeyLeft, 1},
        {1, kKeyRight, 2}, {2, kKeyRight, 4}, {3, kKeyRight, 4}, {8, kKeyRight, 9}, {9, kKeyRight, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.key == kKeyLeft ? " Left" : " Right"));
        MakeMixed();
        auto editor = EditorAt(c.from);
        EXPECT_EQ(editor->HandleKey(c.key), 0);
        EXPECT_EQ(editor->Record(), c.to);
        EXPECT_EQ(Readable(screen->Text(3 + editor->Row(), 2, 2)), ">");
        theDirectory.DiscardWorkingCopy();
    }
    // Right from a continuation line of the last entry stays.
    MakeListing({{" 0", "", "", "H"}, {" 1", "Z.ZIP", "", "Z"}, {" 2", "", "", "z2"}});
    auto editor = EditorAt(3);
    editor->HandleKey(kKeyRight);
    EXPECT_EQ(editor->Record(), 3);
}

TEST_F(EditorCommands, KeysThatNoCommandTakesChangeNothing)
{
    MakeMixed();
    auto editor = EditorAt(4);
    const std::string before = [&] {
        std::string text;
        theScreen->ReadChars(0, 0, 79, 24, text);
        return text;
    }();
    for (int key : std::vector<int>{'z', 'Z', '1', 0x81, 0x7F, 0, kKeyF10, kKeyIns, kKeyTab, kKeyBackspace, 0x7E00}) {
        EXPECT_EQ(editor->HandleKey(key), 0) << key;
    }
    std::string after;
    theScreen->ReadChars(0, 0, 79, 24, after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(WorkingLabels(), kMixed);
    EXPECT_EQ(editor->Record(), 4);
}

class Search : public EditorCommands {
protected:
    void SetUp() override
    {
        EditorCommands::SetUp();
        MakeListing({{" 0", "", "", "Files for pkzip users"},
                     {" 1", "pkz204g.exe", "", "Compressor"},
                     {" 1", "ARC.EXE", "", "Old archiver, see pkz"},
                     {" 0", "", "", "end"}});
    }
};

TEST_F(Search, FromTheRecordAfterTheCursorInUpperCaseRoundFromTheTop)
{
    struct Case {
        const char* typed;
        long from;
        long found;
        const char* stored;
    } const cases[] = {
        {"PKZ", 1, 2, "PKZ"},          // a lower-case file name
        {"pkz", 2, 3, "PKZ"},          // typed in lower case, found in a description
        {"PKZ", 3, 1, "PKZ"},          // on from the top ("pkzip")
        {"pkz204", 2, 2, "PKZ204"},    // round to the cursor's own record
        {"FILES", 1, 1, "FILES"},      // only in the cursor's own record
        {"ARC  ", 1, 3, "ARC"},        // trailing blanks dropped
        {" PKZ", 1, 3, " PKZ"},        // a leading blank stays part of it
        {"END", 1, 4, "END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto editor = EditorAt(c.from);
        const int row = editor->Row();
        keys->Type(c.typed);
        keys->Feed(kKeyEnter);
        EXPECT_EQ(editor->HandleKey('S'), 0);
        EXPECT_EQ(editor->Record(), c.found);
        // The found record takes the cursor's line where it can.
        EXPECT_EQ(editor->Row(), std::min<long>(row, c.found - 1));
        EXPECT_EQ(editor->SearchText(), c.stored);
        theDirectory.DiscardWorkingCopy();
    }
}

// A text no record holds is said to be missing; the cursor stays.
TEST_F(Search, ATextNoRecordHoldsIsReported)
{
    auto editor = EditorAt(2);
    keys->Type("qqq");
    keys->Feed({kKeyEnter, kSnap, kKeyEsc});
    editor->HandleKey('s');
    EXPECT_EQ(editor->Record(), 2);
    EXPECT_EQ(keys->Pending(), 0u);
    ASSERT_EQ(snap->shots.size(), 1u);
    std::string shown;
    for (int y = 0; y < kScreenRows; ++y) shown += RowOf(snap->shots[0], y) + "\n";
    EXPECT_NE(shown.find("\"QQQ\" is not in this listing."), std::string::npos) << shown;
}

TEST_F(Search, EscKeepsTheTextForNextTimeButDoesNotSearch)
{
    auto editor = EditorAt(1);
    keys->Type("arc");
    keys->Feed(kKeyEsc);
    editor->HandleKey('s');
    EXPECT_EQ(editor->Record(), 1);
    EXPECT_EQ(editor->SearchText(), "ARC");
    // Enter alone searches for the kept text.
    keys->Feed({kSnap, kKeyEnter});
    editor->HandleKey('s');
    EXPECT_EQ(editor->Record(), 3);
    ASSERT_EQ(snap->shots.size(), 1u);
    EXPECT_EQ(Rows(snap->shots[0], 7, 11, 19, 62), (Labels{
        "+=[ Search ]===============================+",
        "| Enter search string: ARC                 |",
        "|                                          |",
        "|                                          |",
        "+==========================================+",
    }));
    EXPECT_EQ(AttrOf(snap->shots[0], 21, 8), 0x2F);   // white on green
    EXPECT_EQ(AttrOf(snap->shots[0], 42, 8), 0x74);   // input area red on grey
    EXPECT_EQ(AttrOf(snap->shots[0], 56, 8), 0x74);
    EXPECT_EQ(AttrOf(snap->shots[0], 57, 8), 0x2F);
}

TEST_F(Search, LongAndNonAsciiTextIsCutToTheField)
{
    auto editor = EditorAt(1);
    keys->Type("\x81\x94 long text that does not fit into fifteen characters");
    keys->Feed({kKeyEnter, kKeyEsc});   // Esc: past the "not in this listing" box
    editor->HandleKey('s');
    EXPECT_EQ(editor->SearchText().size(), 15u);
    EXPECT_EQ(editor->SearchText().substr(0, 2), "\x81\x94");
    EXPECT_EQ(editor->Record(), 1);
}

class Export : public EditorCommands {
protected:
    void SetUp() override
    {
        EditorCommands::SetUp();
        MakeListing({{" 2", "", "", "orphan line"},
                     {" 0", "", "", "  Header of the listing"},
                     {" 1", "ARJ241A.EXE", "19940312", WithOwnerText("ARJ archiver")},
                     {" 2", "", "", "second line"},
                     {"-1", "HIDDEN.ZIP", "20240101", "hidden"},
                     {" 2", "", "", "hidden line"},
                     {" 4", "NEW.ZIP", "20231231", ""},
                     {" 2", "", "", "unlisted line"},
                     {" 1", "GONE.ZIP", "", "deleted but listed", true},
                     {"  ", "BLANK.ZIP", "", "blank type"},
                     {" 3", "THREE.ZIP", "", "three"},
                     {" 0", "", "", "Last comment"}},
                    {93, 1, 9999, 5, 0, 12});
    }
    static std::string WithOwnerText(const std::string& line)
    {
        std::string text = line;
        text.resize(46, ' ');
        return text + "The Owner";
    }
    static std::string Pad(const std::string& text) { return text + std::string(76 - text.size(), ' ') + "\r\n"; }
};

TEST_F(Export, WritesWhatCallersSeeInSeventySixColumns)
{
    auto editor = EditorAt(1);
    keys->Feed({kSnap, ' '});
    editor->HandleKey('X');
    EXPECT_EQ(editor->ExportFileName(), "EXPORT\\GAMES\\GAMES.1");
    const std::string text = ReadFile("EXPORT/GAMES/GAMES.1");
    EXPECT_EQ(text, Pad("  Header of the listing") +
                        Pad("ARJ241A.EXE     93k  03/12/94  ARJ archiver") +
                        Pad(std::string(31, ' ') + "second line") +
                        Pad("GONE.ZIP         5k    /  /    deleted but listed") +
                        Pad("Last comment"));
    ASSERT_EQ(snap->shots.size(), 1u);
    EXPECT_EQ(Rows(snap->shots[0], 6, 12, 19, 60), (Labels{
        "+=[ EXPORT ]=============================+",
        "|                                        |",
        "| Writing file:                          |",
        "| EXPORT\\GAMES\\GAMES.1                   |",
        "| Done.  Press any key...                |",
        "|                                        |",
        "+========================================+",
    }));
    EXPECT_EQ(AttrOf(snap->shots[0], 21, 8), 0x34);   // red on cyan
    // The listing is only read.
    EXPECT_EQ(WorkingLabels().size(), 12u);
}

TEST_F(Export, ReplacesAnOldFileAndReportsOneThatCannotBeWritten)
{
    std::filesystem::create_directories("EXPORT/GAMES");
    testing_support::WriteFile("EXPORT/GAMES/GAMES.1", std::string(5000, 'x'));
    auto editor = EditorAt(1);
    keys->Feed(' ');
    editor->HandleKey('x');
    EXPECT_EQ(std::filesystem::file_size("EXPORT/GAMES/GAMES.1"), 5u * 78u);

    std::filesystem::remove("EXPORT/GAMES/GAMES.1");
    std::filesystem::create_directories("EXPORT/GAMES/GAMES.1");   // a folder where the file goes
    keys->Feed({kSnap, ' '});
    editor->HandleKey('x');
    ASSERT_EQ(snap->shots.size(), 1u);
    const Labels rows = Rows(snap->shots[0], 10, 11, 19, 60);
    EXPECT_EQ(rows[0].substr(0, 25), "| Cannot write the file: ");
    EXPECT_EQ(rows[1].substr(0, 18), "| Press any key...");
}

}  // namespace

namespace {

// Exam and Help show their own errors and the editing goes on.
TEST_F(EditorCommands, ExamAndHelpShowFilesAndKeepEditingAfterErrors)
{
    MakeMixed();
    testing_support::WriteFile(filesPath + "A.ZIP", "first line of A\r\nsecond line\r\n");
    auto editor = EditorAt(1);

    // A comment line: nothing to examine, no key read.
    EXPECT_EQ(editor->HandleKey('E'), 0);

    // Without the archiver table the error box comes, then the listing.
    editor->LineDown();
    keys->Feed({kSnap, ' '});
    EXPECT_EQ(editor->HandleKey('e'), 0);
    ASSERT_EQ(snap->shots.size(), 1u);
    EXPECT_EQ(Readable(RowOf(snap->shots[0], 6, 19, 30)), "+=[ ERROR ]=");

    // With a table that has no archiver for .ZIP, from a continuation line
    // the head's file is shown as text.
    {
        std::filesystem::create_directories("CTL");
        Database table("CTL\\_XARC.DBF");
        testing_support::CreateTable(table, {{"EXTENSION", 'C', 3}, {"COMMAND", 'C', 60}});
        table.AppendBlank();
        table.Field("EXTENSION").Assign("ARJ");
    }
    editor->LineDown();
    keys->Feed({kSnap, 'q'});
    editor->HandleKey('E');
    ASSERT_EQ(snap->shots.size(), 2u);
    EXPECT_EQ(RowOf(snap->shots[1], 0, 0, 14), "first line of A");

    // No help file: an error box, and the listing stays open.
    keys->Feed({kSnap, ' '});
    EXPECT_EQ(editor->HandleKey('H'), 0);
    ASSERT_EQ(snap->shots.size(), 3u);
    EXPECT_EQ(Readable(RowOf(snap->shots[2], 6, 19, 30)), "+=[ ERROR ]=");
    EXPECT_TRUE(theDirectory.IsOpen());
    EXPECT_EQ(WorkingLabels(), kMixed);
    // The screen is the listing again.
    EXPECT_EQ(screen->Text(1, 3, 6), "<CR>");
    EXPECT_EQ(editor->Record(), 3);
}

}  // namespace
