/*
 * Imports the file-echo arrivals of one inbound folder in two passes. First every TIC is checked
 * in name order (size, CRC, area, password, upload tests, duplicate content), and each one that
 * passes becomes an Arrival while each failure goes to the bad folder. Then the arrivals are
 * grouped by area and directory, and each group is worked into its listing. Files are moved into
 * the directory's folder and appended as entries, and entries named by Replaces are removed first.
 * Only after a listing is saved and read back are the TICs of its listed files trashed; placed
 * files the saved listing does not name go back to the inbound folder.
 */
#include "library/ticimport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/archiver.h"
#include "library/areawalk.h"
#include "library/config.h"
#include "library/description.h"
#include "library/dialogue.h"
#include "library/directories.h"
#include "library/entries.h"
#include "library/entryrules.h"
#include "library/filedir.h"
#include "library/hashcache.h"
#include "library/import.h"
#include "library/importbatch.h"
#include "library/inflow.h"
#include "library/layout.h"
#include "library/listedname.h"
#include "library/listing.h"
#include "library/preview.h"
#include "library/progress.h"
#include "library/runsummary.h"
#include "library/tic.h"
#include "library/trash.h"
#include "library/uploadtest.h"
#include "library/workfolder.h"

namespace fs = std::filesystem;

namespace {

// Longest text kept on one description line; a long name put first in a description is cut to this
// width.
constexpr std::size_t kLineWidth = 45;

// One TIC that passed and the file it brings.
struct Arrival {
    std::string ticHost;      // the TIC in the inbound folder
    std::string fileHost;     // its file in the inbound folder
    std::string received;     // the file's name as received
    std::string longName;     // the long name, when the file is listed under a made 8.3 name
    TicFile tic;
    const TicArea* area = nullptr;
    std::string folderHost;   // the directory's folder, ending with '/'
    std::string dosName;      // the name listed, chosen on the first try
    std::string placed;       // where the file was moved to, once moved
    bool refused = false;     // refused while its directory was worked on
    // Description lines, made on the first try of the directory and reused when the work is tried
    // again.
    std::vector<std::string> lines;
};

// Eight upper-case hex digits with leading zeros, e.g. 0x1A2B gives "00001A2B", so a bad-CRC
// message lines up the two values.
std::string HexCrc(std::uint32_t crc)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

// The entries of an inbound folder: every name, to find a TIC's file in
// any case, and the TIC files (plain files only), in name order.
struct Inbound {
    std::string host;   // ending with '/'
    // Upper-case name to name on disk; when two entries differ only in case, emplace keeps the one
    // the iterator met first.
    std::map<std::string, std::string> byUpperName;
    std::vector<std::string> tics;
};

// Throws when the folder is missing or cannot be listed, so a run never starts on a partial view
// of the inbound folder.
Inbound ReadInbound(const std::string& inbound)
{
    Inbound folder;
    folder.host = HostPath(inbound);
    std::error_code error;
    if (!fs::is_directory(folder.host, error))
        throw ErrorMessage("The inbound folder " + inbound + " does not exist.");
    if (folder.host.back() != '/') folder.host += '/';
    for (fs::directory_iterator it(folder.host, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        folder.byUpperName.emplace(UpperAscii(name), name);
        std::error_code statError;
        // symlink_status keeps a link named *.TIC out of the list, even one that points at a plain
        // file.
        if (UpperAscii(name).ends_with(".TIC") && fs::is_regular_file(it->symlink_status(statError)))
            folder.tics.push_back(name);
    }
    if (error) throw ErrorMessage("Cannot read the inbound folder " + inbound + ": " + error.message());
    // Plain byte order, so TICs are considered in a fixed order and the first of two duplicates is
    // the one taken.
    std::sort(folder.tics.begin(), folder.tics.end());
    return folder;
}

// The description lines of an arrival: Ldesc, else Desc, else the
// archive's FILE_ID.DIZ, re-flowed; a made 8.3 name puts the long name
// first.
std::vector<std::string> DescriptionLines(const Arrival& arrival, const WorkFolder& work, const std::string& inboundHost,
                                          MessageSink& out)
{
    std::vector<std::string> lines;
    // Ldesc wins over Desc when both are given; the lines are joined with CR LF so FlowDescription
    // reads them like a DIZ file.
    const std::vector<std::string>& given = !arrival.tic.ldesc.empty() ? arrival.tic.ldesc : arrival.tic.desc;
    if (!given.empty()) {
        std::string text;
        for (const std::string& line : given) text += line + "\r\n";
        std::istringstream in(text);
        lines = FlowDescription(in);
    } else {
        try {
            if (auto diz = ExtractDescriptionFile(work, inboundHost, arrival.received, out)) lines = FlowDescription(*diz);
        } catch (const CommandTimedOut&) {
            out.Line("The FILE_ID.DIZ of " + arrival.received + " was not taken: its archiver did not end in time.");
        }
    }
    if (!arrival.longName.empty()) lines.insert(lines.begin(), arrival.longName.substr(0, kLineWidth));
    return lines;
}

// Removes the entries that `pattern` names (wildcards allowed) and puts
// their files into the trash; the listing's other entries keep their order.
void RemoveReplaced(FileDirectory& directory, const std::string& pattern, const std::string& folderHost,
                    MessageSink& out)
{
    Database& listing = directory;
    // r is not advanced after a removal, so the record that then stands at position r is checked
    // next.
    for (long r = 1; r <= listing.RecCount();) {
        listing.Go(r);
        const std::string name = listing.Field(kDosNameField).AsString(kStripBoth);
        if (listing.IsDeleted() || !IsFileEntry(listing) || name.empty() || !MatchesPattern(pattern, name)) {
            ++r;
            continue;
        }
        long lines = 1;
        // Counts the head record plus the continuation records under it, so the whole entry goes
        // and no orphan description lines stay behind.
        for (listing.Skip(1); !listing.Eof() && IsContinuation(listing); listing.Skip(1)) ++lines;
        listing.Go(r);
        for (long i = 0; i < lines; ++i) RemoveLine(listing);
        theRunSummary.Removed();
        const std::string file = folderHost + DiskName(name);
        // In a preview the entry is still taken out of the listing in memory, but its file is left
        // alone.
        if (PreviewRun()) {
            out.Line(" Would replace " + name + " (entry and file into the trash).");
            continue;
        }
        out.Line(" Replaced " + name + ".");
        std::error_code error;
        // Work can run again on the same listing; a file already gone is not an error.
        if (!fs::exists(fs::symlink_status(file, error))) continue;   // moved on an earlier try
        const TrashResult trashed = TrashFile(file, &out);
        // Outcomes other than Trashed and Failed pass silently; only a Trashed file is recorded as
        // moved for the listing's save.
        if (trashed.outcome == TrashResult::Outcome::Trashed)
            directory.NoteFileMove({file, trashed.item});
        else if (trashed.outcome == TrashResult::Outcome::Failed)
            throw SystemError("Cannot put " + file + " into the trash: ", trashed.error);
    }
}

class TicRun {
public:
    // tester_ is built from settings_, work_ and hashes_, which the member order constructs first;
    // the hashes are loaded before any test reads them.
    TicRun(FileDirectory& directory, const std::string& inbound, MessageSink& out, SaveQuestions& questions)
        : directory_(directory), out_(out), questions_(questions), settings_(LoadInflowSettings()),
          areas_(LoadTicAreas()), work_(theConfig.TempDir()), tester_(settings_, work_, out, &hashes_),
          inbound_(ReadInbound(inbound)), inboundName_(inbound)
    {
        hashes_.Load();
    }

    void Run()
    {
        // The count is of the TICs found when the folder was read in the constructor; files
        // arriving later wait for another run.
        out_.Line("File echoes: " + std::to_string(inbound_.tics.size()) + " TIC file(s) in " + inboundName_);
        long seen = 0;
        for (const std::string& name : inbound_.tics) {
            progress::Step("TIC files", ++seen, static_cast<long>(inbound_.tics.size()));
            Consider(name);
        }
        // Directory by directory, in the order of the area table.
        std::map<std::pair<std::string, long>, std::vector<Arrival*>> groups;
        // The map orders groups by area name, then directory number. The pointers stay valid
        // because arrivals_ no longer grows once the Consider loop ends.
        for (Arrival& arrival : arrivals_) groups[{arrival.area->area, arrival.area->directory}].push_back(&arrival);
        for (auto& [where, group] : groups) List(where.first, where.second, group);
        // A failure to save the hash cache is reported but does not fail the run, since files are
        // already listed by then.
        if (!PreviewRun()) {
            try {
                hashes_.Save();
            } catch (const ErrorMessage& error) {
                out_.Line("The content hashes were not kept: " + error.Message());
            }
        }
        if (tester_.ScanSeconds() > 0) out_.Line("Virus scan: " + DurationText(tester_.ScanSeconds()) + ".");
    }

private:
    // Checks one TIC; a good one joins the arrivals, a bad one is refused.
    void Consider(const std::string& ticName)
    {
        const std::string ticHost = inbound_.host + ticName;
        // While empty, Refuse moves only the TIC. A TIC whose file is missing, already claimed or
        // not a plain file leaves that file where it is.
        std::string fileHost;   // known once the TIC names a plain file of the inbound folder
        auto refuse = [&](const std::string& reason) { Refuse(ticName, ticHost, fileHost, reason); };

        TicFile tic;
        try {
            struct stat info {};
            // The size is checked before reading, so an oversized TIC is refused without being
            // loaded.
            if (::lstat(ticHost.c_str(), &info) == 0 && static_cast<std::size_t>(info.st_size) > kLargestTic) {
                refuse("the TIC file is larger than " + std::to_string(kLargestTic / 1024) + " KB");
                return;
            }
            tic = ParseTic(ReadExtractedFile(ticHost, kLargestTic + 1));
        } catch (const ErrorMessage& error) {
            refuse("unreadable TIC: " + OneLineText(error.Message()));
            return;
        }
        // Both names are checked before either is used to build a path, so neither can reach
        // outside the inbound folder.
        for (const std::string& name : {tic.file, tic.longName}) {
            if (!name.empty() && !IsPlainTicName(name)) {
                refuse("it names a path outside the inbound folder (" + name + ")");
                return;
            }
        }
        // The file as received: under its File name, else its long name.
        std::string received;
        // Case-insensitive lookup: File is tried first, then Lfile or Fullname, so a file received
        // under its long name is still found.
        for (const std::string& name : {tic.file, tic.longName}) {
            const auto found = name.empty() ? inbound_.byUpperName.end() : inbound_.byUpperName.find(UpperAscii(name));
            if (found != inbound_.byUpperName.end()) {
                received = found->second;
                break;
            }
        }
        if (received.empty()) {
            refuse("its file " + tic.file + " is not in the inbound folder");
            return;
        }
        // The claim is made before the file checks, so a second TIC naming the same file is
        // refused even if the first is refused later.
        if (!claimed_.insert(UpperAscii(received)).second) {
            refuse("another TIC of this run brought " + received + " already (duplicate TIC)");
            return;
        }
        {
            struct stat info {};
            // lstat does not follow links, so a symbolic link in the inbound folder is refused
            // rather than moved.
            if (::lstat((inbound_.host + received).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                refuse("its file " + received + " is not a plain file");
                return;
            }
            fileHost = inbound_.host + received;
            // Size and CRC are compared only when the TIC gives them; a TIC with neither passes on
            // the area and password checks alone.
            if (tic.size && *tic.size != static_cast<long long>(info.st_size)) {
                refuse("size " + std::to_string(info.st_size) + ", the TIC says " + std::to_string(*tic.size));
                return;
            }
        }
        if (tic.crc) {
            const auto crc = FileCrc32(fileHost);
            if (!crc) {
                refuse("its file cannot be read");
                return;
            }
            if (*crc != *tic.crc) {
                refuse("bad CRC: " + HexCrc(*crc) + ", the TIC says " + HexCrc(*tic.crc));
                return;
            }
        }
        const TicArea* area = areas_.Find(tic.area);
        if (area == nullptr) {
            refuse("unknown area " + (tic.area.empty() ? std::string("(none)") : tic.area));
            return;
        }
        // From names the sending node, and Origin is used only when From is missing. Nodes with no
        // password set are not checked, and the password comparison ignores case.
        const std::string node = !tic.from.empty() ? tic.from : tic.origin;
        if (const auto password = areas_.PasswordOf(node)) {
            if (tic.password.empty()) {
                refuse("no password from " + node);
                return;
            }
            if (UpperAscii(tic.password) != UpperAscii(*password)) {
                refuse("wrong password from " + node);
                return;
            }
        }
        std::string folderHost;
        try {
            folderHost = FolderOf(*area);
        } catch (const ErrorMessage& error) {
            refuse("its area's directory cannot be used: " + OneLineText(error.Message()));
            return;
        }
        // Changed means the file was still being written or altered during the test, so the TIC
        // and its file stay in the inbound folder for a later run instead of going to the bad
        // folder.
        const TestVerdict verdict = tester_.Test(fileHost, received, true);
        if (verdict.outcome == TestVerdict::Outcome::Changed) {
            out_.Line("Passed over " + ticName + ": " + received + " " + verdict.reason + ".");
            return;
        }
        if (!verdict.Passed()) {
            refuse(verdict.test + ": " + verdict.reason);
            return;
        }
        // Two TICs of one run with the same content: the second is a duplicate.
        if (const auto stamp = StampOf(fileHost)) {
            if (const auto hash = hashes_.HashOf(fileHost, *stamp)) {
                const auto [earlier, fresh] = contents_.emplace(*hash, ticName);
                if (!fresh) {
                    refuse("duplicate: same content as the file of " + earlier->second);
                    return;
                }
            }
        }
        Arrival arrival;
        arrival.ticHost = ticHost;
        arrival.fileHost = fileHost;
        arrival.received = received;
        arrival.tic = std::move(tic);
        arrival.area = area;
        arrival.folderHost = folderHost;
        // A long name is kept when the file's name is not 8.3 or differs from Lfile, and that long
        // name is not itself 8.3. E.g. LONGARCHIVE.ZIP with no Lfile is kept, while README.TXT
        // with no Lfile keeps none.
        const std::string longName = !arrival.tic.longName.empty() ? arrival.tic.longName : received;
        if (!IsDosName(UpperAscii(received)) || UpperAscii(longName) != UpperAscii(received)) {
            if (!IsDosName(UpperAscii(longName))) arrival.longName = longName;
        }
        out_.Line("TIC " + ticName + ": " + received + " for " + area->area + " " + std::to_string(area->directory) +
                  " (" + area->tag + ")");
        arrivals_.push_back(std::move(arrival));
    }

    std::string FolderOf(const TicArea& area)
    {
        const std::vector<LibraryDirectory> directories = DirectoriesOf(area.area);
        // Directory numbers start at 1, so number n is element n-1 of the area's directory list.
        if (area.directory < 1 || area.directory > static_cast<long>(directories.size()))
            throw ErrorMessage(area.area + " has no directory " + std::to_string(area.directory));
        std::string host = HostPath(directories[static_cast<std::size_t>(area.directory - 1)].path);
        std::error_code error;
        if (!fs::is_directory(host, error)) throw ErrorMessage("no folder " + host);
        if (host.back() != '/') host += '/';
        return host;
    }

    // Moves a refused TIC and its file into the bad folder, with the reason.
    void Refuse(const std::string& ticName, const std::string& ticHost, const std::string& fileHost,
                const std::string& reason)
    {
        // Counted as held even in a preview, so the summary reports what a real run would do.
        theRunSummary.Held();
        const std::string bad = InflowFolderHost(settings_.badFolder);
        if (PreviewRun()) {
            out_.Line("Would refuse " + ticName + " into " + bad + ": " + reason);
            return;
        }
        out_.Line("Refused " + ticName + " into " + bad + ": " + reason);
        try {
            HoldFile(ticHost, bad, ticName, "tic", reason);
            if (!fileHost.empty()) {
                const std::string name = fs::path(fileHost).filename().string();
                // The file's hold reason names its TIC, so the two can be matched in HOLD.LOG.
                HoldFile(fileHost, bad, name, "tic", ticName + ": " + reason);
            }
        } catch (const ErrorMessage& error) {
            out_.Line(" " + ticName + " stays in the inbound folder: " + OneLineText(error.Message()));
            // A TIC that cannot be moved stays in the inbound folder and the run is marked as
            // failed.
            NoteRunFailure(ticName + " could not be moved to " + bad + ": " + OneLineText(error.Message()));
        }
    }

    // Lists the arrivals of one directory and, once its listing is saved,
    // removes their TIC files.
    void List(const std::string& area, long n, std::vector<Arrival*>& group)
    {
        progress::Area(area);
        // WorkOnDirectory may call Work more than once, which is why Work keeps its choices in the
        // arrivals between tries.
        WorkOnDirectory(
            directory_, area, n, questions_, out_, [&] { Work(group); },
            [this](const std::string& message) { out_.Line(message); }, true);
        if (PreviewRun()) return;
        // What the saved listing names is listed; a file whose listing was
        // not saved goes back to the inbound folder with its TIC.
        std::set<std::string> saved;
        // If the listing cannot be read back, no name counts as saved, so every placed file goes
        // back to the inbound folder.
        try {
            Database listing(directory_.ListingPath());
            listing.Open();
            saved = ListedNames(listing);
            listing.Close();
        } catch (const ErrorMessage& error) {
            out_.Line("Cannot read " + directory_.ListingPath() + " back: " + error.Message());
        }
        for (Arrival* arrival : group) {
            // Refused arrivals and those never moved (including every one in a preview) have
            // nothing to trash or return.
            if (arrival->placed.empty()) continue;
            // The TIC goes only now, when the saved listing names its file, so a failed save
            // leaves the TIC and file together for another run.
            if (saved.count(NameKey(arrival->dosName)) > 0) {
                const TrashResult trashed = TrashFile(arrival->ticHost, &out_);
                if (trashed.outcome == TrashResult::Outcome::Failed)
                    out_.Line("Cannot remove " + arrival->ticHost + ": " + std::strerror(trashed.error));
                continue;
            }
            if (MoveFile(arrival->placed, arrival->fileHost) == kFileDone) {
                out_.Line(arrival->received + " went back to the inbound folder: its listing was not saved.");
            } else {
                out_.Line(arrival->placed + " is not listed and could not go back to the inbound folder.");
                NoteRunFailure(arrival->placed + " is not listed");
            }
        }
    }

    void Work(std::vector<Arrival*>& group)
    {
        Database& listing = directory_;
        // Every arrival of a group has the same area and directory, so the first one's folder
        // serves all.
        const std::string folderHost = group.front()->folderHost;
        for (Arrival* arrival : group) {
            // All replacements are done before names are chosen, so a replaced entry's name is
            // free for the new file.
            if (!arrival->tic.replaces.empty() && IsPlainTicName(arrival->tic.replaces))
                RemoveReplaced(directory_, arrival->tic.replaces, folderHost, out_);
        }
        // listed grows as arrivals are taken, so two arrivals of one group can never get the same
        // name.
        std::set<std::string> listed = ListedNames(listing);
        ImportBatch batch(listing);
        for (Arrival* arrival : group) {
            if (arrival->refused) continue;
            if (arrival->dosName.empty()) {
                // Chosen once: a try after a changed listing keeps the name.
                // A File name that is 8.3 is kept; a long one gets a made name.
                const bool shortName = IsDosName(UpperAscii(arrival->received));
                arrival->dosName = ShortNameFor(shortName || arrival->longName.empty() ? arrival->received : arrival->longName,
                                                [&](const std::string& name) {
                                                    return listed.count(NameKey(name)) > 0 ||
                                                           FileExists(folderHost + DiskName(name));
                                                });
            }
            const std::string& name = arrival->dosName;
            // The disk check applies only before the move; once placed, the file at the target is
            // this arrival's own.
            if (listed.count(NameKey(name)) > 0 || (arrival->placed.empty() && FileExists(folderHost + name))) {
                arrival->refused = true;
                Refuse(fs::path(arrival->ticHost).filename().string(), arrival->ticHost, arrival->fileHost,
                       "duplicate: " + name + " is already in " + arrival->area->area + " " +
                           std::to_string(arrival->area->directory));
                continue;
            }
            listed.insert(NameKey(name));
            if (arrival->lines.empty())
                arrival->lines = DescriptionLines(*arrival, work_, inbound_.host, out_);
            const std::string target = folderHost + name;
            if (PreviewRun()) {
                out_.Line(" Would list " + name + " (" + std::to_string(arrival->lines.size()) + " line(s)).");
            } else if (arrival->placed.empty()) {
                // The arrival is placed only once; a later try finds placed set and lists the file
                // already moved.
                if (MoveFile(arrival->fileHost, target) != kFileDone)
                    throw SystemError("Cannot move " + arrival->fileHost + " to " + target + ": ", errno);
                arrival->placed = target;
                out_.Line(" Listed " + name + ".");
            }
            // Recorded on each try, so the save that keeps the listing also records the new file.
            if (!arrival->placed.empty()) directory_.NoteFileMove({"", arrival->placed});
            // In a preview the file was never moved, so its size and date come from the inbound
            // copy.
            const std::string sizeFrom = arrival->placed.empty() ? arrival->fileHost : arrival->placed;
            const auto stamp = StampOf(sizeFrom);
            const std::string date = LocalDateDigits(sizeFrom);
            batch.Import(name, arrival->lines, [&] {
                listing.AppendBlank();
                SetEntryKind(listing, kEntryFile);
                listing.Field(kDosNameField).Assign(ListedName(name));
                // A missing stamp lists the size as zero kilobytes instead of failing the entry.
                listing.Field(kSizeField).AssignLong(ListedKilobytes(stamp ? stamp->size : 0));
                listing.Field(kDateField).Assign(date);
                listing.Field(kDownloadCountField).AssignLong(0);
            });
            theRunSummary.Added();
        }
        // Finish is called even when every arrival was refused.
        batch.Finish();
    }

    FileDirectory& directory_;
    MessageSink& out_;
    SaveQuestions& questions_;
    InflowSettings settings_;
    TicAreaTable areas_;
    WorkFolder work_;
    HashCache hashes_;
    UploadTester tester_;
    Inbound inbound_;
    std::string inboundName_;
    // Upper-case received names already taken by a TIC of this run.
    std::set<std::string> claimed_;
    std::map<std::string, std::string> contents_;   // content hash -> TIC of this run
    std::vector<Arrival> arrivals_;
};

}  // namespace

void ImportTics(FileDirectory& directory, const std::string& inbound, MessageSink& out, SaveQuestions& questions)
{
    // The constructor loads the settings, area table and hash cache and reads the inbound folder,
    // so any of those failures throws before a single TIC is handled.
    TicRun run(directory, inbound, out, questions);
    run.Run();
}
