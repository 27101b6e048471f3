// Where a library keeps its tables and files, as the DOS-form names the
// tables store (relative to the library's home; HostPath translates them):
// the control tables, the area tables, the listing of a directory
// (DIRFILES\ plus the 8th character of its name), its working copy, the
// check log, the help file and the exports.
#pragma once

#include <string>

// Control tables.
inline constexpr const char* kSettingsTable = "CTL\\_GSET.DBF";
inline constexpr const char* kTempDirTable = "CTL\\_TEMPDIR.DBF";
inline constexpr const char* kAreaNamesTable = "CTL\\_ANAMES.DBF";
inline constexpr const char* kDiskNamesTable = "CTL\\_DNAMES.DBF";
inline constexpr const char* kArchiverTable = "CTL\\_XARC.DBF";
inline constexpr const char* kDownloadQueue = "CTL\\DLCOUNT.DBF";
// What the download-count job is writing to a listing at the moment: the
// queue record, the entry and its count before and after. A run that is
// killed between writing the count and marking the queue record leaves it
// behind, and the next run finishes that one download instead of counting
// it again.
inline constexpr const char* kDownloadJournal = "CTL\\DLCOUNT.JNL";
// Under ZUVPATH: the CD-ROM catalogue's index and its tables.
inline constexpr const char* kCatalogIndexTable = "CTL\\_MDC.DBF";
inline constexpr const char* kCatalogFolder = "DISKINFO\\";

// One table per area: "AREAS\" + the area name (the table-name rule of
// Database adds ".DBF").
inline constexpr const char* kAreaTableFolder = "AREAS\\";
std::string AreaTableOf(const std::string& area);

// The log of the automatic check, and the listing editor's help file.
inline constexpr const char* kCheckLogName = "DIRCLEAN.LOG";
inline constexpr const char* kHelpFile = "HELP\\ZUV.HLP";

// Extensions of a listing and of its working copy.
inline constexpr const char* kListingExtension = "DBF";
inline constexpr const char* kWorkingExtension = "$$$";
// A preview's own copy. A preview never takes the working copy's name: a
// copy left there may hold work nobody saved, which only a run that is not
// a preview keeps aside (as a recovery copy) before using the name.
inline constexpr const char* kPreviewCopyExtension = "P$$";
// The sorted listing before it replaces the listing, and the key table that
// earlier versions of the sort made.
inline constexpr const char* kSortedExtension = "S$$";
inline constexpr const char* kSortKeysExtension = "SRT";

// A listing name must be an 8.3 name with the extension in characters
// 10-12: the 8th character picks the DIRFILES subfolder.
bool IsListingName(const std::string& dirfile);

// "DIRFILES\3\" for "GAME0003.DBF" (any name of at least 8 characters).
std::string ListingFolderOf(const std::string& dirfile);

// The name with characters 10-12 replaced: "GAME0003.$$$" for
// ("GAME0003.DBF", "$$$").
std::string WithExtension(const std::string& dirfile, const char* extension);

// "DIRFILES\3\GAME0003.DBF" for "GAME0003.DBF" (or for its working name).
std::string ListingPathOf(const std::string& dirfile);
// The working copy of the listing at `listingPath`: the same path with the
// extension "$$$" ("DIRFILES\3\GAME0003.$$$" for "DIRFILES\3\GAME0003.DBF").
std::string WorkingCopyOf(const std::string& listingPath);

// "EXPORT\GAMES\GAMES.3": where directory 3 of GAMES is exported.
std::string ExportPathOf(const std::string& area, long directoryNumber);
