#include <gtest/gtest.h>

#include "kelio/keys.h"
#include "kelio/memscreen.h"
#include "kelio/screen.h"
#include "kelio/window.h"
#include "tests/kelio/kelio_fixture.h"

class ScreenTest : public KelioTest {};

TEST_F(ScreenTest, ColourSettersKeepOnlyTheirBits)
{
    // SetBackground(9) keeps only 9 & 7 = 1 in bits 4-6, so with foreground 0x0F the attribute
    // becomes 0x1F.
    theScreen->SetAttribute(0x0F);
    theScreen->SetBackground(9);
    EXPECT_EQ(theScreen->Attribute(), 0x1F);   // only bits 4-6 of the background survive
    // SetForeground(0x8E) sets the low nibble to 0xE and the blink bit 0x80 while background 1
    // stays, giving 0x9E.
    theScreen->SetForeground(0x8E);
    EXPECT_EQ(theScreen->Attribute(), 0x9E);   // blink bit with the foreground
}

TEST_F(ScreenTest, WriteColouredKeepsBackgroundAndRestoresAttribute)
{
    theScreen->SetAttribute(0x1F);
    theScreen->GotoXY(3, 3);
    // A background of -1 keeps the current one, so yellow on background 1 gives 0x1E; afterwards
    // the attribute is 0x1F again.
    theScreen->WriteColoured("x", kYellow, -1);
    EXPECT_EQ(screen->AttrAt(3, 3), 0x1E);
    EXPECT_EQ(theScreen->Attribute(), 0x1F);
    // The cursor moved one column after "x", so 'y' lands at column 4.
    theScreen->PutCharColoured('y', kWhite, kRed);
    EXPECT_EQ(screen->CharAt(4, 3), 'y');
    EXPECT_EQ(screen->AttrAt(4, 3), 0x4F);
}

TEST_F(ScreenTest, WriteWrapsButLeavesCursorOnItsRow)
{
    theScreen->GotoXY(75, 4);
    // Five characters fit on row 4 from column 75 and the other five go to row 5, yet the cursor
    // stays on row 4 at column 5.
    theScreen->Write("0123456789");
    EXPECT_EQ(screen->Text(4, 75, 79), "01234");
    EXPECT_EQ(screen->Text(5, 0, 4), "56789");
    EXPECT_EQ(theScreen->WhereX(), 5);
    EXPECT_EQ(theScreen->WhereY(), 4);
}

TEST_F(ScreenTest, WriteStopsAtTheLastCell)
{
    theScreen->GotoXY(78, 24);
    // Only columns 78 and 79 remain; the rest is dropped rather than wrapped to the top-left cell.
    theScreen->Write("ABCDEFG");
    EXPECT_EQ(screen->Text(24, 78, 79), "AB");
    EXPECT_EQ(screen->CharAt(0, 0), ' ');
}

TEST_F(ScreenTest, LineFeedScrollsAtTheBottom)
{
    theScreen->GotoXY(0, 0);
    theScreen->Write("top");
    theScreen->GotoXY(0, 1);
    theScreen->Write("second");
    theScreen->GotoXY(0, 2);
    theScreen->Write("third");
    theScreen->SetAttribute(0x1E);
    theScreen->GotoXY(7, 23);
    // From row 23, one line feed reaches row 24 and the other two scroll the screen twice; the
    // column is kept, and the new rows take the current attribute 0x1E.
    theScreen->LineFeed(3);
    EXPECT_EQ(theScreen->WhereY(), 24);
    EXPECT_EQ(theScreen->WhereX(), 7);
    // Two scrolls: "third" is now on row 0, the new bottom rows are blank.
    EXPECT_EQ(screen->Text(0, 0, 4), "third");
    EXPECT_EQ(screen->AttrAt(0, 24), 0x1E);
    EXPECT_EQ(screen->AttrAt(0, 23), 0x1E);
}

TEST_F(ScreenTest, RectangleOperationsRefuseBadRectangles)
{
    CellBuffer cells;
    std::string chars;
    struct Case { int x1, y1, x2, y2; bool ok; };
    const Case cases[] = {
        {0, 0, 79, 24, true}, {79, 24, 79, 24, true}, {0, 0, 80, 24, false},
        {0, 0, 79, 25, false}, {5, 0, 4, 0, false}, {0, 5, 0, 4, false}, {-1, 0, 3, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2);
        EXPECT_EQ(theScreen->ReadCells(c.x1, c.y1, c.x2, c.y2, cells), c.ok);
        EXPECT_EQ(theScreen->ReadChars(c.x1, c.y1, c.x2, c.y2, chars), c.ok);
        EXPECT_EQ(theScreen->WriteCells(c.x1, c.y1, c.x2, c.y2, cells), c.ok);
        EXPECT_EQ(theScreen->CopyArea(c.x1, c.y1, c.x2, c.y2, 0, 0), c.ok);
    }
    // A buffer too small for the rectangle is refused as well.
    EXPECT_FALSE(theScreen->WriteCells(0, 0, 9, 0, CellBuffer(4)));
    EXPECT_FALSE(theScreen->WriteChars(0, 0, 9, 0, "abc"));
    // A copy whose target leaves the screen does nothing.
    EXPECT_FALSE(theScreen->CopyArea(0, 0, 9, 0, 75, 0));
}

TEST_F(ScreenTest, CursorShapeReadsBack)
{
    for (std::uint16_t shape : {kCursorHidden, kCursorBlock, kCursorNormal}) {
        theScreen->SetCursorShape(shape);
        EXPECT_EQ(theScreen->GetCursorShape(), shape);
    }
}

TEST_F(ScreenTest, StateRoundTrip)
{
    theScreen->SetAttribute(0x4E);
    theScreen->SetCursorShape(kCursorBlock);
    theScreen->GotoXY(12, 7);
    ScreenState state;
    // SaveState captures the attribute, the cursor shape and the position together.
    theScreen->SaveState(state);
    theScreen->SetAttribute(0x07);
    theScreen->SetCursorShape(kCursorHidden);
    theScreen->GotoXY(0, 0);
    theScreen->RestoreState(state);
    EXPECT_EQ(theScreen->Attribute(), 0x4E);
    EXPECT_EQ(theScreen->GetCursorShape(), kCursorBlock);
    EXPECT_EQ(theScreen->WhereX(), 12);
    EXPECT_EQ(theScreen->WhereY(), 7);
}

TEST_F(ScreenTest, ClearAreaAndCopyArea)
{
    theScreen->SetAttribute(0x1E);
    // ClearArea paints with the current attribute and leaves the cursor at the area's top-left
    // corner.
    theScreen->ClearArea(2, 2, 5, 3);
    EXPECT_EQ(screen->AttrAt(5, 3), 0x1E);
    EXPECT_EQ(theScreen->WhereX(), 2);
    EXPECT_EQ(theScreen->WhereY(), 2);
    theScreen->GotoXY(0, 10);
    theScreen->Write("abc");
    theScreen->SetAttribute(0x70);
    // Only the characters are copied: the target cells get 0x70, the attribute current at the
    // copy, not the 0x1E that "abc" was written with.
    EXPECT_TRUE(theScreen->CopyArea(0, 10, 2, 10, 10, 12));
    EXPECT_EQ(screen->Text(12, 10, 12), "abc");
    EXPECT_EQ(screen->AttrAt(10, 12), 0x70);
}

TEST_F(ScreenTest, DesktopPatternAndTitleLine)
{
    theScreen->GotoXY(4, 5);
    theScreen->SetAttribute(0x1F);
    // Row 24 is the title line, drawn in 0x74 whatever the current attribute is.
    theScreen->DrawDesktop(nullptr);   // first call without a title: 80 blanks
    EXPECT_EQ(screen->Text(24), std::string(80, ' '));
    EXPECT_EQ(screen->AttrAt(0, 24), 0x74);

    theScreen->DrawDesktop("An area name that is far longer than the line allows");
    // With a title, the desktop rows are drawn too: character 176 from row 0 to row 23, with
    // attribute 0x79.
    EXPECT_EQ(screen->CharAt(0, 0), 176);
    EXPECT_EQ(screen->AttrAt(79, 23), 0x79);
    std::string line = screen->Text(24);
    // The title follows one blank and is cut at the end of the row.
    EXPECT_EQ(line.substr(0, 28), " An area name that is far lo");
    EXPECT_EQ(screen->AttrAt(79, 24), 0x74);
    // Cursor and attribute are left alone.
    EXPECT_EQ(theScreen->WhereX(), 4);
    EXPECT_EQ(theScreen->Attribute(), 0x1F);

    theScreen->DrawDesktop("Corvane");
    std::string first = screen->Text(24);
    theScreen->ClearArea(0, 0, 79, 24);
    // A null title draws the last title given again.
    theScreen->DrawDesktop(nullptr);   // the same line again
    EXPECT_EQ(screen->Text(24), first);
    EXPECT_EQ(first.substr(0, 8), " Corvane");
}

TEST_F(ScreenTest, TeletypeControlsActAndKeepAttributes)
{
    theScreen->SetAttribute(0x1E);
    theScreen->ClearArea(0, 0, 79, 24);
    theScreen->SetAttribute(0x07);
    theScreen->GotoXY(0, 3);
    // Backspace steps back so X replaces c, the bell prints nothing, and CR LF starts the next row
    // at column 0.
    theScreen->WriteTeletype("abc\bX\a\r\nnext");
    EXPECT_EQ(screen->Text(3, 0, 2), "abX");
    EXPECT_EQ(screen->Text(4, 0, 3), "next");
    // Teletype output keeps each cell's attribute (0x1E from the clear) instead of using the
    // current 0x07.
    EXPECT_EQ(screen->AttrAt(0, 4), 0x1E);
}

TEST_F(ScreenTest, InstallReturnsThePreviousScreen)
{
    auto other = std::make_unique<MemoryScreen>();
    MemoryScreen* raw = other.get();
    // InstallScreen hands back ownership of the replaced screen, so it can be reinstalled
    // afterwards.
    auto previous = InstallScreen(std::move(other));
    EXPECT_EQ(&*theScreen, raw);
    InstallScreen(std::move(previous));
    EXPECT_EQ(&*theScreen, screen);
}
