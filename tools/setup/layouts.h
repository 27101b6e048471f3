// The record layouts of every table a library holds. One place, so the
// empty library, the demo and docs/tables.md cannot drift apart.
#pragma once

#include <string>

#include "kelbase/engine.h"

// Widths of the stored path values. Host paths are longer than DOS ones,
// so the path fields are wider than a DOS board would make them.
inline constexpr int kPathWidth = 120;
inline constexpr int kCommandWidth = 120;

struct TableLayout {
    const char* what;        // short description for messages and docs
    FieldList fields;
};

const TableLayout& SettingsLayout();      // CTL/_GSET.DBF
const TableLayout& TempDirLayout();       // CTL/_TEMPDIR.DBF
const TableLayout& AreaNamesLayout();     // CTL/_ANAMES.DBF
const TableLayout& AreaLayout();          // AREAS/<area>.DBF
const TableLayout& DiskNamesLayout();     // CTL/_DNAMES.DBF
const TableLayout& ListingLayout();       // DIRFILES/<c>/<dirfile>
const TableLayout& ArchiverLayout();      // CTL/_XARC.DBF
const TableLayout& CatalogIndexLayout();  // <ZUVPATH>CTL/_MDC.DBF
const TableLayout& CatalogLayout();       // <ZUVPATH>DISKINFO/<ndxfile>.DBF
const TableLayout& DownloadQueueLayout(); // CTL/DLCOUNT.DBF

// Creates (replacing) the table `fileName` with the layout's fields and
// leaves `table` open on it.
class Database;
void CreateTable(Database& table, const std::string& fileName, const TableLayout& layout);
