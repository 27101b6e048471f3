/*
 * Imports file descriptions into directory listings. ImportDirectory checks that the folder exists
 * and scans it. For each file it asks ExtractDescriptionFile for a description stream, adds a
 * listing entry when the file is not yet listed, and merges the flowed text through the importer's
 * DescriptionImport. FileImporter bundles the listing, the scan, the import and a work area in the
 * configured temporary folder. ImportDirectories builds one importer and reuses it for each
 * directory ForEachDirectory visits.
 */
#include "maint/import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/description.h"
#include "library/listing.h"
#include "maint/archiver.h"
#include "maint/areawalk.h"
#include "maint/diskfiles.h"
#include "shell/config.h"
#include "shell/filedir.h"

namespace {

std::string UpperCase(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// An empty path is taken as the current folder. A path with no host form puts its message in
// problem, while filesystem errors just give false through the error_code.
bool DirectoryExists(const std::string& directoryPath, std::string& problem)
{
    try {
        std::error_code error;
        return std::filesystem::is_directory(HostPath(directoryPath.empty() ? "." : directoryPath), error);
    } catch (const ErrorMessage& failure) {
        problem = failure.Message();
        return false;
    }
}

}  // namespace

void ImportDescription(DescriptionImport& import, std::istream& stream)
{
    // The stream is first flowed into lines, then merged into the listing the import holds.
    const std::vector<std::string> lines = FlowDescription(stream);
    MergeDescription(import.listing_, lines);
}

FileImporter::FileImporter(FileDirectory& directory)
    : directory_(directory), import_(directory), work_(theConfig.TempDir())
{
}

void ImportDirectory(FileImporter& importer, const std::string& directoryPath)
{
    std::cout << "Importing: " << directoryPath << std::endl;
    std::string problem;
    if (!DirectoryExists(directoryPath, problem)) {
        std::cout << "Directory not found: " << directoryPath << std::endl;
        if (!problem.empty()) std::cout << problem << std::endl;
        return;
    }
    std::string pattern = directoryPath;
    // For example "D:\FILES" becomes "D:\FILES\*.*"; a path that already ends in either separator
    // gets no extra one.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += "*.*";

    Database& listing = importer.Directory();
    FileBuffer& scan = importer.Scan();
    for (bool done = scan.FindFirst(pattern); !done; done = scan.FindNext()) {
        const std::string name = scan.Name();
        std::unique_ptr<std::istream> stream;
        try {
            // A null stream means the file gave no description and it is passed over. An archiver
            // that times out skips just this file.
            stream = ExtractDescriptionFile(importer.Work(), directoryPath, name);
        } catch (const CommandTimedOut& timeout) {
            std::cout << "Skipped " << name << ": its archiver did not end within " << timeout.Seconds()
                      << " seconds and was stopped." << std::endl;
            continue;
        }
        if (stream) {
            std::cout << "Importing: " << name << std::endl;
            // Rewinds before each search. Locate returns true when no record has the name, and
            // only then is a new entry appended, so an existing entry keeps its size, date and
            // count.
            listing.Top();
            if (listing.Locate("DOSNAME", name, true)) {
                listing.AppendBlank();
                SetEntryKind(listing, kEntryFile);
                listing.Field("DOSNAME").Assign(UpperCase(name));
                listing.Field("SIZE").AssignLong(ListedKilobytes(scan.Size()));
                listing.Field("DATE").Assign(DateDigits(scan.Date()));
                listing.Field("DLCOUNT").AssignLong(0);
            }
            ImportDescription(importer.Import(), *stream);
        }
    }
    // Files whose names are not 8.3 were never offered by the scan, so they are only counted here.
    if (scan.SkippedNames() > 0)
        std::cout << scan.SkippedNames() << " file(s) passed over: names that are not DOS 8.3 names." << std::endl;
}

void ImportDirectories(FileDirectory& directory, const std::string& area, long n)
{
    FileImporter importer(directory);   // refuses an empty or missing TEMPDIR before any directory is touched
    ForEachDirectory(
        directory, area, n, [&] { ImportDirectory(importer, directory.DirectoryPath()); },
        [](const std::string& message) { std::cout << message << std::endl; });
}
