/*
 * Each function returns a function-local static TableLayout, built on its first call and shared by
 * every later caller, which gives one fixed field list per table. Fields are given as name, dBase
 * type letter (C character, N numeric, D date, L logical), length and decimals. CreateTable turns
 * one of these layouts into a new table file, and library.cpp calls it for each control table it
 * makes.
 */
#include "tools/setup/layouts.h"

#include "kelbase/database.h"

const TableLayout& SettingsLayout()
{
    static const TableLayout layout{"settings", {
        {"ZUVERVER", 'C', 1, 0},
        {"ZUVPATH", 'C', kPathWidth, 0},
        {"PROGPATH", 'C', kPathWidth, 0},
        {"TICKPATH", 'C', kPathWidth, 0},
    }};
    return layout;
}

const TableLayout& TempDirLayout()
{
    static const TableLayout layout{"temporary folder", {
        {"TEMPDIR", 'C', kPathWidth, 0},
    }};
    return layout;
}

// An area name is also a DOS file name (AREAS\name.DBF, EXPORT\name\), so
// it has at most eight characters.
const TableLayout& AreaNamesLayout()
{
    static const TableLayout layout{"area names", {
        {"FILEAREA", 'C', 8, 0},
    }};
    return layout;
}

const TableLayout& AreaLayout()
{
    static const TableLayout layout{"area", {
        {"DIRFILE", 'C', 12, 0},
        {"DIRPATH", 'C', kPathWidth, 0},
        {"DIRDESC", 'C', 45, 0},
        {"DISKNAME", 'C', 10, 0},
    }};
    return layout;
}

const TableLayout& DiskNamesLayout()
{
    static const TableLayout layout{"disk names", {
        {"DISKNAME", 'C', 10, 0},
        {"DRIVELETTE", 'C', 1, 0},
        {"ONLINE", 'L', 1, 0},
        {"CDROM", 'L', 1, 0},
        {"DISKNUMBER", 'N', 5, 0},
    }};
    return layout;
}

const TableLayout& ListingLayout()
{
    static const TableLayout layout{"listing", {
        {"ENTRYTYPE", 'N', 2, 0},
        {"DOSNAME", 'C', 12, 0},
        {"DESCRIPTIO", 'C', 76, 0},
        {"SIZE", 'N', 4, 0},
        {"DATE", 'D', 8, 0},
        {"DLCOUNT", 'N', 6, 0},
    }};
    return layout;
}

const TableLayout& ArchiverLayout()
{
    static const TableLayout layout{"archivers", {
        {"EXTENSION", 'C', 3, 0},
        {"COMMAND", 'C', kCommandWidth, 0},
    }};
    return layout;
}

const TableLayout& CatalogIndexLayout()
{
    static const TableLayout layout{"CD-ROM catalogue index", {
        {"DRIVELTR", 'C', 1, 0},
        {"DISKNUM", 'N', 5, 0},
        {"NDXFILE", 'C', 12, 0},
    }};
    return layout;
}

// PATH is a DOS path on the disc (no drive letter), so DOS's 64 suffice.
const TableLayout& CatalogLayout()
{
    static const TableLayout layout{"CD-ROM catalogue", {
        {"PATH", 'C', 64, 0},
        {"FILENAME", 'C', 12, 0},
        {"SIZE", 'N', 10, 0},
        {"DATE", 'D', 8, 0},
    }};
    return layout;
}

const TableLayout& DownloadQueueLayout()
{
    static const TableLayout layout{"download queue", {
        {"DFILE", 'C', 12, 0},
        {"DOSNAME", 'C', 12, 0},
    }};
    return layout;
}

void CreateTable(Database& table, const std::string& fileName, const TableLayout& layout)
{
    // The same Database object is reused for several tables in turn, so any file it still has open
    // is closed before the name changes and the new fields are added.
    table.Close();
    table.SetFileName(fileName);
    // Fields are added in the layout's order, which becomes the order of the fields in the created
    // file.
    for (const FieldSpec& field : layout.fields)
        table.AddField(field.name, field.type, field.length, field.decimals);
    table.Create();
    // Whether Create leaves the table open is not relied on; this check keeps the promise that the
    // caller gets an open table.
    if (!table.IsOpen())
        table.Open();
}
