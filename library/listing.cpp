/*
 * Reads and writes the kind and description of a listing table's current record, and walks entries
 * made of a head record and its continuation records. The kind tests read ENTRYTYPE's raw
 * characters rather than its number: the second character is the kind digit and a '-' first marks
 * an invisible entry, so "-1" is a hidden file entry. FirstLine and Owner cut DESCRIPTIO at fixed
 * columns, and the write functions rewrite one part while keeping the other.
 */
#include "library/listing.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "kelbase/database.h"

namespace {

// The two characters of ENTRYTYPE. A narrower field is not a listing of
// this system; refusing it beats reading a byte of the next field.
const char* KindText(Database& listing)
{
    DataField& field = listing.Field(kEntryTypeField);
    if (field.Length() < 2) throw TableError(std::string(kEntryTypeField) + ": Invalid Field.");
    return field.RawText();
}

std::string Description(Database& listing)
{
    return listing.Field(kDescriptionField).AsString(kStripNone);
}

}  // namespace

int EntryKind(Database& listing)
{
    return static_cast<int>(listing.Field(kEntryTypeField).AsLong());
}

void SetEntryKind(Database& listing, int kind)
{
    listing.Field(kEntryTypeField).AssignLong(kind);
}

bool IsFileEntry(Database& listing) { return KindText(listing)[1] == '1'; }
bool IsContinuation(Database& listing) { return KindText(listing)[1] == '2'; }
bool IsComment(Database& listing) { return KindText(listing)[1] == '0'; }
bool IsUnlisted(Database& listing) { return KindText(listing)[1] == '4'; }
bool IsInvisible(Database& listing) { return KindText(listing)[0] == '-'; }

void GoToEntryHead(Database& listing)
{
    while (IsContinuation(listing) && listing.RecNo() > 1) listing.Skip(-1);
}

void GoToNextEntry(Database& listing)
{
    // At the end nothing moves; otherwise it steps at least once, so a call on a continuation
    // record also goes past the rest of that entry.
    if (listing.Eof()) return;
    do {
        listing.Skip(1);
    } while (!listing.Eof() && IsContinuation(listing));
}

std::string FirstLine(Database& listing)
{
    std::string text = Description(listing);
    text.resize(kLineWidth, ' ');
    return text;
}

std::string Owner(Database& listing)
{
    std::string text = Description(listing);
    // Padding to the owner's end first makes substr give exactly kOwnerWidth characters, even from
    // a short field.
    text.resize(kOwnerOffset + kOwnerWidth, ' ');
    return text.substr(kOwnerOffset);
}

void WriteFirstLine(Database& listing, const std::string& text)
{
    std::string line = text;
    // Padding keeps the kept tail at its own column; without it the owner text would shift left.
    if (line.size() < kLineWidth) line.resize(kLineWidth, ' ');
    std::string old = Description(listing);
    if (old.size() > kLineWidth) line += old.substr(kLineWidth);
    listing.Field(kDescriptionField).Assign(line);
}

void WriteOwner(Database& listing, const std::string& text)
{
    std::string line = Description(listing);
    line.resize(kOwnerOffset, ' ');
    listing.Field(kDescriptionField).Assign(line + text);
}

std::string DateDigits(const CalendarDate& date)
{
    char text[16];
    // The modulo keeps each part within its width, so non-negative parts give eight digits, e.g.
    // 1994-3-12 gives "19940312".
    std::snprintf(text, sizeof text, "%04d%02d%02d", date.year % 10000, date.month % 100, date.day % 100);
    return text;
}

std::string LocalDateDigits(const std::string& hostPath)
{
    struct stat info {};
    if (::stat(hostPath.c_str(), &info) != 0) return {};
    std::tm local {};
    const std::time_t when = info.st_mtime;
    localtime_r(&when, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    return DateDigits(CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
}
