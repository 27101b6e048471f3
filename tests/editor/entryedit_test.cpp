// The entry editing commands of the listing editor, driven with scripted
// keys on the memory screen: what they do to the working copy, what they
// draw, and what the saved listing holds as independent readers see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/listing.h"
#include "kelio/keys.h"
#include "library/check.h"
#include "library/filedir.h"
#include "tests/library/library_fixture.h"

using namespace library_test;

namespace {

using Lines = std::vector<std::string>;

// "type|name|text" of every record: ENTRYTYPE as a number (blank: empty),
// DOSNAME and DESCRIPTIO without trailing blanks, '*' in front of a deleted
// record; the form the oracles print.
std::string RowOf(const std::string& type, const std::string& name, const std::string& text, bool deleted)
{
    return (deleted ? "*" : "") + type + "|" + name + "|" + text;
}

Lines OracleRows(const std::string& oracle, const std::string& hostPath)
{
    std::istringstream in(testing_support::OracleDump(oracle, hostPath));
    std::string line;
    std::getline(in, line);
    if (line.rfind("count=", 0) != 0) return {"BAD DUMP: " + line};
    std::map<std::string, std::size_t> index;
    {
        std::istringstream f(line.substr(line.find("fields=") + 7));
        std::string item;
        for (std::size_t i = 0; std::getline(f, item, ','); ++i) index[item.substr(0, item.find(':'))] = i;
    }
    Lines rows;
    while (std::getline(in, line)) {
        std::vector<std::string> values;
        std::string rest = line.substr(1);
        for (std::size_t start = 0;;) {
            std::size_t bar = rest.find('|', start);
            values.push_back(rest.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        auto at = [&](const char* name) { return index.at(name) < values.size() ? values[index.at(name)] : ""; };
        rows.push_back(RowOf(at("ENTRYTYPE"), at("DOSNAME"), at("DESCRIPTIO"), line[0] == '*'));
    }
    return rows;
}

std::string TrimRight(std::string text)
{
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Keeps what the screen showed each time a key was read.
class WatchingKeyboard : public ScriptedKeyboard {
public:
    int GetKey(int mode = 0) override
    {
        std::string text;
        theScreen->ReadChars(0, 0, 79, 24, text);
        screens.push_back(text);
        return ScriptedKeyboard::GetKey(mode);
    }
    std::vector<std::string> screens;
};

class EntryEdit : public LibraryTest {
protected:
    // Puts `rows` in directory 1, opens its working copy and shows it in an
    // editor with the cursor on record 1.
    void Open(const std::vector<Row>& rows)
    {
        editor.reset();
        if (directory.IsOpen()) directory.DiscardWorkingCopy();
        MakeListing(PreparedListingPath("DIR00001.DBF"), rows);
        directory.SelectByNumber("GAMES", 1);
        ASSERT_TRUE(directory.IsOpen());
        editor = std::make_unique<ListingEditor>(directory);
        editor->DrawWindow();
    }
    void GoTo(long record)
    {
        while (editor->Record() < record && editor->Record() < directory.RecCount()) editor->LineDown();
        while (editor->Record() > record) editor->LineUp();
        ASSERT_EQ(editor->Record(), record);
    }
    // The working copy as RowOf lines.
    Lines Rows()
    {
        Lines rows;
        for (directory.Go(1); !directory.Eof(); directory.Skip(1)) {
            const long type = directory.Field("ENTRYTYPE").AsLong();
            const std::string typeText = directory.Field("ENTRYTYPE").AsString();
            rows.push_back(RowOf(typeText.empty() ? "" : std::to_string(type), directory.Field("DOSNAME").AsString(),
                                 TrimRight(directory.Field("DESCRIPTIO").AsString(kStripNone)),
                                 directory.IsDeleted()));
        }
        return rows;
    }
    std::string Raw(long record, const char* field)
    {
        directory.Go(record);
        return directory.Field(field).AsString(kStripNone);
    }
    // Saves the listing and returns what every oracle reads from it.
    Lines Saved()
    {
        editor.reset();
        directory.CloseDirectory(ScreenQuestions());
        const std::string path = HostOf("DIRFILES\\1\\DIR00001.DBF");
        const Lines rows = OracleRows("dbf", path);
        EXPECT_EQ(OracleRows("dbfread", path), rows);
        EXPECT_EQ(OracleRows("xbase", path), rows);
        return rows;
    }
    std::string ScreenRow(int y)
    {
        std::string text;
        theScreen->ReadChars(0, y, 79, y, text);
        return text;
    }
    // The list line of a record, as the screen shows it.
    std::string ListLine(long record) { return ScreenRow(3 + static_cast<int>(record - editor->Record()) + editor->Row()); }

    void TearDown() override
    {
        editor.reset();
        if (directory.IsOpen()) directory.DiscardWorkingCopy();
        LibraryTest::TearDown();
    }

    FileDirectory directory;
    std::unique_ptr<ListingEditor> editor;
};

// A head record's DESCRIPTIO: the first line, the separator and an owner.
std::string WithOwner(std::string first, const std::string& owner = "Uploader Name")
{
    first.resize(kLineWidth, ' ');
    return first + "~" + owner;
}

// A head with an owner, two lines, and the entry after it.
std::vector<Row> ThreeLineEntry()
{
    return {{" 0", "", "", "header"},
            {" 1", "A.ZIP", "19940312", WithOwner("aaaa")},
            {" 2", "", "", "bbbb"},
            {" 2", "", "", "cccc"},
            {" 1", "NEXT.ZIP", "", "next"}};
}

TEST_F(EntryEdit, CommentEditStartsFromTheStrippedTextAndEscKeepsTheTyping)
{
    struct {
        std::vector<int> keys;
        std::string stored;
    } const cases[] = {
        {{'X', kKeyEsc}, "Xello"},                     // no clearing on the first key, leading blanks gone
        {{kKeyEnd, '!', kKeyEnter}, "hello!"},
        {{kKeyCtrlY, kKeyEsc}, ""},
        {{kKeyDown, 'Y', kKeyEnter}, "Yello"},         // Down is no exit key here: ignored
    };
    for (const auto& c : cases) {
        Open({{" 0", "", "", "   hello"}, {" 1", "A.ZIP", "", "a"}});
        for (int key : c.keys) keys->Feed(key);
        editor->EditLine();
        EXPECT_EQ(keys->Pending(), 0u);
        EXPECT_EQ(TrimRight(Raw(1, "DESCRIPTIO")), c.stored);
        EXPECT_TRUE(theKeyboard->flags.replaceOnFirstKey);
    }
}

TEST_F(EntryEdit, LinesOfNoFileEntryBecomeCommentLinesAndUnlistedOnesFileEntries)
{
    struct {
        std::vector<Row> rows;
        long cursor;
        Lines after;
    } const cases[] = {
        // A continuation record at record 1 is its own head.
        {{{" 2", "", "", "orphan"}, {" 1", "A.ZIP", "", "a"}}, 1, {"0||orphanX", "1|A.ZIP|a"}},
        // Under a comment line.
        {{{" 0", "", "", "c"}, {" 2", "", "", "line"}}, 2, {"0||c", "0||lineX"}},
        // Values no command knows, and a blank kind (a comment by value).
        {{{" 3", "T.ZIP", "", "three"}}, 1, {"0|T.ZIP|threeX"}},
        {{{"-5", "", "", "minus"}}, 1, {"0||minusX"}},
        {{{"99", "", "", "big"}}, 1, {"0||bigX"}},
        {{{"  ", "", "", "blank"}}, 1, {"||blankX"}},
    };
    for (const auto& c : cases) {
        Open(c.rows);
        GoTo(c.cursor);
        keys->Feed({kKeyEnd, 'X', kKeyEnter});
        editor->EditLine();
        EXPECT_EQ(Rows(), c.after);
    }
    // Unlisted: a file entry even when left at once.
    Open({{" 4", "U.ZIP", "", ""}, {" 2", "", "", "u2"}});
    GoTo(2);
    keys->Feed(kKeyEsc);
    editor->EditLine();
    EXPECT_EQ(Rows(), (Lines {"1|U.ZIP|", "2||u2"}));
}

TEST_F(EntryEdit, DescriptionEditorMovesBetweenLinesAtTheEdges)
{
    Open(ThreeLineEntry());
    GoTo(3);   // the field starts on the cursor's line, not on the head
    keys->Feed({'1', kKeyUp, kKeyUp});                     // "1bbb", then the head (position kept: 1)
    keys->Feed({kKeyUp, kKeyHome, kKeyLeft, kKeyPgUp});    // ignored on the head line
    keys->Feed('X');                                        // "Xaaa"
    keys->Feed({kKeyHome, kKeyLeft});                      // still the head
    for (int i = 0; i < 44; ++i) keys->Feed(kKeyRight);
    keys->Feed(kKeyRight);                                  // edge: line 2 at position 0
    keys->Feed({'Y', kKeyPgDn});                            // "Ybbb", line 3 at position 1
    keys->Feed({kKeyDown, kKeyPgDn, kKeyRight});           // ignored on the last line... Right moves within
    keys->Feed({kKeyHome, kKeyLeft, 'Z'});                 // edge: line 2 at position 44
    keys->Feed({kKeyDown, kKeyEsc});
    editor->EditLine();
    EXPECT_EQ(keys->Pending(), 0u);
    const Lines expected = {"0||header", "1|A.ZIP|" + WithOwner("Xaaa"), "2||Ybbb" + std::string(40, ' ') + "Z",
                            "2||cccc", "1|NEXT.ZIP|next"};
    EXPECT_EQ(Rows(), expected);
    EXPECT_EQ(editor->Record(), 4);
    EXPECT_FALSE(theKeyboard->flags.edgeExit);
    EXPECT_TRUE(theKeyboard->flags.replaceOnFirstKey);
    EXPECT_TRUE(theKeyboard->ExitKeys().size() == 1 && theKeyboard->ExitKeys()[0].key == kKeyEsc);
    EXPECT_EQ(Saved(), expected);
}

TEST_F(EntryEdit, EnterWalksTheLinesAndEndsOnTheLast)
{
    Open(ThreeLineEntry());
    GoTo(2);
    keys->Feed({'1', kKeyEnter, '2', kKeyEnter, '3', kKeyEnter});
    editor->EditLine();
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_EQ(Rows(), (Lines {"0||header", "1|A.ZIP|" + WithOwner("1aaa"), "2||2bbb", "2||3ccc", "1|NEXT.ZIP|next"}));
    EXPECT_EQ(editor->Record(), 4);
}

TEST_F(EntryEdit, TypingPastTheLastLineWrapsTheWordAfterALateBlank)
{
    const std::string b13(13, 'b');
    struct {
        std::string typed;
        std::string head, second;
    } const cases[] = {
        {std::string(31, 'a') + " " + b13 + "cd", std::string(31, 'a'), b13 + "cd"},          // blank at 31
        {std::string(40, 'a') + " bbbb" + "cd", std::string(40, 'a'), "bbbbcd"},              // blank at 40
        {std::string(30, 'a') + " " + std::string(14, 'b') + "cd",
         std::string(30, 'a') + " " + std::string(14, 'b'), "cd"},                             // blank at 30
        {std::string(45, 'a') + "cd", std::string(45, 'a'), "cd"},                             // no blank
        {std::string(44, 'a') + " cd", std::string(44, 'a'), "cd"},                            // blank typed last
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Open({{" 1", "A.ZIP", "", WithOwner("")}, {" 1", "NEXT.ZIP", "", "next"}});
        keys->Type(c.typed);
        keys->Feed(kKeyEsc);
        editor->EditLine();
        EXPECT_EQ(keys->Pending(), 0u);
        EXPECT_EQ(Rows(), (Lines {"1|A.ZIP|" + WithOwner(c.head), "2||" + c.second, "1|NEXT.ZIP|next"}));
        // The new line is drawn in place, the next entry below it.
        EXPECT_EQ(ListLine(2).substr(34, c.second.size()), c.second);
        EXPECT_EQ(ListLine(3).substr(3, 8), "NEXT.ZIP");
    }
}

TEST_F(EntryEdit, NewLineOnTheLastScreenLineIsDrawnWhole)
{
    // The head on line 18: its new line lands on line 19 without a scroll,
    // where the next entry's line stood.
    std::vector<Row> rows;
    for (int i = 0; i < 18; ++i) rows.push_back({" 0", "", "", "c" + std::to_string(i)});
    rows.push_back({" 1", "A.ZIP", "", ""});
    rows.push_back({" 1", "NEXT.ZIP", "", "next"});
    Open(rows);
    GoTo(19);
    auto watching = std::make_unique<WatchingKeyboard>();
    WatchingKeyboard& watch = *watching;
    auto previous = InstallKeyboard(std::move(watching));
    watch.Type(std::string(45, 'a') + "b");
    watch.Feed(kKeyEsc);
    editor->EditLine();
    const auto kept = InstallKeyboard(std::move(previous));
    EXPECT_EQ(editor->Row(), ListingEditor::kListRows - 1);
    // While the new line is edited (the screen when Esc is read).
    const std::string line19 = watch.screens.back().substr(80 * (3 + 19), 80);
    EXPECT_EQ(line19.substr(3, 31), std::string(31, ' '));
    EXPECT_EQ(line19.substr(34, 2), "b ");
}

TEST_F(EntryEdit, LongAndCodePage437TypingGrowsTheEntryLineByLine)
{
    // Words with code page 437 letters; the entry starts on the last screen
    // line, so every new line scrolls the list.
    std::vector<Row> rows;
    for (int i = 0; i < 19; ++i) rows.push_back({" 0", "", "", "c" + std::to_string(i)});
    rows.push_back({" 1", "A.ZIP", "", ""});
    rows.push_back({" 1", "NEXT.ZIP", "", "next"});
    Open(rows);
    GoTo(20);
    std::string typed;
    for (int i = 0; i < 60; ++i) typed += "w\x82rd\xE1" + std::to_string(i) + (i % 7 == 6 ? "\xFF" : " ");
    keys->Type(typed);
    keys->Feed(kKeyEnter);
    editor->EditLine();
    EXPECT_EQ(keys->Pending(), 0u);

    std::string joined;
    long record = 20;
    for (directory.Go(record); !directory.Eof() && (record == 20 || IsContinuation(directory));
         directory.Skip(1), ++record) {
        const std::string line = FirstLine(directory);
        EXPECT_EQ(line.size(), kLineWidth);
        joined += line;
    }
    EXPECT_GT(record - 20, 7);
    auto letters = [](std::string s) {
        std::erase(s, ' ');
        return s;
    };
    EXPECT_EQ(letters(joined), letters(typed));
    directory.Go(record);
    EXPECT_EQ(directory.Field("DOSNAME").AsString(), "NEXT.ZIP");
    EXPECT_EQ(editor->Row(), ListingEditor::kListRows - 1);
    // The lines saved are the lines edited, byte for byte.
    const Lines edited = Rows();
    EXPECT_EQ(Saved(), edited);
}

TEST_F(EntryEdit, LeavingTheDescriptionRemovesBlankLines)
{
    Open({{" 1", "A.ZIP", "", ""}, {" 2", "", "", "  "}, {" 2", "", "", "keep"}, {" 2", "", "", ""},
          {" 1", "B.ZIP", "", "b"}});
    keys->Feed(kKeyEsc);
    editor->EditLine();
    // The head's own blank line stays; each removal leaves a deleted blank
    // record at the end, shown as "D ".
    const Lines expected = {"1|A.ZIP|", "2||keep", "1|B.ZIP|b", "*||", "*||"};
    EXPECT_EQ(Rows(), expected);
    EXPECT_EQ(ScreenRow(3 + 3).substr(1, 2), "D ");
    EXPECT_EQ(ScreenRow(3 + 4).substr(1, 2), "D ");
    EXPECT_EQ(Saved(), (Lines {"1|A.ZIP|", "2||keep", "1|B.ZIP|b"}));
}

TEST_F(EntryEdit, InsertCommentGoesAboveTheEntryHead)
{
    struct {
        long cursor;
        long inserted;
    } const cases[] = {{3, 2}, {4, 2}, {2, 2}, {1, 1}, {5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursor);
        Open(ThreeLineEntry());
        GoTo(c.cursor);
        editor->InsertComment();
        EXPECT_EQ(editor->Record(), c.inserted);
        Lines expected = {"0||header", "1|A.ZIP|" + WithOwner("aaaa"), "2||bbbb", "2||cccc", "1|NEXT.ZIP|next"};
        expected.insert(expected.begin() + (c.inserted - 1), "0||");
        EXPECT_EQ(Rows(), expected);
        EXPECT_EQ(ListLine(c.inserted).substr(3, 10), std::string(10, ' '));
    }
    // A continuation record at record 1 has no head above it.
    Open({{" 2", "", "", "orphan"}});
    editor->InsertComment();
    EXPECT_EQ(Rows(), (Lines {"0||", "2||orphan"}));
}

TEST_F(EntryEdit, InsertDescriptionLineJoinsTheEntryAbove)
{
    struct {
        long cursor;
        Lines after;
    } const cases[] = {
        {1, {"0||header", "1|A.ZIP|a", "0||note", "1|B.ZIP|b"}},                 // record 1
        {2, {"0||header", "1|A.ZIP|a", "0||note", "1|B.ZIP|b"}},                 // below a comment
        {3, {"0||header", "1|A.ZIP|a", "2||", "0||note", "1|B.ZIP|b"}},          // end of A's entry
        {4, {"0||header", "1|A.ZIP|a", "0||note", "1|B.ZIP|b"}},                 // below a comment
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursor);
        Open({{" 0", "", "", "header"}, {" 1", "A.ZIP", "", "a"}, {" 0", "", "", "note"}, {" 1", "B.ZIP", "", "b"}});
        GoTo(c.cursor);
        editor->InsertDescriptionLine();
        EXPECT_EQ(Rows(), c.after);
        EXPECT_EQ(editor->Record(), c.cursor);
    }
}

TEST_F(EntryEdit, DeleteMarksTheHeadAndDrawsTheMark)
{
    Open(ThreeLineEntry());
    GoTo(4);
    editor->ToggleDelete();
    EXPECT_EQ(Rows()[1], "*1|A.ZIP|" + WithOwner("aaaa"));
    EXPECT_EQ(Rows()[3], "2||cccc");
    EXPECT_EQ(ScreenRow(3 + 1)[1], 'D');
    EXPECT_EQ(ScreenRow(3 + 3)[2], '\xAF');   // the cursor mark stays
    editor->ToggleDelete();
    EXPECT_EQ(Rows()[1], "1|A.ZIP|" + WithOwner("aaaa"));
    EXPECT_EQ(ScreenRow(3 + 1)[1], ' ');
    editor->ToggleDelete();
    EXPECT_EQ(Saved(), (Lines {"0||header", "1|NEXT.ZIP|next"}));
}

TEST_F(EntryEdit, InvisToggleOnlyFileEntries)
{
    struct {
        const char* type;
        long cursor;
        const char* after;
    } const cases[] = {{" 1", 1, "-1"}, {"-1", 1, " 1"}, {" 1", 2, "-1"}, {" 0", 1, " 0"},
                       {" 4", 1, " 4"}, {"  ", 1, "  "}, {" 3", 1, " 3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " at " + std::to_string(c.cursor));
        Open({{c.type, "A.ZIP", "", "a"}, {" 2", "", "", "a2"}});
        GoTo(c.cursor);
        editor->ToggleInvisible();
        EXPECT_EQ(Raw(1, "ENTRYTYPE"), c.after);
        EXPECT_EQ(Raw(2, "ENTRYTYPE"), " 2");
    }
}

class RenameTest : public EntryEdit {
protected:
    void OpenWith(const std::string& name, bool fileOnDisk = true)
    {
        if (fileOnDisk) MakeFile(name);
        Open({{" 0", "", "", "header"}, {" 1", name, "", WithOwner("a")}, {" 2", "", "", "a2"}});
        GoTo(3);
    }
    // `after`: a key for an error box, 0 when none is expected.
    void Rename(const std::string& typed, int endKey = kKeyEnter, int after = 0)
    {
        keys->Feed(kKeyCtrlY);
        keys->Type(typed);
        keys->Feed(endKey);
        if (after != 0) keys->Feed(after);
        editor->RenameFile();
    }
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(filesPath)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(RenameTest, NewNamesAreCutToDosNames)
{
    // A name without extension is listed with a dot after it, the form the
    // check finds the file under; the file on disk has no dot.
    struct {
        const char* typed;
        const char* name;   // DOSNAME
        const char* file;   // on disk
    } const cases[] = {
        {"new.zip", "NEW.ZIP", "NEW.ZIP"},                // upper case
        {"longername.zip", "LONGERNA.", "LONGERNA"},      // more than 8 before the "."
        {"readme", "README.", "README"},                  // no "."
        {"readme.", "README.", "README"},
        {"abcdefghijk", "ABCDEFGH.", "ABCDEFGH"},
        {"12345678.ARJ", "12345678.ARJ", "12345678.ARJ"}, // 8 before the "." is kept whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        OpenWith("OLD.ZIP");
        Rename(c.typed);
        EXPECT_EQ(keys->Pending(), 0u);
        EXPECT_EQ(Raw(2, "DOSNAME"), std::string(c.name) + std::string(12 - std::strlen(c.name), ' '));
        EXPECT_EQ(Files(), (std::vector<std::string> {c.file}));
        EXPECT_EQ(editor->Record(), 2);   // the cursor went to the head
        std::filesystem::remove(filesPath + c.file);
    }
}

// What Rename and Change write, the next check finds: the entry keeps its
// description after a batch check, read back by the oracles.
TEST_F(RenameTest, RenamedOrChangedEntriesSurviveTheNextCheck)
{
    struct {
        bool change;        // C (the file renamed on disk as well) or R
        const char* typed;
        const char* file;   // on disk afterwards
        const char* name;   // DOSNAME
    } const cases[] = {
        {false, "readme", "README", "README."},          {false, "toolongname.zip", "TOOLONGN", "TOOLONGN."},
        {false, "lower.zip", "LOWER.ZIP", "LOWER.ZIP"},  {false, "noext.", "NOEXT", "NOEXT."},
        {true, "readme", "README", "README."},           {true, "lower.zip", "lower.zip", "LOWER.ZIP"},
        {true, "noext.", "NOEXT", "NOEXT."},             {true, "NOEXT", "noext", "NOEXT."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.change ? "C " : "R ") + c.typed);
        OpenWith("OLD.ZIP");
        if (c.change) {
            std::filesystem::rename(filesPath + "OLD.ZIP", filesPath + c.file);
            keys->Feed(kKeyCtrlY);
            keys->Type(c.typed);
            keys->Feed({kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter});
            editor->ChangeEntry();
        } else {
            Rename(c.typed);
        }
        EXPECT_EQ(keys->Pending(), 0u);
        EXPECT_EQ(Files(), (std::vector<std::string> {c.file}));
        EXPECT_EQ(Saved(), (Lines {"0||header", "1|" + std::string(c.name) + "|" + WithOwner("a"), "2||a2"}));

        class Quiet : public CheckReport {
            void Line(const std::string&) override {}
            void NewPage() override {}
            void Progress() override {}
            Update AskUpdate() override { return Update::Yes; }
            bool AskYesNo(const std::string&) override { return true; }
            void Pause() override {}
        } report;
        FileDirectory check;
        check.SelectByNumber("GAMES", 1);
        ASSERT_TRUE(check.IsOpen());
        CheckDirectory(check, true, report);
        check.CloseDirectory(ScreenQuestions());
        EXPECT_EQ(OracleRows("dbf", HostOf("DIRFILES\\1\\DIR00001.DBF")),
                  (Lines {"0||header", "1|" + std::string(c.name) + "|" + WithOwner("a"), "2||a2"}));
        std::filesystem::remove(filesPath + c.file);
    }
}

TEST_F(RenameTest, NothingChangesWithoutAFileEscOrABadName)
{
    // The file is missing: no field, no message.
    OpenWith("GONE.ZIP", false);
    editor->RenameFile();
    EXPECT_EQ(Raw(2, "DOSNAME"), "GONE.ZIP    ");

    struct {
        const char* typed;
        int endKey;
        int dismiss;   // a key for the error box, 0 when none is shown
    } const cases[] = {
        {"new.zip", kKeyEsc, 0},
        {"", kKeyEnter, 0},
        {"../X.ZIP", kKeyEnter, ' '},
        {"a.b/c", kKeyEnter, ' '},
        {"ab.cdefghij", kKeyEnter, ' '},   // a 7-character extension
        {"a b.zip", kKeyEnter, ' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        OpenWith("OLD.ZIP");
        Rename(c.typed, c.endKey, c.dismiss);
        EXPECT_EQ(keys->Pending(), 0u);
        EXPECT_EQ(Raw(2, "DOSNAME"), "OLD.ZIP     ");
        EXPECT_EQ(Files(), (std::vector<std::string> {"OLD.ZIP"}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "X.ZIP"));
}

TEST_F(RenameTest, TakenNameIsRefusedWithAMessage)
{
    MakeFile("B.ZIP");
    OpenWith("OLD.ZIP");
    auto watching = std::make_unique<WatchingKeyboard>();
    WatchingKeyboard& watch = *watching;
    auto previous = InstallKeyboard(std::move(watching));
    watch.Feed(kKeyCtrlY);
    watch.Type("b.zip");
    watch.Feed({kKeyEnter, ' '});
    editor->RenameFile();
    EXPECT_EQ(watch.Pending(), 0u);
    ASSERT_FALSE(watch.screens.empty());
    EXPECT_NE(watch.screens.back().find(" B.ZIP already exists."), std::string::npos);
    EXPECT_NE(watch.screens.back().find("ERROR"), std::string::npos);
    InstallKeyboard(std::move(previous));
    EXPECT_EQ(Raw(2, "DOSNAME"), "OLD.ZIP     ");
    EXPECT_EQ(Files(), (std::vector<std::string> {"B.ZIP", "OLD.ZIP"}));
    EXPECT_EQ(testing_support::ReadFile(filesPath + "B.ZIP"), "data");
}

TEST_F(RenameTest, DiskNameInAnotherCaseIsFoundAndRenamed)
{
    MakeFile("old.zip");
    OpenWith("OLD.ZIP", false);
    Rename("new.zip");
    EXPECT_EQ(Files(), (std::vector<std::string> {"NEW.ZIP"}));
    // Only the case differs: the same file, spelt the system's way.
    MakeFile("x.zip");
    OpenWith("X.ZIP", false);
    Rename("X.ZIP");
    EXPECT_EQ(Raw(2, "DOSNAME"), "X.ZIP       ");
    EXPECT_EQ(Files(), (std::vector<std::string> {"NEW.ZIP", "X.ZIP"}));
}

TEST_F(RenameTest, CommentLinesAndUnlistedEntriesAreNotRenamed)
{
    MakeFile("U.ZIP");
    Open({{" 0", "", "", "U.ZIP"}, {" 4", "U.ZIP", "", ""}});
    editor->RenameFile();
    GoTo(2);
    editor->RenameFile();
    EXPECT_EQ(Raw(2, "DOSNAME"), "U.ZIP       ");
    EXPECT_EQ(Files(), (std::vector<std::string> {"U.ZIP"}));
}

TEST_F(EntryEdit, ChangeStoresNameSizeDateAndTheFirst30OwnerCharacters)
{
    Open(ThreeLineEntry());
    GoTo(3);
    const std::string owner35 = "Thirty-five characters of owner, xy";
    ASSERT_EQ(owner35.size(), 35u);
    keys->Feed(kKeyCtrlY);
    keys->Type("changed.arj");
    keys->Feed(kKeyEnter);
    keys->Type("77");
    keys->Feed(kKeyEnter);
    keys->Type("12/31/99");
    keys->Feed(kKeyEnter);
    keys->Feed(kKeyCtrlY);
    keys->Type(owner35);
    keys->Feed(kKeyEnter);
    editor->ChangeEntry();
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_EQ(editor->Record(), 2);
    EXPECT_EQ(Raw(2, "DOSNAME"), "CHANGED.ARJ ");
    EXPECT_EQ(Raw(2, "DESCRIPTIO"), WithOwner("aaaa", owner35.substr(0, 30)));
    directory.Go(2);
    EXPECT_EQ(directory.Field("SIZE").AsLong(), 77);
    EXPECT_EQ(directory.Field("DATE").AsString(), "12/31/99");
    editor.reset();
    directory.CloseDirectory(ScreenQuestions());
    const std::string dump = testing_support::OracleDump("dbf", HostOf("DIRFILES\\1\\DIR00001.DBF"));
    EXPECT_NE(dump.find(" 1|CHANGED.ARJ|" + WithOwner("aaaa", owner35.substr(0, 30)) + "|77|19991231|"),
              std::string::npos)
        << dump;
}

TEST_F(EntryEdit, ChangeKeepsTheTypingOnEscAndABlankDateBlank)
{
    Open(ThreeLineEntry());
    GoTo(5);   // NEXT.ZIP has no date
    Lines expected = Rows();
    expected[4] = "1|XEXT.ZIP|next";   // the first key overwrites
    // Esc keeps what was typed, as in every field of an entry.
    keys->Feed({'X', kKeyEnter, kKeyEsc});
    editor->ChangeEntry();
    EXPECT_EQ(Rows(), expected);
    directory.Go(5);
    EXPECT_EQ(std::string(directory.Field("DATE").RawText(), 8), "        ");

    // Esc from a date that does not exist: the box says why, and the date
    // stays what it was while the rest of the typing is kept.
    keys->Feed({kKeyCtrlY});
    keys->Type("Y.ZIP");
    keys->Feed({kKeyEnter, kKeyEnter});
    keys->Type("13/45/99");
    keys->Feed({kKeyEsc, kKeyEnter});
    editor->ChangeEntry();
    EXPECT_EQ(keys->Pending(), 0u);
    expected[4] = "1|Y.ZIP|next";
    EXPECT_EQ(Rows(), expected);
    directory.Go(5);
    EXPECT_EQ(std::string(directory.Field("DATE").RawText(), 8), "        ");

    // Enter through every field: the blank date is still a blank date.
    keys->Feed({kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter});
    editor->ChangeEntry();
    directory.Go(5);
    EXPECT_EQ(std::string(directory.Field("DATE").RawText(), 8), "        ");

    // A date that does not exist is not taken: the field is edited again.
    keys->Feed({kKeyEnter, kKeyEnter});
    keys->Type("13/45/99");
    keys->Feed({kKeyEnter, kKeyDown});
    keys->Feed({kKeyCtrlY});
    keys->Type("02/29/96");
    keys->Feed({kKeyEnter, kKeyEnter});
    editor->ChangeEntry();
    EXPECT_EQ(keys->Pending(), 0u);
    directory.Go(5);
    EXPECT_EQ(directory.Field("DATE").AsString(), "02/29/96");
    EXPECT_EQ(Saved().back(), "1|Y.ZIP|next");
}

// Change takes only names Rename would take, and says why it refuses a
// name or a date; a date typed with "-" is a date.
TEST_F(EntryEdit, ChangeRefusesWhatRenameRefusesAndSaysWhy)
{
    struct {
        const char* name;    // typed, then corrected to GOOD.ZIP when refused
        const char* date;    // typed, then corrected to 01/02/96 when refused
        const char* shown;   // the error box's text, empty when none
        const char* stored;  // DOSNAME afterwards
        const char* digits;  // DATE afterwards
    } const cases[] = {
        {"A B/C*.ZIPIP", "01/02/96", "A B/C*.ZIPIP is not a DOS name", "GOOD.ZIP", "19960102"},
        {"AB/C.ZIP", "01/02/96", "AB/C.ZIP is not a DOS name", "GOOD.ZIP", "19960102"},
        {"abc.defg", "01/02/96", "ABC.DEFG is not a DOS name", "GOOD.ZIP", "19960102"},
        {"ok.zip", "02/30/96", "02/30/96 is not a date", "OK.ZIP", "19960102"},
        {"ok.zip", "12-31-95", "", "OK.ZIP", "19951231"},
        {"noext", "12/31/95", "", "NOEXT.", "19951231"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.date);
        Open(ThreeLineEntry());
        GoTo(3);
        auto watching = std::make_unique<WatchingKeyboard>();
        WatchingKeyboard& watch = *watching;
        auto previous = InstallKeyboard(std::move(watching));
        const bool badName = std::string(c.stored) == "GOOD.ZIP";
        const bool badDate = std::string(c.shown).find("not a date") != std::string::npos;
        watch.Feed(kKeyCtrlY);
        watch.Type(c.name);
        watch.Feed(kKeyEnter);
        if (badName) {
            watch.Feed(' ');   // the error box
            watch.Feed(kKeyCtrlY);
            watch.Type("good.zip");
            watch.Feed(kKeyEnter);
        }
        watch.Feed(kKeyEnter);   // size
        watch.Feed(kKeyCtrlY);
        watch.Type(c.date);
        watch.Feed(kKeyEnter);
        if (badDate) {
            watch.Feed(' ');
            watch.Feed(kKeyCtrlY);
            watch.Type("01/02/96");
            watch.Feed(kKeyEnter);
        }
        watch.Feed(kKeyEnter);   // owner
        editor->ChangeEntry();
        EXPECT_EQ(watch.Pending(), 0u);
        std::string seen;
        for (const std::string& shown : watch.screens) seen += shown;
        if (std::strlen(c.shown) > 0) {
            EXPECT_NE(seen.find(c.shown), std::string::npos) << seen;
            EXPECT_NE(seen.find("ERROR"), std::string::npos);
        } else {
            EXPECT_EQ(seen.find("ERROR"), std::string::npos) << seen;
        }
        InstallKeyboard(std::move(previous));
        directory.Go(2);
        EXPECT_EQ(directory.Field("DOSNAME").AsString(), c.stored);
        EXPECT_EQ(std::string(directory.Field("DATE").RawText(), 8), c.digits);
    }
}

TEST_F(EntryEdit, ChangeAndRenameIgnoreEntriesThatAreNoFiles)
{
    Open({{" 0", "", "", "comment"}, {" 4", "U.ZIP", "", ""}, {" 2", "", "", "orphan"}});
    const Lines before = Rows();
    for (long r : {1, 2, 3}) {
        GoTo(r);
        editor->ChangeEntry();
        editor->RenameFile();
    }
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_EQ(Rows(), before);
}

}  // namespace

namespace {

// The commands through the editor's own key loop, saved with "Y".
TEST_F(EntryEdit, CommandsThroughTheKeyLoopReachTheSavedListing)
{
    Open(ThreeLineEntry());
    editor.reset();
    ListingEditor loop(directory);
    keys->Feed({'n', kKeyDown});                       // no check; cursor on A.ZIP
    keys->Feed({kKeyEnter, kKeyEnd, '!', kKeyEsc});    // "aaaa!"
    keys->Feed({kKeyDown, kKeyF6});                    // a blank line above "bbbb"
    keys->Feed({kKeyEnter, 'n', 'e', 'w', kKeyEsc});   // ... described
    keys->Feed({'i', kKeyF5});                         // A.ZIP invisible; comment above it
    keys->Feed({kKeyEnd, 'd'});                        // NEXT.ZIP marked
    keys->Feed({kKeyEsc, 'y'});
    loop.Run();
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_FALSE(directory.IsOpen());
    const std::string path = HostOf("DIRFILES\\1\\DIR00001.DBF");
    const Lines expected = {"0||header", "0||", "-1|A.ZIP|" + WithOwner("aaaa!"), "2||new", "2||bbbb", "2||cccc"};
    EXPECT_EQ(OracleRows("dbf", path), expected);
    EXPECT_EQ(OracleRows("dbfread", path), expected);
    EXPECT_EQ(OracleRows("xbase", path), expected);
}

}  // namespace

namespace {

// A paste goes into the description as text: its lines fill new lines
// below the cursor's, re-flowed by the description rule; none of it acts
// as a key (the "n" of "nice" does not answer a question, the "d" of
// "does" marks nothing).
TEST_F(EntryEdit, PasteFillsNewDescriptionLinesAndRunsNoCommand)
{
    const std::string longWords = "A very long pasted sentence that goes on well past the end of one line";
    struct {
        std::string line;
        int moveRight;
        std::string paste;
        Lines lines;
    } const cases[] = {
        {"", 0, "Great game\nQuite nice graphics\ndoes run on a 286", {"Great game", "Quite nice graphics", "does run on a 286"}},
        {"Hello world", 6, "big\nwide ", {"Hello big", "wide world"}},
        {"", 0, longWords, {"A very long pasted sentence that goes on", "well past the end of one line"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paste);
        Open({{" 1", "A.ZIP", "", WithOwner(c.line)}, {" 1", "NEXT.ZIP", "", "next"}});
        for (int i = 0; i < c.moveRight; ++i) keys->Feed(kKeyRight);
        keys->Paste(c.paste);
        keys->Feed(kKeyEsc);
        editor->EditLine();
        EXPECT_EQ(keys->Pending(), 0u);
        Lines expected = {"1|A.ZIP|" + WithOwner(c.lines.front())};
        for (std::size_t i = 1; i < c.lines.size(); ++i) expected.push_back("2||" + c.lines[i]);
        expected.push_back("1|NEXT.ZIP|next");
        EXPECT_EQ(Rows(), expected);
        for (std::size_t i = 1; i < c.lines.size(); ++i)
            EXPECT_EQ(ListLine(static_cast<long>(i) + 1).substr(34, c.lines[i].size()), c.lines[i]);
    }
}

// Typing on a full line in insert mode loses nothing: the character goes
// in and the words that no longer fit move to the front of the next line,
// which passes its own overflow on, down to a new line at the entry's end.
TEST_F(EntryEdit, InsertOnAFullLinePushesTheOverflowIntoTheNextLine)
{
    const std::string full = "Forty-five characters of text, then the last";   // 44 + blank below
    const std::string line = full + "!";
    ASSERT_EQ(line.size(), kLineWidth);
    struct {
        std::vector<Row> rows;
        Lines expected;
    } const cases[] = {
        // One line: a new line takes the last word.
        {{{" 1", "A.ZIP", "", WithOwner(line)}, {" 1", "NEXT.ZIP", "", "next"}},
         {"1|A.ZIP|" + WithOwner("XForty-five characters of text, then the"), "2||last!",
          "1|NEXT.ZIP|next"}},
        // A short next line takes it in front.
        {{{" 1", "A.ZIP", "", WithOwner(line)}, {" 2", "", "", "more words"}, {" 1", "NEXT.ZIP", "", "next"}},
         {"1|A.ZIP|" + WithOwner("XForty-five characters of text, then the"), "2||last! more words",
          "1|NEXT.ZIP|next"}},
        // A full next line passes its own last word on.
        {{{" 1", "A.ZIP", "", WithOwner(line)}, {" 2", "", "", line}, {" 1", "NEXT.ZIP", "", "next"}},
         {"1|A.ZIP|" + WithOwner("XForty-five characters of text, then the"),
          "2||last! Forty-five characters of text, then", "2||the last!", "1|NEXT.ZIP|next"}},
    };
    for (const auto& c : cases) {
        Open(c.rows);
        keys->flags.insert = false;   // Ins below switches insert mode on
        keys->Feed({kKeyIns, 'X', kKeyEsc});
        editor->EditLine();
        EXPECT_EQ(keys->Pending(), 0u);
        EXPECT_EQ(Rows(), c.expected);
    }
    // The cursor follows the typing onto the next line when the character
    // itself moves there.
    Open({{" 1", "A.ZIP", "", WithOwner(line)}, {" 1", "NEXT.ZIP", "", "next"}});
    keys->flags.insert = false;
    keys->Feed({kKeyIns, kKeyEnd, kKeyEnd, kKeyEnd, kKeyEnd, kKeyEnd, kKeyEnd, kKeyEnd, kKeyEnd, 'Y', 'Z', kKeyEsc});
    editor->EditLine();
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_EQ(Rows(), (Lines {"1|A.ZIP|" + WithOwner("Forty-five characters of text, then the"), "2||lastYZ!",
                              "1|NEXT.ZIP|next"}));
}

}  // namespace

// U takes back the last change an entry command made, the entry's lines
// added or removed as they were; a second U brings the change back. The
// cursor goes to the entry's head. Moving lines (F5) leaves nothing to
// undo, and the saved listing after an undo holds no trace of the change.
TEST_F(EntryEdit, UndoTakesBackTheLastChangeToAnEntry)
{
    // The rows without the blank records, marked deleted, that removing a
    // line leaves at the end until the save.
    const auto Kept = [this]() {
        Lines rows = Rows();
        while (!rows.empty() && rows.back() == "*||") rows.pop_back();
        return rows;
    };
    struct Case {
        const char* what;
        long at;                 // cursor record
        std::vector<int> keys;   // for the command's field
        int command;
        long head;               // the changed entry's head
    } const cases[] = {
        {"a description line rewritten", 4, {kKeyCtrlY, 'n', 'e', 'w', kKeyEsc}, kKeyEnter, 2},
        {"a description grown by a line", 4, {kKeyEnd, kKeyEnd, 'x', 'y', 'z', ' ', 'a', 'b', 'c', 'd', 'e', 'f',
                                              'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't',
                                              'u', 'v', 'w', 'x', 'y', 'z', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                              'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 'z', kKeyEsc},
         kKeyEnter, 2},
        {"a description emptied (lines removed)", 3, {kKeyCtrlY, kKeyDown, kKeyCtrlY, kKeyEsc}, kKeyEnter, 2},
        {"a comment edited", 1, {kKeyCtrlY, 'n', 'e', 'w', kKeyEnter}, kKeyEnter, 1},
        {"marked for deletion", 3, {}, 'd', 2},
        {"made invisible", 2, {}, 'I', 2},
        {"changed", 5, {kKeyCtrlY, 'B', '.', 'Z', 'I', 'P', kKeyEsc}, 'c', 5},
        {"a description line inserted", 5, {}, kKeyF6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(ThreeLineEntry());
        GoTo(c.at);
        const Lines before = Kept();
        for (int key : c.keys) keys->Feed(key);
        EXPECT_EQ(editor->HandleKey(c.command), 0);
        EXPECT_EQ(keys->Pending(), 0u);
        const Lines after = Kept();
        ASSERT_NE(after, before);
        ASSERT_TRUE(editor->CanUndo());
        editor->HandleKey('u');
        EXPECT_EQ(Kept(), before);
        EXPECT_EQ(editor->Record(), c.head);
        editor->HandleKey('U');
        EXPECT_EQ(Kept(), after);
        editor->HandleKey('U');
        EXPECT_EQ(Kept(), before);
    }
    // Saved after an undo: the listing as it was.
    Open(ThreeLineEntry());
    const Lines original = Kept();
    GoTo(2);
    editor->HandleKey('D');
    editor->HandleKey('U');
    EXPECT_EQ(Saved(), original);

    // A command that changed nothing leaves the undo of the one before;
    // F5 (lines move) leaves nothing to undo, and U then says so.
    Open(ThreeLineEntry());
    GoTo(2);
    editor->HandleKey('D');
    keys->Feed(kKeyEsc);
    editor->HandleKey(kKeyEnter);   // edited, nothing typed
    EXPECT_TRUE(editor->CanUndo());
    editor->HandleKey(kKeyF5);
    EXPECT_FALSE(editor->CanUndo());
    const Lines withComment = Kept();
    keys->Feed(kKeyEsc);   // the box's key
    editor->HandleKey('u');
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_EQ(Kept(), withComment);
}

// A paste at the listing, outside a field, is no command: its letters
// (here D, I and Q) change nothing and a box says it is ignored.
TEST_F(EntryEdit, PasteAtTheListingIsIgnored)
{
    Open(ThreeLineEntry());
    GoTo(2);
    const Lines before = Rows();
    keys->Paste("dIq\nnext");
    keys->Feed(kKeyEsc);   // the box's key
    const int key = theKeyboard->GetKey();
    ASSERT_EQ(key, kKeyPaste);
    EXPECT_EQ(editor->HandleKey(key), 0);
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_EQ(Rows(), before);
    EXPECT_FALSE(editor->CanUndo());
}
