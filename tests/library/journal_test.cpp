// The trash and the journal of listing saves: a deleted entry's file, the
// file a transfer replaces or moves, a sort, each undone back to the same
// bytes; an undo refused after an unrecorded change; the trash emptied of
// old items only; a journal that cannot be written stops the change; a
// damaged journal line is reported and never followed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "editor/editor.h"
#include "editor/transfer.h"
#include "kelio/outwin.h"
#include "library/journal.h"
#include "library/layout.h"
#include "library/sort.h"
#include "library/transfer.h"
#include "library/trash.h"
#include "library/undo.h"
#include "tests/editor/editor_fixture.h"

namespace editor_test {
namespace {

namespace fs = std::filesystem;
using library_test::Row;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Gathers each line a MessageSink receives; All joins them with a newline after each, so a test
// can search the whole output with one find.
struct Collected : MessageSink {
    void Line(const std::string& text) override { lines.push_back(text); }
    std::string All() const
    {
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        return all;
    }
    std::vector<std::string> lines;
};

// Every regular file under `folder` with its bytes (names relative).
std::map<std::string, std::string> Files(const std::string& folder)
{
    std::map<std::string, std::string> files;
    // A folder that does not exist yet, such as a trash nothing was put into, gives an empty map
    // rather than an error.
    if (!fs::exists(folder)) return files;
    // Keys are relative to `folder`, so a nested file shows up as "sub/NAME" and a trash item as
    // its bare name.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
    return files;
}

// Reads the journal index into lines; a missing index leaves the stream failed, so the result is
// empty.
std::vector<std::string> IndexLines()
{
    std::vector<std::string> lines;
    std::ifstream in(kJournalIndex);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Builds GAMES with directory 1 "Source" in `src` and directory 2 "Target" in `dst`, then fills
// both from a known state that every test and every loop pass can return to with Reset.
class Journal : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // The trailing slash matters: file paths are built by plain concatenation, as in src +
        // "A.ZIP".
        src = (dir / "src") + "/";
        dst = (dir / "dst") + "/";
        targetPath = library_test::MakeSourceAndTarget(src, dst);
        // Reset is needed after MakeSourceAndTarget, since that only creates the folders and the
        // area table.
        Reset();
    }
    // The two directories as the tests begin, without journal and trash.
    void Reset()
    {
        // The journal and trash go too, so index line counts and trash contents start from zero in
        // each pass.
        for (const std::string& folder : {src, dst, std::string(kJournalFolder), std::string(kTrashFolder)}) {
            fs::remove_all(folder);
        }
        fs::create_directories(src);
        fs::create_directories(dst);
        MakeListing(kSource);
        // The target already lists and holds a B.ZIP, so moving the source's B.ZIP replaces it.
        library_test::MakeListing(targetPath, {{" 0", "", "", "Target"}, {" 1", "B.ZIP", "", "Their B"}});
        // Each archive has distinct bytes, so State shows which B.ZIP ended up where.
        WriteFile(src + "A.ZIP", "archive a");
        WriteFile(src + "B.ZIP", "archive b, ours");
        WriteFile(dst + "B.ZIP", "archive b, theirs");
    }
    // Both listings and both folders, byte for byte.
    std::map<std::string, std::string> State()
    {
        // Source files keep bare names and target files get a "dst/" prefix, so one map comparison
        // covers both folders and both listings.
        auto state = Files(src);
        for (const auto& [name, bytes] : Files(dst)) state["dst/" + name] = bytes;
        state["listing 1"] = ReadFile(library_test::HostOf(listingPath));
        state["listing 2"] = ReadFile(library_test::HostOf(targetPath));
        return state;
    }
    // Undoes the newest recorded change of directory n in GAMES, expects the directory to be
    // closed again afterwards, and returns the messages.
    std::string Undo(long n)
    {
        Collected out;
        FileDirectory directory;
        UndoLastChange(directory, "GAMES", n, out);
        EXPECT_FALSE(directory.IsOpen());
        return out.All();
    }
    // Gives the refusal's text; if no ErrorMessage is thrown it records a failure and returns "",
    // so the callers' find checks fail too.
    std::string UndoRefused(long n)
    {
        try {
            Undo(n);
        } catch (const ErrorMessage& refused) {
            return refused.Message();
        }
        ADD_FAILURE() << "the undo of directory " << n << " was not refused";
        return {};
    }

    // Record numbers count from 1: record 2 is A.ZIP, record 3 a " 2" line under it and record 4
    // B.ZIP, which is what Go(2) and TransferEntry with 2 or 4 select.
    const std::vector<Row> kSource = {
        {" 0", "", "", "Header"},
        {" 1", "A.ZIP", "19940312", "A one"},
        {" 2", "", "", "A two"},
        {" 1", "B.ZIP", "19950101", "Our B"},
    };
    std::string src, dst, targetPath;
};

TEST_F(Journal, EditorDeletionWithItsFileIsUndoneToTheSameBytes)
{
    const auto before = State();
    RunEditor({'n', kKeyDown, 'd', kKeyEsc, 'y', 'y'});   // A.ZIP deleted with its file
    EXPECT_FALSE(fs::exists(src + "A.ZIP"));
    const auto trash = Files(kTrashFolder);
    ASSERT_EQ(trash.size(), 2u);   // the item and the index
    std::string item;
    // The item's name is not known in advance, so it is taken as the one entry besides INDEX.
    for (const auto& [name, bytes] : trash)
        if (name != "INDEX") item = name;
    EXPECT_EQ(trash.at(item), "archive a");
    EXPECT_NE(trash.at("INDEX").find(src + "A.ZIP"), std::string::npos) << trash.at("INDEX");

    const auto lines = IndexLines();
    ASSERT_EQ(lines.size(), 1u);
    const JournalLine line = ParseJournalLine(lines[0]);
    EXPECT_EQ(line.job, "editor");
    EXPECT_EQ(line.listing, "DIRFILES\\1\\DIR00001.DBF");
    // The counts read as removed, added, changed, the order ShowHistory prints them in: one entry
    // removed here, one added back by the undo.
    EXPECT_EQ(line.counts, (ChangeCounts {1, 0, 0}));
    ASSERT_EQ(line.files.size(), 1u);
    EXPECT_EQ(line.files[0].from, src + "A.ZIP");
    EXPECT_EQ(line.files[0].to, "TRASH/" + item);
    // The line keeps both paths and the trash item's inode.
    EXPECT_EQ(line.files[0].inode, InodeOf("TRASH/" + item));
    // The journal image holds the listing's bytes from before the change.
    EXPECT_EQ(ReadFile(JournalImagePath(line.image)), before.at("listing 1"));

    EXPECT_NE(Undo(1).find("1 file(s) put back"), std::string::npos);
    EXPECT_EQ(State(), before);
    // The undo is recorded; the change it took back is not undone twice.
    ASSERT_EQ(IndexLines().size(), 2u);
    // The undo's own line points through `undoes` at the image of the line it took back.
    const JournalLine undo = ParseJournalLine(IndexLines()[1]);
    EXPECT_EQ(undo.job, "undo");
    EXPECT_EQ(undo.undoes, line.image);
    EXPECT_EQ(undo.counts, (ChangeCounts {0, 1, 0}));
    // A second undo finds nothing left, since the only change is already taken back.
    EXPECT_NE(UndoRefused(1).find("No recorded change"), std::string::npos);
}

TEST_F(Journal, TransferReplacingTheTargetsFileIsUndoneOnBothSidesInEitherOrder)
{
    // Both orders are tried from a fresh Reset, including an empty journal.
    for (const bool targetFirst : {true, false}) {
        SCOPED_TRACE(targetFirst ? "target first" : "source first");
        Reset();
        const auto before = State();
        // B.ZIP moved over the target's B.ZIP, the moved entry kept ('1').
        Open();
        keys->Feed({'1'});
        FileDirectory target;
        // Directory 2 of GAMES, the target side.
        target.SelectByNumber("GAMES", 2);
        ASSERT_TRUE(target.IsOpen());
        {
            BoxWindow window(10, 9, 69, 14);
            window.Open();
            TransferWindow report(window);
            // Record 4 is B.ZIP.
            TransferEntry(theDirectory, target, 4, report, true);
        }
        target.CloseDirectory(library_test::ScreenQuestions());
        theDirectory.CloseDirectory(library_test::ScreenQuestions());
        EXPECT_EQ(ReadFile(dst + "B.ZIP"), "archive b, ours");
        EXPECT_FALSE(fs::exists(src + "B.ZIP"));
        ASSERT_EQ(IndexLines().size(), 2u);
        EXPECT_EQ(ParseJournalLine(IndexLines()[0]).counts, (ChangeCounts {0, 0, 1}));   // the target's B
        EXPECT_EQ(ParseJournalLine(IndexLines()[1]).counts, (ChangeCounts {1, 0, 0}));   // the source's B

        // Either the target's change (directory 2) or the source's is undone first; both must
        // restore the same state.
        for (const long n : targetFirst ? std::vector<long> {2, 1} : std::vector<long> {1, 2}) Undo(n);
        EXPECT_EQ(State(), before);
    }
}

// Across file systems the move copies the file and leaves the original
// behind: it goes into the trash. The undo takes the copy away again; the
// trash is on another file system than the copy, so it is deleted, and
// the undo says so.
TEST_F(Journal, FileAMoveLeavesBehindGoesIntoTheTrash)
{
    // Runs only where /dev/shm lies on a different device from the scratch folder, so the move
    // must cross file systems.
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(src.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "/dev/shm is not a file system of its own here";
    testing_support::ScratchDir other(false);
    // Only the scratch directory's unique name is used, for a folder under /dev/shm.
    const fs::path far = fs::path("/dev/shm") / fs::path(other.Path()).filename();
    fs::create_directories(far);
    dst = far.string() + "/";
    // GAMES is rebuilt so that directory 2 points at the far folder.
    library_test::MakeArea("GAMES.DBF", {{"DIR00001.DBF", src, "Source", "FILES"},
                                         {"DIR00002.DBF", dst, "Target", "FILES"}});
    const auto before = State();
    Open();
    FileDirectory target;
    target.SelectByNumber("GAMES", 2);
    {
        BoxWindow window(10, 9, 69, 14);
        window.Open();
        TransferWindow report(window);
        // Record 2 is A.ZIP.
        TransferEntry(theDirectory, target, 2, report, true);   // A.ZIP
    }
    target.CloseDirectory(library_test::ScreenQuestions());
    theDirectory.CloseDirectory(library_test::ScreenQuestions());
    EXPECT_EQ(ReadFile(dst + "A.ZIP"), "archive a");
    EXPECT_FALSE(fs::exists(src + "A.ZIP"));
    const JournalLine source = ParseJournalLine(IndexLines()[1]);
    ASSERT_EQ(source.files.size(), 1u);
    EXPECT_TRUE(IsTrashItemPath(source.files[0].to)) << source.files[0].to;
    EXPECT_EQ(ReadFile(source.files[0].to), "archive a");

    // Directory 1 is undone first, putting A.ZIP back into the source folder; the undo of
    // directory 2 then takes the copy away.
    Undo(1);
    EXPECT_NE(Undo(2).find("it was deleted, not trashed"), std::string::npos);
    EXPECT_EQ(State(), before);
    // The far folder lies outside the scratch directory, so it is removed by hand.
    fs::remove_all(far);
}

TEST_F(Journal, SortIsUndoneAndAnUnrecordedChangeRefusesTheUndo)
{
    // Three entries in reverse order, so sorting by DOS name changes the listing.
    MakeListing({{" 1", "C.ZIP", "", "C"}, {" 1", "A.ZIP", "", "A"}, {" 1", "B.ZIP", "", "B"}});
    const std::string listing = library_test::HostOf(listingPath);
    const std::string unsorted = ReadFile(listing);
    {
        // The job name holds for changes made while this object lives; the braces end it before
        // the index is read.
        const JournalJob job("/S");
        Open();
        SortListing(theDirectory, kDosNameField, false, library_test::ScreenQuestions());
    }
    EXPECT_EQ(library_test::Labels(listingPath), (std::vector<std::string> {"A", "B", "C"}));
    EXPECT_EQ(ParseJournalLine(IndexLines()[0]).job, "/S");
    Undo(1);
    EXPECT_EQ(ReadFile(listing), unsorted);

    // Sorted again, then the board appends a line: the undo would lose it.
    Open();
    SortListing(theDirectory, kDosNameField, false, library_test::ScreenQuestions());
    // A separate TableEngine writes the line, so the journal has no record of it.
    library_test::AppendElsewhere(listingPath, "the board's line");
    const std::string changed = ReadFile(listing);
    const std::string refusal = UndoRefused(1);
    EXPECT_NE(refusal.find("has changed since the change of"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("nothing was undone"), std::string::npos) << refusal;
    // The refused undo leaves the board's line in place.
    EXPECT_EQ(ReadFile(listing), changed);
}

TEST_F(Journal, TrashIsEmptiedOfOldItemsOnly)
{
    fs::create_directories(kTrashFolder);
    const std::time_t now = std::time(nullptr);
    // Against a 30-day limit, 31 days is old and 29 days is young.
    const std::string old = TimeStamp(now - 31 * 24 * 3600) + "-1-OLD.ZIP";
    const std::string young = TimeStamp(now - 29 * 24 * 3600) + "-1-YOUNG.ZIP";
    // NOTES.TXT and a timestamp-like name are left out of INDEX; emptying must leave them alone.
    for (const std::string& name : {old, young, std::string("NOTES.TXT"), std::string("20000101T000000.TXT")})
        WriteFile(std::string(kTrashFolder) + "/" + name, name);
    // INDEX lines are tab-separated: item name, a second field, original path.
    WriteFile(kTrashIndex, old + "\tX\t/a/OLD.ZIP\n" + young + "\tX\t/a/YOUNG.ZIP\n");
    // An item trashed just now, so it is younger than any limit of days.
    const TrashResult fresh = TrashFile(src + "A.ZIP");
    ASSERT_EQ(fresh.outcome, TrashResult::Outcome::Trashed);

    Collected out;
    // Only OLD.ZIP is removed, and the count says so.
    EXPECT_EQ(EmptyTrash(30, now, &out), 1);
    auto left = Files(kTrashFolder);
    EXPECT_EQ(left.count(old), 0u);
    for (const std::string& kept : {young, std::string("NOTES.TXT"), std::string("20000101T000000.TXT")})
        EXPECT_EQ(left.count(kept), 1u) << kept;
    // The item path starts with the six characters "TRASH/", stripped to match Files' relative
    // names.
    EXPECT_EQ(left.at(fresh.item.substr(6)), "archive a");
    EXPECT_EQ(left.at("INDEX").find("OLD.ZIP"), std::string::npos);
    EXPECT_NE(left.at("INDEX").find("YOUNG.ZIP"), std::string::npos);
    EXPECT_EQ(TrashedFrom(src + "A.ZIP"), std::vector<std::string> {fresh.item});
    // That count of 2 is YOUNG.ZIP and the fresh item; the two files missing from INDEX stay.
    EXPECT_EQ(EmptyTrash(0, now + 1, &out), 2);   // 0 days: everything trashed before now
}

TEST_F(Journal, UnwritableJournalOrTrashStopsTheChangeBeforeItIsMade)
{
    // Each pass blocks one folder by putting a plain file at its path.
    for (const char* blocked : {kJournalFolder, kTrashFolder}) {
        SCOPED_TRACE(blocked);
        fs::remove_all(kJournalFolder);
        fs::remove_all(kTrashFolder);
        WriteFile(blocked, "a file where the folder belongs");
        const auto before = State();
        Open();
        // Record 2 is A.ZIP.
        theDirectory.Go(2);
        theDirectory.DeleteRecord();
        // Refused before the question about A.ZIP's file is asked.
        EXPECT_THROW(theDirectory.CloseDirectory(library_test::ScreenQuestions()), ChangeNotRecorded);
        // The refused working copy is dropped, so the editor run below starts from the files on
        // disk.
        theDirectory.DiscardWorkingCopy();
        EXPECT_EQ(State(), before);
        // The editor keeps the work as a recovery copy and says why.
        RunEditor({'n', kKeyDown, 'd', kKeyEsc, 'y', kKeyEnter});
        EXPECT_EQ(State(), before);
        // The recovery copy is removed, together with the blocker, so the next pass starts clean.
        EXPECT_TRUE(fs::exists(library_test::HostOf("DIRFILES\\1\\DIR00001.R1V")));
        fs::remove(library_test::HostOf("DIRFILES\\1\\DIR00001.R1V"));
        fs::remove(blocked);
    }
}

TEST_F(Journal, DamagedLinesAreReportedAndNeverFollowed)
{
    {
        Open();
        // The sort gives one well-formed journal line to copy and alter.
        SortListing(theDirectory, kDosNameField, true, library_test::ScreenQuestions());
    }
    const std::string listing = library_test::HostOf(listingPath);
    const std::string sorted = ReadFile(listing);
    const std::string good = IndexLines()[0];
    JournalLine line = ParseJournalLine(good);

    // Lines that do not parse are skipped with their number and reason.
    JournalLine outside = line;
    // A listing path that climbs out of DIRFILES.
    outside.listing = "..\\..\\ETC\\DIR00001.DBF";
    std::ofstream(kJournalIndex, std::ios::app) << "garbage\n" << FormatJournalLine(outside) << "\n";
    Collected history;
    ShowHistory("GAMES", 1, history);
    EXPECT_NE(history.All().find("line 2 is damaged (1 fields instead of 11)"), std::string::npos) << history.All();
    EXPECT_NE(history.All().find("line 3 is damaged (the listing"), std::string::npos) << history.All();
    // The good line is still shown among the damaged ones.
    EXPECT_NE(history.All().find("editor  DIRFILES\\1\\DIR00001.DBF (GAMES 1): 0 removed, 0 added, 0 changed"), std::string::npos) << history.All();

    // A newer line whose file lies outside the library, or whose image does
    // not match its hash, is refused, and the older line is not used.
    const std::string victim = (dir / "victim") ;
    WriteFile(victim, "not the library's");
    JournalLine foreign = line;
    // A file pair whose paths lie outside the library.
    foreign.files = {{"/tmp/elsewhere/A.ZIP", victim}};
    JournalLine wrongHash = line;
    // Flipping the lowest bit makes the hash disagree with the stored image.
    wrongHash.before.hash ^= 1;
    // Each bad line in turn is the newest; the undo must refuse it outright rather than fall back
    // to the older good line, and then the bad line is taken out again.
    for (const JournalLine& bad : {foreign, wrongHash}) {
        std::ofstream(kJournalIndex, std::ios::app) << FormatJournalLine(bad) << "\n";
        const std::string refusal = UndoRefused(1);
        EXPECT_NE(refusal.find("nothing was undone"), std::string::npos) << refusal;
        EXPECT_EQ(ReadFile(listing), sorted);
        EXPECT_EQ(ReadFile(victim), "not the library's");
        EXPECT_FALSE(fs::exists("/tmp/elsewhere/A.ZIP"));
        // Taken out again, the good line is undone.
        auto lines = IndexLines();
        lines.pop_back();
        std::ofstream rewrite(kJournalIndex, std::ios::trunc);
        for (const std::string& text : lines) rewrite << text << "\n";
    }
    // Even with the damaged lines still in the index, the good line is undone.
    Undo(1);
    EXPECT_NE(ReadFile(listing), sorted);
}

TEST_F(Journal, OnlyTheNewestImagesOfAListingAreKept)
{
    // TheJournalSettings is shared, so it is set back to 20 and 7 after the four sorts.
    TheJournalSettings().keep = 2;
    TheJournalSettings().days = 0;   // by count alone
    for (int i = 0; i < 4; ++i) {
        Open();
        SortListing(theDirectory, kDosNameField, i % 2 == 0, library_test::ScreenQuestions());
    }
    TheJournalSettings().keep = 20;
    TheJournalSettings().days = 7;
    const auto lines = IndexLines();
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(fs::exists(JournalImagePath(ParseJournalLine(lines[i]).image)), i >= 2) << i;
    Undo(1);
    Undo(1);
    const std::string refusal = UndoRefused(1);
    EXPECT_NE(refusal.find("is no longer kept"), std::string::npos) << refusal;
}

}  // namespace
}  // namespace editor_test
