#include "library/entries.h"

#include <algorithm>
#include <cstring>

#include "kelbase/database.h"
#include "library/listing.h"

namespace {

using RecordImage = std::vector<unsigned char>;

// The whole record, deletion mark included.
RecordImage ReadImage(Database& listing)
{
    const unsigned char* data = listing.RecordBuffer();
    return RecordImage(data, data + listing.RecordWidth());
}

void WriteImage(Database& listing, const RecordImage& image)
{
    std::memcpy(listing.RecordBuffer(), image.data(), image.size());
    listing.Changed();
}

// True when both tables have the same fields at the same places, so that a
// record image of one is a record of the other.
bool SameLayout(Database& a, Database& b)
{
    const auto& fa = a.Handle()->Fields();
    const auto& fb = b.Handle()->Fields();
    if (a.RecordWidth() != b.RecordWidth() || fa.size() != fb.size()) return false;
    for (std::size_t i = 0; i < fa.size(); ++i) {
        if (fa[i].name != fb[i].name || fa[i].type != fb[i].type || fa[i].length != fb[i].length ||
            fa[i].decimals != fb[i].decimals || fa[i].offset != fb[i].offset)
            return false;
    }
    return true;
}

// Copies the source's current record over the target's current record and
// clears its deletion mark.
void CopyRecord(Database& source, Database& target, bool sameLayout)
{
    if (sameLayout) {
        std::memcpy(target.RecordBuffer(), source.RecordBuffer(), static_cast<std::size_t>(source.RecordWidth()));
        target.Changed();
    } else {
        target.Blank();
        for (const FieldDesc& field : source.Handle()->Fields()) {
            if (target.Handle()->FieldByName(field.name) == nullptr) continue;
            const std::string value = source.Field(field.name).AsString(kStripBoth);
            if (field.type == 'D') {
                const std::string stored(reinterpret_cast<const char*>(source.RecordBuffer()) + field.offset,
                                         static_cast<std::size_t>(field.length));
                target.Field(field.name).Assign(stored.data(), stored.size());
            } else {
                target.Field(field.name).Assign(value);
            }
        }
    }
    target.Recall();
}

}  // namespace

void InsertLine(Database& listing, int kind)
{
    listing.InsertBlankRecord();
    SetEntryKind(listing, kind);
}

void RemoveLine(Database& listing) { listing.RemoveRecord(); }

EntryImage TakeEntryImage(Database& listing, long head)
{
    EntryImage image;
    image.head = head;
    listing.Go(head);
    do {
        image.records.push_back(ReadImage(listing));
        listing.Skip(1);
    } while (!listing.Eof() && IsContinuation(listing));
    return image;
}

EntryImage RestoreEntryImage(Database& listing, const EntryImage& image)
{
    EntryImage before = TakeEntryImage(listing, image.head);
    const long now = static_cast<long>(before.records.size());
    const long wanted = static_cast<long>(image.records.size());
    listing.Go(image.head + std::min(now, wanted));
    for (long n = now; n > wanted; --n) RemoveLine(listing);
    for (long n = now; n < wanted; ++n) InsertLine(listing, kEntryContinuation);
    for (long i = 0; i < wanted; ++i) {
        listing.Go(image.head + i);
        WriteImage(listing, image.records[static_cast<std::size_t>(i)]);
    }
    listing.Go(image.head);
    return before;
}

void MoveEntry(Database& listing, long head, long to)
{
    listing.Go(head);
    std::vector<RecordImage> entry;
    do {
        entry.push_back(ReadImage(listing));
        listing.Skip(1);
    } while (!listing.Eof() && IsContinuation(listing));
    const long n = static_cast<long>(entry.size());

    long at = to;
    if (head < to) {
        // Down: the records from after the entry to the end of the target
        // entry move up by n, and the entry goes after them.
        listing.Go(to);
        GoToNextEntry(listing);
        const long end = listing.RecNo() - 1;
        listing.MoveRecords(head + n, end, head);
        at = end - n + 1;
    } else {
        // Up (or onto itself): the records from the target to the entry move
        // down by n, and the entry goes where the target was.
        listing.MoveRecords(to, head - 1, to + n);
    }
    for (long i = 0; i < n; ++i) {
        listing.Go(at + i);
        WriteImage(listing, entry[static_cast<std::size_t>(i)]);
    }
    listing.Skip(1);
}

void MergeDescription(Database& listing, const std::vector<std::string>& lines)
{
    if (IsUnlisted(listing)) SetEntryKind(listing, kEntryFile);
    const long head = listing.RecNo();
    listing.Skip(1);
    while (!listing.Eof() && IsContinuation(listing)) listing.Skip(1);
    const long next = listing.Eof() ? listing.RecCount() + 1 : listing.RecNo();
    const long oldCount = next - head;
    const long newCount = std::max<long>(1, static_cast<long>(lines.size()));

    const long end = listing.RecCount();
    if (newCount > oldCount) {
        // Room after the entry; it is left with old contents to be rewritten.
        for (long i = oldCount; i < newCount; ++i) listing.AppendBlank();
        listing.MoveRecords(next, end, next + newCount - oldCount);
    } else if (newCount < oldCount) {
        // The records after the entry close up over its surplus lines; the
        // records freed at the end go when the listing is packed.
        listing.MoveRecords(next, end, next - (oldCount - newCount));
        for (long r = end - (oldCount - newCount) + 1; r <= end; ++r) {
            listing.Go(r);
            listing.Blank();
            listing.DeleteRecord();
        }
    }

    listing.Go(head);
    WriteFirstLine(listing, lines.empty() ? std::string() : lines.front());
    for (long i = 2; i <= newCount; ++i) {
        const long record = head + i - 1;
        listing.Go(record);
        if (record >= next) {
            listing.Blank();
            SetEntryKind(listing, kEntryContinuation);
        } else if (listing.IsDeleted()) {
            // A line written into a record marked deleted would be lost at close.
            listing.Recall();
        }
        listing.Field(kDescriptionField).Assign(lines[static_cast<std::size_t>(i - 1)]);
    }
    listing.Go(head);
}

void CopyEntry(Database& source, long head, Database& target, CopyPlace place)
{
    const bool sameLayout = SameLayout(source, target);
    source.Go(head);
    for (;;) {
        if (place == CopyPlace::AtEnd) target.AppendBlank();
        CopyRecord(source, target, sameLayout);
        source.Skip(1);
        if (source.Eof() || !IsContinuation(source)) break;
        if (place == CopyPlace::OverCurrent) {
            target.Skip(1);
            if (target.Eof() || !IsContinuation(target)) target.InsertBlankRecord();
        }
    }
    if (place == CopyPlace::OverCurrent) {
        // The target entry's lines beyond the copy's length go when the
        // target is packed.
        for (target.Skip(1); !target.Eof() && IsContinuation(target); target.Skip(1)) target.DeleteRecord();
    }
}
