// Bringing a FILES.BBS or DESCRIPT.ION into a directory's listing. The
// import is worked out first as a plan (what it adds and describes, what it
// passes over and why) and applied afterwards, so that the plan can be
// shown without changing anything.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "kelbase/calendar.h"
#include "library/listfile.h"

class Database;

// The files of a directory's disk path, by upper-case name, and its
// sub-folders, which a list must not make entries of.
struct DirectoryFile {
    std::string name;          // as on disk
    std::int64_t bytes = 0;
    CalendarDate date;
    bool folder = false;
};
using DirectoryFiles = std::map<std::string, DirectoryFile>;

// The 8.3-named files and the sub-folders of a disk path (DOS or host
// path); empty when the path cannot be read.
DirectoryFiles ReadDirectoryFiles(const std::string& directoryPath);

struct ListImportChange {
    enum class Action {
        kAddEntry,     // a new file entry at the end of the listing
        kAddComment,   // a new comment line at the end of the listing
        kDescribe,     // a listed entry without description gets one
    };
    Action action = Action::kAddEntry;
    int line = 0;                      // line of the list file
    std::string name;                  // DOSNAME as written (upper case)
    long kilobytes = 0;
    std::string date;                  // YYYYMMDD, or empty
    long downloads = 0;
    bool onDisk = false;               // size and date come from the file
    long record = 0;                   // kDescribe: the entry's head record
    std::vector<std::string> lines;    // the description, or the comment line
};

struct ListImportPlan {
    std::vector<ListImportChange> changes;
    // What was passed over and why, each with its line: "line 7: ..".
    std::vector<std::string> notes;
    int described = 0;        // listed entries that kept their description
    int notOnDisk = 0;        // new entries whose file is not in the directory
};

// The longest description an entry gets from a list, in lines.
inline constexpr std::size_t kMostListLines = 99;

// Works out the import of a list into the open listing; changes nothing.
// New names become file entries (kind 1) at the end of the listing, with
// size and date from the directory's file when there is one, else from the
// list's columns; a listed entry gets the description only if it has none.
// Comment lines are added only to a listing without file entries: in a
// listing that has some, their place is not known.
ListImportPlan PlanListImport(Database& listing, std::istream& list, ListFormat format, const DirectoryFiles& files);

// Applies a plan made on this listing, unchanged since.
void ApplyListImport(Database& listing, const ListImportPlan& plan);

// One line per change, for showing the plan: "add DOOM.ZIP (47k, 03/12/94, 3 lines)".
std::vector<std::string> DescribeListImport(const ListImportPlan& plan);
