/*
 * Record-number lists and the fixed-width texts of list lines: each stored value is cut or
 * blank-padded to its column, so the columns line up.
 */
#include "editor/listing.h"

#include <algorithm>

#include "kelbase/database.h"

bool RecordList::Remove(long n)
{
    // Removes only the first match; the other numbers keep their order.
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

std::string Description(Database& listing)
{
    return listing.Field("DESCRIPTIO").AsString(kStripNone);
}

std::string Raw(Database& listing, const char* name)
{
    return listing.Field(name).AsString(kStripNone);
}

}  // namespace

void CollectEntryRecords(Database& listing, RecordList& list)
{
    // The current record is appended without a test; the loop stops at the end or at the first
    // record that is not a continuation.
    do {
        list.Append(listing.RecNo());
        listing.Skip(1);
    } while (!listing.Eof() && IsContinuation(listing));
}

std::string Fixed(std::string text, std::size_t width)
{
    // For example, width 4 turns "AB" into "AB  " and "ABCDEF" into "ABCD".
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
    // 31 is the width that FileColumns produces: 12+2, 4+3 and 8+2.
    return std::string(31, ' ') + Fixed(FirstLine(listing), kLineWidth);
}
