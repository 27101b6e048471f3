// Where a library keeps its tables: the area tables, the listing of a
// directory (DIRFILES\ plus the 8th character of its name), and the
// control tables used outside the shell.
#pragma once

#include <string>

inline constexpr const char* kAreaNamesTable = "CTL\\_ANAMES.DBF";
inline constexpr const char* kDiskNamesTable = "CTL\\_DNAMES.DBF";
inline constexpr const char* kAreaTableFolder = "AREAS\\";

// A listing name must be an 8.3 name with the extension in characters
// 10-12: the 8th character picks the DIRFILES subfolder.
bool IsListingName(const std::string& dirfile);

// "DIRFILES\3\" for "GAME0003.DBF"; empty for a name that is no listing name.
std::string ListingFolderOf(const std::string& dirfile);

// The name with another extension: "GAME0003.$$$" for ("GAME0003.DBF", "$$$").
std::string WithExtension(const std::string& dirfile, const char* extension);

// "DIRFILES\3\GAME0003.DBF" for "GAME0003.DBF" (any extension becomes DBF).
std::string ListingPathOf(const std::string& dirfile);
