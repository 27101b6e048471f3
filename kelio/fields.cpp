/*
 * Edits values in place on the shared screen with the shared keyboard. InputField keeps the text,
 * the cursor position and the field's origin on screen. StartEdit loads the variable into the
 * text, takes the cursor as the origin, shows the text and reads the first key. EditKeys then
 * loops until FilterKey reports an exit key, sending accepted characters to PutChar, pastes to
 * PutPaste and other keys to EditKey. Each field kind supplies Load, its test for accepted keys
 * and the conversion back into its variable, and real and logical fields override PutChar and
 * EditKey for their own rules. KeyReader waits for one allowed key instead, and answers on its own
 * when no keyboard is interactive.
 */
#include "kelio/fields.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kelbase/errors.h"
#include "kelbase/text.h"
#include "kelio/screen.h"

namespace {

bool IsDigit(int key) { return key >= '0' && key <= '9'; }

int UpperKey(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

// Leading blanks, an optional sign, then digits up to the first non-digit.
std::int32_t ParseInteger(const std::string& text)
{
    // Only leading blanks are skipped; empty or all-blank text gives 0, and "12ab" gives 12.
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && IsDigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // The magnitude is held at INT_MAX + 1, so long runs of digits cannot overflow. Negated it
        // is exactly INT_MIN, while a positive value is cut to INT_MAX: "-99999999999" gives
        // INT_MIN and "99999999999" gives INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<std::int32_t>(value);
}

// Switches the insert flag for one character and back.
class InsertOverride {
public:
    // The constructor saves the flag and the destructor restores it, also when PutChar throws.
    InsertOverride(Keyboard& keyboard, bool insert) : keyboard_(keyboard), saved_(keyboard.flags.insert)
    {
        keyboard.flags.insert = insert;
    }
    ~InsertOverride() { keyboard_.flags.insert = saved_; }
    InsertOverride(const InsertOverride&) = delete;
    InsertOverride& operator=(const InsertOverride&) = delete;

private:
    Keyboard& keyboard_;
    bool saved_;
};

void ShapeForInsert(const Keyboard& keyboard)
{
    theScreen->SetCursorShape(keyboard.flags.insert ? kCursorBlock : kCursorNormal);
}

}  // namespace

std::string FormatReal(double value, int precision)
{
    // A precision of 0 or less formats with six decimals and then drops the trailing zeros: 12.5
    // becomes "12.500000", then "12.5".
    int decimals = precision > 0 ? precision : 6;
    int size = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    // The first snprintf, given no buffer, returns the length needed; a negative value is an
    // encoding error.
    if (size < 0) return "0";
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
    std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
    std::string text(buffer.data());
    if (precision <= 0 && text.find('.') != std::string::npos) {
        std::size_t end = text.find_last_not_of('0');
        text.erase(end + 1);   // the point itself stays: "12."
    }
    return text;
}

// InputField

void InputField::PadText() { PadText(maxLength_); }

void InputField::PadText(int length)
{
    // resize pads with blanks or cuts to the length; a length of 0 or less, as for a field without
    // a maximum, leaves the text alone.
    if (length > 0) text_.resize(static_cast<std::size_t>(length), ' ');
}

void InputField::ClampPosition()
{
    // With a maximum the cursor never passes the last place, because typing there overwrites it;
    // without one it may stand just after the text, where typing appends.
    if (maxLength_ != 0 && position_ > maxLength_ - 1) position_ = maxLength_ - 1;
    if (maxLength_ == 0 && position_ > static_cast<int>(text_.size()))
        position_ = static_cast<int>(text_.size());
    if (position_ < 0) position_ = 0;
}

void InputField::Show(const std::string& text) { theScreen->Write(text); }

void InputField::Blanks(int count)
{
    if (count > 0) theScreen->Write(std::string(static_cast<std::size_t>(count), ' '));
}

void InputField::PlaceCursor() { theScreen->GotoXY(x_ + position_, y_); }

void InputField::StartEdit(Keyboard& keyboard)
{
    Load();
    // The field's origin is wherever the cursor stands when editing starts, so callers place the
    // cursor first; PlaceCursor and RewriteFrom count from here.
    x_ = theScreen->WhereX();
    y_ = theScreen->WhereY();
    ClampPosition();
    Show(text_);
    PlaceCursor();
    ShapeForInsert(keyboard);
    // The first key is read here so that Edit can test it for replaceOnFirstKey before EditKeys
    // handles it.
    lastKey_ = keyboard.GetKey(0);
}

void InputField::StartOver(const std::string& text)
{
    theScreen->GotoXY(x_, y_);
    // The old text is blanked on screen, but the new text is only padded, not drawn.
    Blanks(static_cast<int>(text_.size()));
    text_ = text;
    PadText();
    position_ = 0;
    theScreen->GotoXY(x_, y_);
}

void InputField::EditKeys(Keyboard& keyboard, const std::function<bool(int key)>& typed)
{
    overflowed_ = false;
    // Each pass handles lastKey_ and then reads the next key, so the key that ends the loop stays
    // in lastKey_ for Edit to return.
    while (!FilterKey(keyboard)) {
        if (lastKey_ == kKeyPaste) {
            PutPaste(keyboard, typed);
        } else if (typed(lastKey_)) {
            PutChar(lastKey_, keyboard);
        } else {
            EditKey(keyboard);
            // Padding follows every editing key, because Backspace, Del and Ctrl-Y shorten the
            // text.
            PadText();
        }
        lastKey_ = keyboard.GetKey(0);
    }
}

void InputField::PutPaste(Keyboard& keyboard, const std::function<bool(int key)>& typed)
{
    for (char c : keyboard.PastedText()) {
        // Newlines become blanks, and characters the field would refuse from the keyboard are
        // skipped.
        const int key = c == '\n' ? ' ' : static_cast<unsigned char>(c);
        if (!typed(key)) continue;
        // The last place takes one character; the rest would overwrite it.
        const bool last = maxLength_ != 0 && position_ + 1 >= maxLength_;
        PutChar(key, keyboard);
        if (last) break;
    }
    PlaceCursor();
}

bool InputField::FilterKey(Keyboard& keyboard)
{
    int key = lastKey_;
    if (key == kKeyEnter) return true;
    // In insert mode with overflowExit_, a printable key in a full field whose last place is not
    // blank ends editing with overflowed_ set, instead of pushing the last character out.
    if (overflowExit_ && keyboard.flags.insert && key >= 32 && key <= 255 && maxLength_ != 0 &&
        static_cast<int>(text_.size()) >= maxLength_ && text_[static_cast<std::size_t>(maxLength_) - 1] != ' ') {
        overflowed_ = true;
        return true;
    }
    if (keyboard.flags.edgeExit) {
        // With edgeExit, Left on the first place and Right on the last place end editing; a
        // character typed on the last place is stored before the exit.
        if (key == kKeyLeft && position_ == 0) return true;
        if (key == kKeyRight && position_ + 1 == maxLength_) return true;
        if (key >= 32 && key <= 255 && position_ + 1 == maxLength_) {
            PutChar(key, keyboard);
            return true;
        }
    }
    return keyboard.HandleExitKey(key);
}

void InputField::PutChar(int ch, Keyboard& keyboard)
{
    if (maxLength_ != 0 && position_ >= maxLength_) return;
    // A cursor past the end of the text first gets blanks up to it.
    if (position_ > static_cast<int>(text_.size())) PadText(position_);
    if (keyboard.flags.upperCase) ch = UpperKey(ch);
    char c = static_cast<char>(ch);
    std::size_t pos = static_cast<std::size_t>(position_);
    if (pos == text_.size()) {
        text_.push_back(c);
    } else if (keyboard.flags.insert) {
        // In a full field the last character falls off.
        if (maxLength_ != 0) PadText(maxLength_ - 1);
        text_.insert(pos, 1, c);
        // The rest of the text is redrawn from the cursor, and the cursor goes back so that the
        // Show below draws the new character in its place.
        Show(text_.substr(pos));
        PlaceCursor();
    } else {
        text_[pos] = c;
    }
    Show(std::string(1, c));
    if (maxLength_ != 0 && position_ + 1 >= maxLength_)
        PlaceCursor();   // the cursor stays on the last character
    else
        ++position_;
}

void InputField::EditKey(Keyboard& keyboard)
{
    int length = static_cast<int>(text_.size());
    switch (lastKey_) {
    case kKeyBackspace:
        if (position_ > 0) {
            --position_;
            // Backspace past the end of the text only moves the cursor; otherwise the text after
            // it is redrawn and the freed cell is blanked.
            if (position_ < length) text_.erase(static_cast<std::size_t>(position_), 1);
            PlaceCursor();
            if (position_ < static_cast<int>(text_.size()))
                Show(text_.substr(static_cast<std::size_t>(position_)));
            Blanks(1);
        }
        break;
    case kKeyCtrlY:
        // The text is emptied and maxLength_ cells are blanked; EditKeys pads the text again
        // afterwards.
        text_.clear();
        position_ = 0;
        PlaceCursor();
        Blanks(maxLength_);
        break;
    case kKeyHome:
        position_ = 0;
        break;
    case kKeyLeft:
        if (position_ > 0) --position_;
        break;
    case kKeyRight:
        // Right stops at the end of the text and at the last place.
        if (position_ < length && (maxLength_ == 0 || position_ + 1 < maxLength_)) ++position_;
        break;
    case kKeyEnd: {
        // Steps from word to word: past the blanks, then to the blank that
        // follows the next word.
        int p = position_;
        while (p < length && text_[static_cast<std::size_t>(p)] == ' ') ++p;
        // With "ab  cd" and the cursor at 1, the cursor goes to 2; from there the blanks are
        // skipped to 4 and no blank follows, so it goes to 6, or to the last place if that comes
        // first.
        if (p < length) {
            std::size_t blank = text_.find(' ', static_cast<std::size_t>(p) + 1);
            p = blank == std::string::npos ? length : static_cast<int>(blank);
        }
        if (maxLength_ != 0 && p >= maxLength_) p = maxLength_ - 1;
        position_ = p;
        break;
    }
    case kKeyIns:
        keyboard.flags.insert = !keyboard.flags.insert;
        ShapeForInsert(keyboard);
        break;
    case kKeyDel:
        if (position_ < length) {
            text_.erase(static_cast<std::size_t>(position_), 1);
            PlaceCursor();
            Show(text_.substr(static_cast<std::size_t>(position_)));
            Blanks(1);
        }
        break;
    default:
        // Other keys return without placing the cursor.
        return;
    }
    PlaceCursor();
}

// KeyReader

int KeyReader::Edit(Keyboard& keyboard)
{
    // Without an interactive keyboard, a plain key wait answers Enter, and a question answers with
    // safeKey_ and says so on screen; without safeKey_ it throws.
    if (!keyboard.Interactive()) {
        if (!allowed_) return lastKey_ = kKeyEnter;
        if (safeKey_ == 0)
            throw ErrorMessage("A question needs an answer, but no keyboard is available.");
        lastKey_ = safeKey_;
        std::string answer(1, static_cast<char>(safeKey_));
        theScreen->Write(answer + " (no keyboard: answered " + answer + ", nothing is lost)");
        return lastKey_;
    }
    // In guarded mode type-ahead is dropped first, and so are keys that come in a burst, so a key
    // pressed before the question appeared cannot answer it.
    if (guarded_) keyboard.DiscardTypeAhead();
    for (;;) {
        lastKey_ = keyboard.GetKey(0);
        if (guarded_ && keyboard.InBurst()) {
            keyboard.DiscardTypeAhead();
            continue;
        }
        if (!allowed_) return lastKey_;
        // Keys outside the allowed set are ignored and another key is read; only key codes 0-255
        // can match.
        for (char c : *allowed_)
            if (static_cast<unsigned char>(c) == lastKey_) return lastKey_;
    }
}

int GetKey()
{
    KeyReader reader;
    // A KeyReader built without an allowed set returns the first key read.
    return reader.Edit(*theKeyboard);
}

std::unique_ptr<InputField> KeyPrompt(const std::string& allowed, int safeKey)
{
    return std::make_unique<KeyReader>(allowed, safeKey);
}

std::unique_ptr<InputField> GuardedKeyPrompt(const std::string& allowed, int safeKey)
{
    auto reader = std::make_unique<KeyReader>(allowed, safeKey);
    reader->GuardAgainstBursts();
    return reader;
}

// StringField

void StringField::Load()
{
    text_ = variable_;
    PadText();
}

int StringField::Edit(Keyboard& keyboard)
{
    const auto typed = [](int key) { return key >= 32 && key <= 255; };
    StartEdit(keyboard);
    // With replaceOnFirstKey, a printable first key clears the old text, so typing replaces it
    // instead of editing it.
    if (keyboard.flags.replaceOnFirstKey && typed(lastKey_)) StartOver("");
    EditKeys(keyboard, typed);
    // The padding blanks at the end are removed before the text is stored; leading blanks stay.
    variable_ = TrimmedRight(text_);
    theScreen->SetCursorShape(kCursorHidden);
    return lastKey_;
}

// IntegerField

void IntegerField::Load() { text_ = std::to_string(variable_); }

int IntegerField::Edit(Keyboard& keyboard)
{
    StartEdit(keyboard);
    if (keyboard.flags.replaceOnFirstKey && (IsDigit(lastKey_) || lastKey_ == '-')) StartOver("");
    // A minus sign only in front.
    EditKeys(keyboard, [this](int key) { return IsDigit(key) || (key == '-' && position_ == 0); });
    // Empty or all-blank text stores 0.
    variable_ = ParseInteger(text_);
    theScreen->SetCursorShape(kCursorHidden);
    return lastKey_;
}

// RealField

void RealField::Load() { text_ = FormatReal(variable_, precision_); }

int RealField::PointIndex() const
{
    std::size_t point = text_.find('.');
    // Without a point the index counts as beyond the end of the text.
    return point == std::string::npos ? INT_MAX / 2 : static_cast<int>(point);
}

bool RealField::HasRoom() const
{
    // There is room when the field has no maximum, is shorter than it, or ends in a padding blank
    // that an insert can push out.
    return maxLength_ == 0 || text_.size() < static_cast<std::size_t>(maxLength_) || text_.back() == ' ';
}

void RealField::KeepDecimals(int point, int lengthBefore)
{
    // A decimal was deleted: a '0' at the end of the decimals keeps their count.
    bool deleted = static_cast<int>(text_.size()) < lengthBefore;
    // Precision 2, text "12.50", point at 2: Backspace at 4 deletes the '5' and leaves "12.0"; the
    // length 4 reaches point + precision, so a '0' goes in at 4 and gives "12.00".
    if (precision_ > 0 && deleted && point < lengthBefore && position_ > point &&
        point + precision_ <= static_cast<int>(text_.size())) {
        text_.insert(static_cast<std::size_t>(point + precision_), 1, '0');
        RewriteFrom(position_);
    }
}

void RealField::RewriteFrom(int from)
{
    if (from < 0) from = 0;
    theScreen->GotoXY(x_ + from, y_);
    if (from < static_cast<int>(text_.size())) Show(text_.substr(static_cast<std::size_t>(from)));
    PlaceCursor();
}

int RealField::Edit(Keyboard& keyboard)
{
    StartEdit(keyboard);
    if (keyboard.flags.replaceOnFirstKey && (IsDigit(lastKey_) || lastKey_ == '-')) {
        // The point and the decimals stay on show.
        StartOver(precision_ > 0 ? "." + std::string(static_cast<std::size_t>(precision_), '0') : "");
        Show(text_);
        theScreen->GotoXY(x_, y_);
    }
    // Sign and point are editing keys (EditKey).
    EditKeys(keyboard, [](int key) { return IsDigit(key); });
    // strtod reads as far as it can. Load then reformats the value, and the field is redrawn with
    // its trailing cells blanked, so "1.5" with precision 2 shows as "1.50".
    variable_ = std::strtod(text_.c_str(), nullptr);
    Load();
    theScreen->GotoXY(x_, y_);
    Show(text_);
    Blanks(maxLength_ - static_cast<int>(text_.size()));
    theScreen->SetCursorShape(kCursorHidden);
    return lastKey_;
}

void RealField::PutChar(int ch, Keyboard& keyboard)
{
    if (precision_ == 0) {
        InputField::PutChar(ch, keyboard);
        return;
    }
    int point = PointIndex();
    bool insert = keyboard.flags.insert;
    if (position_ > point) {
        // Right of the point, digits overwrite and none goes past the last decimal; on the point
        // itself a digit is inserted in front of it.
        if (position_ - point > precision_) return;   // beyond the last decimal
        insert = false;
    } else {
        if (position_ == point) insert = true;
        // A digit more in a full integer part would push a decimal out.
        if (insert && maxLength_ != 0 && point >= maxLength_ - precision_ - 1) return;
    }
    // Insert mode is forced for this one character and put back afterwards.
    InsertOverride mode(keyboard, insert);
    InputField::PutChar(ch, keyboard);
}

void RealField::EditKey(Keyboard& keyboard)
{
    int point = PointIndex();
    int length = static_cast<int>(text_.size());
    bool hasPoint = point < length;
    switch (lastKey_) {
    case kKeyBackspace:
        // Backspace just right of the point moves onto it instead of deleting it.
        if (position_ > 0 && position_ - 1 == point) {
            --position_;   // the point stays; the cursor moves onto it
            PlaceCursor();
            return;
        }
        InputField::EditKey(keyboard);
        KeepDecimals(point, length);
        return;
    case kKeyCtrlY:
        // Ctrl-Y only places the cursor in a real field.
        PlaceCursor();
        return;
    case '-':
        // A sign only in front, and only when the field has room for it.
        if (position_ == 0 && (text_.empty() || text_[0] != '-') && HasRoom()) {
            InsertOverride mode(keyboard, true);
            InputField::PutChar('-', keyboard);
        }
        PlaceCursor();
        return;
    case '.':
        if (!hasPoint) {
            if (HasRoom()) {
                InsertOverride mode(keyboard, true);
                InputField::PutChar('.', keyboard);
            }
        } else {
            // When there is already a point, '.' jumps to the first decimal, kept inside the
            // field.
            position_ = point + 1;
            if (maxLength_ != 0 && position_ > maxLength_ - 1) position_ = maxLength_ - 1;
        }
        PlaceCursor();
        return;
    case kKeyDel:
        // Del on the point is refused, so the point stays.
        if (position_ == point) {
            PlaceCursor();
            return;
        }
        InputField::EditKey(keyboard);
        KeepDecimals(point, length);
        return;
    default:
        InputField::EditKey(keyboard);
    }
}

// LogicalField

void LogicalField::Load() { text_ = variable_ ? "Y" : "N"; }

void LogicalField::PutChar(int ch, Keyboard& keyboard)
{
    ch = UpperKey(ch);
    // Only Y or N is stored, in upper case.
    if (ch != 'Y' && ch != 'N') return;
    InputField::PutChar(ch, keyboard);
}

int LogicalField::Edit(Keyboard& keyboard)
{
    Load();
    x_ = theScreen->WhereX();
    y_ = theScreen->WhereY();
    position_ = 0;
    Show(text_);
    ShapeForInsert(keyboard);
    PlaceCursor();
    for (;;) {
        lastKey_ = keyboard.GetKey(0);
        if (FilterKey(keyboard)) break;
        int upper = UpperKey(lastKey_);
        if (upper == 'Y' || upper == 'N') {
            // Y or N always goes into place 0 and the cursor returns there, so the answer is one
            // letter.
            position_ = 0;
            PutChar(upper, keyboard);
            position_ = 0;
            PlaceCursor();
        }
    }
    // Anything but a leading Y counts as false.
    variable_ = !text_.empty() && text_[0] == 'Y';
    theScreen->SetCursorShape(kCursorHidden);
    return lastKey_;
}
