#include "library/listfile.h"

#include <cctype>
#include <cstdio>

#include "kelbase/platform.h"
#include "kelbase/text.h"

namespace {

struct RawLine {
    std::string text;
    bool cut = false;
};

// Lines as stored: LF, CR LF or a lone CR ends a line; a DOS end-of-file
// byte (0x1A) ends the file; a NUL becomes a blank and a tab a blank.
std::vector<RawLine> ReadLines(std::istream& in)
{
    std::vector<RawLine> lines;
    RawLine current;
    bool pending = false;
    const auto finish = [&] {
        lines.push_back(std::move(current));
        current = RawLine();
        pending = false;
    };
    char c;
    while (in.get(c)) {
        if (c == '\x1a') break;
        if (c == '\n') {
            finish();
            continue;
        }
        if (c == '\r') {
            finish();
            if (in.peek() == '\n') in.get(c);
            continue;
        }
        if (c == '\0' || c == '\t') c = ' ';
        pending = true;
        if (current.text.size() < kLongestListLine)
            current.text.push_back(c);
        else
            current.cut = true;
    }
    if (pending) finish();
    return lines;
}

bool AllDigits(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

long Number(const std::string& digits)
{
    long value = 0;
    for (char c : digits) {
        if (value > 99999999L) return value;   // far past anything SIZE or DLCOUNT hold
        value = value * 10 + (c - '0');
    }
    return value;
}

// Splits off the first word (up to a blank); `rest` is what follows it,
// its leading blanks taken off.
std::string FirstWord(const std::string& text, std::string& rest)
{
    const auto end = text.find(' ');
    if (end == std::string::npos) {
        rest.clear();
        return text;
    }
    const auto next = text.find_first_not_of(' ', end);
    rest = next == std::string::npos ? std::string() : text.substr(next);
    return text.substr(0, end);
}

enum class SizeUnit { kNone, kBytes, kKilo, kMega };

// A unit written after a size: `alone` when it stands as a word of its
// own, where only the unmistakable spellings count ("2 b-sides" is text).
SizeUnit UnitOf(const std::string& text, bool alone)
{
    const std::string unit = UpperAscii(text);
    if (unit == "BYTES" || unit == "BYTE") return SizeUnit::kBytes;
    if (unit == "KB") return SizeUnit::kKilo;
    if (unit == "MB") return SizeUnit::kMega;
    if (alone) return SizeUnit::kNone;
    if (unit == "B") return SizeUnit::kBytes;
    if (unit == "K") return SizeUnit::kKilo;
    if (unit == "M") return SizeUnit::kMega;
    return SizeUnit::kNone;
}

// A size word: digits (commas between thousands), a decimal fraction only
// with a unit of kilobytes or more, and the unit if it is written on.
struct SizeText {
    std::string whole;
    std::string fraction;
    std::string unit;
    bool withFraction = false;
};

std::optional<SizeText> SplitSize(const std::string& word)
{
    SizeText size;
    std::size_t i = 0;
    for (; i < word.size(); ++i) {
        const char c = word[i];
        if (std::isdigit(static_cast<unsigned char>(c)))
            size.whole.push_back(c);
        else if (c != ',' || size.whole.empty())
            break;
    }
    if (size.whole.empty()) return std::nullopt;
    if (i < word.size() && word[i] == '.') {
        size.withFraction = true;
        for (++i; i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])); ++i)
            size.fraction.push_back(word[i]);
        if (size.fraction.empty()) return std::nullopt;
    }
    size.unit = word.substr(i);
    return size;
}

long Kilobytes(const SizeText& size, SizeUnit unit)
{
    const long whole = Number(size.whole);
    switch (unit) {
    case SizeUnit::kBytes: return whole <= 0 ? 0 : (whole + 1023) / 1024;
    case SizeUnit::kKilo:
    case SizeUnit::kMega: {
        // In whole numbers, rounded up: "1.25 MB" is 1280k exactly.
        const std::string fraction = size.fraction.substr(0, 6);
        long long scale = 1;
        for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
        const long long value = static_cast<long long>(whole) * scale + (fraction.empty() ? 0 : Number(fraction));
        const long long factor = unit == SizeUnit::kMega ? 1024 : 1;
        return static_cast<long>((value * factor + scale - 1) / scale);
    }
    case SizeUnit::kNone: break;
    }
    return 0;
}

// A download count at the start of `text`: "[12]", also padded "[ 3]" or
// "[03]". `after` is the text that follows it.
std::optional<long> CountColumn(const std::string& text, std::string& after)
{
    if (text.empty() || text.front() != '[') return std::nullopt;
    const auto close = text.find(']');
    if (close == std::string::npos || close > 12) return std::nullopt;
    const std::string inside = text.substr(1, close - 1);
    const auto from = inside.find_first_not_of(' ');
    const std::string digits =
        from == std::string::npos ? std::string() : inside.substr(from, inside.find_last_not_of(' ') + 1 - from);
    if (!AllDigits(digits)) return std::nullopt;
    const auto next = text.find_first_not_of(' ', close + 1);
    after = next == std::string::npos ? std::string() : text.substr(next);
    return Number(digits);
}

// A time of day after a date: "06:34", "6:34:12", "06:34PM", "6:34p".
bool IsTime(const std::string& word)
{
    std::size_t i = 0;
    const auto digits = [&](std::size_t least, std::size_t most) {
        std::size_t n = 0;
        while (i < word.size() && n < most && std::isdigit(static_cast<unsigned char>(word[i]))) ++i, ++n;
        return n >= least;
    };
    if (!digits(1, 2) || i >= word.size() || word[i++] != ':' || !digits(2, 2)) return false;
    if (i < word.size() && word[i] == ':') {
        ++i;
        if (!digits(2, 2)) return false;
    }
    const std::string suffix = UpperAscii(word.substr(i));
    return suffix.empty() || suffix == "AM" || suffix == "PM" || suffix == "A" || suffix == "P";
}

bool IsAmPm(const std::string& word)
{
    const std::string upper = UpperAscii(word);
    return upper == "AM" || upper == "PM" || upper == "A.M." || upper == "P.M.";
}

struct Columns {
    std::optional<long> kilobytes;
    std::string date;
    std::optional<long> downloads;
    std::string description;
    bool any = false;
};

// The size column at the start of `text`, with the words it takes.
std::optional<long> SizeColumn(const std::string& text, bool bareAllowed, std::string& after)
{
    std::string next;
    const std::string word = FirstWord(text, next);
    const auto size = SplitSize(word);
    if (!size) return std::nullopt;
    if (!size->unit.empty()) {
        const SizeUnit unit = UnitOf(size->unit, false);
        if (unit == SizeUnit::kNone || (size->withFraction && unit == SizeUnit::kBytes)) return std::nullopt;
        after = next;
        return Kilobytes(*size, unit);
    }
    std::string rest;
    const std::string following = FirstWord(next, rest);
    if (const SizeUnit unit = UnitOf(following, true); unit != SizeUnit::kNone) {
        if (size->withFraction && unit == SizeUnit::kBytes) return std::nullopt;
        after = rest;
        return Kilobytes(*size, unit);
    }
    // Bare digits are a size in bytes only where a date follows them.
    if (!bareAllowed || size->withFraction || !ListDate(following)) return std::nullopt;
    after = next;
    return Kilobytes(*size, SizeUnit::kBytes);
}

// The optional columns between a name and its description (see
// ReadListFile).
Columns ReadColumns(const std::string& afterName)
{
    Columns columns;
    std::string rest = afterName;
    while (!rest.empty()) {
        std::string after;
        if (!columns.downloads) {
            if (const auto count = CountColumn(rest, after)) {
                const bool last = columns.any;
                columns.downloads = count;
                columns.any = true;
                rest = after;
                if (last) break;
                continue;
            }
        }
        std::string next;
        const std::string word = FirstWord(rest, next);
        if (columns.date.empty()) {
            if (const auto date = ListDate(word)) {
                columns.date = *date;
                columns.any = true;
                rest = next;
                // A time, and its AM or PM, belong to the date.
                std::string later;
                if (const std::string time = FirstWord(rest, later); IsTime(time)) {
                    rest = later;
                    if (const std::string half = FirstWord(rest, later); IsAmPm(half)) rest = later;
                }
                continue;
            }
        }
        if (!columns.kilobytes) {
            if (const auto size = SizeColumn(rest, columns.date.empty(), after)) {
                columns.kilobytes = size;
                columns.any = true;
                rest = after;
                continue;
            }
        }
        break;
    }
    columns.description = rest;
    return columns;
}

bool HasFolderPart(const std::string& name)
{
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return true;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return true;
    return name == "." || name.starts_with("..");
}

struct Continuation {
    std::string text;
    bool marked = false;
};

// A line below an entry that continues it: marked by '|' (whatever follows)
// or by '+' and a blank, after optional indentation; or indented without a
// marker, unless the entry's earlier continuation lines were marked.
std::optional<Continuation> ContinuationOf(const std::string& line, bool entryMarked)
{
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    const char c = line[first];
    const bool marked = c == '|' || (c == '+' && (first + 1 == line.size() || line[first + 1] == ' '));
    if (marked) {
        // One blank after the marker separates it; further blanks are the text's own.
        std::size_t start = first + 1;
        if (start < line.size() && line[start] == ' ') ++start;
        return Continuation{line.substr(start), true};
    }
    if (entryMarked || first == 0) return std::nullopt;
    return Continuation{line.substr(first), false};
}

bool HasLetterOrDigit(const std::string& name)
{
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return false;
}

ListItem CommentItem(const RawLine& raw, int line)
{
    ListItem item;
    item.kind = ListItem::Kind::kComment;
    item.line = line;
    item.text.push_back(TrimmedRight(raw.text));
    item.cut = raw.cut;
    return item;
}

ListItem RejectedItem(ListItem item, const char* reason)
{
    item.kind = ListItem::Kind::kRejected;
    item.reason = reason;
    return item;
}

constexpr const char* kFolderNamed = "a name with a folder or drive is not taken";
constexpr const char* kSubFolder = "a sub-folder, not a file";
constexpr const char* kNotDosName = "not a DOS 8.3 name";

// The item a line that starts with a word makes.
ListItem HeadItem(const RawLine& raw, int line, const NameLookup& onDisk)
{
    std::string rest;
    const std::string word = FirstWord(raw.text, rest);
    ListItem item;
    item.line = line;
    item.name = word;
    item.cut = raw.cut;

    if (HasFolderPart(word)) return RejectedItem(item, kFolderNamed);
    const Columns columns = ReadColumns(rest);
    std::string name = word;
    // "README." is how a listing spells a name without extension; other
    // words ending with a dot are mostly sentences.
    const bool spelledWithDot = name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1;
    if (spelledWithDot) name.pop_back();
    // A rule of dashes or stars is no file, whatever DOS would allow.
    if (!HasLetterOrDigit(name)) return CommentItem(raw, line);
    const bool dotted = !spelledWithDot && name.find('.') != std::string::npos;
    if (dotted && !IsDosName(name)) return RejectedItem(item, kNotDosName);
    if (!IsDosName(name)) return CommentItem(raw, line);
    const NameOnDisk disk = onDisk(name);
    if (disk == NameOnDisk::kFolder) return RejectedItem(item, kSubFolder);
    if (!dotted && disk != NameOnDisk::kFile) {
        // A word without a dot is a file only with the evidence of a size
        // or count column (or of the spelling "NAME."): a date alone makes
        // a header line ("Updated 01-15-96 by the SysOp").
        const bool evidence = spelledWithDot ? columns.any : columns.kilobytes || columns.downloads;
        if (!evidence) return CommentItem(raw, line);
    }
    item.kind = ListItem::Kind::kEntry;
    item.name = name;
    item.kilobytes = columns.kilobytes;
    item.date = columns.date;
    item.downloads = columns.downloads;
    const std::string description = TrimmedRight(columns.description);
    if (!description.empty()) item.text.push_back(description);
    return item;
}

std::vector<ListItem> ReadFilesBbs(const std::vector<RawLine>& lines, const NameLookup& onDisk)
{
    std::vector<ListItem> items;
    bool entryMarked = false;   // the current entry's continuation lines are marked
    int number = 0;
    for (const RawLine& raw : lines) {
        ++number;
        const bool afterEntry = !items.empty() && items.back().kind != ListItem::Kind::kComment;
        if (afterEntry) {
            if (const auto continuation = ContinuationOf(raw.text, entryMarked)) {
                entryMarked = entryMarked || continuation->marked;
                items.back().text.push_back(TrimmedRight(continuation->text));
                items.back().cut = items.back().cut || raw.cut;
                continue;
            }
        }
        entryMarked = false;
        if (raw.text.empty() || raw.text[0] == ' ' || !std::isgraph(static_cast<unsigned char>(raw.text[0])) ||
            raw.text[0] == '|' || raw.text[0] == '+') {
            items.push_back(CommentItem(raw, number));
            continue;
        }
        items.push_back(HeadItem(raw, number, onDisk));
    }
    return items;
}

// Total Commander's multi-line descriptions: the text ends with 0x04 0xC2,
// and "\n" inside it stands for a line break.
std::vector<std::string> DescriptIonText(std::string text)
{
    std::vector<std::string> lines;
    const auto mark = text.find("\x04\xC2");
    if (mark == std::string::npos) {
        lines.push_back(TrimmedRight(text));
        return lines;
    }
    text.resize(mark);
    std::size_t start = 0;
    for (;;) {
        const auto brk = text.find("\\n", start);
        lines.push_back(TrimmedRight(text.substr(start, brk == std::string::npos ? std::string::npos : brk - start)));
        if (brk == std::string::npos) break;
        start = brk + 2;
    }
    return lines;
}

std::vector<ListItem> ReadDescriptIon(const std::vector<RawLine>& lines, const NameLookup& onDisk)
{
    std::vector<ListItem> items;
    int number = 0;
    for (const RawLine& raw : lines) {
        ++number;
        const auto first = raw.text.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        ListItem item;
        item.line = number;
        item.cut = raw.cut;
        std::string rest;
        if (raw.text[first] == '"') {
            const auto close = raw.text.find('"', first + 1);
            item.name = raw.text.substr(first + 1, close == std::string::npos ? std::string::npos : close - first - 1);
            rest = close == std::string::npos ? std::string() : raw.text.substr(close + 1);
            const auto text = rest.find_first_not_of(' ');
            rest = text == std::string::npos ? std::string() : rest.substr(text);
        } else {
            item.name = FirstWord(raw.text.substr(first), rest);
        }
        if (HasFolderPart(item.name)) {
            item = RejectedItem(item, kFolderNamed);
        } else if (!IsDosName(item.name)) {
            item = RejectedItem(item, kNotDosName);
        } else if (onDisk(item.name) == NameOnDisk::kFolder) {
            item = RejectedItem(item, kSubFolder);
        } else {
            item.kind = ListItem::Kind::kEntry;
            for (std::string& line : DescriptIonText(rest))
                if (!line.empty() || !item.text.empty()) item.text.push_back(std::move(line));
        }
        items.push_back(std::move(item));
    }
    return items;
}

bool ValidDay(int month, int day) { return month >= 1 && month <= 12 && day >= 1 && day <= 31; }

std::string Digits8(int year, int month, int day)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
    return text;
}

int FullYear(int year, std::size_t digits)
{
    if (digits == 4) return year;
    return year >= 80 ? 1900 + year : 2000 + year;
}

}  // namespace

ListFormat ListFormatOf(const std::string& fileName)
{
    const auto slash = fileName.find_last_of("/\\");
    const std::string base = UpperAscii(slash == std::string::npos ? fileName : fileName.substr(slash + 1));
    return base == "DESCRIPT.ION" ? ListFormat::kDescriptIon : ListFormat::kFilesBbs;
}

std::optional<std::string> ListDate(const std::string& text)
{
    // Three groups of digits split by one kind of separator.
    std::vector<std::string> parts;
    char separator = 0;
    std::string part;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            part.push_back(c);
        } else if (c == '-' || c == '/' || c == '.') {
            if (separator != 0 && c != separator) return std::nullopt;
            separator = c;
            parts.push_back(part);
            part.clear();
        } else {
            return std::nullopt;
        }
    }
    parts.push_back(part);
    if (parts.size() != 3) return std::nullopt;
    for (const std::string& p : parts)
        if (p.empty() || p.size() > 4) return std::nullopt;
    const int a = static_cast<int>(Number(parts[0]));
    const int b = static_cast<int>(Number(parts[1]));
    const int c = static_cast<int>(Number(parts[2]));
    if (separator == '-' && parts[0].size() == 4 && parts[1].size() == 2 && parts[2].size() == 2) {
        if (!ValidDay(b, c)) return std::nullopt;
        return Digits8(a, b, c);
    }
    if (parts[0].size() > 2 || parts[1].size() > 2 || (parts[2].size() != 2 && parts[2].size() != 4))
        return std::nullopt;
    const int year = FullYear(c, parts[2].size());
    if (separator == '.') {
        if (!ValidDay(b, a)) return std::nullopt;
        return Digits8(year, b, a);
    }
    if (!ValidDay(a, b)) return std::nullopt;
    return Digits8(year, a, b);
}

std::vector<ListItem> ReadListFile(std::istream& in, ListFormat format, const NameLookup& onDisk)
{
    const std::vector<RawLine> lines = ReadLines(in);
    return format == ListFormat::kDescriptIon ? ReadDescriptIon(lines, onDisk) : ReadFilesBbs(lines, onDisk);
}
