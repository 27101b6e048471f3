#include "editor/listing.h"

#include <algorithm>

#include "kelbase/database.h"

bool RecordList::Remove(long n)
{
    auto it = std::find(numbers_.begin(), numbers_.end(), n);
    if (it == numbers_.end()) return false;
    numbers_.erase(it);
    return true;
}

bool RecordList::Contains(long n) const
{
    return std::find(numbers_.begin(), numbers_.end(), n) != numbers_.end();
}

namespace {

// The two characters of ENTRYTYPE. A narrower field is not a listing of
// this system; refusing it beats reading a byte of the next field.
const char* KindText(Database& listing)
{
    DataField& field = listing.Field("ENTRYTYPE");
    if (field.Length() < 2) throw TableError("ENTRYTYPE: Invalid Field.");
    return field.RawText();
}

std::string Description(Database& listing)
{
    return listing.Field("DESCRIPTIO").AsString(kStripNone);
}

std::string Raw(Database& listing, const char* name)
{
    return listing.Field(name).AsString(kStripNone);
}

}  // namespace

int EntryKind(Database& listing)
{
    return static_cast<int>(listing.Field("ENTRYTYPE").AsLong());
}

void SetEntryKind(Database& listing, int kind)
{
    listing.Field("ENTRYTYPE").AssignLong(kind);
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
    if (listing.Eof()) return;
    do {
        listing.Skip(1);
    } while (!listing.Eof() && IsContinuation(listing));
}

void CollectEntryRecords(Database& listing, RecordList& list)
{
    do {
        list.Append(listing.RecNo());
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
    text.resize(kOwnerOffset + kOwnerWidth, ' ');
    return text.substr(kOwnerOffset);
}

void WriteFirstLine(Database& listing, const std::string& text)
{
    std::string line = text;
    if (line.size() < kLineWidth) line.resize(kLineWidth, ' ');
    std::string old = Description(listing);
    if (old.size() > kLineWidth) line += old.substr(kLineWidth);
    listing.Field("DESCRIPTIO").Assign(line);
}

void WriteOwner(Database& listing, const std::string& text)
{
    std::string line = Description(listing);
    line.resize(kOwnerOffset, ' ');
    listing.Field("DESCRIPTIO").Assign(line + text);
}

std::string Fixed(std::string text, std::size_t width)
{
    text.resize(width, ' ');
    return text;
}

std::string CommentLine(Database& listing) { return Fixed(Description(listing), 76); }

std::string FileColumns(Database& listing)
{
    // Fields are read left to right, so a missing one is named in the
    // order the line shows them.
    std::string text = Fixed(Raw(listing, "DOSNAME"), 12) + "  ";
    text += Fixed(Raw(listing, "SIZE"), 4) + "k  ";
    text += Fixed(listing.Field("DATE").AsString(), 8) + "  ";
    return text;
}

std::string ContinuationLine(Database& listing)
{
    return std::string(31, ' ') + Fixed(FirstLine(listing), kLineWidth);
}
