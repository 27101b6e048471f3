// The archiver table CTL\_XARC.DBF: for each archive extension, the command
// line of an external archiver with the placeholders %SOURCE%, %DESTPATH%
// and %DESTFILE%. Used to take FILE_ID.DIZ out of uploads and to unpack a
// whole archive for the archive viewer; both unpack into a work folder of
// Corvane's own inside the temporary folder (WorkFolder), never into
// TEMPDIR itself.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

#include "library/paths.h"

class Database;
class MessageSink;
class WorkFolder;

inline constexpr const char* kDescriptionFile = "FILE_ID.DIZ";

// How much of a FILE_ID.DIZ becomes a description: by convention it holds
// 10 lines of 45 characters; an upload may hold megabytes.
inline constexpr std::size_t kDescriptionBytes = 16384;
inline constexpr std::size_t kDescriptionLines = 100;
// The largest file a description extraction may write: an archiver that
// unpacks a huge member stops there instead of filling the disk.
inline constexpr unsigned long long kLargestExtractedFile = 64ULL << 20;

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

// The template to run for a stored COMMAND. Earlier libraries were made with
// templates that drop the folders stored in an archive, so a FILE_ID.DIZ
// from a folder of the archive could land on top and be taken; a stored
// template that is exactly one of those is run as its folder-keeping
// successor. Every other template is run as stored.
std::string ArchiverTemplate(const std::string& stored);

// TEMPDIR (`setting`, as stored) as a host folder ending with '/'. An empty
// setting is refused.
std::string CheckedTemporaryFolder(const std::string& setting);

// Takes FILE_ID.DIZ out of directoryPath + fileName into the work folder
// (emptied first) and gives its text, or null when the extension has no
// archiver or no FILE_ID.DIZ (any case) came out at the top of the folder:
// one in a folder of the archive is not the archive's description. The text
// ends at a DOS end-of-file byte (0x1A) and holds at most kDescriptionLines
// lines and kDescriptionBytes bytes; a longer one is cut and the cut is
// reported to `out`, which also gets the command before it runs. An
// archiver that does not end in its time throws CommandTimedOut.
std::unique_ptr<std::istream> ExtractDescriptionFile(const WorkFolder& work, const std::string& directoryPath,
                                                     const std::string& fileName, MessageSink& out);
// The same in a work folder of its own in TEMPDIR, removed again.
std::unique_ptr<std::istream> ExtractDescriptionFile(const std::string& directoryPath, const std::string& fileName,
                                                     MessageSink& out);

// Empties the work folder and unpacks the whole archive into it with the
// archiver the table stands on.
void ExtractAll(Database& archivers, const WorkFolder& work, const std::string& directoryPath,
                const std::string& fileName);

// Reads a file that an archive put into a work folder, but only when it is a
// regular file and not a link: an upload must not make its description (or
// what is shown) some other file of the system. Throws ErrorMessage
// otherwise; reads at most `limit` bytes.
std::string ReadExtractedFile(const std::string& path, std::size_t limit);
// True when the path is a regular file that is not a link.
bool IsPlainExtractedFile(const std::string& path);
