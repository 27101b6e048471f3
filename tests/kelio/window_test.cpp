/*
 * Checks Window geometry and drawing on the fixture's memory screen: shadow size near the screen
 * edges, frame and shadow cells, clamping of rectangles, the title with its spinner and the
 * restoring of covered cells, plus MenuBar's highlighted keys. Each test builds a window, draws or
 * opens it, and reads characters and attributes back through screen.
 */
#include <gtest/gtest.h>

#include "kelio/menubar.h"
#include "kelio/window.h"
#include "tests/kelio/kelio_fixture.h"

class WindowTest : public KelioTest {};

TEST_F(WindowTest, ShadowSizeAtTheScreenEdges)
{
    struct Case { int x2, y2, shadowWidth, shadowHeight; };
    // The shadow is two columns wide unless the frame ends within two columns of the right edge
    // (x2 of 78 leaves one, 79 none), and one row high unless the frame ends at row 23 or lower,
    // so it never reaches row 24.
    const Case cases[] = {{60, 12, 2, 1}, {77, 12, 2, 1}, {78, 12, 1, 1}, {79, 12, 0, 1}, {60, 22, 2, 1},
                          {60, 23, 2, 0}, {60, 24, 2, 0}};
    for (const Case& c : cases) {
        Window w(10, 5, c.x2, c.y2);
        EXPECT_EQ(w.ShadowWidth(), c.shadowWidth) << c.x2;
        EXPECT_EQ(w.ShadowHeight(), c.shadowHeight) << c.y2;
    }
}

TEST_F(WindowTest, DrawsFrameAndShadowKeepingCharacters)
{
    Fill('x', 0x17);
    Window w(2, 2, 10, 6);
    w.Draw();
    EXPECT_EQ(screen->CharAt(2, 2), 201);
    EXPECT_EQ(screen->CharAt(10, 2), 187);
    EXPECT_EQ(screen->CharAt(2, 6), 200);
    EXPECT_EQ(screen->CharAt(10, 6), 188);
    EXPECT_EQ(screen->CharAt(5, 2), 205);
    EXPECT_EQ(screen->CharAt(2, 4), 186);
    // The inside of the frame is blanked in attribute 0x1E.
    EXPECT_EQ(screen->CharAt(5, 4), ' ');
    EXPECT_EQ(screen->AttrAt(5, 4), 0x1E);
    // Right shadow: not beside the top row, two columns from the next row on.
    EXPECT_EQ(screen->AttrAt(11, 2), 0x17);
    EXPECT_EQ(screen->CharAt(11, 3), 'x');
    EXPECT_EQ(screen->AttrAt(11, 3), 0x08);
    EXPECT_EQ(screen->AttrAt(12, 6), 0x08);
    EXPECT_EQ(screen->AttrAt(13, 3), 0x17);
    // Bottom shadow: from one column right of the frame to the right shadow's end.
    EXPECT_EQ(screen->AttrAt(2, 7), 0x17);
    EXPECT_EQ(screen->AttrAt(3, 7), 0x08);
    EXPECT_EQ(screen->AttrAt(12, 7), 0x08);
    EXPECT_EQ(screen->AttrAt(13, 7), 0x17);
    EXPECT_EQ(screen->CharAt(12, 7), 'x');
}

TEST_F(WindowTest, WindowAtTheRightAndBottomEdgeDrawsNoShadowOffScreen)
{
    Fill('x', 0x17);
    Window w(70, 20, 79, 24);
    w.Draw();
    EXPECT_EQ(screen->CharAt(79, 20), 187);
    EXPECT_EQ(screen->CharAt(79, 24), 188);
    // The frame touches both edges, and a cell beside it on row 24 keeps its old attribute.
    EXPECT_EQ(screen->AttrAt(69, 24), 0x17);
}

TEST_F(WindowTest, RectanglesOutsideTheScreenArePulledBack)
{
    Window w(70, 20, 95, 40);
    // Corners beyond the screen are clamped to column 79 and row 24.
    EXPECT_EQ(w.X2(), 79);
    EXPECT_EQ(w.Y2(), 24);
    Window inverted(50, 10, 40, 5);
    EXPECT_LE(inverted.X1(), inverted.X2());
    EXPECT_LE(inverted.Y1(), inverted.Y2());
    inverted.Draw();   // must not write outside the screen
    // A one-cell window with a title has to draw and spin without failing.
    Window tiny(5, 5, 5, 5);
    tiny.SetTitle("Title");
    tiny.Draw();
    tiny.Spin();
}

TEST_F(WindowTest, TitleAndSpinner)
{
    Window w(10, 3, 40, 8);
    // Without a title there is no spinner, so nothing is written.
    w.Spin();   // no title: no spinner
    EXPECT_EQ(screen->CharAt(10, 3), ' ');
    w.SetTitle("Checking");
    w.Draw();
    // The title follows the corner, one border cell and a left cap, with a blank on each side;
    // spinner column 22 is the blank after "Checking".
    EXPECT_EQ(screen->Text(3, 10, 24), "\xC9\xCD\xB5 Checking \xC6\xCD");
    EXPECT_EQ(w.SpinnerColumn(), 10 + 12);
    const char expected[] = {'|', '/', '-', '\\', '\\', '|'};
    // Each Spin writes the next character of expected at the spinner column.
    for (char c : expected) {
        w.Spin();
        EXPECT_EQ(screen->CharAt(w.SpinnerColumn(), 3), static_cast<std::uint8_t>(c));
    }
}

TEST_F(WindowTest, LongTitleIsCutToTheBorder)
{
    Fill('x', 0x17);
    Window w(10, 3, 20, 8);
    w.SetTitle("A title far too long for this window");
    w.Draw();
    // The stored title is shortened to fit within Width() - 3.
    EXPECT_LE(static_cast<int>(w.Title().size()), w.Width() - 3);
    EXPECT_EQ(screen->CharAt(20, 3), 187);   // the corner survives
    // Column 21 is beside the top row, where no shadow is drawn, so it keeps its 'x'.
    EXPECT_EQ(screen->CharAt(21, 3), 'x');
}

TEST_F(WindowTest, OpenAndDestructionRestoreTheScreen)
{
    Fill('x', 0x17);
    CellBuffer before = Snapshot();
    {
        Window w(5, 5, 30, 10);
        // Open saves the covered cells before drawing, and the destructor writes them back.
        w.Open();
        EXPECT_NE(Snapshot(), before);
    }
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(WindowTest, MenuBarDrawsKeysHighlighted)
{
    theScreen->SetAttribute(0x07);
    theScreen->GotoXY(0, 1);
    MenuBar bar;
    bar.Add("CR", " Edit");
    bar.Add("D", "el");
    bar.Add("I", "nvis");
    bar.Draw();
    // Each key is drawn in angle brackets, followed by its text, with one blank between items.
    EXPECT_EQ(screen->Text(1, 0, 22), "<CR> Edit <D>el <I>nvis");
    // Brackets get 0x1F and key letters 0x1E, while the current attribute and the cursor column
    // are restored after Draw.
    EXPECT_EQ(screen->AttrAt(0, 1), 0x1F);
    EXPECT_EQ(screen->AttrAt(1, 1), 0x1E);
    EXPECT_EQ(screen->AttrAt(3, 1), 0x1F);
    EXPECT_EQ(screen->AttrAt(11, 1), 0x1E);
    EXPECT_EQ(theScreen->Attribute(), 0x07);
    EXPECT_EQ(theScreen->WhereX(), 0);

    MenuBar one;
    one.Add("ESC", " Abort");
    theScreen->GotoXY(0, 2);
    one.Draw();
    // A single item is also followed by one blank.
    EXPECT_EQ(screen->Text(2, 0, 11), "<ESC> Abort ");
}
