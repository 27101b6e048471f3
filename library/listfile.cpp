#include "library/listfile.h"

#include <cctype>
#include <cstdio>

#include "kelbase/platform.h"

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

bool IsBlank(char c) { return c == ' '; }

std::string TrimRight(std::string text)
{
    while (!text.empty() && IsBlank(text.back())) text.pop_back();
    return text;
}

std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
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

// Size in kilobytes: "48123" (bytes, digits and commas) or "47k", "47K",
// "47KB". Whether bare digits are a size at all is decided by the caller.
std::optional<long> SizeWord(const std::string& word, bool& withUnit)
{
    std::string digits;
    std::string unit;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (!unit.empty()) return std::nullopt;
            digits.push_back(c);
        } else if (c == ',' && !digits.empty() && unit.empty()) {
            continue;
        } else {
            unit.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    if (digits.empty()) return std::nullopt;
    if (unit.empty()) {
        withUnit = false;
        const long bytes = Number(digits);
        return bytes <= 0 ? 0 : (bytes + 1023) / 1024;
    }
    if (unit != "K" && unit != "KB") return std::nullopt;
    withUnit = true;
    return Number(digits);
}

std::optional<long> CountWord(const std::string& word)
{
    if (word.size() < 3 || word.front() != '[' || word.back() != ']') return std::nullopt;
    const std::string digits = word.substr(1, word.size() - 2);
    if (!AllDigits(digits)) return std::nullopt;
    return Number(digits);
}

struct Columns {
    std::optional<long> kilobytes;
    std::string date;
    std::optional<long> downloads;
    std::string description;
    bool any = false;
};

// The optional columns between a name and its description, in any order:
// a size (bytes, or with a k unit; bare digits count as a size only when a
// date follows them), a date and a download count in brackets.
Columns ReadColumns(const std::string& afterName)
{
    Columns columns;
    std::string rest = afterName;
    for (;;) {
        std::string next;
        const std::string word = FirstWord(rest, next);
        if (word.empty()) break;
        if (!columns.downloads) {
            if (const auto count = CountWord(word)) {
                columns.downloads = count;
                columns.any = true;
                rest = next;
                continue;
            }
        }
        if (columns.date.empty()) {
            if (const auto date = ListDate(word)) {
                columns.date = *date;
                columns.any = true;
                rest = next;
                continue;
            }
        }
        if (!columns.kilobytes && columns.date.empty()) {
            bool withUnit = false;
            if (const auto size = SizeWord(word, withUnit)) {
                std::string after;
                const std::string following = FirstWord(next, after);
                if (withUnit || ListDate(following)) {
                    columns.kilobytes = size;
                    columns.any = true;
                    rest = next;
                    continue;
                }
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

// A continuation line of a FILES.BBS: `marker` tells whether the file marks
// them ('|' or '+' after optional indentation); without markers every
// indented line is one. Returns the text, or nothing for another line.
std::optional<std::string> ContinuationText(const std::string& line, bool markers)
{
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    const char c = line[first];
    const bool marked = (c == '|' || c == '+') && (first + 1 == line.size() || line[first + 1] == ' ');
    if (marked) {
        // One blank after the marker separates it; further blanks are the text's own.
        std::size_t start = first + 1;
        if (start < line.size()) ++start;
        return line.substr(std::min(start, line.size()));
    }
    if (markers || first == 0) return std::nullopt;
    return line.substr(first);
}

// Whether the file marks its continuation lines: a marked line directly
// below a line that starts with a word.
bool UsesMarkers(const std::vector<RawLine>& lines)
{
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i].text;
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos || first == 0) continue;
        const char c = line[first];
        if ((c == '|' || c == '+') && (first + 1 == line.size() || line[first + 1] == ' ')) return true;
    }
    return false;
}

ListItem CommentItem(const RawLine& raw, int line)
{
    ListItem item;
    item.kind = ListItem::Kind::kComment;
    item.line = line;
    item.text.push_back(TrimRight(raw.text));
    item.cut = raw.cut;
    return item;
}

// The item a line that starts with a word makes.
ListItem HeadItem(const RawLine& raw, int line, const std::function<bool(const std::string&)>& isDirectoryFile)
{
    std::string rest;
    const std::string word = FirstWord(raw.text, rest);
    ListItem item;
    item.line = line;
    item.name = word;
    item.cut = raw.cut;

    if (HasFolderPart(word)) {
        item.kind = ListItem::Kind::kRejected;
        item.reason = "a name with a folder or drive is not taken";
        return item;
    }
    const Columns columns = ReadColumns(rest);
    std::string name = word;
    bool file = false;
    if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1) {
        // "README." is how a listing spells a name without extension; other
        // words ending with a dot are mostly sentences.
        name.pop_back();
        file = IsDosName(name) && (isDirectoryFile(name) || columns.any);
        if (!file) return CommentItem(raw, line);
    } else if (name.find('.') != std::string::npos) {
        if (!IsDosName(name)) {
            item.kind = ListItem::Kind::kRejected;
            item.reason = "not a DOS 8.3 name";
            return item;
        }
        file = true;
    } else {
        file = IsDosName(name) && (isDirectoryFile(name) || columns.any);
        if (!file) return CommentItem(raw, line);
    }
    item.kind = ListItem::Kind::kEntry;
    item.name = name;
    item.kilobytes = columns.kilobytes;
    item.date = columns.date;
    item.downloads = columns.downloads;
    const std::string description = TrimRight(columns.description);
    if (!description.empty()) item.text.push_back(description);
    return item;
}

std::vector<ListItem> ReadFilesBbs(const std::vector<RawLine>& lines,
                                   const std::function<bool(const std::string&)>& isDirectoryFile)
{
    const bool markers = UsesMarkers(lines);
    std::vector<ListItem> items;
    int number = 0;
    for (const RawLine& raw : lines) {
        ++number;
        const bool afterEntry = !items.empty() && items.back().kind != ListItem::Kind::kComment;
        if (afterEntry) {
            if (const auto text = ContinuationText(raw.text, markers)) {
                items.back().text.push_back(TrimRight(*text));
                items.back().cut = items.back().cut || raw.cut;
                continue;
            }
        }
        if (raw.text.empty() || raw.text[0] == ' ' || !std::isgraph(static_cast<unsigned char>(raw.text[0])) ||
            raw.text[0] == '|' || raw.text[0] == '+') {
            items.push_back(CommentItem(raw, number));
            continue;
        }
        items.push_back(HeadItem(raw, number, isDirectoryFile));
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
        lines.push_back(TrimRight(text));
        return lines;
    }
    text.resize(mark);
    std::size_t start = 0;
    for (;;) {
        const auto brk = text.find("\\n", start);
        lines.push_back(TrimRight(text.substr(start, brk == std::string::npos ? std::string::npos : brk - start)));
        if (brk == std::string::npos) break;
        start = brk + 2;
    }
    return lines;
}

std::vector<ListItem> ReadDescriptIon(const std::vector<RawLine>& lines)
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
            item.kind = ListItem::Kind::kRejected;
            item.reason = "a name with a folder or drive is not taken";
        } else if (!IsDosName(item.name)) {
            item.kind = ListItem::Kind::kRejected;
            item.reason = "not a DOS 8.3 name";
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
    const std::string base = Upper(slash == std::string::npos ? fileName : fileName.substr(slash + 1));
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

std::vector<ListItem> ReadListFile(std::istream& in, ListFormat format,
                                   const std::function<bool(const std::string&)>& isDirectoryFile)
{
    const std::vector<RawLine> lines = ReadLines(in);
    return format == ListFormat::kDescriptIon ? ReadDescriptIon(lines) : ReadFilesBbs(lines, isDirectoryFile);
}
