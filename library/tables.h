// The record layouts of every table a library holds, and the names of their
// fields. One place, so the program, the empty library, the demo and
// docs/tables.md cannot drift apart.
#pragma once

#include <string>

#include "kelbase/engine.h"
#include "library/layout.h"

// Fields of the settings (CTL\_GSET.DBF) and of CTL\_TEMPDIR.DBF.
inline constexpr const char* kServerFlagField = "ZUVERVER";
inline constexpr const char* kCatalogRootField = "ZUVPATH";
inline constexpr const char* kProgramPathField = "PROGPATH";
inline constexpr const char* kTickPathField = "TICKPATH";
inline constexpr const char* kTempDirField = "TEMPDIR";
// CTL\_ANAMES.DBF and the area tables.
inline constexpr const char* kAreaNameField = "FILEAREA";
inline constexpr const char* kDirFileField = "DIRFILE";
inline constexpr const char* kDirPathField = "DIRPATH";
inline constexpr const char* kDirDescriptionField = "DIRDESC";
inline constexpr const char* kDiskNameField = "DISKNAME";   // also in CTL\_DNAMES.DBF
// CTL\_DNAMES.DBF.
inline constexpr const char* kDriveLetterField = "DRIVELETTE";
inline constexpr const char* kOnlineField = "ONLINE";
inline constexpr const char* kCdRomField = "CDROM";
inline constexpr const char* kDiskNumberField = "DISKNUMBER";
// CTL\_XARC.DBF.
inline constexpr const char* kExtensionField = "EXTENSION";
inline constexpr const char* kCommandField = "COMMAND";
// The CD-ROM catalogue's index and tables (their SIZE and DATE are named as
// in a listing).
inline constexpr const char* kCatalogDriveField = "DRIVELTR";
inline constexpr const char* kCatalogDiskField = "DISKNUM";
inline constexpr const char* kCatalogTableField = "NDXFILE";
inline constexpr const char* kCatalogPathField = "PATH";
inline constexpr const char* kCatalogFileField = "FILENAME";
// CTL\DLCOUNT.DBF (its DOSNAME is named as in a listing).
inline constexpr const char* kQueueListingField = "DFILE";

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
