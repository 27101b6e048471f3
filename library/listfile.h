// Description lists kept beside the files: FILES.BBS (a name, optional size,
// date and download-count columns, a description, continuation lines, and
// free header and comment lines) and DESCRIPT.ION (a name, possibly quoted,
// and a description). Reading one gives its items in file order; the text
// is kept as the bytes stored (code page 437).
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

enum class ListFormat { kFilesBbs, kDescriptIon };

// DESCRIPT.ION (any case) is read as such; every other name as FILES.BBS.
ListFormat ListFormatOf(const std::string& fileName);

struct ListItem {
    enum class Kind {
        kEntry,     // a file with its description
        kComment,   // a header or comment line
        kRejected,  // a name that cannot be a file of the directory
    };
    Kind kind = Kind::kComment;
    int line = 0;                      // 1-based line of the item's first line
    std::string name;                  // as written (entries and rejected names)
    std::string reason;                // rejected: why
    std::optional<long> kilobytes;     // size column
    std::string date;                  // date column as YYYYMMDD, or empty
    std::optional<long> downloads;     // download-count column
    // Entries: the description's lines as written (markers and indentation
    // of continuation lines taken off); comments: the one line.
    std::vector<std::string> text;
    bool cut = false;                  // a line was longer than the reader keeps
};

// The longest line kept; the rest of a longer line is dropped (and the item
// marked cut), so that a hostile file cannot make a description of megabytes.
inline constexpr std::size_t kLongestListLine = 4096;

// Reads a description list. `isDirectoryFile` answers whether a name is a
// file of the directory (case ignored): a first word without a dot is a
// file name only when it is one, or when size or date columns follow it;
// otherwise the line is a comment ("Welcome to the board").
std::vector<ListItem> ReadListFile(std::istream& in, ListFormat format,
                                   const std::function<bool(const std::string&)>& isDirectoryFile);

// The date a column gives, as YYYYMMDD: MM-DD-YY, MM/DD/YY, MM-DD-YYYY,
// MM/DD/YYYY, YYYY-MM-DD, DD.MM.YY and DD.MM.YYYY. Two-digit years from 80
// are 19xx, below 80 20xx. Nothing for any other text.
std::optional<std::string> ListDate(const std::string& text);
