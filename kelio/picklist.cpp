/*
 * Supplies entries to PickList by index and runs the list: TableEntrySource reads one field per
 * record on first request and caches it, while VectorEntrySource returns stored strings. PickList
 * keeps current_, the highlighted entry, and row_, its line in the window, so current_ - row_ is
 * the entry on the first line. StepUp and StepDown change both by one and redraw only the old
 * entry or, at a window edge, the whole page. Run computes the start row, opens the frame and
 * reads keys in a loop, redrawing the highlight after each key.
 */
#include "kelio/picklist.h"

#include <algorithm>
#include <cctype>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelio/fields.h"
#include "kelio/keys.h"
#include "kelio/outwin.h"

namespace {
constexpr std::size_t kMaxEntry = 256;
}

TableEntrySource::TableEntrySource(Database& database, std::string fieldName, int numberWidth)
    : database_(database), fieldName_(std::move(fieldName)), numberWidth_(numberWidth),
      count_(static_cast<int>(database.RecCount())),
      cache_(static_cast<std::size_t>(count_ > 0 ? count_ : 0))
{
}

const std::string& TableEntrySource::GetEntry(int index)
{
    // An index outside 1..count_ returns a static empty string that lives for the whole run.
    static const std::string empty;
    if (index < 1 || index > count_) return empty;
    // The cache is sized from the record count at construction, so records added later have no
    // entry.
    auto& slot = cache_[static_cast<std::size_t>(index - 1)];
    if (!slot) {
        // Reading an uncached entry moves the database to that record, so its current record
        // changes.
        database_.Go(index);
        std::string text = database_.Field(fieldName_).AsString(kStripNone);
        // Text over kMaxEntry (256) characters is cut before the number is appended.
        if (text.size() > kMaxEntry) text.resize(kMaxEntry);
        if (numberWidth_ > 0) {
            const std::string number = std::to_string(index);
            // The number is right-aligned in numberWidth_ columns with at least one blank before
            // it: width 5 and record 12 add three blanks, then "12".
            text += std::string(static_cast<std::size_t>(std::max(numberWidth_ - static_cast<int>(number.size()), 1)),
                                ' ') +
                    number;
        }
        slot = std::make_unique<std::string>(std::move(text));
    }
    return *slot;
}

const std::string& VectorEntrySource::GetEntry(int index)
{
    if (index < 1 || index > static_cast<int>(entries_.size())) return empty_;
    return entries_[static_cast<std::size_t>(index - 1)];
}

PickList::PickList(std::unique_ptr<EntrySource> source, int x, int y, int width, int rows)
    : source_(std::move(source)), x_(x), y_(y), width_(width < 1 ? 1 : width), rows_(rows < 1 ? 1 : rows),
      blankLine_(static_cast<std::size_t>(width_), ' ')
{
    // The default colours, white on red, are passed on to the frame as well.
    SetColours();
}

void PickList::SetColours(int fg, int bg)
{
    foreground_ = fg;
    background_ = bg;
    window_.SetColours(fg, bg);
}

void PickList::DrawEntry(int entry, int line, bool highlighted)
{
    if (highlighted) {
        theScreen->SetForeground(kYellow);
        theScreen->SetBackground(kLightGrey);
    }
    theScreen->GotoXY(x_ + 1, y_ + 1 + line);
    // Entries are cut to the list width so a long one cannot run over the frame.
    const std::string& text = source_->GetEntry(entry);
    theScreen->Write(std::string_view(text).substr(0, static_cast<std::size_t>(width_)));
    if (highlighted) {
        theScreen->SetForeground(foreground_);
        theScreen->SetBackground(background_);
    }
}

void PickList::DrawPage(int first)
{
    for (int i = 0; i < rows_; ++i) {
        theScreen->GotoXY(x_ + 1, y_ + 1 + i);
        theScreen->Write(blankLine_);
        // Each line is blanked first, so lines past max_ stay empty at the end of the list.
        if (first + i <= max_) DrawEntry(first + i, i, false);
    }
}

void PickList::StepUp()
{
    if (current_ <= min_) return;
    if (row_ == 0) {
        --current_;
        DrawPage(current_);
    } else {
        // Otherwise only the old entry is redrawn without highlight; the caller draws the new
        // highlight.
        DrawEntry(current_, row_, false);
        --current_;
        --row_;
    }
}

void PickList::StepDown()
{
    if (current_ >= max_) return;
    if (row_ + 1 < rows_) {
        DrawEntry(current_, row_, false);
        ++current_;
        ++row_;
    } else {
        ++current_;
        // At the bottom line the page is redrawn so the new current entry stays on the last line.
        DrawPage(current_ - row_);
    }
}

bool PickList::Click(const Keyboard::MouseEvent& mouse)
{
    constexpr int kWheelEntries = 3;
    // Button 64 steps up and 65 steps down, three entries each; neither picks.
    if (mouse.button == 64 || mouse.button == 65) {
        for (int i = 0; i < kWheelEntries; ++i) mouse.button == 64 ? StepUp() : StepDown();
        return false;
    }
    if (mouse.button != 0 || !mouse.pressed) return false;
    // A click counts only on an entry line within the inner columns x_ + 1 through x_ + width_.
    const int line = mouse.y - (y_ + 1);
    if (line < 0 || line >= rows_ || mouse.x <= x_ || mouse.x > x_ + width_) return false;
    const int entry = current_ - row_ + line;
    if (entry > max_) return false;
    if (entry == current_) return true;
    while (current_ < entry) StepDown();
    while (current_ > entry) StepUp();
    return false;
}

int PickList::Run(int min, int max, int start)
{
    // start 0 keeps the entry from the previous Run, 1 at first; the check uses the new min and
    // max before they are stored.
    if (start != 0) current_ = start;
    if (max < min || current_ < min || current_ > max)
        throw ErrorMessage("entry_num >= min && entry_num <= max");
    min_ = min;
    max_ = max;

    // Examples with rows_ 5: current 3 gives row 2; current 18 of max 20 gives row 5 - 2 - 1 = 2,
    // so the page shows 16 to 20; current 10 of max 20 gives row 0.
    if (rows_ >= current_)
        row_ = current_ - 1;
    else if (max < rows_ + current_)
        row_ = rows_ - (max - current_) - 1;
    else
        row_ = 0;

    window_.SetArea(x_, y_, x_ + width_ + 1, y_ + rows_ + 1);
    window_.Open();
    // The guard is made after Open, so the cursor shape and colours set here are restored when Run
    // returns, after the frame is closed.
    ScreenStateGuard state;
    theScreen->SetCursorShape(kCursorHidden);
    theScreen->SetForeground(foreground_);
    theScreen->SetBackground(background_);
    DrawPage(current_ - row_);
    DrawEntry(current_, row_, true);

    for (;;) {
        int key = GetKey();
        switch (key) {
        case kKeyUp: StepUp(); break;
        case kKeyDown: StepDown(); break;
        case kKeyPgUp:
            // Page keys repeat single steps rows_ times, so they stop at min_ or max_ instead of
            // overshooting.
            for (int i = 0; i < rows_; ++i) StepUp();
            break;
        case kKeyPgDn:
            for (int i = 0; i < rows_; ++i) StepDown();
            break;
        case kKeyHome:
            current_ = min_;
            row_ = 0;
            DrawPage(min_);
            break;
        case kKeyEnd:
            while (current_ < max_) StepDown();
            break;
        case kKeyEnter:
            window_.Close();
            return current_;
        case kKeyEsc:
            window_.Close();
            return 0;
        case kKeyMouse:
            // Only a click on the highlighted entry picks; any other mouse event may have moved
            // the highlight, and the loop goes on.
            if (Click(theKeyboard->Mouse())) {
                window_.Close();
                return current_;
            }
            break;
        case kKeyPaste:
            // Pasted text picks nothing: its letters are no jumps.
            ShowError("Pasted text is ignored here: pick with the arrow keys, a letter or the mouse.");
            break;
        default:
            // A letter or digit searches from the current entry for one whose first character
            // matches regardless of case, wrapping from max_ to min_; the current entry counts,
            // and the search stops when it comes back to its start.
            if (key < 256 && std::isalnum(key)) {
                int wanted = std::toupper(key);
                int origin = current_;
                for (;;) {
                    const std::string& text = source_->GetEntry(current_);
                    if (!text.empty() && std::toupper(static_cast<unsigned char>(text[0])) == wanted) break;
                    if (current_ == max_) {
                        current_ = min_;
                        row_ = 0;
                        DrawPage(min_);
                    } else {
                        StepDown();
                    }
                    if (current_ == origin) break;
                }
            }
            break;
        }
        // After every key the entry at current_ and row_ is drawn highlighted, whichever path
        // moved it.
        DrawEntry(current_, row_, true);
    }
}
