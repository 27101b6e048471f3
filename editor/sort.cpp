#include "editor/sort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "editor/deletions.h"
#include "editor/listing.h"
#include "kelbase/cdxindex.h"
#include "kelbase/fileops.h"
#include "kelio/fields.h"
#include "kelio/outwin.h"
#include "shell/filedir.h"

namespace {

std::string WithExtension(const std::string& path, const char* extension)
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
constexpr SortKey kSortKeys[] = {{"DOSNAME", 12}, {"DATE", 8}};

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
    const FieldDesc& kind = FieldOf(listing, "ENTRYTYPE");
    if (kind.length < 2) throw TableError("ENTRYTYPE: Invalid Field.");
    const std::size_t kindAt = static_cast<std::size_t>(kind.offset) + 1;
    const std::size_t width = static_cast<std::size_t>(listing.RecordWidth());

    std::unique_ptr<ExternalSort> sort;
    const FieldDesc* field = nullptr;
    std::vector<unsigned char> entryKey(key.width, ' ');
    for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
        const unsigned char* record = listing.RecordBuffer();
        if (record[kindAt] == '1') {
            if (!sort) {
                // Every file entry carries a name and a date, whichever is sorted on.
                const FieldDesc& name = FieldOf(listing, "DOSNAME");
                const FieldDesc& date = FieldOf(listing, "DATE");
                field = key.field == std::string("DATE") ? &date : &name;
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

void SortListing(FileDirectory& directory, const std::string& key, bool descending)
{
    ApplyDeletions(directory);

    const std::string working = directory.FileName();
    // The sorted listing is complete under this name before it replaces
    // the listing, so the folder always holds a whole listing.
    const std::string newName = WithExtension(working, "S$$");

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
        directory.ReplaceListingWith(newName);
    } catch (...) {
        RemoveIfPresent(StructuralIndex::PathFor(newName));
        RemoveIfPresent(newName);
        throw;
    }
    directory.DiscardWorkingCopy();
}

bool SortMenu(BoxWindow& box)
{
    box.SetColours(kWhite, kGreen);
    box.Frame().Draw();
    box.Clear();
    box << " Sort by:";
    const char* const choices[3][2] = {{"1", "> Name"}, {"2", "> Date (ascending)"}, {"3", "> Date (descending)"}};
    for (const auto& choice : choices) WriteChoice(box, choice[0], choice[1], kGreen);
    box.NewLine();
    const int answer = box.Input(KeyPrompt("123"));
    try {
        box.NewLine();
        switch (answer) {
        case '1':
            box << " Sorting by name...";
            SortListing(theDirectory, "DOSNAME", false);
            break;
        case '2':
            box << " Sorting by date (ascending)...";
            SortListing(theDirectory, "DATE", false);
            break;
        default:
            box << " Sorting by date (descending)...";
            SortListing(theDirectory, "DATE", true);
            break;
        }
        return true;
    } catch (const ErrorMessage& error) {
        BoxWindow errorBox(10, 9, 69, 14);
        errorBox.SetTitle("ERROR");
        errorBox.SetColours(kWhite, kRed);
        errorBox.Open();
        errorBox.NewLine();
        errorBox << " Unable to sort directory file.";
        errorBox.NewLine();
        errorBox << " " << error.Message();
        errorBox.NewLine();
        errorBox << " Press any key to continue.  <ESC> to abort changes.";
        const int key = errorBox.Input(std::make_unique<KeyReader>());
        errorBox.Close();
        return key == kKeyEsc;
    }
}
