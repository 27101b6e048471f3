// The archiver table CTL\_XARC.DBF: for each archive extension, the command
// line of an external archiver with the placeholders %SOURCE%, %DESTPATH%
// and %DESTFILE%. Used to take FILE_ID.DIZ out of uploads and to unpack a
// whole archive for the archive viewer; both work in the temporary folder.
#pragma once

#include <istream>
#include <memory>
#include <string>

class Database;

inline constexpr const char* kArchiverTable = "CTL\\_XARC.DBF";
inline constexpr const char* kDescriptionFile = "FILE_ID.DIZ";

// From the first record: the archiver for the file's extension (the text
// after its first '.'), compared ignoring case and blanks. True when found;
// the table then stands on it.
bool FindArchiver(Database& archivers, const std::string& fileName);

// The command for one archive: the first occurrence of each placeholder is
// replaced, in the order SOURCE, DESTPATH, DESTFILE, by the value quoted for
// the shell. Placeholders are looked for in the template only, never in a
// value already put in.
std::string FillCommand(const std::string& pattern, const std::string& source, const std::string& destPath,
                        const std::string& destFile);

// TEMPDIR as a host folder ending with '/'. An empty setting is refused:
// every clean-up of the folder would otherwise apply to the current one.
std::string TemporaryFolder();
std::string CheckedTemporaryFolder(const std::string& setting);

// Takes FILE_ID.DIZ out of directoryPath + fileName into the temporary
// folder and opens it, or gives null when the extension has no archiver or
// nothing came out. Echoes the command on the standard output.
std::unique_ptr<std::istream> ExtractDescriptionFile(const std::string& directoryPath, const std::string& fileName);
std::unique_ptr<std::istream> ExtractDescriptionFile(const std::string& tempFolder, const std::string& directoryPath,
                                                     const std::string& fileName);

// Empties the temporary folder and unpacks the whole archive into it with
// the archiver the table stands on.
void ExtractAll(Database& archivers, const std::string& tempFolder, const std::string& directoryPath,
                const std::string& fileName);

// Deletes the files of `folder` that match the DOS pattern ("*.*" is every
// file). Folders inside are left alone, and a link is removed itself, never
// what it points to. Failures are ignored; an empty folder is refused.
void DeleteFiles(const std::string& folder, const std::string& pattern);
