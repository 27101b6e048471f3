#include "kelio/keydecoder.h"

#include <vector>

#include "kelio/cp437.h"
#include "kelio/keys.h"

namespace {

constexpr char32_t kEscape = 0x1B;
// No key sends a longer sequence; a longer one is noise, kept short while
// it lasts and dropped when it ends.
constexpr std::size_t kLongest = 24;
// How long a paste may pause before what came is taken as the whole of it.
constexpr int kPasteWaitMs = 1000;

const std::u32string kPasteStart = U"\x1b[200~";
const std::u32string kPasteEnd = U"\x1b[201~";

// Codes of shifted keys that the PC keyboard reports with codes of their own.
constexpr int kKeyShiftTab = 0x0F00;
constexpr int kKeyShiftF1 = 0x5400;    // to Shift+F10 at 0x5D00
constexpr int kKeyShiftF11 = 0x8700;
constexpr int kKeyShiftF12 = 0x8800;

bool IsParameter(char32_t c) { return c >= 0x30 && c <= 0x3F; }
bool IsIntermediate(char32_t c) { return c >= 0x20 && c <= 0x2F; }
bool IsFinal(char32_t c) { return c >= 0x40 && c <= 0x7E; }

// Where the escape sequence at the front of the units ends: it may still go
// on (more), it is complete after `length` units, or it was cut short by a
// unit that cannot belong to it (broken: the first `length` units are
// dropped and the rest is read afresh, as a key typed after it).
struct Extent {
    enum State { kMore, kComplete, kBroken } state;
    std::size_t length;
};

Extent SequenceExtent(const std::u32string& units)
{
    const std::size_t n = units.size();
    if (n < 3) return {Extent::kMore, 0};
    std::size_t i = 2;
    if (units[1] == '[' && units[2] == '[') {
        // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
        if (n < 4) return {Extent::kMore, 0};
        return IsFinal(units[3]) ? Extent{Extent::kComplete, 4} : Extent{Extent::kBroken, 3};
    }
    while (i < n && IsParameter(units[i])) ++i;
    // rxvt ends its shifted keys with '$' (ESC [ 2 $), elsewhere an
    // intermediate byte.
    if (units[1] == '[')
        while (i < n && IsIntermediate(units[i]) && units[i] != '$') ++i;
    if (i == n) return {Extent::kMore, 0};
    if (IsFinal(units[i]) || (units[1] == '[' && units[i] == '$')) return {Extent::kComplete, i + 1};
    return {Extent::kBroken, i};
}

// The numbers of a sequence's parameters, "" and "1;5" alike; false when
// the parameters are anything but digits and ';' (private forms, mouse and
// other reports, which are no keys). An empty number is -1.
bool Numbers(const std::u32string& text, std::vector<int>& numbers)
{
    numbers.clear();
    if (text.empty()) return true;
    int value = -1;
    for (char32_t c : text) {
        if (c == ';') {
            numbers.push_back(value);
            value = -1;
        } else if (c >= '0' && c <= '9') {
            value = value < 0 ? 0 : value;
            if (value < 10000) value = value * 10 + static_cast<int>(c - '0');
        } else {
            return false;
        }
    }
    numbers.push_back(value);
    return true;
}

// ESC [ n ~, the vt220 editing and function keys (7 and 8: rxvt's Home
// and End).
int TildeKey(int n)
{
    switch (n) {
    case 1: case 7: return kKeyHome;
    case 2: return kKeyIns;
    case 3: return kKeyDel;
    case 4: case 8: return kKeyEnd;
    case 5: return kKeyPgUp;
    case 6: return kKeyPgDn;
    case 11: case 12: case 13: case 14: case 15: return kKeyF1 + (n - 11) * 256;
    case 17: case 18: case 19: case 20: case 21: return kKeyF6 + (n - 17) * 256;
    case 23: return kKeyF11;
    case 24: return kKeyF12;
    default: return 0;
    }
}

// The final letter of ESC [ X and ESC O X, the forms both share.
int LetterKey(char32_t letter)
{
    switch (letter) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    case 'P': return kKeyF1;
    case 'Q': return kKeyF2;
    case 'R': return kKeyF3;
    case 'S': return kKeyF4;
    default: return 0;
    }
}

// ESC O X beyond the shared letters: the keypad in application mode.
int KeypadKey(char32_t letter)
{
    if (letter == 'M') return kKeyEnter;
    if (letter >= 'p' && letter <= 'y') return static_cast<int>('0' + (letter - 'p'));
    switch (letter) {
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    case 'X': return '=';
    default: return 0;
    }
}

// xterm's modifier number is 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8).
// Shift with a cursor or editing key is that key, as on a PC keyboard;
// shifted function keys have their own codes. The program has no use for
// Alt or Ctrl combinations: they are dropped.
int WithModifier(int key, int modifier)
{
    if (key == 0 || modifier <= 1) return key;
    if (modifier != 2) return 0;
    if (key >= kKeyF1 && key <= kKeyF10) return kKeyShiftF1 + (key - kKeyF1);
    if (key == kKeyF11) return kKeyShiftF11;
    if (key == kKeyF12) return kKeyShiftF12;
    return key;
}

// The key of a complete sequence in its usual forms, or 0.
int StandardKey(const std::u32string& sequence)
{
    const char32_t last = sequence.back();
    const bool csi = sequence[1] == '[';
    if (csi && sequence.size() == 4 && sequence[2] == '[')
        return last >= 'A' && last <= 'E' ? kKeyF1 + static_cast<int>(last - 'A') * 256 : 0;
    std::vector<int> numbers;
    if (!Numbers(sequence.substr(2, sequence.size() - 3), numbers) || numbers.size() > 2) return 0;
    int modifier = numbers.size() == 2 ? numbers[1] : 1;
    if (!csi) {
        // ESC O 2 P: older xterms put the modifier alone.
        if (numbers.size() == 1) modifier = numbers[0];
        int key = LetterKey(last);
        if (key == 0) key = KeypadKey(last);
        return WithModifier(key, modifier);
    }
    switch (last) {
    case '~': case '$': case '^': case '@': {
        if (numbers.empty()) return 0;
        if (last != '~') {
            if (numbers.size() != 1) return 0;
            modifier = last == '$' ? 2 : 5;   // rxvt: '$' Shift, '^' Ctrl, '@' Ctrl+Shift
        }
        return WithModifier(TildeKey(numbers[0]), modifier);
    }
    case 'Z':
        return numbers.empty() ? kKeyShiftTab : 0;
    case 'a': case 'b': case 'c': case 'd':
        // rxvt's shifted arrows.
        return numbers.empty() ? LetterKey(last - 'a' + 'A') : 0;
    default:
        // ESC [ A and ESC [ 1 ; 5 A; any other count is a report, no key.
        if (!numbers.empty() && numbers[0] != 1 && numbers[0] != -1) return 0;
        return WithModifier(LetterKey(last), modifier);
    }
}

}  // namespace

int CharacterKey(char32_t unit)
{
    if (unit == '\n' || unit == '\r') return kKeyEnter;
    if (unit == 0x03 || unit == 0x1C) return kKeyEsc;
    if (unit == 127) return kKeyBackspace;
    if (unit < 128) return static_cast<int>(unit);
    // Typed non-ASCII characters become their code page 437 byte.
    const int byte = UnicodeToCp437(unit);
    return byte > 0 ? byte : 0;
}

void KeyDecoder::AddSequence(std::string_view sequence, int key)
{
    std::u32string units;
    for (char c : sequence) units.push_back(static_cast<unsigned char>(c));
    if (units.size() < 2 || units[0] != kEscape) return;
    if (units.size() == 2 && units[1] != '[' && units[1] != 'O' && units[1] != kEscape) {
        own_[units] = key;   // ESC and one character (vt52: ESC A)
        return;
    }
    if (units[1] != '[' && units[1] != 'O') return;
    const Extent extent = SequenceExtent(units);
    if (extent.state == Extent::kComplete && extent.length == units.size()) own_[units] = key;
}

KeyDecoder::Parsed KeyDecoder::Parse(const std::u32string& units) const
{
    if (units.size() < 2) return {};
    const char32_t second = units[1];
    if (second == '[' || second == 'O') {
        const Extent extent = SequenceExtent(units);
        if (extent.state == Extent::kMore) return {};
        if (extent.state == Extent::kBroken) return {true, 0, extent.length};
        const std::u32string sequence = units.substr(0, extent.length);
        const auto own = own_.find(sequence);
        return {true, own != own_.end() ? own->second : StandardKey(sequence), extent.length};
    }
    if (second == kEscape) {
        // Alt with a special key (rxvt: ESC ESC [ A), or Esc twice.
        if (units.size() < 3) return {};
        if (units[2] == '[' || units[2] == 'O') {
            const Parsed inner = Parse(units.substr(1));
            if (!inner.complete) return {};
            return {true, 0, inner.used + 1};
        }
        return {true, kKeyEsc, 1};
    }
    // Alt with a character or a control key, unless the terminal's own
    // description names the pair.
    const auto own = own_.find(units.substr(0, 2));
    return {true, own != own_.end() ? own->second : 0, 2};
}

void KeyDecoder::Push(int key)
{
    if (key != 0) keys_.push_back(key);
}

std::string PasteText(const std::u32string& units)
{
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit == '\r' || unit == '\n') {
            if (unit == '\r' && i + 1 < units.size() && units[i + 1] == '\n') ++i;
            text.push_back('\n');
        } else if (unit == '\t') {
            text.push_back(' ');
        } else if (unit >= 0x20 && unit != 0x7F) {
            const int byte = UnicodeToCp437(unit);
            if (byte > 0) text.push_back(static_cast<char>(byte));
        }
    }
    return text;
}

void KeyDecoder::FeedByte(unsigned char byte)
{
    if (!utf8_) {
        // A narrow terminal sends code page 437 (or something close to
        // it): every byte is a character at once.
        Feed(byte < 0x80 ? byte : byte == 0xFF ? 0xA0 : Cp437ToUnicode(byte));
        return;
    }
    if (utf8Need_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            utf8Unit_ = (utf8Unit_ << 6) | (byte & 0x3F);
            if (--utf8Need_ > 0) return;
            // Overlong forms, surrogates and code points beyond Unicode
            // are no characters.
            const char32_t least = utf8Length_ == 2 ? 0x80 : utf8Length_ == 3 ? 0x800 : 0x10000;
            if (utf8Unit_ >= least && utf8Unit_ <= 0x10FFFF && (utf8Unit_ < 0xD800 || utf8Unit_ > 0xDFFF))
                Feed(utf8Unit_);
            return;
        }
        // Cut short: the bytes so far are dropped, this one read afresh.
        utf8Need_ = 0;
    }
    if (byte < 0x80) {
        Feed(byte);
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        utf8Unit_ = byte & 0x1F;
        utf8Length_ = 2;
        utf8Need_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        utf8Unit_ = byte & 0x0F;
        utf8Length_ = 3;
        utf8Need_ = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        utf8Unit_ = byte & 0x07;
        utf8Length_ = 4;
        utf8Need_ = 3;
    }
    // Anything else (a stray continuation byte, C0, C1, F5-FF) starts no
    // character and is dropped.
}

void KeyDecoder::FeedPaste(char32_t unit)
{
    // Beyond the longest paste kept, only the last units stay, enough to
    // see the end.
    if (pasteUnits_.size() >= kLongestPaste + kPasteEnd.size())
        pasteUnits_.erase(pasteUnits_.size() - kPasteEnd.size(), 1);
    pasteUnits_.push_back(unit);
    if (pasteUnits_.size() >= kPasteEnd.size() &&
        pasteUnits_.compare(pasteUnits_.size() - kPasteEnd.size(), kPasteEnd.size(), kPasteEnd) == 0) {
        pasteUnits_.resize(pasteUnits_.size() - kPasteEnd.size());
        EndPaste();
    }
}

void KeyDecoder::EndPaste()
{
    if (pasteUnits_.size() > kLongestPaste) pasteUnits_.resize(kLongestPaste);
    // A paste with no text in it is nothing at all.
    std::string text = PasteText(pasteUnits_);
    if (!text.empty()) {
        pastes_.push_back(std::move(text));
        keys_.push_back(kKeyPaste);
    }
    pasteUnits_.clear();
    pasting_ = false;
}

void KeyDecoder::Feed(char32_t unit)
{
    if (skip_ > 0 && pending_.empty()) {
        --skip_;
        return;
    }
    if (pasting_) {
        FeedPaste(unit);
        return;
    }
    if (pending_.empty() && unit != kEscape) {
        Push(CharacterKey(unit));
        return;
    }
    pending_.push_back(unit);
    if (pending_.size() > kLongest) {
        pending_.erase(pending_.size() - 2, 1);
        overlong_ = true;
    }
    Drain();
}

void KeyDecoder::Drain()
{
    const Parsed parsed = Parse(pending_);
    if (!parsed.complete) return;
    if (!overlong_ && pending_.compare(0, parsed.used, kPasteStart) == 0) {
        pasting_ = true;
    } else if (!overlong_ && parsed.used >= 6 && pending_[2] == '<' &&
               (pending_[parsed.used - 1] == 'M' || pending_[parsed.used - 1] == 'm')) {
        // ESC [ < button ; column ; row M (pressed) or m (released).
        std::vector<int> numbers;
        if (Numbers(pending_.substr(3, parsed.used - 4), numbers) && numbers.size() == 3 && numbers[0] >= 0) {
            mice_.push_back(Mouse{numbers[0], numbers[1], numbers[2], pending_[parsed.used - 1] == 'M'});
            keys_.push_back(kKeyMouse);
        }
    } else {
        // ESC [ M and three bytes: a mouse report of a terminal that has
        // no other form; the bytes are no keys.
        if (!overlong_ && parsed.used == 3 && pending_[1] == '[' && pending_[2] == 'M') skip_ = 3;
        Push(overlong_ ? 0 : parsed.key);
    }
    const std::u32string rest = pending_.substr(parsed.used);
    pending_.clear();
    overlong_ = false;
    for (char32_t unit : rest) Feed(unit);
}

void KeyDecoder::Timeout()
{
    // A character cut short is dropped; a paste that stopped coming is
    // taken as it is.
    utf8Need_ = 0;
    if (pasting_) {
        EndPaste();
        return;
    }
    // Esc alone, or twice; whatever else is pending is an unfinished
    // sequence or Alt+[ / Alt+O, and is dropped.
    if (pending_ == std::u32string(1, kEscape)) Push(kKeyEsc);
    if (pending_ == std::u32string(2, kEscape)) {
        Push(kKeyEsc);
        Push(kKeyEsc);
    }
    pending_.clear();
    overlong_ = false;
}

int KeyDecoder::Wait() const
{
    if (pasting_) return kPasteWaitMs;
    if (utf8Need_ > 0) return kSequenceWaitMs;
    if (pending_.empty()) return -1;
    if (pending_.find_first_not_of(kEscape) == std::u32string::npos) return kEscapeWaitMs;
    return kSequenceWaitMs;
}

int KeyDecoder::TakeKey()
{
    if (keys_.empty()) return 0;
    const int key = keys_.front();
    keys_.pop_front();
    return key;
}

KeyDecoder::Mouse KeyDecoder::TakeMouse()
{
    if (mice_.empty()) return {};
    const Mouse mouse = mice_.front();
    mice_.pop_front();
    return mouse;
}

std::string KeyDecoder::TakePaste()
{
    if (pastes_.empty()) return {};
    std::string text = std::move(pastes_.front());
    pastes_.pop_front();
    return text;
}

void KeyDecoder::Clear()
{
    pending_.clear();
    overlong_ = false;
    keys_.clear();
    pastes_.clear();
    mice_.clear();
    skip_ = 0;
    pasting_ = false;
    pasteUnits_.clear();
    utf8Need_ = 0;
}
