/*
 * Reads listings into ExportEntry records and writes them out as FILES.BBS text or as a JSON
 * catalogue whose text is turned from CP437 into UTF-8. ReadExportScope opens each directory's
 * listing and hands it to ReadExportEntries; a listing that fails leaves its directory with a
 * problem and no entries. FilesBbsText and FilesBbsMisreading take the same entries. The second
 * reads the first's text back with the list-file reader and compares it, entry by entry, to what
 * was written.
 */
#include "library/export.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "kelbase/cp437.h"
#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/text.h"
#include "library/listfile.h"
#include "library/listing.h"

namespace {

// The date is taken as stored, eight digits year first, or empty when all blank: "19940315" later
// becomes "1994-03-15" in JSON and "03-15-94" in FILES.BBS.
std::string Digits(Database& listing, const char* field)
{
    DataField& date = listing.Field(field);
    std::string text(date.RawText(), static_cast<std::size_t>(date.Length()));
    return text.find_first_not_of(' ') == std::string::npos ? std::string() : text;
}

std::string PaddedRight(std::string text, std::size_t width)
{
    // Right-aligns: "12k" at width 6 is "   12k"; a longer text is left as it is.
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string Padded(std::string text, std::size_t width)
{
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

const char* KindName(ExportEntry::Kind kind)
{
    switch (kind) {
    case ExportEntry::Kind::kComment: return "comment";
    case ExportEntry::Kind::kFile: return "file";
    case ExportEntry::Kind::kInvisible: return "invisible";
    case ExportEntry::Kind::kUnlisted: return "unlisted";
    }
    // Reached only for a value outside the enum's four kinds.
    return "comment";
}

std::string IsoDate(const std::string& digits)
{
    if (digits.size() != 8) return {};
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

}  // namespace

std::vector<ExportEntry> ReadExportEntries(Database& listing)
{
    std::vector<ExportEntry> entries;
    bool inEntry = false;   // continuation records belong to the entry above
    for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
        if (listing.IsDeleted()) {
            // A deleted continuation does not end the entry above, but a deleted head does, so the
            // continuations under it are dropped.
            inEntry = inEntry && IsContinuation(listing);
            continue;
        }
        if (IsContinuation(listing)) {
            // A continuation with no entry above, at the top or after a comment, is skipped.
            if (inEntry) entries.back().lines.push_back(TrimmedRight(FirstLine(listing)));
            continue;
        }
        ExportEntry entry;
        if (IsFileEntry(listing) || IsUnlisted(listing)) {
            entry.kind = IsUnlisted(listing)     ? ExportEntry::Kind::kUnlisted
                         : IsInvisible(listing) ? ExportEntry::Kind::kInvisible
                                                : ExportEntry::Kind::kFile;
            entry.name = listing.Field("DOSNAME").AsString();
            entry.kilobytes = listing.Field("SIZE").AsLong();
            entry.date = Digits(listing, "DATE");
            entry.downloads = listing.Field("DLCOUNT").AsLong();
            entry.owner = TrimmedRight(Owner(listing));
            const std::string first = TrimmedRight(FirstLine(listing));
            entry.lines.push_back(first);
            inEntry = true;
        } else {
            // Comment lines, and kinds outside the table, which the board
            // shows as text.
            entry.kind = ExportEntry::Kind::kComment;
            // Leading blanks stay, which FilesBbsText needs to tell whether the comment would read
            // as a continuation.
            entry.lines.push_back(TrimmedRight(listing.Field("DESCRIPTIO").AsString(kStripNone)));
            inEntry = false;
        }
        entries.push_back(std::move(entry));
    }
    // A description is its lines without the blank ones at its end.
    for (ExportEntry& entry : entries) {
        // A comment keeps its one line even when empty, so lines.front() is there for every
        // comment.
        if (entry.kind == ExportEntry::Kind::kComment) continue;
        while (!entry.lines.empty() && entry.lines.back().empty()) entry.lines.pop_back();
    }
    return entries;
}

std::vector<ExportDirectory> ReadExportScope(const std::string& area, long n)
{
    std::vector<ExportDirectory> scope;
    const std::vector<std::string> areas = area.empty() ? AreaNames() : std::vector<std::string>{area};
    for (const std::string& name : areas) {
        std::vector<LibraryDirectory> directories = DirectoriesOf(name);
        // n counts from 1 within each area; a number past an area's directories throws out of the
        // whole call, not into a directory's problem.
        if (n > 0) {
            if (n > static_cast<long>(directories.size())) throw ErrorMessage("Invalid directory number.");
            directories = {directories[static_cast<std::size_t>(n - 1)]};
        }
        for (LibraryDirectory& directory : directories) {
            ExportDirectory item;
            item.directory = std::move(directory);
            const std::string path = item.directory.ListingPath();
            try {
                // An empty listing path is turned into the same error, so it too becomes the
                // directory's problem.
                if (path.empty()) throw ErrorMessage("DIRFILE \"" + item.directory.dirfile + "\" is no listing name");
                Database listing(path);
                listing.Open();
                item.entries = ReadExportEntries(listing);
                listing.Close();
            } catch (const ErrorMessage& error) {
                // Only an ErrorMessage is caught; the entries are cleared so a half-read listing
                // shows nothing.
                item.problem = error.Message();
                item.entries.clear();
            }
            scope.push_back(std::move(item));
        }
    }
    return scope;
}

namespace {

// Whether a comment line, written as it is directly below an entry, would
// be read as the entry's continuation line: indented text.
bool ReadsAsContinuation(const std::string& comment)
{
    // An all-blank line is not counted: it has no text that could join the entry.
    return !comment.empty() && comment.front() == ' ' && comment.find_first_not_of(' ') != std::string::npos;
}

// The continuation line that carries one description line: the marker in
// column 30, one blank, the text as it is.
std::string MarkedLine(const std::string& text) { return TrimmedRight(std::string(29, ' ') + "| " + text); }

}  // namespace

std::string FilesBbsText(const std::vector<ExportEntry>& entries)
{
    std::vector<const ExportEntry*> shown;
    // Invisible and unlisted entries are left out of the text; FilesBbsMisreading skips the same
    // kinds so the two stay in step.
    for (const ExportEntry& entry : entries)
        if (entry.kind == ExportEntry::Kind::kComment || entry.kind == ExportEntry::Kind::kFile)
            shown.push_back(&entry);
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const ExportEntry& entry = *shown[i];
        if (entry.kind == ExportEntry::Kind::kComment) {
            text += entry.lines.front() + "\r\n";
            continue;
        }
        std::string date(8, ' ');
        // A date not of eight digits stays as eight blanks, keeping the columns.
        if (entry.date.size() == 8)
            date = entry.date.substr(4, 2) + "-" + entry.date.substr(6, 2) + "-" + entry.date.substr(2, 2);
        // The first line stands on the name's line unless it is empty or
        // starts with a blank, which the reader would take as separation.
        // An entry followed by an indented comment has all its lines
        // marked: below marked lines, an unmarked indented line is a comment.
        const bool commentBelow = i + 1 < shown.size() && shown[i + 1]->kind == ExportEntry::Kind::kComment &&
                                  ReadsAsContinuation(shown[i + 1]->lines.front());
        // With an indented comment below and a single line, that line goes to a marked line
        // instead: the head ends at "[n]" and "| text" follows, so the comment comes after a
        // marked line.
        const bool firstOnHead = !entry.lines.empty() && !entry.lines.front().empty() &&
                                 entry.lines.front().front() != ' ' && (!commentBelow || entry.lines.size() > 1);
        // Name in 1-12, size in 14-19, date in 22-29, the download count
        // from 32; the count ends the columns, so the description after it
        // is text even when it starts with a date or "[1]".
        const std::string line = Padded(entry.name, 12) + " " +
                                 PaddedRight(std::to_string(entry.kilobytes) + "k", 6) + "  " + date + "  [" +
                                 std::to_string(entry.downloads) + "]" +
                                 (firstOnHead ? " " + entry.lines.front() : std::string());
        // Every line ends in CR LF.
        text += TrimmedRight(line) + "\r\n";
        for (std::size_t l = firstOnHead ? 1 : 0; l < entry.lines.size(); ++l)
            text += MarkedLine(entry.lines[l]) + "\r\n";
        // An entry with no lines still gets one empty marked line when an indented comment follows
        // it, for the same reason.
        if (entry.lines.empty() && commentBelow) text += MarkedLine("") + "\r\n";
    }
    return text;
}

std::optional<std::string> FilesBbsMisreading(const std::vector<ExportEntry>& entries, const std::string& text)
{
    std::istringstream in(text);
    const std::vector<ListItem> items =
        ReadListFile(in, ListFormat::kFilesBbs, [](const std::string&) { return NameOnDisk::kAbsent; });
    std::size_t at = 0;
    for (const ExportEntry& entry : entries) {
        const bool comment = entry.kind == ExportEntry::Kind::kComment;
        if (!comment && entry.kind != ExportEntry::Kind::kFile) continue;
        // Read items are taken in order, one per written entry; a missing item or one of another
        // kind, text or name is the first misreading reported, and items left over after the last
        // entry are not looked at.
        const ListItem* item = at < items.size() ? &items[at++] : nullptr;
        // A listing keeps a name without extension with a trailing dot, so a read name without a
        // dot gets one: README reads back as README.
        const bool same =
            item != nullptr &&
            (comment ? item->kind == ListItem::Kind::kComment && item->text.front() == entry.lines.front()
                     : item->kind == ListItem::Kind::kEntry &&
                           item->name + (item->name.find('.') == std::string::npos ? "." : "") == entry.name);
        if (same) continue;
        if (comment)
            return "the comment line \"" + entry.lines.front() +
                   "\" reads back as a file entry or as part of the entry above it";
        return entry.name + " does not read back as its entry";
    }
    return std::nullopt;
}

std::string CatalogueJson(const std::vector<ExportDirectory>& directories)
{
    using nlohmann::ordered_json;
    ordered_json document;
    document["format"] = "corvane-catalogue";
    document["version"] = 1;
    document["areas"] = ordered_json::array();
    ordered_json* area = nullptr;
    std::string areaName;
    for (const ExportDirectory& item : directories) {
        // A new area object starts each time the area name changes between consecutive
        // directories, so an area that comes twice apart gets two objects.
        if (area == nullptr || item.directory.area != areaName) {
            areaName = item.directory.area;
            document["areas"].push_back({{"name", Cp437TextToUtf8(areaName)}, {"directories", ordered_json::array()}});
            area = &document["areas"].back();
        }
        ordered_json directory;
        directory["number"] = item.directory.number;
        directory["description"] = Cp437TextToUtf8(item.directory.description);
        directory["listing"] = Cp437TextToUtf8(item.directory.dirfile);
        directory["path"] = Cp437TextToUtf8(item.directory.path);
        directory["disk"] = Cp437TextToUtf8(item.directory.disk.name);
        // The problem key appears only when there is one; such a directory's entries are then an
        // empty array.
        if (!item.problem.empty()) directory["problem"] = Cp437TextToUtf8(item.problem);
        ordered_json entries = ordered_json::array();
        for (const ExportEntry& entry : item.entries) {
            ordered_json json;
            json["kind"] = KindName(entry.kind);
            if (entry.kind == ExportEntry::Kind::kComment) {
                json["text"] = Cp437TextToUtf8(entry.lines.front());
            } else {
                json["name"] = Cp437TextToUtf8(entry.name);
                json["kilobytes"] = entry.kilobytes;
                // No date gives null; a date not eight characters long gives an empty string.
                json["date"] = entry.date.empty() ? ordered_json(nullptr) : ordered_json(IsoDate(entry.date));
                json["downloads"] = entry.downloads;
                json["owner"] = Cp437TextToUtf8(entry.owner);
                json["invisible"] = entry.kind == ExportEntry::Kind::kInvisible;
                ordered_json lines = ordered_json::array();
                for (const std::string& line : entry.lines) lines.push_back(Cp437TextToUtf8(line));
                json["description"] = std::move(lines);
            }
            entries.push_back(std::move(json));
        }
        directory["entries"] = std::move(entries);
        (*area)["directories"].push_back(std::move(directory));
    }
    // One-space indentation, keys in the order they were set, and a final newline.
    return document.dump(1) + "\n";
}
