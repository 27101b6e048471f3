// What one part writes, the next keeps: a save that changes nothing is not
// journaled and an undo costs no older change its image; unsaved work is
// kept under a recovery name, reported, and offered back; the entries of
// moved files leave the source listing with the move; the journal and the
// trash never follow a planted link or wait on a FIFO; an undo stopped at
// any step is completed or rolled back; what killed runs leave is removed
// only when their run is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>

#include "editor/editor.h"
#include "editor/transfer.h"
#include "kelbase/listguard.h"
#include "kelio/outwin.h"
#include "library/journal.h"
#include "library/layout.h"
#include "library/leftovers.h"
#include "library/recovery.h"
#include "library/sort.h"
#include "library/transfer.h"
#include "library/trash.h"
#include "library/undo.h"
#include "library/workfolder.h"
#include "tests/editor/editor_fixture.h"

namespace editor_test {
namespace {

namespace fs = std::filesystem;
using library_test::Row;
using testing_support::ReadFile;
using testing_support::WriteFile;

struct Collected : MessageSink {
    void Line(const std::string& text) override { all += text + "\n"; }
    std::string all;
};

std::vector<JournalLine> Lines()
{
    Collected out;
    return ReadJournal(out);
}

// A process number that no process has (one that just ended).
pid_t DeadPid()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class Seams : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        src = (dir / "src") + "/";
        dst = (dir / "dst") + "/";
        targetPath = library_test::MakeSourceAndTarget(src, dst);
        MakeListing(kSource);
        library_test::MakeListing(targetPath, {{" 0", "", "", "Target"}});
        WriteFile(src + "A.ZIP", "archive a");
        WriteFile(src + "B.ZIP", "archive b");
        saved = TheJournalSettings();
    }
    void TearDown() override
    {
        TheJournalSettings() = saved;
        SetUndoStepHook(nullptr);
        EditorTest::TearDown();
    }
    std::string Listing() { return ReadFile(library_test::HostOf(listingPath)); }
    // A real change: the listing sorted one way or the other.
    void Sort(bool descending)
    {
        Open();
        SortListing(theDirectory, kDosNameField, descending, library_test::ScreenQuestions());
    }
    std::string Undo()
    {
        Collected out;
        FileDirectory directory;
        UndoLastChange(directory, "GAMES", 1, out);
        return out.all;
    }
    std::string Recovery(int slot = 1) { return RecoveryName("DIRFILES\\1\\DIR00001.DBF", slot); }

    const std::vector<Row> kSource = {
        {" 0", "", "", "Header"},
        {" 1", "A.ZIP", "19940312", "A one"},
        {" 2", "", "", "A two"},
        {" 1", "B.ZIP", "19950101", "Our B"},
    };
    std::string src, dst, targetPath;
    JournalSettings saved;
};

// ---- the journal: only real changes, and what is kept ----

TEST_F(Seams, SaveThatChangesNothingIsNotJournaled)
{
    Open();
    theDirectory.CloseDirectory(library_test::ScreenQuestions());
    RunEditor({'n', kKeyEsc, 'y'});   // the editor, left with Y, nothing edited
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(MeasureJournal().images, 0);
    Sort(true);   // a real change is
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(MeasureJournal().images, 1);
}

TEST_F(Seams, UndoNeverCostsAnOlderChangeItsImageAndAgeKeepsImages)
{
    const struct {
        int keep;
        int days;
        long ageDays;            // how old the changes are when pruned
        int undoableAfterUndo;   // undos that still work after the first
    } cases[] = {
        {2, 0, 0, 1},   // by count: the second newest stays through the undo
        {1, 7, 0, 3},   // young: every image stays, whatever the count
        {1, 7, 8, 0},   // old and beyond the count: only the newest stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("keep " + std::to_string(c.keep) + " days " + std::to_string(c.days) + " age " +
                     std::to_string(c.ageDays));
        fs::remove_all(kJournalFolder);
        MakeListing(kSource);
        TheJournalSettings().keep = c.keep;
        TheJournalSettings().days = c.days;
        for (int i = 0; i < 4; ++i) Sort(i % 2 == 0);
        PruneImages("DIRFILES\\1\\DIR00001.DBF", std::time(nullptr) + c.ageDays * 86400);
        Undo();
        int more = 0;
        for (;; ++more) {
            try {
                Undo();
            } catch (const ErrorMessage&) {
                break;
            }
        }
        EXPECT_EQ(more, c.undoableAfterUndo);
    }
}

TEST_F(Seams, HistorySaysHowMuchDiskTheJournalHolds)
{
    Sort(true);
    Sort(false);
    Collected out;
    ShowHistory("", 0, out);
    EXPECT_NE(out.all.find("The journal holds 2 image(s) in JOURNAL/, "), std::string::npos) << out.all;
    EXPECT_NE(out.all.find("none younger than 7 days"), std::string::npos) << out.all;
}

// ---- unsaved work ----

TEST_F(Seams, WorkThatCannotBeSavedIsKeptReportedAndOfferedBack)
{
    // The editor's save meets a listing the board wrote to meanwhile (B.ZIP
    // is not on disk, so its deletion asks nothing).
    fs::remove(src + "B.ZIP");
    Open();
    keys->Feed({'n', kKeyDown, kKeyDown, kKeyDown, 'd', kKeyEsc, 'y', ' '});
    library_test::AppendElsewhere(listingPath, "the board's line");
    const std::string boards = Listing();
    {
        ListingEditor editor(theDirectory, nullptr);
        editor.Run();
    }
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_EQ(Listing(), boards);
    ASSERT_TRUE(fs::exists(library_test::HostOf(Recovery()))) << "not kept";
    EXPECT_FALSE(WorkingCopyExists());

    // Neither an open, a batch sort, a preview nor the start of a run removes it.
    Sort(true);
    Open();
    theDirectory.DiscardWorkingCopy();
    Collected report;
    EXPECT_EQ(ReportRecoveryCopies(report, false), 1);
    EXPECT_NE(report.all.find("Unsaved changes of DIRFILES/1/DIR00001.DBF are kept in DIRFILES/1/DIR00001.R1V"),
              std::string::npos)
        << report.all;
    ASSERT_TRUE(fs::exists(library_test::HostOf(Recovery())));

    // Later: kept. Resume: the deletion is back in the working copy and saved.
    RunEditor({'l', 'n', kKeyEsc, 'n'});
    ASSERT_TRUE(fs::exists(library_test::HostOf(Recovery())));
    RunEditor({'r', 'n', kKeyEsc, 'y'});
    EXPECT_FALSE(fs::exists(library_test::HostOf(Recovery())));
    const auto labels = SavedLabels();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "Our B"), 0) << testing::PrintToString(labels);
}

TEST_F(Seams, DiscardedRecoveryGoesIntoTheTrash)
{
    MakeListing(kSource);
    WriteFile(library_test::HostOf(Recovery()), ReadFile(library_test::HostOf(listingPath)) + "x");
    RunEditor({'d', 'n', kKeyEsc, 'n'});
    EXPECT_FALSE(fs::exists(library_test::HostOf(Recovery())));
    const std::string index = ReadFile(kTrashIndex);
    EXPECT_NE(index.find("DIR00001.R1V"), std::string::npos) << index;
    EXPECT_EQ(std::distance(fs::directory_iterator(kTrashFolder), fs::directory_iterator()), 2);   // item, INDEX
}

TEST_F(Seams, StaleWorkingCopyWithEditsIsKeptBeforeAnOpenTakesItsName)
{
    const std::string edited = Listing() + "edits";
    WriteFile(library_test::HostOf("DIRFILES\\1\\DIR00001.$$$"), edited);
    Open();
    theDirectory.DiscardWorkingCopy();
    EXPECT_EQ(ReadFile(library_test::HostOf(Recovery())), edited);
}

// A signal that ends the editor keeps its working copy when it holds edits;
// one without edits is removed by the next run.
TEST_F(Seams, SignalInTheEditorKeepsTheWorkingCopyAsRecovery)
{
    for (const bool edited : {true, false}) {
        SCOPED_TRACE(edited ? "edited" : "not edited");
        const pid_t child = ::fork();
        if (child == 0) {
            theDirectory.SelectByNumber("GAMES", 1);
            theDirectory.KeepWorkingCopyOnSignal();
            if (edited) {
                theDirectory.Go(2);
                theDirectory.Field("DESCRIPTIO").Assign("Edited");
                theDirectory.Handle()->Flush();
            }
            ::raise(SIGTERM);
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        EXPECT_FALSE(WorkingCopyExists());
        ASSERT_TRUE(fs::exists(library_test::HostOf(Recovery())));
        Collected report;
        EXPECT_EQ(ReportRecoveryCopies(report, false), edited ? 1 : 0);
        EXPECT_EQ(fs::exists(library_test::HostOf(Recovery())), edited);
        fs::remove(library_test::HostOf(Recovery()));
    }
}

// ---- a move takes the entries of its files out of the source ----

TEST_F(Seams, MovedFilesLeaveTheSourceListingHoweverTheSourceIsLeft)
{
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "left with Y" : "left with N");
        MakeListing(kSource);
        library_test::MakeListing(targetPath, {{" 0", "", "", "Target"}});
        WriteFile(src + "A.ZIP", "archive a");
        fs::remove(dst + "A.ZIP");
        Open();
        // Another unsaved edit of the source.
        theDirectory.Go(4);
        theDirectory.Field("DESCRIPTIO").Assign("Edited B");
        FileDirectory target;
        target.SelectByNumber("GAMES", 2);
        {
            BoxWindow window(10, 9, 69, 14);
            window.Open();
            TransferWindow report(window);
            TransferEntry(theDirectory, target, 2, report, true);
        }
        target.CloseDirectory(library_test::ScreenQuestions());
        theDirectory.SaveEntriesRemoval({"A.ZIP"});
        if (save)
            theDirectory.CloseDirectory(library_test::ScreenQuestions());
        else
            theDirectory.DiscardWorkingCopy();
        EXPECT_EQ(SavedLabels(), (Labels {"Header", save ? "Edited B" : "Our B"}));
        EXPECT_EQ(OracleLabels("dbf"), SavedLabels());
        EXPECT_EQ(ReadFile(dst + "A.ZIP"), "archive a");
    }
    // Each side is recorded, and the source's removal undoes.
    Undo();
    EXPECT_EQ(SavedLabels(), (Labels {"Header", "Our B"}));
}

// ---- links and FIFOs ----

TEST_F(Seams, JournalAndTrashNeverFollowALinkNorWaitOnAFifo)
{
    testing_support::ScratchDir outside(false);
    const std::string elsewhere = outside / "elsewhere";
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"JOURNAL is a link", [&] { fs::create_directory_symlink(outside.Path(), kJournalFolder); }},
        {"TRASH is a link", [&] { fs::create_directory_symlink(outside.Path(), kTrashFolder); }},
        {"JOURNAL/INDEX is a link",
         [&] {
             fs::create_directory(kJournalFolder);
             fs::create_symlink(elsewhere, kJournalIndex);
         }},
        {"TRASH/INDEX is a link",
         [&] {
             fs::create_directory(kTrashFolder);
             fs::create_symlink(elsewhere, kTrashIndex);
         }},
        {"JOURNAL/INDEX is a FIFO",
         [&] {
             fs::create_directory(kJournalFolder);
             ::mkfifo(kJournalIndex, 0600);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(kJournalFolder);
        fs::remove_all(kTrashFolder);
        MakeListing(kSource);
        WriteFile(src + "A.ZIP", "archive a");
        WriteFile(elsewhere, "outside");
        c.plant();
        const std::string before = Listing();
        // The deletion of A.ZIP with its file: refused before anything changes.
        RunEditor({'n', kKeyDown, 'd', kKeyEsc, 'y', 'y'});
        EXPECT_EQ(Listing(), before);
        EXPECT_EQ(ReadFile(src + "A.ZIP"), "archive a");
        EXPECT_EQ(ReadFile(elsewhere), "outside");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside.Path()), fs::directory_iterator()), 1);
        // Reading them does not follow or wait either.
        Collected out;
        ShowHistory("", 0, out);
        EXPECT_EQ(TrashedFrom(src + "A.ZIP").size(), 0u);
        EmptyTrash(0, std::time(nullptr) + 86400, &out);
        EXPECT_EQ(ReadFile(elsewhere), "outside");
        // The refused work was kept for the operator.
        EXPECT_TRUE(fs::exists(library_test::HostOf(Recovery())));
        fs::remove(library_test::HostOf(Recovery()));
        fs::remove_all(kJournalFolder);
        fs::remove_all(kTrashFolder);
    }
}

TEST_F(Seams, UndoRefusesAnImageOrTrashItemThatIsNoRegularFile)
{
    testing_support::ScratchDir outside(false);
    const std::string secret = outside / "SECRET";
    WriteFile(secret, "not the library's");
    const struct {
        const char* name;
        bool trashItem;   // else the journal image
        bool fifo;
    } cases[] = {
        {"image is a FIFO", false, true},
        {"image is a link", false, false},
        {"trash item is a link", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(kJournalFolder);
        fs::remove_all(kTrashFolder);
        MakeListing(kSource);
        WriteFile(src + "A.ZIP", "archive a");
        RunEditor({'n', kKeyDown, 'd', kKeyEsc, 'y', 'y'});   // A.ZIP deleted into the trash
        const JournalLine line = Lines().back();
        const std::string planted = c.trashItem ? line.files[0].to : JournalImagePath(line.image);
        fs::remove(planted);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
        else
            fs::create_symlink(secret, planted);
        const std::string before = Listing();
        EXPECT_THROW(Undo(), ErrorMessage);
        EXPECT_EQ(Listing(), before);
        EXPECT_FALSE(fs::exists(src + "A.ZIP"));
        EXPECT_EQ(ReadFile(secret), "not the library's");
    }
}

// ---- an undo stopped at any step ----

const char* stopAt = nullptr;
void StopHere(const char* step)
{
    if (stopAt != nullptr && std::string(step) == stopAt) ::_exit(9);   // as a kill would: no clean-up
}

TEST_F(Seams, UndoStoppedAtAnyStepIsCompletedOrRolledBackByTheNextRun)
{
    const struct {
        const char* step;
        bool completed;
    } cases[] = {
        {"planned", false},
        {"moved", false},
        {"replaced", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        fs::remove_all(kJournalFolder);
        fs::remove_all(kTrashFolder);
        MakeListing(kSource);
        WriteFile(src + "A.ZIP", "archive a");
        const std::string original = Listing();
        RunEditor({'n', kKeyDown, 'd', kKeyEsc, 'y', 'y'});   // A.ZIP and its entry deleted
        const std::string changed = Listing();
        ASSERT_FALSE(fs::exists(src + "A.ZIP"));

        const pid_t child = ::fork();
        if (child == 0) {
            stopAt = c.step;
            SetUndoStepHook(StopHere);
            try {
                Undo();
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
        EXPECT_NE(UnfinishedUndo().find("left half-done"), std::string::npos);

        Collected out;
        SettleUnfinishedUndo(out);
        EXPECT_TRUE(UnfinishedUndo().empty()) << out.all;
        if (c.completed) {
            EXPECT_NE(out.all.find("Completed the undo"), std::string::npos) << out.all;
            EXPECT_EQ(Listing(), original);
            EXPECT_EQ(ReadFile(src + "A.ZIP"), "archive a");
            EXPECT_EQ(Lines().back().undoes, Lines().front().image);
        } else {
            EXPECT_NE(out.all.find("Rolled back the undo"), std::string::npos) << out.all;
            EXPECT_EQ(Listing(), changed);
            EXPECT_FALSE(fs::exists(src + "A.ZIP"));
            // The undo can be run again, and goes through.
            Undo();
            EXPECT_EQ(Listing(), original);
            EXPECT_EQ(ReadFile(src + "A.ZIP"), "archive a");
        }
    }
}

// ---- leftovers of killed runs ----

TEST_F(Seams, LeftoversAreRemovedOnlyWhenTheirRunIsGone)
{
    Sort(true);   // a journal with one line
    const std::string dead = std::to_string(DeadPid());
    const std::string alive = std::to_string(::getppid());
    const struct {
        std::string path;
        bool removed;
    } cases[] = {
        {"DIRFILES/1/.corvane-previous-" + dead, true},
        {"DIRFILES/1/.corvane-previous-" + alive, false},
        {"JOURNAL/DIR00001-20260101T000000-1-1-P" + dead + ".DBF", true},
        {"JOURNAL/DIR00001-20260101T000000-1-1-P" + dead + ".QUE", true},
        {"JOURNAL/DIR00001-20260101T000000-1-1-P" + alive + ".DBF", false},
        {"JOURNAL/DIR00001-20260101T000000-1-1.DBF", false},   // made by whom is not known
        {"JOURNAL/.corvane-copy-k1lled", true},                 // an image's copy, killed half-way
    };
    for (const auto& c : cases) WriteFile(c.path, "left");
    // A copy into the journal still in progress holds its file locked.
    WriteFile("JOURNAL/.corvane-copy-runs1", "in progress");
    const int held = ::open("JOURNAL/.corvane-copy-runs1", O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(FindLeftovers().size(), std::size(cases));
    Collected out;
    RemoveLeftovers(out, true);   // a preview removes nothing
    for (const auto& c : cases) EXPECT_TRUE(fs::exists(c.path)) << c.path;
    RemoveLeftovers(out, false);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::exists("JOURNAL/.corvane-copy-runs1"));
    ::close(held);
    // The journal's own image is untouched.
    EXPECT_TRUE(fs::exists(JournalImagePath(Lines().front().image)));
}

TEST_F(Seams, WorkFoldersOfKilledRunsAreRemovedAndHeldOnesKept)
{
    testing_support::ScratchDir temp(false);
    const std::string folder = temp.Path() + "/";
    fs::create_directory(folder + "corvane-Ab12Cd");   // a killed run's
    WriteFile(folder + "corvane-Ab12Cd/FILE_ID.DIZ", "x");
    fs::create_directory(folder + "corvane-other1x");   // not our name
    {
        const WorkFolder held(folder);
        const std::string mine = held.Path();
        EXPECT_EQ(RemoveStaleWorkFolders(folder), 0);   // held: kept
        EXPECT_TRUE(fs::exists(mine));
        EXPECT_FALSE(fs::exists(folder + "corvane-Ab12Cd"));
    }
    EXPECT_TRUE(fs::exists(folder + "corvane-other1x"));
}

}  // namespace
}  // namespace editor_test
