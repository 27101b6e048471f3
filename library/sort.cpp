#include "library/sort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kelbase/cdxindex.h"
#include "kelbase/extsort.h"
#include "kelbase/fileops.h"
#include "library/deletions.h"
#include "library/filedir.h"
#include "library/layout.h"
#include "library/paths.h"
#include "library/progress.h"

namespace {

std::string PathWithExtension(const std::string& path, const char* extension)
{
    const std::size_t dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot)) + "." + extension;
}

// Appends a whole record image, deletion mark included, as the result's
// new last record.
void AppendImage(Table& out, const unsigned char* image)
{
    out.AppendStart();
    std::memcpy(out.RecordBuffer(), image, static_cast<std::size_t>(out.RecordWidth()));
    out.Append();
}

// Removes a file if it exists; the sort's own work files only.
void RemoveIfPresent(const std::string& path)
{
    if (FileExists(path)) RemoveFile(path);
}

const FieldDesc& FieldOf(const Table& table, const char* name)
{
    const FieldDesc* field = table.FieldByName(name);
    if (field == nullptr) throw TableError(std::string(name) + ": Invalid Field.");
    return *field;
}

// The keys of the orders, compared as stored: DOSNAME over 12 bytes, DATE
// over 8; a listing field of another width is cut or blank-padded to that.
struct SortKey {
    const char* field;
    std::size_t width;
};
constexpr SortKey kSortKeys[] = {{kDosNameField, 12}, {kDateField, 8}};

const SortKey& SortKeyOf(const std::string& field)
{
    for (const SortKey& key : kSortKeys) {
        if (field == key.field) return key;
    }
    throw TableError(field + ": Invalid Field.");
}

// Writes the listing into `result` in the order of `key`. Every record after
// the header is sorted under the key of the file entry it belongs to, ties
// broken by its record number: so an entry's records stay together and in
// their order, and entries with equal keys keep the listing's order. The
// listing is read once in file order and the result written once in
// sequence; the engine's sort keeps at most its memory budget in memory and
// spills sorted runs beyond it.
void WriteSorted(Table& result, Table& listing, const SortKey& key, bool descending)
{
    const FieldDesc& kind = FieldOf(listing, kEntryTypeField);
    if (kind.length < 2) throw TableError(std::string(kEntryTypeField) + ": Invalid Field.");
    const std::size_t kindAt = static_cast<std::size_t>(kind.offset) + 1;
    const std::size_t width = static_cast<std::size_t>(listing.RecordWidth());

    std::unique_ptr<ExternalSort> sort;
    const FieldDesc* field = nullptr;
    std::vector<unsigned char> entryKey(key.width, ' ');
    const long records = listing.RecCount();
    for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
        progress::Step("records", listing.RecNo(), records);
        const unsigned char* record = listing.RecordBuffer();
        if (record[kindAt] == '1') {
            if (!sort) {
                // Every file entry carries a name and a date, whichever is sorted on.
                const FieldDesc& name = FieldOf(listing, kDosNameField);
                const FieldDesc& date = FieldOf(listing, kDateField);
                field = key.field == std::string(kDateField) ? &date : &name;
                sort = theEngine.SortInit(key.width, width);
            }
            const std::size_t length = std::min(key.width, static_cast<std::size_t>(field->length));
            std::fill(entryKey.begin(), entryKey.end(), ' ');
            std::memcpy(entryKey.data(), record + field->offset, length);
            // Complemented bytes sort in the reverse order of the bytes.
            if (descending)
                for (unsigned char& byte : entryKey) byte = static_cast<unsigned char>(255 - byte);
        }
        // Everything before the first file entry stays in front, in its
        // order: the header comments and any stray record among them.
        if (!sort)
            AppendImage(result, record);
        else
            sort->Put(listing.RecNo(), entryKey.data(), record);
    }
    if (!sort) return;
    sort->GetInit();
    long recordNumber = 0;
    const unsigned char* sortedKey = nullptr;
    const unsigned char* image = nullptr;
    while (sort->Get(recordNumber, sortedKey, image)) AppendImage(result, image);
}

}  // namespace

void SortListing(FileDirectory& directory, const std::string& key, bool descending, SaveQuestions& questions)
{
    // Nothing is deleted or sorted when the change could not be recorded.
    CheckJournalWritable();
    // A copy nothing was written to holds the listing as it is: the
    // deletions are then the whole change, and the sort moves entries
    // without changing any (a comment moves with the entry it follows).
    // The journal takes these counts instead of comparing the listings.
    const bool untouched = directory.Untouched();
    const AppliedDeletions applied = ApplyDeletions(directory, questions);
    const bool countsKnown = untouched && !applied.foundMarked;

    const std::string working = directory.FileName();
    // The sorted listing is complete under this name before it replaces
    // the listing, so the folder always holds a whole listing.
    const std::string newName = PathWithExtension(working, kSortedExtension);

    try {
        const SortKey& sortKey = SortKeyOf(key);
        Database result(newName);
        result.CopyStructure(directory);
        result.Create();
        {
            TableBatch batch(*result.Handle());
            WriteSorted(*result.Handle(), *directory.Handle(), sortKey, descending);
            batch.Finish();
        }
        result.Close();
        // The sorted listing keeps the listing's structural index, built
        // for its new order, and replaces the listing together with it.
        const std::vector<CdxTagDefinition> tags = StructuralTags(working);
        if (!tags.empty()) CreateStructuralIndex(newName, tags);
        if (countsKnown) directory.SetKnownChanges({applied.removedEntries, 0, 0});
        if (directory.ReplaceListingWith(newName) == SaveOutcome::InPlace) {
            // Held by another program and already in order: nothing moved.
            RemoveIfPresent(StructuralIndex::PathFor(newName));
            RemoveIfPresent(newName);
        }
    } catch (...) {
        RemoveIfPresent(StructuralIndex::PathFor(newName));
        RemoveIfPresent(newName);
        throw;
    }
    directory.DiscardWorkingCopy();
    if (const std::string problem = directory.TakeJournalProblem(); !problem.empty()) throw ErrorMessage(problem);
}
