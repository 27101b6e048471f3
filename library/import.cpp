/*
 * Brings the descriptions of files in library directories into their listings. One FileImporter
 * serves a whole run: it loads the content-hash cache when built and carries the upload tester,
 * the unpacking work folder, the holds made in the current directory and a per-run memo of what
 * each archive gave. ImportDirectory walks one folder. It notes earlier holds and spots listed
 * files gone from the folder. For each scanned file it tests, holds or dresses new uploads,
 * extracts and re-flows the description, imports it through an ImportBatch and records the file's
 * hash. It ends by finishing the batch and saving the cache.
 */
#include "library/import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/foldernames.h"
#include "kelbase/platform.h"
#include "library/archiver.h"
#include "library/areawalk.h"
#include "library/config.h"
#include "library/dialogue.h"
#include "library/diskfiles.h"
#include "library/dressing.h"
#include "library/entries.h"
#include "library/filedir.h"
#include "library/hashcache.h"
#include "library/importbatch.h"
#include "library/listedname.h"
#include "library/listing.h"
#include "library/entryrules.h"
#include "library/preview.h"
#include "library/progress.h"
#include "library/runsummary.h"
#include "library/trash.h"

// Walks the listing from its top and leaves it at end of file. Blank names are skipped and the
// rest are stored as NameKey keys, the same form the scan's names are looked up in.
std::set<std::string> ListedNames(Database& listing)
{
    std::set<std::string> names;
    for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
        const std::string name = listing.Field(kDosNameField).AsString(kStripBoth);
        if (!name.empty()) names.insert(NameKey(name));
    }
    return names;
}

namespace {

bool DirectoryExists(const std::string& directoryPath, std::string& problem)
{
    // A path that is empty or only spaces is refused with its own reason and never looked up.
    if (directoryPath.find_first_not_of(' ') == std::string::npos) {
        problem = "Its DIRPATH in the area table is blank.";
        return false;
    }
    try {
        std::error_code error;
        // The error_code form of is_directory reports a missing path as false instead of throwing;
        // only HostPath's ErrorMessage reaches the catch.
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

// Members are built in declaration order, so work_ and hashes_ already exist when tester_ receives
// them.
FileImporter::FileImporter(FileDirectory& directory, MessageSink& out, const InflowSettings& settings)
    : directory_(directory), out_(out), import_(directory), work_(theConfig.TempDir()),
      tester_(settings, work_, out, &hashes_)
{
    // Loaded once here, so every directory of the run shares one cache and one set of reading
    // counters.
    hashes_.Load();
}

void FileImporter::RecordHash(const std::string& dosPath)
{
    try {
        const std::string path = HostPath(dosPath);
        // Only a regular file gets a stamp; HashOf then answers from the cache or adds the file to
        // it.
        if (const auto stamp = StampOf(path)) hashes_.HashOf(path, *stamp);
    } catch (const ErrorMessage&) {
        // Only a help for a later check: the import itself is done.
    }
}

std::string FileImporter::RenamedFrom(const std::string& hostPath, const std::vector<std::string>& goneHosts,
                                      const std::vector<std::string>& goneNames)
{
    std::optional<std::string> hash;
    for (std::size_t i = 0; i < goneHosts.size(); ++i) {
        const HashCache::Record* recorded = hashes_.Recorded(goneHosts[i]);
        if (recorded == nullptr) continue;
        // The new file is hashed lazily and once, only when some gone entry has a record to
        // compare with. An unstamped or unreadable file ends the search with no match.
        if (!hash) {
            const auto stamp = StampOf(hostPath);
            if (!stamp) return "";
            // HashOf also records the new file in the cache.
            hash = hashes_.HashOf(hostPath, *stamp);
            if (!hash) return "";
        }
        // The first gone entry with the same recorded hash wins; goneHosts and goneNames are read
        // as parallel lists.
        if (recorded->hash == *hash) return goneNames[i];
    }
    return "";
}

void FileImporter::SaveHashes()
{
    // A preview keeps no cache: it changes no file of the library.
    if (PreviewRun()) return;
    try {
        hashes_.Save();
    } catch (const ErrorMessage& error) {
        // A cache that cannot be written is reported, and the import goes on.
        out_.Line("Content hashes not kept: " + error.Message());
    }
}

FileImporter::~FileImporter() = default;

std::vector<FileMove>& FileImporter::HeldHere(const std::string& listingPath)
{
    // A different listing starts an empty list, so only holds made for the listing being worked on
    // are kept.
    if (listingPath != heldListing_) {
        held_.clear();
        heldListing_ = listingPath;
    }
    return held_;
}

namespace {

std::string InFolder(const std::string& directoryPath, const std::string& name)
{
    // A separator is added only when missing: "FILES\GAMES" and "A.ZIP" give "FILES\GAMES\A.ZIP".
    // HostPath may throw ErrorMessage.
    if (directoryPath.empty() || directoryPath.back() == '\\' || directoryPath.back() == '/')
        return HostPath(directoryPath + name);
    return HostPath(directoryPath + '\\' + name);
}

// Runs the upload tests on a new file; false when it is not to be listed
// (held, or passed over because it changed while it was tested).
bool UploadPasses(FileImporter& importer, const std::string& directoryPath, const std::string& name)
{
    MessageSink& out = importer.Out();
    const std::string host = InFolder(directoryPath, name);
    const TestVerdict verdict = importer.Tester().Test(host, name);
    if (verdict.Passed()) return true;
    // A file that changed while it was tested is neither held nor listed.
    if (verdict.outcome == TestVerdict::Outcome::Changed) {
        out.Line("Passed over " + name + ": " + verdict.reason + ".");
        return false;
    }
    // Counted as held even in a preview.
    theRunSummary.Held();
    const std::string folder = InflowFolderHost(importer.Tester().Settings().holdFolder);
    if (PreviewRun()) {
        out.Line("Would hold " + name + " in " + folder + " (" + verdict.test + "): " + verdict.reason);
        return false;
    }
    // The move goes to the directory's journal and to held_, so a rerun of this directory notes it
    // again.
    const std::string held = HoldFile(host, folder, name, verdict.test, verdict.reason);
    FileMove move{host, held, InodeOf(held)};
    importer.Directory().NoteFileMove(move);
    importer.HeldHere(importer.Directory().ListingPath()).push_back(move);
    out.Line("Held " + name + " in " + held + " (" + verdict.test + "): " + verdict.reason);
    return false;
}

}  // namespace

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
    // "FILES\GAMES" gives the pattern "FILES\GAMES\*.*".
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += "*.*";

    Database& listing = importer.Directory();
    // The files held by an earlier try at this directory are part of its change.
    for (const FileMove& move : importer.HeldHere(importer.Directory().ListingPath()))
        importer.Directory().NoteFileMove(move);
    // Taken before any file is added, so names appended during this scan are not in it.
    const std::set<std::string> listed = ListedNames(listing);
    // Listed files that are no longer in the folder: a new name with one's
    // recorded content is that file renamed on disk, left to the check.
    std::vector<std::string> goneHosts, goneNames;
    {
        const FolderNames folder(directoryPath);   // one read of the folder
        for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
            if (!IsFileEntry(listing)) continue;
            const std::string name = listing.Field(kDosNameField).AsString(kStripBoth);
            // Entries whose disk name the folder may still hold are not gone; the rest become
            // rename candidates.
            if (name.empty() || folder.MayHold(DiskName(name))) continue;
            goneHosts.push_back(InFolder(directoryPath, DiskName(name)));
            goneNames.push_back(name);
        }
    }
    FileBuffer& scan = importer.Scan();
    ImportBatch batch(listing);
    long seen = 0;
    for (Search step = scan.FindFirst(pattern); step == Search::Found; step = scan.FindNext()) {
        progress::Step("files", ++seen, scan.Count());
        std::string name = scan.Name();
        bool dressed = false;
        if (listed.count(NameKey(name)) == 0) {
            // The rename test runs only when some listed file is missing, so an ordinary import
            // hashes nothing at this point.
            if (!goneHosts.empty()) {
                const std::string was = importer.RenamedFrom(InFolder(directoryPath, name), goneHosts, goneNames);
                if (!was.empty()) {
                    out.Line("Passed over " + name + ": the content of " + was +
                             ", which is gone from the folder (renamed on disk); the check keeps its entry.");
                    continue;
                }
            }
            try {
                if (!UploadPasses(importer, directoryPath, name)) continue;
            } catch (const ErrorMessage& error) {
                // A file that could not be held stays where it is, unlisted.
                out.Line("Passed over " + name + ": " + OneLineText(error.Message()));
                NoteRunFailure(name + " could not be held: " + OneLineText(error.Message()));
                continue;
            }
            if (DressingAsked(importer.Tester().Settings())) {
                const std::string folderHost = InFolder(directoryPath, "");
                // Tells whether a name the dressing proposes is in use; the folder is read afresh
                // on each call, so files made meanwhile count.
                const auto taken = [&](const std::string& candidate) {
                    return listed.count(NameKey(candidate)) > 0 || FolderNames(folderHost).MayHold(candidate);
                };
                try {
                    const std::string now = DressUpload(importer.Directory(), importer.Tester().Settings(),
                                                        importer.Work(), folderHost, name, out, taken);
                    // In a real run every dressed file is flagged, even under its old name; in a
                    // preview, only one whose name changed.
                    dressed = now != name || !PreviewRun();
                    name = now;
                } catch (const ErrorMessage& error) {
                    out.Line("Passed over " + name + ": " + OneLineText(error.Message()));
                    NoteRunFailure(name + " could not be dressed: " + OneLineText(error.Message()));
                    continue;
                }
            }
        }
        // A directory worked on again in the same run (its listing was
        // changed meanwhile, or its sort waited for the board) reuses what
        // the archiver gave for an unchanged file.
        std::string host;
        std::optional<FileStamp> stamp;
        // HostPath can throw; the file then has no stamp, and its description is neither reused
        // nor remembered.
        try {
            host = InFolder(directoryPath, name);
            stamp = StampOf(host);
        } catch (const ErrorMessage&) {
        }
        auto& extracted = importer.ExtractedThisRun();
        std::optional<FileImporter::Extracted> description;
        const auto known = stamp ? extracted.find(host) : extracted.end();
        // Reused only when size and time still equal the stamp taken at extraction.
        if (known != extracted.end() && known->second.first == *stamp) {
            description = known->second.second;
        } else {
            std::unique_ptr<std::istream> stream;
            try {
                stream = ExtractDescriptionFile(importer.Work(), directoryPath, name, out);
            } catch (const CommandTimedOut& timeout) {
                out.Line("Skipped " + name + ": its archiver did not end within " + std::to_string(timeout.Seconds()) +
                         " seconds and was stopped.");
                // A timed-out archiver leaves no memo entry, so the file is tried again when the
                // directory is worked on again.
                continue;
            }
            if (stream) {
                FileImporter::Extracted got;
                got.lines = FlowDescription(*stream, kDescriptionLines, &got.cut);
                description = std::move(got);
            }
            // A file with no description is remembered as none, so it is not unpacked again under
            // the same stamp.
            if (stamp) extracted[host] = {*stamp, description};
        }
        if (description) {
            out.Line("Importing: " + name);
            bool appended = false;
            if (description->cut)
                out.Line("The description of " + name + " re-flows into more than " +
                         std::to_string(kDescriptionLines) + " lines; the rest is left out.");
            // The callback runs only when the batch must add an entry; appended tells additions
            // from updates.
            const bool changed = batch.Import(name, description->lines, [&] {
                appended = true;
                listing.AppendBlank();
                SetEntryKind(listing, kEntryFile);
                listing.Field(kDosNameField).Assign(ListedName(name));
                // A dressed file is not the one the scan saw.
                const bool own = dressed && stamp.has_value();
                // Falls back to the scan's size and date when the dressed file has no stamp.
                listing.Field(kSizeField).AssignLong(ListedKilobytes(own ? stamp->size : scan.Size()));
                listing.Field(kDateField).Assign(own ? LocalDateDigits(host) : DateDigits(scan.Date()));
                listing.Field(kDownloadCountField).AssignLong(0);
            });
            if (appended) {
                theRunSummary.Added();
                // A second upload with the same content is a duplicate of this one.
                importer.Tester().Listed(InFolder(directoryPath, name));
            } else if (changed) {
                theRunSummary.Updated();
            }
            // Keeps the content hash so that a later check can follow a rename of this file;
            // RecordHash swallows its own errors.
            importer.RecordHash(directoryPath + name);
        }
    }
    batch.Finish();
    // The cache is saved after each directory, but Save writes only when something changed.
    importer.SaveHashes();
    if (scan.SkippedNames() > 0)
        out.Line(std::to_string(scan.SkippedNames()) + " file(s) passed over: names that are not DOS 8.3 names.");
}

void ImportDirectories(FileDirectory& directory, const std::string& area, long n, MessageSink& out,
                       SaveQuestions& questions)
{
    // Refuses an empty or missing TEMPDIR, and settings it cannot read,
    // before any directory is touched.
    FileImporter importer(directory, out, LoadInflowSettings());
    // One importer serves every directory, so the hash cache, the description memo and the held
    // list carry across them.
    ForEachDirectory(
        directory, area, n, questions, out, [&] { ImportDirectory(importer, directory.DirectoryPath()); },
        [&out](const std::string& message) { out.Line(message); });
    if (importer.Tester().ScanSeconds() > 0)
        out.Line("Virus scan: " + DurationText(importer.Tester().ScanSeconds()) + " of the import.");
}
