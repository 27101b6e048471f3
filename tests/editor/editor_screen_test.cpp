// The editor's screens on the memory screen: the list lines of every entry
// kind, the two command bars, the owner form, the leave prompt, and the
// screens of the check question and of an error.
#include <gtest/gtest.h>

#include "tests/support/tables.h"
#include "tests/editor/editor_fixture.h"

using namespace editor_test;

namespace {

// Attribute bytes as AttrOf reads them from a picture: the high nibble is the background and the
// low nibble the foreground, so the 1 in each high nibble is the blue of the list window.
constexpr int kText = 0x1F;     // white on blue
constexpr int kComment = 0x1E;  // yellow on blue
constexpr int kDim = 0x17;      // light grey on blue

// Pads the first line to 46 characters before appending the owner, so the owner always starts at
// column 46 of DESCRIPTIO; "ARJ archiver" (12 characters) gets 34 blanks and then "Robert Jung". A
// line longer than 46 would be cut by resize.
std::string WithOwner(const std::string& line, const std::string& owner)
{
    std::string text = line;
    text.resize(46, ' ');
    return text + owner;
}

class EditorScreen : public EditorTest {
protected:
    // One entry of every kind, a deleted file entry, a deleted unlisted
    // entry, a blank and an undefined ENTRYTYPE, and a continuation line
    // at record 1.
    void MakeEveryKind()
    {
        // Each row is ENTRYTYPE, DOSNAME, date, DESCRIPTIO and an optional deleted flag. The sizes
        // go only to records with a DOSNAME, in order: ARJ241A 93, HIDDEN 1, NEW 9999, GONE 5,
        // GONE2 7, BLANK 0 and THREE 12, which is why BLANK.ZIP's 0 never shows once it is drawn
        // as a comment.
        MakeListing({{" 2", "", "", "orphan line at the top"},
                     {" 0", "", "", "Header comment"},
                     {" 1", "ARJ241A.EXE", "19940312", WithOwner("ARJ archiver", "Robert Jung")},
                     {" 2", "", "", "second line"},
                     {"-1", "HIDDEN.ZIP", "20240101", WithOwner("hidden entry", "Somebody Else")},
                     {" 2", "", "", "hidden line"},
                     {" 4", "NEW.ZIP", "20231231", ""},
                     {" 1", "GONE.ZIP", "19991231", "gone", true},
                     {" 4", "GONE2.ZIP", "", "", true},
                     {"  ", "BLANK.ZIP", "", "blank type"},
                     {" 3", "THREE.ZIP", "", "three"}},
                    {93, 1, 9999, 5, 7, 0, 12});
    }
};

const std::vector<std::string> kFrameTop = {
    "+=[ GAMES - 1 Games one ]===============================================[% 0]==+",
};

TEST_F(EditorScreen, FirstScreenShowsEveryKindWithItsMarkerAndColour)
{
    MakeEveryKind();
    // The first N answers the check question, the picture is taken on the listing, Esc leaves and
    // the last N declines the save, so every scripted key is used up.
    RunEditor({'N', kSnap, kKeyEsc, 'N'});
    ASSERT_EQ(snap->shots.size(), 1u);
    const CellBuffer& shot = snap->shots[0];
    // Row 0 is the frame title, row 1 the command bar, row 2 its rule, and list lines start at row
    // 3. Dates stored as YYYYMMDD show as MM/DD/YY (19940312 becomes 03/12/94), and a blank date
    // shows as "  /  /".
    const std::vector<std::string> expected = {
        "+=[ GAMES - 1 Games one ]===============================================[% 0]==+",
        "|  <CR> Edit <D>el <I>nvis <M>ovFiles <L>ileMov <S>earch <E>xam <H>elp <O>ther |",
        "+------------------------------------------------------------------------------+",
        "| >                               orphan line at the top                       |",
        "|  Header comment                                                              |",
        "|  ARJ241A.EXE     93k  03/12/94  ARJ archiver                                 |",
        "|                                 second line                                  |",
        "|  HIDDEN.ZIP       1k  01/01/24  hidden entry                                 |",
        "|                                 hidden line                                  |",
        "|N NEW.ZIP       9999k  12/31/23                                               |",
        "|D GONE.ZIP         5k  12/31/99  gone                                         |",
        "|D GONE2.ZIP        7k    /  /                                                 |",
        "|  blank type                                                                  |",
        "|  THREE.ZIP       12k    /  /    three                                        |",
    };
    std::vector<std::string> rows = Rows(shot, 0, 13);
    EXPECT_EQ(rows, expected);
    // List rows 14 to 22 are empty inside the frame, and row 23 is the bottom double line of 78
    // '=' characters.
    for (int y = 14; y <= 22; ++y) EXPECT_EQ(Rows(shot, y, y)[0], "|                                                                              |");
    EXPECT_EQ(Rows(shot, 23, 23)[0], "+" + std::string(78, '=') + "+");

    // Column 1 holds the N/D marker, column 2 the cursor mark, column 3 the name or comment text,
    // and column 34 the description of a file entry or a continuation line.
    struct Cell {
        int x, y, attribute;
        const char* what;
    } const cells[] = {
        {2, 3, kComment, "cursor mark in the highlight colour"},
        {34, 3, kText, "continuation at record 1 is its own head"},
        {3, 4, kComment, "comment line"},
        {3, 5, kText, "file entry"},
        {34, 6, kText, "its continuation line"},
        {3, 7, kDim, "invisible entry"},
        {34, 8, kDim, "its continuation line"},
        {1, 9, 0x12, "N marker green"},
        {3, 9, kDim, "unlisted entry"},
        {1, 10, 0x14, "D marker red"},
        {3, 10, kText, "deleted file entry keeps the text colour"},
        {1, 11, 0x14, "deleted unlisted entry shows D"},
        {3, 11, kDim, "and stays dim"},
        {3, 12, kComment, "blank ENTRYTYPE reads as a comment"},
        {3, 13, kText, "undefined kind drawn as a file entry"},
        {3, 1, kText, "bar text"},
        {4, 1, kComment, "bar key label"},
    };
    // Streaming c.what into the assertion names the cell that failed instead of just its index.
    for (const Cell& c : cells) EXPECT_EQ(AttrOf(shot, c.x, c.y), c.attribute) << c.what;
}

TEST_F(EditorScreen, SecondBarOwnerFormAndLeavePrompt)
{
    MakeEveryKind();
    // O switches to the second bar and F2 turns on the owner form. q asks the leave question and c
    // cancels it. Esc and N then leave without saving, and kSnap takes one picture after each of
    // these four steps.
    RunEditor({'N', 'O', kSnap, kKeyF2, kSnap, 'q', kSnap, 'c', kSnap, kKeyEsc, 'N'});
    ASSERT_EQ(snap->shots.size(), 4u);
    EXPECT_EQ(Rows(snap->shots[0], 1, 1)[0],
              "|  <F2>Owner <F5>InsCmnt <F6>InsDesc <R>ename <C>hange <X>port <U>ndo <O>ther  |");
    EXPECT_EQ(AttrOf(snap->shots[0], 4, 1), kComment);

    // Only entries that pass the file test show the owner form.
    EXPECT_EQ(Rows(snap->shots[1], 5, 9), (Labels{
        "|  ARJ241A.EXE     93k  03/12/94  Owner: Robert Jung                           |",
        "|                                 second line                                  |",
        "|  HIDDEN.ZIP       1k  01/01/24  Owner: Somebody Else                         |",
        "|                                 hidden line                                  |",
        "|N NEW.ZIP       9999k  12/31/23                                               |",
    }));

    const std::vector<std::string> prompt = {
        "|  ARJ241A.EXE     93k  03/12/94  Owner: Robert Jung                           |",
        "|                  +========================================+                  |",
        "|  HIDDEN.ZIP      | Save Changes:                          |                  |",
        "|                  | <Y>es                                  |                  |",
        "|N NEW.ZIP       99| <N>o                                   |                  |",
        "|D GONE.ZIP        | <S>ort on exit                         |                  |",
        "|D GONE2.ZIP       | <C>ancel                               |                  |",
        "|  blank type      +========================================+                  |",
    };
    // The prompt box covers columns 19 to 60 of rows 6 to 12 and cuts through the list lines under
    // it, as "99|" on the NEW.ZIP row shows.
    EXPECT_EQ(Rows(snap->shots[2], 5, 12), prompt);
    EXPECT_EQ(AttrOf(snap->shots[2], 21, 7), 0x4F);   // white on red
    EXPECT_EQ(AttrOf(snap->shots[2], 22, 8), 0x4E);   // the key letter in yellow
    // Cancel puts the listing back as it was under the box.
    EXPECT_EQ(Rows(snap->shots[3], 0, 23), Rows(snap->shots[1], 0, 23));
}

TEST_F(EditorScreen, BarAndOwnerChoiceOutliveTheDirectory)
{
    MakeEveryKind();
    Open();
    ListingEditor editor(theDirectory);
    // The three Feed calls form one script: no check, the second bar, the owner form, two lines
    // down, then Esc and N to leave without saving.
    keys->Feed({'N', 'O', kKeyF2, kKeyDown, kKeyDown, 'N'});
    keys->Feed({kKeyEsc});
    keys->Feed({'N'});
    editor.Run();
    // Leaving closes the directory, so it has to be opened again before the same editor object can
    // run a second time.
    Open();
    keys->Feed({'N', kSnap, kKeyEsc, 'N'});
    editor.Run();
    ASSERT_EQ(snap->shots.size(), 1u);
    // Columns 3 to 6 of row 1 read "<F2>" only while the second bar is shown.
    EXPECT_EQ(RowOf(snap->shots[0], 1, 3, 6), "<F2>");
    EXPECT_EQ(Readable(RowOf(snap->shots[0], 3, 1, 2)), " >");   // record 1 again
    EXPECT_EQ(RowOf(snap->shots[0], 5, 34, 40), "Owner: ");
}

TEST_F(EditorScreen, ContinuationAtTheTopTakesTheColourOfItsHeadAboveTheScreen)
{
    struct Case {
        const char* headType;
        int attribute;
    } const cases[] = {{"-1", kDim}, {" 4", kDim}, {" 1", kText}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headType);
        std::vector<Row> rows = {{" 0", "", "", "header"}, {c.headType, "LONG.ZIP", "", "line 1"}};
        for (int i = 2; i <= 60; ++i) rows.push_back({" 2", "", "", "line " + std::to_string(i)});
        MakeListing(rows);
        // MakeListing rewrites the listing for each case, but pictures from earlier cases would
        // still be counted, so they are cleared here.
        snap->shots.clear();
        // PgDn puts record 21, a continuation line, on the top line.
        RunEditor({'N', kKeyPgDn, kSnap, kKeyEsc, 'N'});
        ASSERT_EQ(snap->shots.size(), 1u);
        EXPECT_EQ(Rows(snap->shots[0], 3, 3)[0],
                  "| >                               line 20                                      |");
        EXPECT_EQ(AttrOf(snap->shots[0], 34, 3), c.attribute);
    }
}

TEST_F(EditorScreen, CheckQuestion)
{
    MakeEveryKind();
    // With no N first, the picture is taken while the check question is still on the screen.
    RunEditor({kSnap, kKeyEsc});
    ASSERT_EQ(snap->shots.size(), 1u);
    // Columns 19 to 60 are the width of the question box.
    EXPECT_EQ(Rows(snap->shots[0], 6, 12, 19, 60), (Labels{
        "+========================================+",
        "|                                        |",
        "| Check file entries with directory      |",
        "| information on disk (Y/N)?             |",
        "|                                        |",
        "|                                        |",
        "+========================================+",
    }));
    EXPECT_EQ(AttrOf(snap->shots[0], 21, 8), 0x34);   // red on cyan
}

TEST_F(EditorScreen, ErrorBoxThenTheWorkingCopyIsDiscarded)
{
    // A listing table without DESCRIPTIO.
    {
        // The block ends db's life before RunEditor opens the same listing file.
        Database db(listingPath);
        testing_support::CreateTable(db, {{"ENTRYTYPE", 'N', 2}, {"DOSNAME", 'C', 12}});
        db.AppendBlank();
        db.Field("ENTRYTYPE").Assign(" 1");
        db.Field("DOSNAME").Assign("A.ZIP");
    }
    // N answers the check, the picture catches the error box, and the blank is the key the box
    // waits for.
    RunEditor({'N', kSnap, ' '});
    ASSERT_EQ(snap->shots.size(), 1u);
    EXPECT_EQ(Rows(snap->shots[0], 6, 9, 19, 60), (Labels{
        "+=[ ERROR ]==============================+",
        "|                                        |",
        "| SIZE: Invalid Field.                   |",
        "| Press any key...                       |",
    }));
    // After the error box the editor closes the directory and removes its working copy,
    // DIR00001.$$$.
    EXPECT_FALSE(theDirectory.IsOpen());
    EXPECT_FALSE(WorkingCopyExists());
}

}  // namespace
