// The read-only check of a library: every control table, the area tables,
// the listings and the download queue are read and what is wrong with them
// is reported. Nothing is written, no table is opened for writing and no
// write lock is taken (a structural index is read under the shared lock
// that an index's readers hold), so the check can run while the board and
// other runs of Corvane work on the library.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct VerifyFinding {
    enum class Severity {
        kProblem,   // something is wrong with the library
        kNote,      // worth knowing, but nothing to repair
    };
    Severity severity = Severity::kProblem;
    std::string where;   // "GAMES 3 (DIRFILES/3/GAME0003.DBF) record 7", "CTL/_GSET.DBF"
    std::string what;    // "entry kind \"3\" is not one of 0, 1, -1, 2, 4"

    // "where: what".
    std::string Text() const;
};

// One part of the library: the control tables, one area, the download queue,
// or the working files of DIRFILES/.
struct VerifySection {
    std::string name;      // "Control tables", "Area GAMES", "Download queue"
    std::string counts;    // what was read: "4 directories, 4 listings, 57 records"
    std::vector<VerifyFinding> findings;

    int Problems() const;
    int Notes() const;
    void Problem(std::string where, std::string what);
    void Note(std::string where, std::string what);
};

struct VerifyReport {
    std::vector<VerifySection> sections;

    int Problems() const;
    bool Clean() const { return Problems() == 0; }
};

// Checks the library in the current directory: the control tables, then
// each of `areas` (empty: every area of CTL/_ANAMES.DBF) with its area
// table and listings, then the download queue's records for those areas
// (all records when every area is checked), and, when every area is
// checked, the working files in DIRFILES/ that belong to no listing.
//
// Reported as problems: a table the engine refuses (with its reason) or
// that lacks a field Corvane reads, a missing listing or area table, a
// DIRFILE that is no listing name, a disk that CTL/_DNAMES.DBF does not
// name, a listing named by two directories, a continuation line with no
// entry above it, an entry kind outside 0, 1, -1, 2, 4, a date that is no
// date, a file name that is not 8.3, a name listed twice in one listing, a
// working copy or sort file that no running copy of Corvane holds, a
// structural index that disagrees with its listing, and a queue record
// whose listing is missing. A queue record for a file that its listing
// does not name is a note: /R drops it without counting, as the board
// expects. A working copy that a running copy of Corvane holds is a note.
VerifyReport VerifyLibrary(const std::vector<std::string>& areas);

// How many findings of a section are shown without `verbose`.
inline constexpr std::size_t kFindingsShown = 5;

// The report as lines: per section a summary line ("Area GAMES: 4
// directories, 4 listings, 57 records: ok"), then its findings indented,
// problems first (without `verbose` the first kFindingsShown and how many
// more there are), and a last line with the totals.
std::vector<std::string> VerifyReportLines(const VerifyReport& report, bool verbose);
