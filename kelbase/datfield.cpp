/*
 * Reads and writes one field of the table's current record buffer, converting between its stored
 * bytes and strings, integers, doubles and logicals. Every write goes through Store, which
 * blank-pads or cuts the value to the field width and marks the record changed. Dates are stored
 * as YYYYMMDD and exchanged as MM/DD/YY, with two-digit years mapped through CenturyOf. Numbers
 * are written right-aligned, and a value too wide for its field becomes a run of asterisks.
 */
#include "kelbase/datfield.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelbase/errors.h"

namespace {

bool IsTrueMark(char c) { return c == 'Y' || c == 'y' || c == 'T' || c == 't'; }

// Two-digit years take a century window, so a file of 2024 is not stored
// as 1924: 00-79 are 20xx, 80-99 are 19xx.
const char* CenturyOf(char tens) { return tens >= '8' ? "19" : "20"; }

}  // namespace

char* DataField::Bytes() const
{
    // The address is recomputed on each call, so the field always refers to whatever record the
    // buffer currently holds.
    return reinterpret_cast<char*>(table_->RecordBuffer()) + field_->offset;
}

const char* DataField::RawText() const { return Bytes(); }

void DataField::Store(const char* bytes, std::size_t count)
{
    char* p = Bytes();
    const std::size_t width = static_cast<std::size_t>(field_->length);
    // Blank-filling first pads short values and the min cuts long ones: at width 5, "ab" becomes
    // "ab   " and "abcdefg" becomes "abcde".
    std::memset(p, ' ', width);
    std::memcpy(p, bytes, std::min(count, width));
    table_->Changed();
}

void DataField::AsString(std::string& text, int strip) const
{
    const char* p = Bytes();
    if (field_->type == 'D') {
        // Read within the field, whatever width it was declared with; a
        // missing position reads as a blank.
        char date[8];
        std::memset(date, ' ', sizeof date);
        std::memcpy(date, p, std::min<std::size_t>(sizeof date, static_cast<std::size_t>(std::max(field_->length, 0))));
        // Stored "20240315" is returned as "03/15/24"; the century is dropped and `strip` is
        // ignored.
        text.assign(date + 4, 2);
        text += '/';
        text.append(date + 6, 2);
        text += '/';
        text.append(date + 2, 2);
        return;
    }
    // At most 256 bytes are returned, whatever the field's width.
    const std::size_t width = std::min<std::size_t>(static_cast<std::size_t>(field_->length), 256);
    std::size_t begin = 0;
    std::size_t end = width;
    if (strip & kStripLeading) {
        while (begin < end && p[begin] == ' ') ++begin;
    }
    if (strip & kStripTrailing) {
        while (end > begin && p[end - 1] == ' ') --end;
    }
    text.assign(p + begin, end - begin);
}

std::string DataField::AsString(int strip) const
{
    std::string text;
    AsString(text, strip);
    return text;
}

long DataField::AsLong() const
{
    const char* p = Bytes();
    const std::size_t width = static_cast<std::size_t>(field_->length);
    if (field_->type == 'L') return width > 0 && IsTrueMark(p[0]) ? 1 : 0;
    // Reads at most 127 bytes: leading blanks and tabs, one sign, then digits up to the first
    // non-digit; "  -42 " gives -42 and text without digits gives 0.
    const std::size_t limit = std::min<std::size_t>(width, 127);
    std::size_t i = 0;
    while (i < limit && (p[i] == ' ' || p[i] == '\t')) ++i;
    bool negative = false;
    if (i < limit && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    long value = 0;
    for (; i < limit && p[i] >= '0' && p[i] <= '9'; ++i) {
        // Once the value exceeds 214748363 no more digits are taken, so the result stays at or
        // below 2147483639.
        if (value > (2147483647L - 9) / 10) break;   // stays within a 32-bit count
        value = value * 10 + (p[i] - '0');
    }
    return negative ? -value : value;
}

bool DataField::AsLogical() const { return field_->length > 0 && IsTrueMark(Bytes()[0]); }

char DataField::AsChar() const { return field_->length > 0 ? Bytes()[0] : '\0'; }

double DataField::AsDouble() const
{
    // strtod gets at most 49 bytes and returns 0 when they start with no number.
    const std::string text(Bytes(), std::min<std::size_t>(static_cast<std::size_t>(field_->length), 49));
    return std::strtod(text.c_str(), nullptr);
}

void DataField::Assign(const char* text)
{
    if (text == nullptr) throw TableError("Tried to assign a NULL pointer to DataField");
    const std::size_t length = std::strlen(text);
    // Needs at least 8 characters with a separator at index 2. "03/15/24" is stored as "20240315"
    // and "12/31/85" as "19851231"; other date text falls through to a raw store.
    if (field_->type == 'D' && length >= 8 && (text[2] == '/' || text[2] == '-')) {
        // MM/DD/YY or MM-DD-YY; the blank date reads "  /  /  " and is
        // stored blank again, never as a half-filled date.
        if (std::strspn(text, " /-") >= 8) {
            Store("", 0);
            return;
        }
        char stored[8];
        std::memcpy(stored, CenturyOf(text[6]), 2);
        stored[2] = text[6];
        stored[3] = text[7];
        stored[4] = text[0];
        stored[5] = text[1];
        stored[6] = text[3];
        stored[7] = text[4];
        Store(stored, sizeof stored);
        return;
    }
    Store(text, length);
}

void DataField::Assign(const std::string& text)
{
    // Text may hold NUL bytes (code page 437 text is stored as it is).
    if (field_->type == 'D') {
        // Dates go through the C-string path, which ends the text at its first NUL.
        Assign(text.c_str());
    } else {
        Store(text.data(), text.size());
    }
}

void DataField::Assign(const char* bytes, std::size_t count) { Store(bytes, count); }

void DataField::AssignLong(long n)
{
    if (field_->type == 'L') {
        Store(n != 0 ? "Y" : "N", 1);
        return;
    }
    const std::string digits = std::to_string(n);
    const std::size_t width = static_cast<std::size_t>(field_->length);
    // A number too wide for the field is stored as asterisks, so 1234 at width 3 becomes "***"; 42
    // at width 5 becomes "   42".
    if (digits.size() > width) {
        Store(std::string(width, '*').data(), width);
        return;
    }
    Store((std::string(width - digits.size(), ' ') + digits).data(), width);
}

void DataField::AssignDouble(double x)
{
    const int width = field_->length;
    // At most 15 decimals and at most width - 1, leaving room for a digit before the point.
    int decimals = std::min({field_->decimals, 15, std::max(0, width - 1)});
    char text[400];
    int n = std::isfinite(x) ? std::snprintf(text, sizeof text, "%.*f", decimals, x) : -1;
    // NaN, infinity or text wider than the field give asterisks. At width 6 with 2 decimals,
    // 3.14159 becomes "  3.14".
    if (n < 0 || n > width) {
        Store(std::string(static_cast<std::size_t>(width), '*').data(), static_cast<std::size_t>(width));
        return;
    }
    std::string stored(static_cast<std::size_t>(width - n), ' ');
    stored.append(text, static_cast<std::size_t>(n));
    Store(stored.data(), stored.size());
}

void DataField::Assign(const DataField& other)
{
    switch (Type()) {
    case 'C':
    case 'D': {
        // Takes up to 256 raw bytes of the other field; a date target converts them through Assign
        // and other types store them as they are.
        std::string text(other.RawText(), std::min(other.Length(), 256));
        if (Type() == 'D') {
            Assign(text.c_str());
        } else {
            Store(text.data(), text.size());
        }
        break;
    }
    case 'L':
        Store(other.Length() > 0 && IsTrueMark(other.RawText()[0]) ? "Y" : "N", 1);
        break;
    case 'N':
        if (other.Type() == 'L') {
            AssignLong(other.AsLogical() ? 1 : 0);
        } else {
            AssignLong(other.AsLong());
        }
        break;
    // Other field types are left unchanged.
    default:
        break;
    }
}

void MemoField::Assign(const char* text)
{
    if (text == nullptr) throw TableError("Tried to assign a NULL pointer to MemoField");
    // A non-null text still throws, so a memo field can never be assigned.
    throw TableError("Memo fields are not supported.");
}
