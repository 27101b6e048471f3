/*
 * Runs the external archivers of the archiver table, each built from a record's COMMAND template,
 * and unpacks into the temporary folder. FindArchiver puts the table on the record for a file's
 * extension, FillCommand puts the quoted archive path, destination folder and file name into the
 * template, and DeleteFiles first removes matching files so that an old one is not taken for new
 * output. ExtractDescriptionFile opens and closes the table itself and gives a stream on
 * FILE_ID.DIZ, while ExtractAll needs the caller's table already standing on the archiver. Both
 * refuse an empty TEMPDIR through CheckedTemporaryFolder before any folder is touched.
 */
#include "maint/archiver.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/filebuf.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "shell/config.h"

namespace fs = std::filesystem;

namespace {

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    // The size test comes first, so std::equal never reads past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

std::string Trimmed(const std::string& text)
{
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    // find_last_not_of cannot give npos here, since begin found a non-blank; "  ab " gives begin
    // 2, last 3, length 2, so "ab".
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// The extracted description file, matched ignoring case: arj and lhasa
// unpack names as stored, in whatever case the uploader's packer used.
// Only a plain file counts; a link put into an archive could otherwise
// make some other file of the system a listing's description.
std::string FindExtractedDescription(const std::string& hostFolder)
{
    std::error_code error;
    for (fs::directory_iterator it(hostFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!EqualIgnoringCase(name, kDescriptionFile)) continue;
        std::error_code statError;
        if (fs::is_regular_file(it->symlink_status(statError))) return it->path().string();
    }
    return {};
}

// The archive's path; DIRPATH normally ends with a separator already.
std::string ArchivePath(const std::string& directoryPath, const std::string& fileName)
{
    if (directoryPath.empty() || directoryPath.back() == '\\' || directoryPath.back() == '/')
        return HostPath(directoryPath + fileName);
    return HostPath(directoryPath + '\\' + fileName);
}

}  // namespace

bool FindArchiver(Database& archivers, const std::string& fileName)
{
    // The first dot counts, so "A.TAR.GZ" looks up "TAR.GZ", and a name without a dot looks up an
    // empty extension.
    const auto dot = fileName.find('.');
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    // Top() first, so the search starts at the first record whatever record the table stood on
    // before.
    archivers.Top();
    return !archivers.Locate("EXTENSION", extension, true);
}

std::string FillCommand(const std::string& pattern, const std::string& source, const std::string& destPath,
                        const std::string& destFile)
{
    struct Slot {
        const char* placeholder;
        const std::string* value;
        std::size_t at;
    };
    // Each slot keeps the first position of its placeholder, or npos when the template lacks it.
    std::array<Slot, 3> slots{{{"%SOURCE%", &source, 0}, {"%DESTPATH%", &destPath, 0}, {"%DESTFILE%", &destFile, 0}}};
    for (Slot& slot : slots) slot.at = pattern.find(slot.placeholder);
    // Sorted by position, the slots let one pass copy the template left to right; npos sorts last,
    // so absent placeholders come at the end and are skipped. "x %DESTPATH% %SOURCE%" gives
    // DESTPATH at 2 and SOURCE at 13: "x " is copied, then the quoted folder, then " " from 12,
    // then the quoted source, and from becomes 21.
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.at < b.at; });

    std::string command;
    std::size_t from = 0;
    for (const Slot& slot : slots) {
        if (slot.at == std::string::npos) continue;
        command.append(pattern, from, slot.at - from);
        command += ShellQuote(*slot.value);
        from = slot.at + std::char_traits<char>::length(slot.placeholder);
    }
    // The rest of the template, with any later repeat of a placeholder, is copied unchanged.
    command.append(pattern, from, std::string::npos);
    return command;
}

std::string CheckedTemporaryFolder(const std::string& setting)
{
    const std::string folder = Trimmed(setting);
    if (folder.empty())
        throw ErrorMessage("No temporary folder is set (TEMPDIR in CTL\\_TEMPDIR.DBF is empty).");
    // The blank test runs before HostPath; the result ends with '/', which callers need when they
    // add a file name to it.
    return WithSlash(HostPath(folder));
}

std::string TemporaryFolder() { return CheckedTemporaryFolder(theConfig.TempDir()); }

void DeleteFiles(const std::string& folder, const std::string& pattern)
{
    if (Trimmed(folder).empty()) throw ErrorMessage("No folder given to delete files from.");
    // A pattern with no '*' or '?' is compared as a whole name, ignoring case.
    const bool wildcard = pattern.find_first_of("*?") != std::string::npos;
    const std::string host = HostPath(folder);
    std::error_code error;
    for (fs::directory_iterator it(host, error), end; !error && it != end; it.increment(error)) {
        std::error_code statError;
        const fs::file_status status = it->symlink_status(statError);
        // symlink_status, so a link to a folder counts as a file and is deleted itself; an entry
        // whose status cannot be read is skipped.
        if (statError || fs::is_directory(status)) continue;
        const std::string name = it->path().filename().string();
        // "*.*" matches every name, names without a dot included, without calling
        // MatchesDosPattern.
        const bool matches = pattern == "*.*" ? true
                             : wildcard       ? MatchesDosPattern(pattern, name)
                                              : EqualIgnoringCase(pattern, name);
        if (!matches) continue;
        std::error_code removeError;
        fs::remove(it->path(), removeError);   // a link goes, not its target
    }
}

std::unique_ptr<std::istream> ExtractDescriptionFile(const std::string& tempFolder, const std::string& directoryPath,
                                                     const std::string& fileName)
{
    const std::string folder = CheckedTemporaryFolder(tempFolder);
    Database archivers(kArchiverTable);
    archivers.Open();
    std::unique_ptr<std::istream> stream;
    // The table is closed on both ways out; the catch closes it and throws the same error on.
    try {
        if (FindArchiver(archivers, fileName)) {
            // The archiver's own output is thrown away; on Unix its warnings
            // ("filename not matched") come on the error stream as well.
            const std::string pattern = archivers.Field("COMMAND").AsString(kStripBoth) + " > NUL 2>&1";
            const std::string command =
                FillCommand(pattern, ArchivePath(directoryPath, fileName), folder, kDescriptionFile);
            // With no wildcard the name is matched ignoring case, so an earlier FILE_ID.DIZ in any
            // case is gone before the archiver runs and cannot be read as this archive's.
            DeleteFiles(folder, kDescriptionFile);
            std::cout << "Executing: " << command << std::endl;
            RunCommand(command);
            // Found by scanning the folder rather than by the name passed, since the archiver may
            // have written it in another case.
            const std::string extracted = FindExtractedDescription(folder);
            if (!extracted.empty()) {
                auto file = std::make_unique<std::ifstream>(extracted, std::ios::binary);
                // A file that cannot be opened leaves the stream null, as when nothing came out.
                if (*file) stream = std::move(file);
            }
        }
    } catch (...) {
        archivers.Close();
        throw;
    }
    archivers.Close();
    return stream;
}

std::unique_ptr<std::istream> ExtractDescriptionFile(const std::string& directoryPath, const std::string& fileName)
{
    return ExtractDescriptionFile(theConfig.TempDir(), directoryPath, fileName);
}

void ExtractAll(Database& archivers, const std::string& tempFolder, const std::string& directoryPath,
                const std::string& fileName)
{
    const std::string folder = CheckedTemporaryFolder(tempFolder);
    const std::string pattern = archivers.Field("COMMAND").AsString(kStripBoth);
    // "*.*" as the destination file asks the archiver for every file.
    const std::string command = FillCommand(pattern, ArchivePath(directoryPath, fileName), folder, "*.*");
    // Only files are removed here; folders left by an earlier unpacking stay.
    DeleteFiles(folder, "*.*");
    RunCommand(command);
}
