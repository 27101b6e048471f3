// Selecting a directory, the working copy and its lock, and putting the
// working copy back in place of the listing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "kelbase/bytelock.h"
#include "library/filedir.h"
#include "library/preview.h"
#include "tests/library/library_fixture.h"
#include "tests/support/testdir.h"

using namespace library_test;

namespace {

class FileDirectoryTest : public LibraryTest {
protected:
    FileDirectory directory;
};

TEST_F(FileDirectoryTest, DirectoryNumbersOutsideTheAreaAreRefused)
{
    for (long n : {0L, -1L, 4L}) {
        SCOPED_TRACE(n);
        try {
            directory.SelectByNumber("GAMES", n);
            ADD_FAILURE() << "accepted";
        } catch (const ErrorMessage& e) {
            EXPECT_EQ(e.Message(), "Invalid directory number.");
        }
        EXPECT_FALSE(directory.IsOpen());
    }
    directory.SelectByNumber("GAMES", 3);
    EXPECT_TRUE(directory.IsOpen());
    EXPECT_EQ(directory.DirectoryPosition(), 3);
    EXPECT_EQ(directory.ListingDirectory(), "DIRFILES\\3\\");
    EXPECT_EQ(directory.ListingFileName(), "DIR00003.$$$");
    EXPECT_EQ(directory.FileName(), "DIRFILES\\3\\DIR00003.$$$");
    EXPECT_TRUE(std::filesystem::exists("DIRFILES/3/DIR00003.$$$"));
    EXPECT_EQ(directory.ListingPath(), "DIRFILES\\3\\DIR00003.DBF");
}

// A preview changes no byte of the library: a working copy a killed run
// left (work nobody saved) stays as it is, and the preview works on a copy
// of its own; the next run that is not a preview keeps the unsaved work as
// a recovery copy and removes what a killed preview left.
TEST_F(FileDirectoryTest, PreviewLeavesUnsavedWorkAndWorksOnACopyOfItsOwn)
{
    struct PreviewOff {
        ~PreviewOff() { SetPreviewRun(false); }
    } previewOff;
    const std::string unsaved = "DIRFILES/1/DIR00001.$$$";
    testing_support::WriteFile(unsaved, "edits nobody saved");

    SetPreviewRun(true);
    directory.SelectByNumber("GAMES", 1);
    EXPECT_EQ(directory.FileName(), "DIRFILES\\1\\DIR00001.P$$");
    EXPECT_EQ(directory.ListingPath(), "DIRFILES\\1\\DIR00001.DBF");
    EXPECT_EQ(testing_support::ReadFile(unsaved), "edits nobody saved");
    EXPECT_FALSE(std::filesystem::exists("DIRFILES/1/DIR00001.R1V"));
    directory.DiscardWorkingCopy();
    EXPECT_FALSE(std::filesystem::exists("DIRFILES/1/DIR00001.P$$"));
    EXPECT_EQ(testing_support::ReadFile(unsaved), "edits nobody saved");

    // What a killed preview leaves goes with the next real run.
    SetPreviewRun(false);
    testing_support::WriteFile("DIRFILES/1/DIR00001.P$$", "a killed preview's copy");
    directory.SelectByNumber("GAMES", 1);
    EXPECT_FALSE(std::filesystem::exists("DIRFILES/1/DIR00001.P$$"));
    EXPECT_EQ(testing_support::ReadFile("DIRFILES/1/DIR00001.R1V"), "edits nobody saved");
    EXPECT_EQ(directory.FileName(), "DIRFILES\\1\\DIR00001.$$$");
}

TEST_F(FileDirectoryTest, DiskRecordGivesDriveAndFlags)
{
    directory.SelectByNumber("GAMES", 3);
    EXPECT_EQ(directory.DirectoryPath(), "E:\\FILES\\GAMES\\");
    EXPECT_EQ(directory.DriveLetter(), 'E');
    EXPECT_EQ(directory.DiskNumber(), 7);
    EXPECT_FALSE(directory.IsOnline());
    EXPECT_TRUE(directory.IsCdRom());
    EXPECT_EQ(directory.DirectoryDescription(), "On CD");
    EXPECT_EQ(directory.DiskName(), "CDROM1");

    directory.SelectByNumber("GAMES", 1);
    EXPECT_EQ(directory.DirectoryPath(), filesPath);   // no drive letter: as stored
    EXPECT_EQ(directory.DriveLetter(), ' ');
    EXPECT_TRUE(directory.IsOnline());
    // The previous working copy was deleted when the next was opened.
    EXPECT_FALSE(std::filesystem::exists("DIRFILES/3/DIR00003.$$$"));
}

TEST_F(FileDirectoryTest, UnknownDiskAndBadDirfileAreReportedByName)
{
    MakeArea("BAD.DBF", {{"DIR00001.DBF", "\\X\\", "Lost", "NOSUCH"}, {"DIR1", "\\X\\", "Short", "FILES"}});
    try {
        directory.SelectByNumber("BAD", 1);
        ADD_FAILURE() << "accepted";
    } catch (const TableError& e) {
        EXPECT_EQ(e.Message(), "NOSUCH not a valid disk name.");
    }
    try {
        directory.SelectByNumber("BAD", 2);
        ADD_FAILURE() << "accepted";
    } catch (const ErrorMessage& e) {
        EXPECT_NE(e.Message().find("DIR1"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(directory.IsOpen());
}

TEST_F(FileDirectoryTest, AreaNameWithBlankUsesItsFirstWord)
{
    MakeArea("MY.DBF", {{"DIR00002.DBF", filesPath, "Mine", "FILES"}});
    directory.SelectByNumber("MY AREA", 1);
    EXPECT_TRUE(directory.IsOpen());
    EXPECT_EQ(directory.AreaName(), "MY AREA");
}

TEST_F(FileDirectoryTest, StaleUnlockedWorkingCopyIsReplaced)
{
    MakeListing("DIRFILES\\1\\DIR00001.$$$", {{" 0", "", "", "stale"}});
    directory.SelectByNumber("GAMES", 1);
    ASSERT_TRUE(directory.IsOpen());
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.$$$"), (std::vector<std::string> {"header", "A"}));

    directory.DiscardWorkingCopy();
    testing_support::WriteFile("DIRFILES/1/DIR00001.$$$", "not a table");
    directory.SelectByNumber("GAMES", 1);
    EXPECT_TRUE(directory.IsOpen());
}

TEST_F(FileDirectoryTest, CopyHeldByAnotherRunIsLeftAlone)
{
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        FileDirectory other;
        other.SelectByNumber("GAMES", 1);
        char c = other.IsOpen() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        other.Go(2);
        other.Field("DESCRIPTIO").Assign("child");
        other.CloseDirectory(ScreenQuestions());
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    directory.SelectByNumber("GAMES", 1);
    EXPECT_FALSE(directory.IsOpen());
    EXPECT_TRUE(directory.InUseElsewhere());
    EXPECT_NE(directory.InUseMessage().find("DIRFILES\\1\\DIR00001.DBF"), std::string::npos);
    // The other run is named by its process.
    EXPECT_NE(directory.InUseMessage().find("(pid " + std::to_string(pid) + ": "), std::string::npos)
        << directory.InUseMessage();
    directory.CloseDirectory(ScreenQuestions());   // nothing open: nothing happens
    // Opening another directory must not delete the other run's copy.
    directory.SelectByNumber("GAMES", 2);
    EXPECT_TRUE(directory.IsOpen());
    EXPECT_TRUE(std::filesystem::exists("DIRFILES/1/DIR00001.$$$"));

    (void)!::write(release[1], &c, 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.DBF"), (std::vector<std::string> {"header", "child"}));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// Opening a working copy (test, copy, lock) is one step for other runs: a
// run in the middle of it makes the directory busy, and the gate is free
// again once a directory is open.
TEST_F(FileDirectoryTest, OpeningIsGuardedAgainstASimultaneousRun)
{
    {
        const ByteLock opening("DIRFILES\\1\\DIR00001.DBF", 0x3FFFFFFF, 1);
        ASSERT_TRUE(opening.Held());
        directory.SelectByNumber("GAMES", 1);
        EXPECT_FALSE(directory.IsOpen());
        EXPECT_TRUE(directory.InUseElsewhere());
    }
    directory.SelectByNumber("GAMES", 1);
    EXPECT_TRUE(directory.IsOpen());
    const ByteLock after("DIRFILES\\1\\DIR00001.DBF", 0x3FFFFFFF, 1);
    EXPECT_TRUE(after.Held());
}

TEST_F(FileDirectoryTest, CloseDirectoryRenamesTheCopyOverTheListing)
{
    directory.SelectByNumber("GAMES", 1);
    directory.Go(2);
    directory.Field("DESCRIPTIO").Assign("changed");
    // A reader that has the old listing open keeps reading the old file:
    // the listing is replaced by a rename, never rewritten in place.
    const std::string listing = HostOf("DIRFILES\\1\\DIR00001.DBF");
    const int fd = ::open(listing.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string before = testing_support::ReadFile(listing);
    directory.CloseDirectory(ScreenQuestions());
    EXPECT_FALSE(directory.IsOpen());
    EXPECT_FALSE(std::filesystem::exists("DIRFILES/1/DIR00001.$$$"));
    const std::vector<std::string> expected {"header", "changed"};
    EXPECT_EQ(OracleLabels("dbf", listing), expected);
    EXPECT_EQ(OracleLabels("xbase", listing), expected);
    std::string old(before.size(), '\0');
    EXPECT_EQ(::pread(fd, old.data(), old.size(), 0), static_cast<ssize_t>(old.size()));
    EXPECT_EQ(old, before);
    ::close(fd);
    // A later open of another directory has nothing of ours to delete.
    directory.SelectByNumber("GAMES", 2);
    EXPECT_TRUE(std::filesystem::exists(listing));
}

TEST_F(FileDirectoryTest, FailedRenameOffersRetryAndEscKeepsTheCopy)
{
    directory.SelectByNumber("GAMES", 1);
    // A folder in the listing's place cannot be renamed over.
    std::filesystem::remove("DIRFILES/1/DIR00001.DBF");
    std::filesystem::create_directories("DIRFILES/1/DIR00001.DBF/x");
    keys->Feed({' ', kKeyEsc});
    directory.CloseDirectory(ScreenQuestions());
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_FALSE(directory.IsOpen());
    // The abandoned copy holds the work: kept under a recovery name, which
    // no later open takes.
    EXPECT_TRUE(std::filesystem::exists("DIRFILES/1/DIR00001.R1V"));
    directory.SelectByNumber("GAMES", 2);
    EXPECT_TRUE(std::filesystem::exists("DIRFILES/1/DIR00001.R1V"));
}

// Without a keyboard the retry is abandoned at once, and the run fails so
// that a cron job reports the listing that was not saved.
TEST_F(FileDirectoryTest, BatchSaveThatFailsEndsTheRunAndKeepsTheCopy)
{
    directory.SelectByNumber("GAMES", 1);
    std::filesystem::remove("DIRFILES/1/DIR00001.DBF");
    std::filesystem::create_directories("DIRFILES/1/DIR00001.DBF/x");
    auto scripted = InstallKeyboard(std::make_unique<NoKeyboard>());
    try {
        directory.CloseDirectory(ScreenQuestions());
        ADD_FAILURE() << "a failed save passed as done";
    } catch (const ErrorMessage& e) {
        EXPECT_NE(e.Message().find("was not saved; the work is kept in DIRFILES\\1\\DIR00001.R1V"), std::string::npos)
            << e.Message();
    }
    InstallKeyboard(std::move(scripted));
    EXPECT_FALSE(directory.IsOpen());
    EXPECT_TRUE(std::filesystem::exists("DIRFILES/1/DIR00001.R1V"));
}

// A listing that another program changed after the working copy was taken
// is never overwritten by the copy: the close says so and leaves the copy
// to the caller, who may keep it for the operator.
TEST_F(FileDirectoryTest, ListingChangedMeanwhileIsNotReplaced)
{
    directory.SelectByNumber("GAMES", 1);
    directory.Go(2);
    directory.Field("DESCRIPTIO").Assign("mine");
    AppendElsewhere("DIRFILES\\1\\DIR00001.DBF", "theirs");
    EXPECT_THROW(directory.CloseDirectory(ScreenQuestions()), ListingChanged);
    const std::vector<std::string> theirs {"header", "A", "theirs"};
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.DBF"), theirs);
    EXPECT_EQ(OracleLabels("dbf", HostOf("DIRFILES\\1\\DIR00001.DBF")), theirs);
    ASSERT_TRUE(directory.IsOpen());
    EXPECT_EQ(directory.KeepWorkingCopy(), "DIRFILES\\1\\DIR00001.R1V");
    EXPECT_FALSE(directory.IsOpen());
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.R1V"), (std::vector<std::string> {"header", "mine"}));
    directory.SelectByNumber("GAMES", 2);
    EXPECT_TRUE(std::filesystem::exists("DIRFILES/1/DIR00001.R1V"));

    // Unchanged, the next open and close saves as always.
    directory.SelectByNumber("GAMES", 1);
    directory.Go(2);
    directory.Field("DESCRIPTIO").Assign("again");
    directory.CloseDirectory(ScreenQuestions());
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.DBF"), (std::vector<std::string> {"header", "again", "theirs"}));
}

// A record lock that another program holds on the listing defers the
// save of a change to that record: the retry window when someone can
// answer, ListingBusy for a batch job (which runs again). An unchanged copy
// has nothing to write and saves at once.
TEST_F(FileDirectoryTest, RecordLockedElsewhereDefersTheReplace)
{
    TableEngine other;
    auto holder = other.Open("DIRFILES\\1\\DIR00001.DBF");
    ASSERT_TRUE(holder && holder->LockRecord(2));

    directory.SelectByNumber("GAMES", 1);
    directory.Go(2);
    directory.Field("DESCRIPTIO").Assign("mine");
    keys->Feed(kKeyEsc);
    directory.CloseDirectory(ScreenQuestions());
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.DBF"), (std::vector<std::string> {"header", "A"}));
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.R1V"), (std::vector<std::string> {"header", "mine"}));

    auto scripted = InstallKeyboard(std::make_unique<NoKeyboard>());
    directory.SelectByNumber("GAMES", 1);
    EXPECT_NO_THROW(directory.CloseDirectory(ScreenQuestions()));

    directory.SelectByNumber("GAMES", 1);
    directory.Go(2);
    directory.Field("DESCRIPTIO").Assign("mine");
    EXPECT_THROW(directory.CloseDirectory(ScreenQuestions()), ListingBusy);
    InstallKeyboard(std::move(scripted));
    directory.DiscardWorkingCopy();
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.DBF"), (std::vector<std::string> {"header", "A"}));

    holder.reset();   // the other program is done with the listing
    directory.SelectByNumber("GAMES", 1);
    directory.Go(2);
    directory.Field("DESCRIPTIO").Assign("saved");
    directory.CloseDirectory(ScreenQuestions());
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.DBF"), (std::vector<std::string> {"header", "saved"}));
}

// A program that has the listing open for writing, even without a lock,
// would go on writing into the old file once a new one were renamed over
// it: a field rewritten is written into the listing beside it, a change
// that moves records (an entry taken out) waits for it to close the listing.
TEST_F(FileDirectoryTest, ListingOpenForWritingElsewhereDefersTheReplace)
{
    const int writer = ::open("DIRFILES/1/DIR00001.DBF", O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    directory.SelectByNumber("GAMES", 1);
    directory.Go(2);
    directory.Field("DESCRIPTIO").Assign("mine");
    auto scripted = InstallKeyboard(std::make_unique<NoKeyboard>());
    directory.CloseDirectory(ScreenQuestions());
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.DBF"), (std::vector<std::string> {"header", "mine"}));
    EXPECT_FALSE(std::filesystem::exists("DIRFILES/1/DIR00001.$$$"));

    directory.SelectByNumber("GAMES", 1);
    directory.Go(2);
    directory.DeleteRecord();
    directory.Pack();
    EXPECT_THROW(directory.CloseDirectory(ScreenQuestions()), ListingHeld);
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.DBF"), (std::vector<std::string> {"header", "mine"}));
    ::close(writer);
    directory.CloseDirectory(ScreenQuestions());
    InstallKeyboard(std::move(scripted));
    EXPECT_EQ(Labels("DIRFILES\\1\\DIR00001.DBF"), (std::vector<std::string> {"header"}));
}

// Opening a directory removes what a killed run of Corvane left in the
// listing's folder: the sort's work files of that listing and temporary
// copies nobody holds. While another run holds the working copy, its
// sort files are its own and stay.
TEST_F(FileDirectoryTest, LeftoversOfAKilledRunAreRemovedAtTheNextOpen)
{
    namespace fs = std::filesystem;
    const std::vector<std::string> leftovers {"DIRFILES/1/DIR00001.SRT", "DIRFILES/1/DIR00001.S$$",
                                              "DIRFILES/1/.corvane-copy-k1lled"};
    const std::vector<std::string> others {"DIRFILES/1/DIR00011.SRT", "DIRFILES/1/NOTES.TXT"};
    for (const auto& f : leftovers) testing_support::WriteFile(f, "left");
    for (const auto& f : others) testing_support::WriteFile(f, "other");

    {
        // Another run holds the working copy: nothing of its is touched.
        fs::copy_file("DIRFILES/1/DIR00001.DBF", "DIRFILES/1/DIR00001.$$$");
        TableEngine other;
        auto held = other.Open("DIRFILES\\1\\DIR00001.$$$");
        ASSERT_TRUE(held && held->LockFile() == kTableOk);
        directory.SelectByNumber("GAMES", 1);
        EXPECT_TRUE(directory.InUseElsewhere());
        EXPECT_TRUE(fs::exists("DIRFILES/1/DIR00001.SRT"));
    }
    directory.SelectByNumber("GAMES", 1);
    ASSERT_TRUE(directory.IsOpen());
    for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : others) EXPECT_TRUE(fs::exists(f)) << f;
}

// A listing that cannot be copied says why.
TEST_F(FileDirectoryTest, CopyThatFailsSaysWhy)
{
    std::filesystem::remove("DIRFILES/1/DIR00001.DBF");
    std::filesystem::create_directories("DIRFILES/1/DIR00001.DBF");
    try {
        directory.SelectByNumber("GAMES", 1);
        ADD_FAILURE() << "a folder was copied";
    } catch (const ErrorMessage& e) {
        EXPECT_EQ(e.Message(), "Can't create temporary file for:\r\nDIRFILES\\1\\DIR00001.DBF: Is a directory");
    }
    std::filesystem::remove("DIRFILES/1/DIR00001.DBF");
    try {
        directory.SelectByNumber("GAMES", 1);
        ADD_FAILURE() << "a missing listing was copied";
    } catch (const ErrorMessage& e) {
        EXPECT_EQ(e.Message(), "Listing not found: DIRFILES\\1\\DIR00001.DBF");
    }
    EXPECT_FALSE(directory.IsOpen());
}

}  // namespace
