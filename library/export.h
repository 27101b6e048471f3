// Publishing listings: a directory, an area or the whole library read into
// plain entries and written as FILES.BBS, as JSON, or as a static web
// catalogue.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/directories.h"
#include "library/wholefile.h"

class Database;

// One entry of a listing as the formats show it. Text is as stored (code
// page 437), trailing blanks taken off.
struct ExportEntry {
    enum class Kind { kComment, kFile, kInvisible, kUnlisted };
    Kind kind = Kind::kComment;
    std::string name;                  // DOSNAME
    long kilobytes = 0;
    std::string date;                  // YYYYMMDD, or empty
    long downloads = 0;
    std::string owner;
    std::vector<std::string> lines;    // the description, or the comment line
};

struct ExportDirectory {
    LibraryDirectory directory;
    std::vector<ExportEntry> entries;
    std::string problem;               // why the listing could not be read
};

// The entries of an open listing in listing order. Records marked deleted
// are left out, and so are continuation records without an entry above.
std::vector<ExportEntry> ReadExportEntries(Database& listing);

// The directories to publish: directory n of the area (n > 0), every
// directory of the area, or, for an empty area, of every area. A listing
// that cannot be read is kept with its problem and no entries.
std::vector<ExportDirectory> ReadExportScope(const std::string& area, long n);

// A directory as FILES.BBS: CP437, CR LF, the 8.3 name, the size in
// kilobytes, the date MM-DD-YY, the download count "[N]" and the
// description, further lines marked by '|' in column 30 under it; comment
// lines as they are. Only what the board's callers see: invisible and
// unlisted entries are left out. Read back by --import-list, it gives the
// same entries, descriptions, counts and comment lines (a first line that
// is empty or starts with a blank goes below the name's line, marked; an
// entry above an indented comment has all its lines marked), except where a
// comment line directly below an entry starts with '|' or '+' and a blank,
// which every reader of FILES.BBS takes for the entry's continuation.
std::string FilesBbsText(const std::vector<ExportEntry>& entries);

// Where FilesBbsText's text of these entries would not read back as them
// (a comment that reads as a file or as a continuation line): the first
// such entry, said in a sentence, or nothing.
std::optional<std::string> FilesBbsMisreading(const std::vector<ExportEntry>& entries, const std::string& text);

// The directories as one JSON document (UTF-8): areas, directories, and
// every entry with its kind, owner, downloads and invisibility.
std::string CatalogueJson(const std::vector<ExportDirectory>& directories);
