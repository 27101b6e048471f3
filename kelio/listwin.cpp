/*
 * Shows the records of a Database as a framed, scrolling list and moves a marker over them by key
 * or mouse until HandleKey returns nonzero. record_ is the 1-based record under the marker and
 * row_ its line among the rows_ shown, so record_ - row_ is the top line's record. Every move
 * keeps record_ within 1..RecCount() and row_ within 0..rows_-1, and redraws either the marker
 * alone or the whole list.
 */
#include "kelio/listwin.h"

#include <algorithm>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelio/fields.h"
#include "kelio/keyboard.h"
#include "kelio/keys.h"

ListWindow::ListWindow(Database& database, int x, int y, int width, int rows)
    : database_(&database), x_(x), y_(y), width_(std::max(width, 1)), rows_(std::max(rows, 1)),
      blankLine_(static_cast<std::size_t>(width_), ' ')
{
    window_.SetColours(foreground_, background_);
    // The frame spans width_ + 2 columns and rows_ + 4 rows: top border, command bar, separator,
    // rows_ list lines and bottom border.
    window_.SetArea(x_, y_, x_ + width_ + 1, y_ + rows_ + 3);
}

ListWindow::~ListWindow() = default;

void ListWindow::UseColours()
{
    theScreen->SetForeground(foreground_);
    theScreen->SetBackground(background_);
}

void ListWindow::Run()
{
    bool openedHere = false;
    if (!database_->IsOpen()) {
        database_->Open();
        openedHere = true;
    }
    // Whichever way Run leaves, including the throw below, closer closes the database, but only if
    // this call opened it.
    opened_ = !openedHere;
    struct CloseAtEnd {
        Database* db;
        bool close;
        ~CloseAtEnd()
        {
            if (close) db->Close();
        }
    } closer{database_, openedHere};

    if (database_->RecCount() == 0) throw TableError("No records in database.");

    ScreenStateGuard state;
    record_ = 1;
    row_ = 0;
    // The list leaves the screen under its frame as it found it.
    window_.Open();
    DrawWindow();
    for (;;) {
        int key = GetKey();
        if (key == kKeyMouse) {
            MouseKey(theKeyboard->Mouse());
            continue;
        }
        // HandleKey sees only the keys NavigationKey did not take; a nonzero result closes the
        // window and ends Run.
        if (!NavigationKey(key) && HandleKey(key) != 0) {
            window_.Close();
            return;
        }
    }
}

void ListWindow::MouseKey(const Keyboard::MouseEvent& mouse)
{
    constexpr int kWheelLines = 3;
    // Buttons 64 and 65 are the SGR wheel up and down; each notch moves three records.
    if (mouse.button == 64 || mouse.button == 65) {
        for (int i = 0; i < kWheelLines; ++i) mouse.button == 64 ? LineUp() : LineDown();
        return;
    }
    // A click on a list line puts the cursor there.
    if (mouse.button != 0 || !mouse.pressed) return;
    const int line = mouse.y - (y_ + 3);
    // Columns x_+1 to x_+width_ lie inside the frame. Moving down stops at the last record, so a
    // click below the end of a short list lands on the last record.
    if (line < 0 || line >= rows_ || mouse.x <= x_ || mouse.x > x_ + width_) return;
    for (int n = line - row_; n > 0 && record_ < database_->RecCount(); --n) LineDown();
    for (int n = row_ - line; n > 0; --n) LineUp();
}

bool ListWindow::NavigationKey(int key)
{
    switch (key) {
    case kKeyHome: GoHome(); break;
    case kKeyUp: LineUp(); break;
    case kKeyPgUp: PageUp(); break;
    case kKeyEnd: GoEnd(); break;
    case kKeyDown: LineDown(); break;
    case kKeyPgDn: PageDown(); break;
    default: return false;
    }
    return true;
}

void ListWindow::DrawWindow()
{
    theScreen->SetCursorShape(kCursorHidden);
    UseColours();
    window_.Draw();
    DrawSeparator();
    RefreshList();
}

void ListWindow::DrawSeparator()
{
    UseColours();
    if (menu_ != nullptr) {
        theScreen->GotoXY(x_ + 3, y_ + 1);
        menu_->Draw();
    }
    theScreen->GotoXY(x_, y_ + 2);
    std::string line(static_cast<std::size_t>(width_ + 2), '\xC4');
    line.front() = '\xC7';
    line.back() = '\xB6';
    theScreen->Write(line);
}

void ListWindow::DrawCommandBar()
{
    UseColours();
    theScreen->GotoXY(x_ + 3, y_ + 1);
    theScreen->Write(std::string(static_cast<std::size_t>(std::max(width_ - 2, 0)), ' '));
    theScreen->GotoXY(x_ + 3, y_ + 1);
    if (menu_ != nullptr) menu_->Draw();
}

void ListWindow::RefreshList()
{
    UseColours();
    // Lines past the last record are blanked, and the list colours are set again after each
    // DrawLine.
    database_->Go(record_ - row_);
    for (int i = 0; i < rows_; ++i) {
        theScreen->GotoXY(x_ + 1, y_ + 3 + i);
        if (database_->Eof()) {
            theScreen->Write(blankLine_);
        } else {
            DrawLine();
            UseColours();
            database_->Skip(1);
        }
    }
    DrawMarker();
    DrawPosition();
}

void ListWindow::DrawPosition()
{
    // Clamping to 1 keeps an empty table from dividing by zero. The figure counts the records
    // above the marker: record 51 of 100 shows 50, and the last of 100 shows 99.
    long count = std::max(database_->RecCount(), 1L);
    long percent = (record_ - 1) * 100 / count;
    UseColours();
    theScreen->GotoXY(x_ + width_ - 6, y_);
    std::string text = (percent < 100 ? "[% " : "[%") + std::to_string(percent) + "]";
    // "[% 0]" is a cell shorter than "[% 50]": the border takes the cell
    // back, so no "]" of a longer figure is left standing after it.
    text.resize(6, '\xCD');
    theScreen->Write(text);
}

void ListWindow::DrawMarker()
{
    theScreen->GotoXY(x_ + 2, y_ + 3 + row_);
    theScreen->PutCharColoured('\xAF', highlight_, -1);
}

// Where the marker was, its cell is blanked in the marker's colour: a blank
// looks the same in any foreground, and a terminal then needs one colour
// change, not two, when the marker moves down a line.
void ListWindow::EraseMarker()
{
    theScreen->GotoXY(x_ + 2, y_ + 3 + row_);
    theScreen->PutCharColoured(' ', highlight_, -1);
}

void ListWindow::MoveMarker(int oldRow, int newRow)
{
    UseColours();
    theScreen->GotoXY(x_ + 2, y_ + 3 + oldRow);
    theScreen->PutCharColoured(' ', highlight_, -1);
    row_ = newRow;
    DrawMarker();
}

void ListWindow::LineUp()
{
    if (record_ <= 1) return;
    --record_;
    // On the top line the marker cannot rise, so the whole list is redrawn one record earlier;
    // LineDown does the same on the bottom line.
    if (row_ == 0)
        RefreshList();
    else
        MoveMarker(row_, row_ - 1);
    DrawPosition();
}

void ListWindow::LineDown()
{
    if (record_ >= database_->RecCount()) return;
    ++record_;
    if (row_ + 1 >= rows_)
        RefreshList();
    else
        MoveMarker(row_, row_ + 1);
    DrawPosition();
}

void ListWindow::GoHome()
{
    if (record_ < 2) return;
    UseColours();
    EraseMarker();
    // row_ + 1 == record_ means record 1 is already on the top line (record_ 3 on row_ 2), so only
    // the marker moves.
    if (row_ + 1 == record_) {
        record_ = 1;
        row_ = 0;
    } else {
        record_ = 1;
        row_ = 0;
        RefreshList();
    }
    DrawMarker();
    DrawPosition();
}

void ListWindow::GoEnd()
{
    long count = database_->RecCount();
    if (record_ >= count) return;
    UseColours();
    EraseMarker();
    // record_ + rows_ - row_ - 1 is the bottom line's record. With rows_ 10, record_ 5, row_ 2 and
    // 30 records, that is 12, so record 30 goes to the bottom line with record 21 on top.
    if (record_ + rows_ - row_ - 1 < count) {
        row_ = rows_ - 1;
        record_ = count;
        RefreshList();
    } else {
        row_ = static_cast<int>(row_ + (count - record_));
        record_ = count;
    }
    DrawMarker();
    DrawPosition();
}

void ListWindow::PageUp()
{
    if (record_ < 2) return;
    if (row_ + 1 == record_) {
        MoveMarker(row_, 0);
        record_ = 1;
        DrawPosition();
        return;
    }
    // Goes back a page but not below record 1, and pulls row_ up so the top record stays at least
    // 1: rows_ 10, record_ 14 and row_ 6 give record 4 on row 3, with record 1 on top.
    record_ = record_ > rows_ ? record_ - rows_ : 1;
    if (record_ < row_ + 1) row_ = static_cast<int>(record_ - 1);
    RefreshList();
}

void ListWindow::PageDown()
{
    long count = database_->RecCount();
    if (record_ >= count) return;
    if (record_ + rows_ - row_ - 1 < count) {
        record_ = std::min(record_ + rows_, count);
        // If the new page would run past the end, row_ is set so the last record fills the bottom
        // line: rows_ 10, 25 records, record_ 12 and row_ 3 give record 22 on row 6, showing
        // records 16 to 25.
        if (count < record_ + rows_ - row_ - 1) row_ = static_cast<int>(record_ + rows_ - count - 1);
        RefreshList();
    } else {
        MoveMarker(row_, static_cast<int>(row_ + count - record_));
        record_ = count;
        DrawPosition();
    }
}
