// Tables for the tests, made with the table layer: any layout of fields,
// and the listing of a file directory with its records.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "kelbase/database.h"

namespace testing_support {

struct FieldLayout {
    const char* name;
    char type;
    int length;
    int decimals = 0;
};

// Adds the fields to a new table and creates it.
inline void CreateTable(Database& db, std::initializer_list<FieldLayout> fields)
{
    for (const FieldLayout& f : fields) db.AddField(f.name, f.type, f.length, f.decimals);
    db.Create();
}

// The fields of a listing; DLCOUNT is 6 wide in the libraries corvane-setup
// makes and 5 in older ones.
inline void CreateListingTable(Database& db, int dlcountWidth)
{
    CreateTable(db, {{"ENTRYTYPE", 'N', 2},
                     {"DOSNAME", 'C', 12},
                     {"DESCRIPTIO", 'C', 76},
                     {"SIZE", 'N', 4},
                     {"DATE", 'D', 8},
                     {"DLCOUNT", 'N', dlcountWidth}});
}

// One listing record; `date` as YYYYMMDD ("" leaves it blank), SIZE and
// DLCOUNT only where given.
struct ListingRecord {
    std::string type;
    std::string name;
    std::string text;   // DESCRIPTIO as stored
    std::string date;
    bool deleted = false;
    std::optional<long> size;
    std::optional<long> downloads;
};

// A listing table at `path` holding the records, closed again.
inline void MakeListingTable(const std::string& path, const std::vector<ListingRecord>& records, int dlcountWidth)
{
    Database db(path);
    CreateListingTable(db, dlcountWidth);
    for (const ListingRecord& r : records) {
        db.AppendBlank();
        db.Field("ENTRYTYPE").Assign(r.type);
        db.Field("DOSNAME").Assign(r.name);
        db.Field("DESCRIPTIO").Assign(r.text);
        if (r.size) db.Field("SIZE").AssignLong(*r.size);
        if (r.downloads) db.Field("DLCOUNT").AssignLong(*r.downloads);
        if (!r.date.empty()) db.Field("DATE").Assign(r.date.data(), r.date.size());
        if (r.deleted) db.DeleteRecord();
    }
    db.Close();
}

// One directory of an area table.
struct AreaDirectory {
    std::string dirfile;
    std::string dirpath;
    std::string description;
    std::string disk = "MAIN";
};

// An area table at `path` listing the directories; DIRPATH is 120 wide in
// the libraries corvane-setup makes and 60 in older ones.
inline void MakeAreaTable(const std::string& path, const std::vector<AreaDirectory>& directories, int dirpathWidth)
{
    Database db(path);
    CreateTable(db, {{"DIRFILE", 'C', 12}, {"DIRPATH", 'C', dirpathWidth}, {"DIRDESC", 'C', 45}, {"DISKNAME", 'C', 10}});
    for (const AreaDirectory& d : directories) {
        db.AppendBlank();
        db.Field("DIRFILE").Assign(d.dirfile);
        db.Field("DIRPATH").Assign(d.dirpath);
        db.Field("DIRDESC").Assign(d.description);
        db.Field("DISKNAME").Assign(d.disk);
    }
}

}  // namespace testing_support
