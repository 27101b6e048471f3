// Builds the skeleton every library has: the folders, the control tables
// (settings with their one record, the others empty), the default archiver
// table and the editor's help file.
#pragma once

#include <string>

#include "kelbase/database.h"

class Library {
public:
    // `root`: the library's folder as an absolute host path ending with
    // '/'. The process's current folder must be `root`: tables are made
    // by relative names, which stay clear of the blank rule of file names.
    explicit Library(std::string root);

    void Build(bool serverFlag);

    const std::string& Root() const { return root_; }
    std::string TempFolder() const { return root_ + "TEMP/"; }
    std::string CatalogRoot() const { return root_ + "ZUV/"; }   // ZUVPATH

    // Relative names of the tables and folders.
    static constexpr const char* kSettings = "CTL/_GSET.DBF";
    static constexpr const char* kTempDir = "CTL/_TEMPDIR.DBF";
    static constexpr const char* kAreaNames = "CTL/_ANAMES.DBF";
    static constexpr const char* kDiskNames = "CTL/_DNAMES.DBF";
    static constexpr const char* kArchivers = "CTL/_XARC.DBF";
    static constexpr const char* kDownloads = "CTL/DLCOUNT.DBF";
    static constexpr const char* kCatalogIndex = "ZUV/CTL/_MDC.DBF";
    static constexpr const char* kCatalogFolder = "ZUV/DISKINFO/";
    static constexpr const char* kHelpFile = "HELP/ZUV.HLP";
    static constexpr const char* kInflow = "CTL/INFLOW.CFG";
    static constexpr const char* kTicAreas = "CTL/TICAREAS.CFG";

private:
    void MakeFolders();
    void WriteSettings(bool serverFlag);
    void WriteArchivers();
    void WriteEmptyTables();
    void WriteHelp();
    void WriteInflowSettings();

    std::string root_;
};

// Stores `value` into the field of the current record; text longer than a
// character field is refused rather than cut, so no path is stored broken.
void Put(Database& table, const char* field, const std::string& value);
void PutNumber(Database& table, const char* field, long value);

// The listing folder of a listing file: DIRFILES\ + its 8th character.
std::string ListingFolder(const std::string& dirFile);

// The archivers of a new library: extension and command template.
struct ArchiverTemplate {
    const char* extension;
    const char* command;
};
const ArchiverTemplate* DefaultArchivers(std::size_t& count);
