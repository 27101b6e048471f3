#include "library/import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/archiver.h"
#include "library/areawalk.h"
#include "library/config.h"
#include "library/dialogue.h"
#include "library/diskfiles.h"
#include "library/entries.h"
#include "library/filedir.h"
#include "library/importbatch.h"
#include "library/listedname.h"
#include "library/listing.h"
#include "library/preview.h"
#include "library/progress.h"
#include "library/runsummary.h"

namespace {

bool DirectoryExists(const std::string& directoryPath, std::string& problem)
{
    if (directoryPath.find_first_not_of(' ') == std::string::npos) {
        problem = "Its DIRPATH in the area table is blank.";
        return false;
    }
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
    const std::vector<std::string> lines = FlowDescription(stream, kDescriptionLines);
    MergeDescription(import.listing_, lines);
}

FileImporter::FileImporter(FileDirectory& directory, MessageSink& out)
    : directory_(directory), out_(out), import_(directory), work_(theConfig.TempDir())
{
    hashes_.Load();
}

void FileImporter::RecordHash(const std::string& dosPath)
{
    try {
        const std::string path = HostPath(dosPath);
        if (const auto stamp = StampOf(path)) hashes_.HashOf(path, *stamp);
    } catch (const ErrorMessage&) {
        // Only a help for a later check: the import itself is done.
    }
}

void FileImporter::SaveHashes()
{
    // A preview keeps no cache: it changes no file of the library.
    if (PreviewRun()) return;
    try {
        hashes_.Save();
    } catch (const ErrorMessage& error) {
        out_.Line("Content hashes not kept: " + error.Message());
    }
}

void ImportDirectory(FileImporter& importer, const std::string& directoryPath)
{
    MessageSink& out = importer.Out();
    out.Line("Importing: " + directoryPath);
    std::string problem;
    if (!DirectoryExists(directoryPath, problem)) {
        out.Line("Directory not found: " + directoryPath);
        if (!problem.empty()) out.Line(problem);
        // Nothing could be imported: the run ends as failed, so cron says so.
        NoteRunFailure("directory not found: " + directoryPath + (problem.empty() ? "" : " (" + problem + ")"));
        return;
    }
    std::string pattern = directoryPath;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += "*.*";

    Database& listing = importer.Directory();
    FileBuffer& scan = importer.Scan();
    ImportBatch batch(listing);
    long seen = 0;
    for (Search step = scan.FindFirst(pattern); step == Search::Found; step = scan.FindNext()) {
        progress::Step("files", ++seen, scan.Count());
        const std::string name = scan.Name();
        std::unique_ptr<std::istream> stream;
        try {
            stream = ExtractDescriptionFile(importer.Work(), directoryPath, name, out);
        } catch (const CommandTimedOut& timeout) {
            out.Line("Skipped " + name + ": its archiver did not end within " + std::to_string(timeout.Seconds()) +
                     " seconds and was stopped.");
            continue;
        }
        if (stream) {
            out.Line("Importing: " + name);
            bool appended = false;
            bool cut = false;
            const std::vector<std::string> lines = FlowDescription(*stream, kDescriptionLines, &cut);
            if (cut)
                out.Line("The description of " + name + " re-flows into more than " +
                         std::to_string(kDescriptionLines) + " lines; the rest is left out.");
            const bool changed = batch.Import(name, lines, [&] {
                appended = true;
                listing.AppendBlank();
                SetEntryKind(listing, kEntryFile);
                listing.Field(kDosNameField).Assign(ListedName(name));
                listing.Field(kSizeField).AssignLong(ListedKilobytes(scan.Size()));
                listing.Field(kDateField).Assign(DateDigits(scan.Date()));
                listing.Field(kDownloadCountField).AssignLong(0);
            });
            if (appended)
                theRunSummary.Added();
            else if (changed)
                theRunSummary.Updated();
            stream.reset();
            importer.RecordHash(directoryPath + name);
        }
    }
    batch.Finish();
    importer.SaveHashes();
    if (scan.SkippedNames() > 0)
        out.Line(std::to_string(scan.SkippedNames()) + " file(s) passed over: names that are not DOS 8.3 names.");
}

void ImportDirectories(FileDirectory& directory, const std::string& area, long n, MessageSink& out,
                       SaveQuestions& questions)
{
    FileImporter importer(directory, out);   // refuses an empty or missing TEMPDIR before any directory is touched
    ForEachDirectory(
        directory, area, n, questions, out, [&] { ImportDirectory(importer, directory.DirectoryPath()); },
        [&out](const std::string& message) { out.Line(message); });
}
