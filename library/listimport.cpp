/*
 * Plans and applies the import of a FILES.BBS or DESCRIPT.ION list into an open listing table.
 * ReadDirectoryFiles gives the names on disk. PlanListImport reads the list against those names,
 * matches each item by NameKey with the listing's existing file and unlisted entries, and turns it
 * into changes and notes without writing anything. ApplyListImport writes those changes, going to
 * the record numbers the plan took from the listing, and DescribeListImport turns each change into
 * one text line.
 */
#include "library/listimport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/filebuf.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"
#include "library/description.h"
#include "library/entries.h"
#include "library/listedname.h"
#include "library/listing.h"

namespace {

// record is the entry's head record; described is true when the head or any of its continuation
// records has non-blank text in the first-line columns.
struct ListedEntry {
    long record = 0;
    bool described = false;
};

// The live file and unlisted-file entries of the listing by key, and
// whether it has any file entry.
std::map<std::string, ListedEntry> ListedEntries(Database& listing, bool& hasFiles)
{
    std::map<std::string, ListedEntry> entries;
    hasFiles = false;
    listing.Top();
    while (!listing.Eof()) {
        // Comment heads and continuations of comments are stepped over one record at a time; a
        // file or unlisted head is read below together with its continuations.
        if (listing.IsDeleted() || !(IsFileEntry(listing) || IsUnlisted(listing))) {
            listing.Skip(1);
            continue;
        }
        // Unlisted entries are matched by name but do not count as file entries, so a listing
        // holding only unlisted entries still takes comment lines.
        hasFiles = hasFiles || IsFileEntry(listing);
        ListedEntry entry;
        entry.record = listing.RecNo();
        const std::string key = NameKey(listing.Field("DOSNAME").AsString());
        // Only the first-line columns count, so an entry whose only text is an owner reads as
        // undescribed.
        bool described = FirstLine(listing).find_first_not_of(' ') != std::string::npos;
        // This loop leaves the listing on the record after the entry, which the outer loop reads
        // next, so no further Skip is needed there.
        for (listing.Skip(1); !listing.Eof() && IsContinuation(listing); listing.Skip(1))
            described = described || FirstLine(listing).find_first_not_of(' ') != std::string::npos;
        entry.described = described;
        // emplace keeps the first entry when two share a key.
        entries.emplace(key, entry);
    }
    return entries;
}

// The description lines of a list's text: each run of lines re-flowed as a
// FILE_ID.DIZ is, the empty lines between runs (and before the first, as
// a list marks a description's empty first line) kept as the list has
// them, empty lines at the end dropped.
std::vector<std::string> Flow(const std::vector<std::string>& text, bool& cut)
{
    std::vector<std::string> lines;
    std::string run;
    const auto flowRun = [&] {
        if (run.empty()) return;
        std::istringstream stream(run);
        for (std::string& line : FlowDescription(stream)) lines.push_back(std::move(line));
        run.clear();
    };
    for (const std::string& line : text) {
        // A blank or all-space line ends the current run. E.g. {"", "A", "B", "", "C"} gives an
        // empty line, the flow of "A\nB\n", an empty line, then the flow of "C\n".
        if (line.find_first_not_of(' ') == std::string::npos) {
            flowRun();
            lines.emplace_back();
        } else {
            run += line + "\n";
        }
    }
    flowRun();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The limit is applied after the trailing empty lines are dropped, so those lines never count
    // against it.
    cut = lines.size() > kMostListLines;
    if (cut) lines.resize(kMostListLines);
    return lines;
}

// A comment longer than a comment line is kept whole, over several lines.
std::vector<std::string> CommentLines(const std::string& text)
{
    std::vector<std::string> lines;
    // Each piece is kCommentWidth characters and the last may be shorter: a text two and a half
    // widths long gives three lines.
    for (std::size_t start = 0; start < text.size(); start += kCommentWidth)
        lines.push_back(text.substr(start, kCommentWidth));
    // An empty comment still gives one empty line, so it still becomes a record.
    if (lines.empty()) lines.emplace_back();
    return lines;
}

std::string Note(int line, const std::string& text) { return "line " + std::to_string(line) + ": " + text; }

std::string ShownDate(const std::string& digits)
{
    // E.g. "19940312" shows as "03/12/94"; an empty date, as a list without a date column gives,
    // shows as "no date".
    if (digits.size() != 8) return "no date";
    return digits.substr(4, 2) + "/" + digits.substr(6, 2) + "/" + digits.substr(2, 2);
}

}  // namespace

DirectoryFiles ReadDirectoryFiles(const std::string& directoryPath)
{
    DirectoryFiles files;
    std::string pattern = directoryPath;
    // A path ending in neither separator gets a backslash, so "C:\FILES" is searched as
    // "C:\FILES\*.*".
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += "*.*";
    FileBuffer scan;
    try {
        for (Search step = scan.FindFirst(pattern); step == Search::Found; step = scan.FindNext())
            files[UpperAscii(scan.Name())] = {scan.Name(), scan.Size(), scan.Date()};
        std::error_code error;
        // The error_code overload reports a failure in error instead of throwing, which leaves no
        // sub-folders.
        for (const auto& entry : std::filesystem::directory_iterator(HostPath(directoryPath), error)) {
            std::error_code kind;
            if (!entry.is_directory(kind)) continue;
            const std::string name = entry.path().filename().string();
            // emplace leaves a name the scan above already found as a file.
            files.emplace(UpperAscii(name), DirectoryFile{name, 0, {}, true});
        }
    } catch (const ErrorMessage&) {
        // An unmapped drive reads as a directory without files.
    }
    return files;
}

ListImportPlan PlanListImport(Database& listing, std::istream& list, ListFormat format, const DirectoryFiles& files)
{
    ListImportPlan plan;
    // Names are looked up upper-cased, the key ReadDirectoryFiles stores them under, so case is
    // ignored.
    const auto onDisk = [&files](const std::string& name) {
        const auto found = files.find(UpperAscii(name));
        if (found == files.end()) return NameOnDisk::kAbsent;
        return found->second.folder ? NameOnDisk::kFolder : NameOnDisk::kFile;
    };
    const std::vector<ListItem> items = ReadListFile(list, format, onDisk);

    bool hasFiles = false;
    std::map<std::string, ListedEntry> listed = ListedEntries(listing, hasFiles);
    // The largest count DLCOUNT holds: a larger one would not fit its digits.
    long mostDownloads = 1;
    // E.g. a 5-character field gives 100000, then 99999; the loop stops at 100000000, so no field
    // allows more than 99999999.
    for (int digit = 0; digit < listing.Field("DLCOUNT").Length() && mostDownloads < 100000000L; ++digit)
        mostDownloads *= 10;
    --mostDownloads;
    std::set<std::string> planned;
    // Comments passed over because the listing has file entries; a single note for all of them is
    // added at the end.
    int commentsLeft = 0;

    for (const ListItem& item : items) {
        if (item.cut) plan.notes.push_back(Note(item.line, "a line longer than " + std::to_string(kLongestListLine) +
                                                             " bytes was cut"));
        if (item.kind == ListItem::Kind::kRejected) {
            plan.notes.push_back(Note(item.line, item.name + ": " + item.reason + "; skipped"));
            continue;
        }
        if (item.kind == ListItem::Kind::kComment) {
            // hasFiles describes the listing before this import, so in a listing without file
            // entries every comment of the list is added, even after entries planned here.
            if (hasFiles) {
                ++commentsLeft;
                continue;
            }
            // A comment longer than kCommentWidth becomes several kAddComment changes carrying the
            // same list line.
            for (const std::string& text : CommentLines(item.text.front())) {
                ListImportChange change;
                change.action = ListImportChange::Action::kAddComment;
                change.line = item.line;
                change.lines.push_back(text);
                plan.changes.push_back(std::move(change));
            }
            continue;
        }

        const std::string key = NameKey(item.name);
        // Duplicates are judged by NameKey, so two spellings with the same key count as one name.
        if (planned.count(key) > 0) {
            plan.notes.push_back(Note(item.line, item.name + " is named again; the first one is kept"));
            continue;
        }
        planned.insert(key);
        bool cut = false;
        std::vector<std::string> lines = Flow(item.text, cut);
        if (cut) plan.notes.push_back(Note(item.line, item.name + ": description cut to " +
                                                          std::to_string(kMostListLines) + " lines"));

        if (const auto found = listed.find(key); found != listed.end()) {
            // An entry that already has a description keeps it, and an empty list description
            // changes nothing; both count in plan.described.
            if (found->second.described || lines.empty()) {
                ++plan.described;
                continue;
            }
            ListImportChange change;
            change.action = ListImportChange::Action::kDescribe;
            change.line = item.line;
            change.name = item.name;
            // The head record found by ListedEntries; ApplyListImport goes to it to merge the
            // lines.
            change.record = found->second.record;
            change.lines = std::move(lines);
            plan.changes.push_back(std::move(change));
            continue;
        }

        ListImportChange change;
        change.action = ListImportChange::Action::kAddEntry;
        change.line = item.line;
        // A missing count becomes 0 and a larger one is cut to what DLCOUNT holds, e.g. [123456]
        // becomes 99999 in a 5-character field.
        change.downloads = std::min(item.downloads.value_or(0), mostDownloads);
        change.lines = std::move(lines);
        // A file on disk gives the name as spelled there and its real size and date; a name
        // matching only a folder takes the list's columns like an absent one.
        if (const auto file = files.find(UpperAscii(item.name)); file != files.end() && !file->second.folder) {
            change.name = ListedName(file->second.name);
            change.onDisk = true;
            change.kilobytes = ListedKilobytes(file->second.bytes);
            change.date = DateDigits(file->second.date);
        } else {
            change.name = ListedName(item.name);
            // The list's size column is capped at 9999, and its date is used as read (YYYYMMDD or
            // empty).
            change.kilobytes = std::min(item.kilobytes.value_or(0), 9999L);
            change.date = item.date;
            ++plan.notOnDisk;
        }
        plan.changes.push_back(std::move(change));
    }
    if (commentsLeft > 0)
        plan.notes.push_back(std::to_string(commentsLeft) +
                             " comment line(s) not taken: the listing already has file entries");
    return plan;
}

void ApplyListImport(Database& listing, const ListImportPlan& plan)
{
    // New records go at the end first; descriptions of listed entries then
    // go in from the last entry up, so that the records each one inserts
    // move no entry still to be described.
    for (const ListImportChange& change : plan.changes) {
        // Adds run in plan order, so the new records follow the list's order after the last
        // existing record.
        if (change.action == ListImportChange::Action::kAddComment) {
            listing.AppendBlank();
            SetEntryKind(listing, kEntryComment);
            listing.Field("DESCRIPTIO").Assign(change.lines.front());
        } else if (change.action == ListImportChange::Action::kAddEntry) {
            listing.AppendBlank();
            SetEntryKind(listing, kEntryFile);
            listing.Field("DOSNAME").Assign(change.name);
            listing.Field("SIZE").AssignLong(change.kilobytes);
            if (!change.date.empty()) listing.Field("DATE").Assign(change.date);
            listing.Field("DLCOUNT").AssignLong(change.downloads);
            // The first line goes into the head through WriteFirstLine; each further line becomes
            // its own continuation record, written to the whole DESCRIPTIO.
            if (!change.lines.empty()) WriteFirstLine(listing, change.lines.front());
            for (std::size_t i = 1; i < change.lines.size(); ++i) {
                listing.AppendBlank();
                SetEntryKind(listing, kEntryContinuation);
                listing.Field("DESCRIPTIO").Assign(change.lines[i]);
            }
        }
    }
    // Pointers into plan.changes, which stays unmodified while they are used.
    std::vector<const ListImportChange*> describe;
    for (const ListImportChange& change : plan.changes)
        if (change.action == ListImportChange::Action::kDescribe) describe.push_back(&change);
    // Each key gives at most one kDescribe change and each listed key one record, so no two
    // changes share a record.
    std::sort(describe.begin(), describe.end(),
              [](const ListImportChange* a, const ListImportChange* b) { return a->record > b->record; });
    for (const ListImportChange* change : describe) {
        listing.Go(change->record);
        MergeDescription(listing, change->lines);
    }
}

std::vector<std::string> DescribeListImport(const ListImportPlan& plan)
{
    std::vector<std::string> lines;
    for (const ListImportChange& change : plan.changes) {
        // E.g. one line gives "1 line", three give "3 lines".
        const std::string count = std::to_string(change.lines.size()) + (change.lines.size() == 1 ? " line" : " lines");
        switch (change.action) {
        case ListImportChange::Action::kAddComment:
            lines.push_back("comment: " + change.lines.front());
            break;
        case ListImportChange::Action::kAddEntry:
            // A list entry with no size or date column and no file on disk shows as "(0k, no date,
            // 2 lines, no file on disk)".
            lines.push_back("add " + change.name + " (" + std::to_string(change.kilobytes) + "k, " +
                            ShownDate(change.date) + ", " + count + (change.onDisk ? "" : ", no file on disk") + ")");
            break;
        case ListImportChange::Action::kDescribe:
            lines.push_back("describe " + change.name + " (" + count + ")");
            break;
        }
    }
    return lines;
}
