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

// What a name of the list is in the directory the list is read for.
enum class NameOnDisk { kAbsent, kFile, kFolder };
using NameLookup = std::function<NameOnDisk(const std::string&)>;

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

// Reads a description list. `onDisk` tells what a name is in the directory
// (case ignored). A line is an entry only when its first word can be a file
// there: an 8.3 name with a letter or digit, not a sub-folder; a word
// without a dot only when the directory has that file or a size column
// follows it (a date alone does not make "Updated 01-15-96 by the SysOp" an
// entry), or when it is spelled with the dot ("README."). Other lines are
// comments.
//
// FILES.BBS columns between the name and the description, in any order: a
// size (bytes when a date follows, else with a unit: "47k", "11258 Bytes",
// "1.2 MB"), a date with an optional time ("06/12/1995 06:34 PM") and a
// download count ("[12]", "[ 3]"); a count after a size or date ends the
// columns, so that the text after it is the description even when it starts
// like a column. A head line with no text leaves the description to the
// lines below it. Each line below an entry is judged on its own: a line
// marked with '|' (any text after it) or '+' and a blank continues the
// entry; an indented line without a marker continues it too, unless the
// entry's continuation lines so far were marked, in which case it is a
// comment ("  --- Registered ---").
std::vector<ListItem> ReadListFile(std::istream& in, ListFormat format, const NameLookup& onDisk);

// The date a column gives, as YYYYMMDD: MM-DD-YY, MM/DD/YY, MM-DD-YYYY,
// MM/DD/YYYY, YYYY-MM-DD, DD.MM.YY and DD.MM.YYYY. Two-digit years from 80
// are 19xx, below 80 20xx. Nothing for any other text.
std::optional<std::string> ListDate(const std::string& text);
