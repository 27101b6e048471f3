#include "library/undo.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "kelbase/cdxindex.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/dialogue.h"
#include "library/directories.h"
#include "library/dlcount.h"
#include "library/filedir.h"
#include "library/inflow.h"
#include "library/journal.h"
#include "library/paths.h"
#include "library/preview.h"
#include "library/trash.h"

namespace {

std::string Readable(const std::string& stamp)
{
    // "20261213T110906" -> "2026-12-13 11:09:06 UTC"
    return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " + stamp.substr(9, 2) + ":" +
           stamp.substr(11, 2) + ":" + stamp.substr(13, 2) + " UTC";
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folders of every directory of the library, as host paths.
std::set<std::string> LibraryFolders()
{
    std::set<std::string> folders;
    for (const std::string& area : AreaNames()) {
        std::vector<LibraryDirectory> directories;
        try {
            directories = DirectoriesOf(area);
        } catch (const ErrorMessage&) {
            continue;   // an area without a readable table has no folders
        }
        for (const LibraryDirectory& directory : directories) {
            try {
                folders.insert(WithoutTrailingSlash(HostPath(directory.path)));
            } catch (const ErrorMessage&) {
                // An unmapped drive holds no file an undo may touch.
            }
        }
    }
    // The folders where an import holds the files that failed its tests.
    try {
        const InflowSettings inflow = LoadInflowSettings();
        folders.insert(InflowFolderHost(inflow.holdFolder));
        folders.insert(InflowFolderHost(inflow.badFolder));
    } catch (const ErrorMessage&) {
        folders.insert(InflowFolderHost(kDefaultHoldFolder));
    }
    return folders;
}

// A file path of a journal line may name a file directly inside a folder of
// the library, or an item of the trash; nothing else.
bool InsideLibrary(const std::string& path, const std::set<std::string>& folders)
{
    if (IsTrashItemPath(path)) return true;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    const std::string folder = WithoutTrailingSlash(path.substr(0, slash + 1));
    if (folder.find("/../") != std::string::npos || folder.ends_with("/..") || folder.starts_with("../") ||
        folder == "..")
        return false;
    return folders.count(folder) > 0;
}

// Label of each listing path: "GAMES 3".
std::map<std::string, std::string> ListingLabels()
{
    std::map<std::string, std::string> labels;
    try {
        for (const std::string& area : AreaNames()) {
            try {
                for (const LibraryDirectory& directory : DirectoriesOf(area)) {
                    if (!directory.ListingPath().empty()) labels[directory.ListingPath()] = directory.Label();
                }
            } catch (const ErrorMessage&) {
                // Without its area table a listing is named by its path only.
            }
        }
    } catch (const ErrorMessage&) {
        // Without the area names the lines name their listings only.
    }
    return labels;
}

// The listings a history or an undo is about.
std::set<std::string> ListingsOf(const std::string& area, long n)
{
    std::set<std::string> listings;
    const std::vector<LibraryDirectory> directories = DirectoriesOf(area);
    if (n > static_cast<long>(directories.size())) throw ErrorMessage("Invalid directory number.");
    for (const LibraryDirectory& directory : directories) {
        if (n <= 0 || directory.number == n) listings.insert(directory.ListingPath());
    }
    return listings;
}

// Puts the working copy away however the undo ends.
struct WorkingCopyGuard {
    FileDirectory& directory;
    ~WorkingCopyGuard()
    {
        if (directory.IsOpen()) directory.DiscardWorkingCopy();
    }
};

// A file put back (or put aside) by the undo, to reverse when the listing
// cannot be replaced after all.
struct Done {
    std::string from;
    std::string to;
};

UndoStepHook stepHook = nullptr;

void Step(const char* step)
{
    if (stepHook != nullptr) stepHook(step);
}

// The plan of an undo in progress, as JOURNAL/UNDOING holds it.
struct Pending {
    long pid = 0;
    std::string listing;
    std::string image;
    struct Planned {
        std::string from;   // where the file is before the undo
        std::string to;     // its old place; empty: into the trash
        std::uint64_t inode = 0;
    };
    std::vector<Planned> steps;
    bool replaced = false;
    bool requeued = false;
};

std::optional<Pending> ReadPending()
{
    std::string text;
    try {
        text = ReadOwnFile(kUndoPending);
    } catch (const ErrorMessage&) {
        return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    Pending pending;
    std::istringstream lines(text);
    bool first = true;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.empty()) continue;
        if (first) {
            if (fields.size() != 4 || fields[0] != "undo") return std::nullopt;
            pending.pid = std::atol(fields[1].c_str());
            pending.listing = fields[2];
            pending.image = fields[3];
            first = false;
        } else if (fields[0] == "step" && fields.size() == 4) {
            const auto from = UnescapeField(fields[1]);
            const auto to = UnescapeField(fields[2]);
            if (!from || !to) return std::nullopt;
            pending.steps.push_back({*from, *to == "-" ? std::string() : *to, std::strtoull(fields[3].c_str(), nullptr, 10)});
        } else if (fields[0] == "replaced") {
            pending.replaced = true;
        } else if (fields[0] == "requeued") {
            pending.requeued = true;
        }
    }
    if (first) return std::nullopt;
    return pending;
}

bool Alive(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Where the file with `inode` is now: at `path`, or in the trash.
std::string FindFile(const std::string& path, std::uint64_t inode)
{
    if (IsRegularFile(path) && InodeOf(path) == inode) return path;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(kTrashFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string item = std::string(kTrashFolder) + "/" + entry->path().filename().string();
        if (IsTrashItemPath(item) && IsRegularFile(item) && InodeOf(item) == inode) return item;
    }
    return std::string();
}

}  // namespace

void SetUndoStepHook(UndoStepHook hook) { stepHook = hook; }

std::string UnfinishedUndo()
{
    const std::optional<Pending> pending = ReadPending();
    if (!pending) return FileExists(kUndoPending) ? std::string(kUndoPending) + " cannot be read" : std::string();
    return "an undo of " + pending->listing + " (image " + pending->image + ") was left half-done by run " +
           std::to_string(pending->pid) + (Alive(pending->pid) ? ", which is still running" : "") +
           "; the next run completes it or rolls it back";
}

void SettleUnfinishedUndo(MessageSink& out)
{
    if (!FileExists(kUndoPending)) return;
    const std::optional<Pending> pending = ReadPending();
    if (!pending) {
        out.Line(std::string(kUndoPending) + " cannot be read; the undo it records is left for the operator.");
        return;
    }
    if (pending->pid != ::getpid() && Alive(pending->pid)) return;   // an undo running now
    if (PreviewRun()) {
        out.Line("An undo of " + pending->listing + " was left half-done by a run that was stopped; the next run "
                 "completes or rolls it back.");
        return;
    }
    // Was the listing replaced? The undo's journal line says so, or else
    // the listing holding the image's bytes.
    const std::vector<JournalLine> lines = ReadJournal(out);
    const JournalLine* change = nullptr;
    bool recorded = pending->replaced;
    for (const JournalLine& line : lines) {
        if (line.listing != pending->listing) continue;
        if (line.image == pending->image && line.undoes.empty()) change = &line;
        if (line.undoes == pending->image) recorded = true;
    }
    const std::string image = JournalImagePath(pending->image);
    bool replaced = recorded;
    try {
        replaced = replaced ||
                   (IsRegularFile(image) && TakeSnapshot(HostPath(pending->listing)) == TakeSnapshot(image));
    } catch (const ErrorMessage&) {
    }
    if (replaced) {
        if (!recorded && change != nullptr) {
            // Replaced, but killed before its line: the line is written now.
            JournalLine line;
            line.time = TimeStamp(std::time(nullptr));
            line.job = "undo";
            line.listing = pending->listing;
            line.image = pending->image.substr(0, pending->image.rfind('.')) + "-settled.DBF";
            line.before = change->after;
            line.after = TakeSnapshot(HostPath(pending->listing));
            line.undoes = pending->image;
            for (const Pending::Planned& step : pending->steps) {
                const std::string now = FindFile(step.to.empty() ? step.from : step.to, step.inode);
                if (!now.empty() && now != step.from) line.files.push_back({step.from, now, step.inode});
            }
            AppendLine(kJournalIndex, FormatJournalLine(line));
        }
        if (!pending->requeued) {
            if (const auto queued = ReadQueueRecords(pending->image)) {
                RequeueDownloads(*queued);
                out.Line(" " + std::to_string(queued->size()) + " counted download(s) put back into the queue.");
            }
        }
        ::unlink(kUndoPending);
        out.Line("Completed the undo of " + pending->listing + " that a stopped run left half-done.");
        return;
    }
    // Not replaced: every file goes back where the undone change put it.
    long moved = 0;
    for (auto step = pending->steps.rbegin(); step != pending->steps.rend(); ++step) {
        if (IsRegularFile(step->from) && InodeOf(step->from) == step->inode) continue;   // never moved
        const std::string now = FindFile(step->to.empty() ? step->from : step->to, step->inode);
        if (now.empty() || FileExists(step->from)) {
            out.Line("Cannot put " + step->from + " back after a stopped undo: it is not where the undo put it, "
                     "or its place is taken.");
            continue;
        }
        if (RenameFile(now, step->from) == 0) ++moved;
    }
    ::unlink(kUndoPending);
    out.Line("Rolled back the undo of " + pending->listing + " that a stopped run left half-done (" +
             std::to_string(moved) + " file(s) back); its listing was not replaced, and the undo can be run again.");
}

void ShowHistory(const std::string& area, long n, MessageSink& out)
{
    const std::vector<JournalLine> lines = ReadJournal(out);
    std::optional<std::set<std::string>> wanted;
    if (!area.empty()) wanted = ListingsOf(area, n);
    const std::map<std::string, std::string> labels = ListingLabels();
    std::set<std::string> undone;
    for (const JournalLine& line : lines) {
        if (!line.undoes.empty()) undone.insert(line.undoes);
    }
    long shown = 0;
    for (const JournalLine& line : lines) {
        if (wanted && wanted->count(line.listing) == 0) continue;
        const auto label = labels.find(line.listing);
        std::string text = Readable(line.time) + "  " + line.job + "  " + line.listing;
        if (label != labels.end()) text += " (" + label->second + ")";
        text += ": " + std::to_string(line.counts.removed) + " removed, " + std::to_string(line.counts.added) +
                " added, " + std::to_string(line.counts.changed) + " changed";
        if (!line.files.empty()) text += ", " + std::to_string(line.files.size()) + " file(s) moved";
        if (!line.undoes.empty()) text += " [undoes " + line.undoes + "]";
        if (undone.count(line.image) > 0) text += " [undone]";
        if (!FileExists(JournalImagePath(line.image))) text += " [image no longer kept]";
        out.Line(text);
        ++shown;
    }
    if (shown == 0) out.Line("No recorded changes.");
    const JournalUsage usage = MeasureJournal();
    out.Line("The journal holds " + std::to_string(usage.images) + " image(s) in " + kJournalFolder + "/, " +
             std::to_string((usage.bytes + 1023) / 1024) + " KB on disk (kept: " +
             std::to_string(TheJournalSettings().keep) + " per listing, none younger than " +
             std::to_string(TheJournalSettings().days) + " days).");
}

void UndoLastChange(FileDirectory& directory, const std::string& area, long n, MessageSink& out)
{
    if (area.empty() || n <= 0) throw UsageError("--undo needs /A:AREA and /D:N");
    SettleUnfinishedUndo(out);
    if (FileExists(kUndoPending))
        throw ErrorMessage("Another undo is in progress or was left half-done (" + std::string(kUndoPending) +
                           "); nothing was undone.");
    const std::vector<JournalLine> lines = ReadJournal(out);
    directory.SelectByNumber(area, n);
    WorkingCopyGuard guard{directory};
    if (!directory.IsOpen()) throw ErrorMessage(directory.InUseMessage() + " Nothing was undone.");
    const std::string listing = directory.ListingPath();

    // The newest change of the listing that no later undo took back.
    std::set<std::string> undone;
    const JournalLine* change = nullptr;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->listing != listing) continue;
        if (!line->undoes.empty()) {
            undone.insert(line->undoes);
            continue;
        }
        if (undone.count(line->image) > 0) continue;
        change = &*line;
        break;
    }
    if (change == nullptr) throw ErrorMessage("No recorded change of " + listing + " to undo.");
    const std::string what = "the change of " + Readable(change->time) + " (" + change->job + ", " +
                             "journal line " + std::to_string(change->number) + ")";
    const std::string image = JournalImagePath(change->image);
    if (!FileExists(image)) {
        throw ErrorMessage("The image of " + what + " is no longer kept (" + image + "); nothing was undone.");
    }
    // A link, FIFO or device in its place is never read (a FIFO would
    // hang the undo, a link would put another file into the listing).
    if (!IsRegularFile(image)) {
        throw ErrorMessage(image + " is not a regular file of the journal (a link, FIFO or device); nothing was undone.");
    }
    if (TakeSnapshot(image) != change->before) {
        throw ErrorMessage(image + " does not hold what " + what +
                           " recorded (damaged or replaced); nothing was undone.");
    }
    // A count of /R took its downloads out of the queue: they go back with
    // the counts, or the change is not undone, so no download is lost.
    const std::optional<std::vector<std::string>> queued = ReadQueueRecords(change->image);
    if (!queued && change->job.starts_with("/R")) {
        throw ErrorMessage(what + " counted downloads whose queue records were not kept; undoing it would lose "
                                  "them from the queue, so nothing was undone.");
    }
    const ListingSnapshot now = directory.Snapshot();
    if (now != change->after) {
        std::string how = "it now has " + std::to_string(now.size) + " bytes, " + std::to_string(change->after.size) +
                          " after that change";
        if (now.size == change->after.size) how = "its content differs from what that change wrote";
        if (change->after.size == 0 && change->after.hash == 0)
            how = "another program wrote to it while that change was made";
        throw ErrorMessage(listing + " has changed since " + what + " (" + how +
                           "): another program or an unrecorded change wrote to it; nothing was undone.");
    }

    // Where each file goes back from, checked before anything moves: the
    // moves are taken back newest first, so a name the change filled
    // twice (a replaced file, then the new one) comes out right.
    const std::set<std::string> folders = LibraryFolders();
    std::vector<Done> plan;
    std::set<std::string> vacated;
    std::set<std::string> filled;
    auto present = [&](const std::string& path) {
        return filled.count(path) > 0 || (FileExists(path) && vacated.count(path) == 0);
    };
    auto theFile = [](const FileMove& move, const std::string& path) {
        return move.inode == 0 || InodeOf(path) == move.inode;
    };
    for (auto move = change->files.rbegin(); move != change->files.rend(); ++move) {
        if ((!move->from.empty() && !InsideLibrary(move->from, folders)) || !InsideLibrary(move->to, folders) ||
            IsTrashItemPath(move->from)) {
            throw ErrorMessage(std::string(kJournalIndex) + " line " + std::to_string(change->number) +
                               " is damaged: a file it names lies outside the library (" + move->from + " > " +
                               move->to + "); nothing was undone.");
        }
        if (move->from.empty()) {
            // A file the change added goes into the trash, when still there.
            if (!present(move->to)) continue;
            if (filled.count(move->to) > 0 || !theFile(*move, move->to)) {
                throw ErrorMessage(move->to + " is no longer the file that change added; nothing was undone.");
            }
            plan.push_back({move->to, std::string()});
            vacated.insert(move->to);
            continue;
        }
        // The file is where the change put it, or in the trash since
        // (another undo took it away): the one with its inode.
        std::vector<std::string> candidates;
        if (present(move->to) && filled.count(move->to) == 0) candidates.push_back(move->to);
        if (!IsTrashItemPath(move->to)) {
            for (const std::string& item : TrashedFrom(move->to))
                if (vacated.count(item) == 0) candidates.push_back(item);
        }
        // Only a regular file goes back: a link planted in the trash or in
        // the file's place would make the board serve a file elsewhere.
        const auto where = std::find_if(candidates.begin(), candidates.end(), [&](const std::string& path) {
            return (filled.count(path) > 0 || IsRegularFile(path)) && theFile(*move, path);
        });
        if (where == candidates.end()) {
            throw ErrorMessage(move->from + " cannot be put back: it is no longer at " + move->to +
                               " nor in the trash; nothing was undone.");
        }
        if (present(move->from)) {
            throw ErrorMessage(move->from + " exists again; it is not replaced, and nothing was undone.");
        }
        plan.push_back({*where, move->from});
        vacated.insert(*where);
        vacated.erase(move->from);
        filled.insert(move->from);
    }

    if (PreviewRun()) {
        for (const Done& step : plan) {
            out.Line(step.to.empty() ? " Would move " + step.from + " into the trash."
                                     : " Would put back " + step.to + " from " + step.from + ".");
        }
        if (queued) out.Line(" Would put " + std::to_string(queued->size()) + " counted download(s) back into the queue.");
        out.Line("Dry run: would undo " + what + " of " + listing + "; " + std::to_string(plan.size()) +
                 " file(s) would be put back.");
        return;
    }

    // The listing as it was, complete beside the listing before it
    // replaces it, with a structural index when the listing has one.
    const std::string restored = directory.ListingDirectory() + WithExtension(directory.ListingFileName(), kSortedExtension);
    struct RemoveRestored {
        std::string path;
        ~RemoveRestored()
        {
            if (FileExists(path)) RemoveFile(path);
            const std::string index = StructuralIndex::PathFor(path);
            if (FileExists(index)) RemoveFile(index);
        }
    } removeRestored{restored};
    std::error_code error;
    std::filesystem::copy_file(image, HostPath(restored), std::filesystem::copy_options::overwrite_existing, error);
    if (error) throw ErrorMessage("Cannot copy " + image + " to " + restored + ": " + error.message());
    const std::vector<CdxTagDefinition> tags = StructuralTags(directory.FileName());
    if (!tags.empty()) CreateStructuralIndex(restored, tags);

    // The plan is on disk before the first file moves, so that the next
    // run settles an undo that a kill stopped half-way.
    {
        const int fd = ::open(kUndoPending, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) throw SystemError(std::string("Cannot write ") + kUndoPending + "; nothing was undone: ", errno);
        ::close(fd);
    }
    struct RemovePending {
        bool armed = true;
        ~RemovePending()
        {
            if (armed) ::unlink(kUndoPending);
        }
    } removePending;
    AppendLine(kUndoPending, "undo\t" + std::to_string(::getpid()) + "\t" + listing + "\t" + change->image);
    for (const Done& step : plan) {
        AppendLine(kUndoPending, "step\t" + EscapeField(step.from) + "\t" + (step.to.empty() ? "-" : EscapeField(step.to)) +
                                     "\t" + std::to_string(InodeOf(step.from)));
    }
    Step("planned");

    // The files first, each noted for the undo's own journal line; all
    // of them go back again when the listing cannot be replaced.
    std::vector<Done> done;
    auto reverse = [&done] {
        for (auto step = done.rbegin(); step != done.rend(); ++step) RenameFile(step->to, step->from);
    };
    for (const Done& step : plan) {
        if (step.to.empty()) {
            const TrashResult trashed = TrashFile(step.from, &out);
            if (trashed.outcome == TrashResult::Outcome::Trashed) {
                done.push_back({step.from, trashed.item});
                directory.NoteFileMove({step.from, trashed.item});
            } else if (trashed.outcome == TrashResult::Outcome::Failed) {
                reverse();
                throw SystemError(step.from + " cannot be put into the trash; nothing was undone: ", trashed.error);
            }
            continue;
        }
        if (RenameFile(step.from, step.to) != 0) {
            const int why = errno;
            reverse();
            throw SystemError("Cannot put " + step.to + " back from " + step.from + "; nothing was undone: ", why);
        }
        done.push_back(step);
        directory.NoteFileMove({step.from, step.to});
        Step("moved");
    }
    try {
        const JournalJob job("undo");
        directory.ReplaceListingWith(restored, change->image);
    } catch (...) {
        reverse();
        throw;
    }
    Step("replaced");
    AppendLine(kUndoPending, "replaced");
    directory.DiscardWorkingCopy();
    if (queued) {
        try {
            RequeueDownloads(*queued);
            AppendLine(kUndoPending, "requeued");
            Step("requeued");
        } catch (const ErrorMessage& requeue) {
            throw ErrorMessage("Undone: " + what + " of " + listing + ", but not all of its downloads went back into "
                               "the queue (" + requeue.Message() + "); the records are kept in " +
                               QueueRecordsPath(change->image) + ".");
        }
        out.Line(" " + std::to_string(queued->size()) + " counted download(s) put back into the queue; the next /R counts them again.");
    }
    out.Line("Undone: " + what + " of " + listing + "; " + std::to_string(done.size()) + " file(s) put back.");
    if (const std::string problem = directory.TakeJournalProblem(); !problem.empty()) throw ErrorMessage(problem);
}
