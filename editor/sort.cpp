#include "editor/sort.h"

#include <cstring>
#include <memory>

#include "editor/deletions.h"
#include "editor/listing.h"
#include "kelbase/cdxindex.h"
#include "kelbase/fileops.h"
#include "kelio/fields.h"
#include "kelio/outwin.h"
#include "shell/filedir.h"

namespace {

// Record numbers in the key table: ten digits, so listings of any size sort.
constexpr int kRecNumWidth = 10;

std::string WithExtension(const std::string& path, const char* extension)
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
    keys.AddField("ENTRYTYPE", 'N', 2, 0);
    keys.AddField("DOSNAME", 'C', 12, 0);
    keys.AddField("DATE", 'D', 8, 0);
    keys.AddField("RECNUM", 'N', kRecNumWidth, 0);
    keys.Create();
    for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
        if (!IsFileEntry(listing)) continue;
        keys.AppendBlank();
        CopyRaw(keys, listing, "ENTRYTYPE");
        CopyRaw(keys, listing, "DOSNAME");
        CopyRaw(keys, listing, "DATE");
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

void SortListing(FileDirectory& directory, const std::string& key, bool descending)
{
    ApplyDeletions(directory);

    const std::string working = directory.FileName();
    const std::string keyName = WithExtension(working, "SRT");
    // The sorted listing is complete under this name before it replaces
    // the listing, so the folder always holds a whole listing.
    const std::string newName = WithExtension(working, "S$$");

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
