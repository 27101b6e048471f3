#include "library/sort.h"

#include <cstring>
#include <memory>

#include "kelbase/cdxindex.h"
#include "kelbase/fileops.h"
#include "library/deletions.h"
#include "library/filedir.h"
#include "library/listing.h"
#include "library/paths.h"

namespace {

// Record numbers in the key table: ten digits, so listings of any size sort.
constexpr int kRecNumWidth = 10;

std::string PathWithExtension(const std::string& path, const char* extension)
{
    const std::size_t dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot)) + "." + extension;
}

// Appends the whole image of the listing's current record, deletion mark
// included, as the result's new last record.
void AppendImage(Database& result, Database& listing)
{
    Table& out = *result.Handle();
    out.AppendStart();
    std::memcpy(out.RecordBuffer(), listing.RecordBuffer(), static_cast<std::size_t>(out.RecordWidth()));
    out.Append();
}

// Copies raw field bytes: keys compare as stored.
void CopyRaw(Database& to, Database& from, const char* field)
{
    DataField& source = from.Field(field);
    std::string bytes(source.RawText(), static_cast<std::size_t>(source.Length()));
    to.Field(field).Assign(bytes.data(), bytes.size());
}

// Removes a file if it exists; the sort's own work files only.
void RemoveIfPresent(const std::string& path)
{
    if (FileExists(path)) RemoveFile(path);
}

void BuildKeyTable(Database& keys, Database& listing)
{
    keys.AddField(kEntryTypeField, 'N', 2, 0);
    keys.AddField(kDosNameField, 'C', 12, 0);
    keys.AddField(kDateField, 'D', 8, 0);
    keys.AddField("RECNUM", 'N', kRecNumWidth, 0);
    keys.Create();
    for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
        if (!IsFileEntry(listing)) continue;
        keys.AppendBlank();
        CopyRaw(keys, listing, kEntryTypeField);
        CopyRaw(keys, listing, kDosNameField);
        CopyRaw(keys, listing, kDateField);
        keys.Field("RECNUM").AssignLong(listing.RecNo());
    }
}

void WriteSorted(Database& result, Database& keys, Database& listing)
{
    // Everything before the first file entry stays in front, in its order:
    // the header comments and any stray record among them.
    for (listing.Top(); !listing.Eof() && !IsFileEntry(listing); listing.Skip(1)) AppendImage(result, listing);
    // Each file entry takes along every record up to the next file entry.
    for (keys.Top(); !keys.Eof(); keys.Skip(1)) {
        const long n = keys.Field("RECNUM").AsLong();
        if (listing.Go(n) != kTableOk) throw TableError(listing.FileName() + ": record " + std::to_string(n) + " is missing.");
        do {
            AppendImage(result, listing);
            listing.Skip(1);
        } while (!listing.Eof() && !IsFileEntry(listing));
    }
}

}  // namespace

void SortListing(FileDirectory& directory, const std::string& key, bool descending, SaveQuestions& questions)
{
    ApplyDeletions(directory, questions);

    const std::string working = directory.FileName();
    const std::string keyName = PathWithExtension(working, "SRT");
    // The sorted listing is complete under this name before it replaces
    // the listing, so the folder always holds a whole listing.
    const std::string newName = PathWithExtension(working, "S$$");

    try {
        Database keys(keyName);
        BuildKeyTable(keys, directory);
        keys.SortOn(key, [descending](const unsigned char* a, const unsigned char* b, std::size_t n) {
            const int c = std::memcmp(a, b, n);
            return descending ? -c : c;
        });

        Database result(newName);
        result.CopyStructure(directory);
        result.Create();
        WriteSorted(result, keys, directory);
        keys.Close();
        result.Close();
        // The sorted listing keeps the listing's structural index, built
        // for its new order, and replaces the listing together with it.
        const std::vector<CdxTagDefinition> tags = StructuralTags(working);
        if (!tags.empty()) CreateStructuralIndex(newName, tags);
        directory.ReplaceListingWith(newName);
    } catch (...) {
        RemoveIfPresent(StructuralIndex::PathFor(newName));
        RemoveIfPresent(newName);
        RemoveIfPresent(keyName);
        throw;
    }
    RemoveIfPresent(keyName);
    directory.DiscardWorkingCopy();
}
