#include "library/areawalk.h"

#include <chrono>
#include <cstdio>

#include "kelbase/database.h"
#include "kelbase/openers.h"
#include "kelbase/listguard.h"
#include "kelbase/platform.h"
#include "library/dialogue.h"
#include "library/filedir.h"
#include "library/preview.h"
#include "library/progress.h"
#include "library/removalguard.h"
#include "library/runsummary.h"

namespace {

constexpr int kTries = 3;

// Why the directory's disk path cannot be reached at all (a drive letter
// that the drive map lacks, or a drive map that cannot be read); empty
// when it can be tried.
std::string DriveProblem(const FileDirectory& directory)
{
    // A blank path would name the current folder (the library's home) and
    // compare the listing with the files there.
    if (directory.DirectoryPath().find_first_not_of(' ') == std::string::npos)
        return "its DIRPATH in the area table is blank";
    try {
        HostPath(directory.DirectoryPath());
    } catch (const ErrorMessage& error) {
        return error.Message();
    }
    return {};
}

// After the job: the working copy is saved in place of the listing, unless
// it would take too many of the listing's entries out (then it is
// discarded and the run fails) or the run is a preview (then what the save
// would remove is named and the copy discarded).
void FinishDirectory(FileDirectory& directory, SaveQuestions& questions, MessageSink& out)
{
    if (!directory.IsOpen()) return;   // the job saved by itself (the sort)
    const RemovalCount count = CountRemovals(directory);
    if (TooManyRemovals(count, theRemovalLimits())) {
        for (const std::string& line : RemovalRefusal(count, theRemovalLimits(), directory.ListingPath()))
            out.Line(line);
        directory.DiscardWorkingCopy();
        // Nothing of the directory's work was kept.
        theRunSummary.ForgetDirectoryChanges();
        NoteRunFailure("would lose " + std::to_string(count.removed) + " of its " + std::to_string(count.listed) +
                       " file entries; left as it is (see --max-remove-percent, --max-remove-count)");
        return;
    }
    if (PreviewRun()) {
        PreviewClose(directory, out);
        return;
    }
    directory.CloseDirectory(questions);
}

}  // namespace

namespace {

// The seconds of a duration, for messages.
std::string Seconds(std::chrono::steady_clock::duration span)
{
    const double seconds = std::chrono::duration<double>(span).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds < 0 ? 0.0 : seconds);
    return text;
}

// One directory as WorkOnDirectory does it, without the run's summary.
void WorkOnOneDirectory(FileDirectory& directory, const std::string& area, long n, SaveQuestions& questions,
                        MessageSink& out, const std::function<void()>& work,
                        const std::function<void(const std::string&)>& skipped, bool needsDisk)
{
    // What was written into the listing beside the board before the job ran
    // again for the part that waited.
    long keptUpdated = 0;
    long keptAdded = 0;
    bool waited = false;
    int heldTries = 0;
    // A batch job writes what it can beside a board that keeps the listing
    // open, and waits for the rest.
    directory.AllowPartialSaves(!questions.Attended());
    struct NoPartial {
        FileDirectory& directory;
        ~NoPartial() { directory.AllowPartialSaves(false); }
    } noPartial{directory};
    for (int tries = 1;; ++tries) {
        theRunSummary.BeginDirectory();
        theRunSummary.Updated(keptUpdated);
        theRunSummary.Added(keptAdded);
        directory.SelectByNumber(area, n);
        if (!directory.IsOpen()) {
            skipped(directory.InUseMessage());
            theRunSummary.DirectorySkipped(area, n, "in use by another copy of Corvane");
            return;
        }
        // Nothing of such a directory can be checked or imported: it is left
        // as it was, and the run ends as failed once the others are done.
        const std::string problem = needsDisk ? DriveProblem(directory) : std::string();
        if (!problem.empty()) {
            directory.DiscardWorkingCopy();
            // "failed", as the summary counts it: the run ends with status 1.
            skipped("Directory " + std::to_string(n) + " of " + area + " (" + directory.DirectoryPath() +
                    ") failed: " + problem);
            NoteRunFailure((directory.DirectoryPath().empty() ? "directory " + std::to_string(n) + " of " + area
                                                              : directory.DirectoryPath()) +
                           ": " + problem);
            theRunSummary.DirectoryEnded(area, n);
            return;
        }
        try {
            work();
            FinishDirectory(directory, questions, out);
            theRunSummary.DirectoryEnded(area, n);
            return;
        } catch (const ListingHeld& held) {
            // Another program (the board) has the listing open: what moves
            // records waits until it closes it, within --wait-for-board.
            directory.DiscardWorkingCopy();
            const std::string listing = directory.ListingPath();
            if (const auto* partial = dynamic_cast<const StructuralWaits*>(&held)) {
                keptUpdated += partial->UpdatedEntries();
                keptAdded += partial->AddedEntries();
                out.Line("Written into " + listing + " beside the program holding it: " +
                         std::to_string(partial->UpdatedEntries()) + " entries updated, " +
                         std::to_string(partial->AddedEntries()) + " added; waiting: " + partial->Waiting() + ".");
            }
            const BoardSettings& board = TheBoardSettings();
            const auto now = std::chrono::steady_clock::now();
            const bool canWait = held.Found().state == WritersFound::State::Open && now < board.Deadline();
            ++heldTries;
            if (canWait && heldTries <= 10) {
                if (!waited) {
                    out.Line(held.Message() + " Waiting up to " + Seconds(board.Deadline() - now) +
                             " s for it to close the listing.");
                }
                waited = true;
                const WritersFound found = WaitForWriters(listing, board.Deadline());
                if (found.state == WritersFound::State::None) {
                    out.Line(listing + " is closed; working on it again.");
                    continue;
                }
            }
            // Left undone: said once, with the true reason, and the run
            // will end with a failing status.
            const WritersFound last = held.Found().state == WritersFound::State::Open ? FindWriters(listing) : held.Found();
            const WritersFound& why = last.state == WritersFound::State::None ? held.Found() : last;
            std::string reason = HeldText(listing, why);
            if (waited) {
                reason += " Waited " + std::to_string(board.waitForBoard.count()) + " s (--wait-for-board).";
            } else if (why.state == WritersFound::State::Open && board.waitForBoard.count() > 0) {
                reason += " The " + std::to_string(board.waitForBoard.count()) +
                          " s of --wait-for-board had passed when the job came to save it.";
            } else if (why.state == WritersFound::State::Open) {
                reason += " Give --wait-for-board SECONDS to wait for it.";
            }
            // Only what was written in place counts.
            theRunSummary.ForgetDirectoryChanges();
            theRunSummary.Updated(keptUpdated);
            theRunSummary.Added(keptAdded);
            out.Line("Directory " + std::to_string(n) + " of " + area + ": " +
                     (keptUpdated + keptAdded > 0 ? "what moves records was not done: " : "left as it is: ") + reason);
            NoteRunFailure(why.state == WritersFound::State::Open
                               ? listing + " held open by " + why.HoldersText() + "; records not moved"
                               : listing + ": cannot tell whether another program has it open; records not moved");
            theRunSummary.DirectoryEnded(area, n);
            return;
        } catch (const ErrorMessage& error) {
            directory.DiscardWorkingCopy();
            const bool again = dynamic_cast<const ListingChanged*>(&error) != nullptr ||
                               dynamic_cast<const ListingBusy*>(&error) != nullptr;
            if (!again) throw;
            out.Line(error.Message());
            if (tries >= kTries + heldTries) {
                out.Line("Directory " + std::to_string(n) + " of " + area + " skipped after " + std::to_string(kTries) +
                    " tries; " + directory.ListingPath() + " is left as it is.");
                NoteRunFailure(directory.ListingPath() + " kept changing while it was worked on; left as it is");
                theRunSummary.DirectoryEnded(area, n);
                return;
            }
            out.Line("Working on " + directory.ListingPath() + " again.");
        } catch (...) {
            directory.DiscardWorkingCopy();
            throw;
        }
    }
}

}  // namespace

void WorkOnDirectory(FileDirectory& directory, const std::string& area, long n, SaveQuestions& questions,
                     MessageSink& out, const std::function<void()>& work,
                     const std::function<void(const std::string&)>& skipped, bool needsDisk)
{
    progress::Directory(n);
    try {
        WorkOnOneDirectory(directory, area, n, questions, out, work, skipped, needsDisk);
    } catch (const ErrorMessage& error) {
        if (directory.IsOpen()) directory.DiscardWorkingCopy();
        if (!theRunSummary.KeepGoing()) {
            // The reason is written once, when the error ends the run.
            theRunSummary.DirectoryFailed(area, n, kEndedTheRun);
            throw;
        }
        theRunSummary.DirectoryFailed(area, n, error.Message());
        // With every area, the run goes on with the next directory.
        out.Line("Directory " + std::to_string(n) + " of " + area + " failed: " + OneLineText(error.Message()));
    }
}

void ForEachDirectory(FileDirectory& directory, const std::string& area, long n, SaveQuestions& questions,
                      MessageSink& out, const std::function<void()>& work,
                      const std::function<void(const std::string& message)>& skipped)
{
    if (n > 0) {
        WorkOnDirectory(directory, area, n, questions, out, work, skipped, true);
        return;
    }
    Database areaTable(AreaTableOf(area));
    areaTable.Open();
    const long count = areaTable.RecCount();
    areaTable.Close();
    progress::DirectoryCount(count);
    for (long i = 1; i <= count; ++i) WorkOnDirectory(directory, area, i, questions, out, work, skipped, true);
}
