/*
 * Tests for the file helpers and the command runner. The file side covers case-blind existence
 * checks and removal, copies that refuse or replace a destination while keeping content, time and
 * mode, moves that rename on one file system and copy then remove across two, and cleanup of
 * temporary copy files left behind by killed runs. The command side covers exit statuses, choice
 * of interpreter, NUL rewriting, and time and file-size limits. Tests that change the working
 * directory, environment or timeout setting put them back before returning.
 */
#include "kelbase/fileops.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdlib>

#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "tests/support/testdir.h"

using testing_support::ScratchDir;
using testing_support::ReadFile;
using testing_support::PathExists;
using testing_support::SetLocalModificationTime;
using testing_support::ModificationTime;

namespace {

class FileOpsTest : public ::testing::Test {
protected:
    // Declared before a and b because members initialize in declaration order, and both paths are
    // built from it.
    ScratchDir dir{false};
    std::string a = dir / "A.TXT";
    std::string b = dir / "B.TXT";
};

TEST_F(FileOpsTest, FileExistsForFilesAndFoldersIgnoringCase)
{
    dir.Write("A.TXT", "a");
    EXPECT_TRUE(FileExists(a));
    // The lowercase name still finds the uppercase file, so lookup ignores case.
    EXPECT_TRUE(FileExists(dir / "a.txt"));
    EXPECT_TRUE(FileExists(dir.Path()));
    // A backslash separator is accepted as well as a slash.
    EXPECT_TRUE(FileExists(dir.Path() + "\\A.TXT"));
    EXPECT_FALSE(FileExists(b));
}

TEST_F(FileOpsTest, RemoveFileCodes)
{
    dir.Write("A.TXT", "a");
    // Removing by a differently cased name deletes the real A.TXT and returns 0.
    EXPECT_EQ(RemoveFile(dir / "a.txt"), 0);
    EXPECT_FALSE(PathExists(a));
    // The test expects the same 87 for a missing file as for a path that is a folder.
    EXPECT_EQ(RemoveFile(a), 87) << "missing";
    EXPECT_EQ(RemoveFile(dir.Path()), 87) << "a folder";

    ::chmod(dir.Write("RO.TXT", "x").c_str(), 0444);
    // A read-only mode on the file itself does not block removal. Only the folder's permissions
    // matter, as the next test shows.
    EXPECT_EQ(RemoveFile(dir / "RO.TXT"), 0) << "no write permission on the file itself";
    EXPECT_FALSE(PathExists(dir / "RO.TXT"));
}

TEST_F(FileOpsTest, RemoveFileInAFolderThatForbidsIt)
{
    // Root bypasses directory permission bits, so the refusal could not be observed.
    if (::geteuid() == 0) GTEST_SKIP() << "root may delete anywhere";
    dir.Write("A.TXT", "a");
    ::chmod(dir.Path().c_str(), 0555);
    // With the folder at 0555 the unlink is refused, and RemoveFile gives 87, as it does for a
    // missing file.
    EXPECT_EQ(RemoveFile(a), 87);
    ::chmod(dir.Path().c_str(), 0755);
    // The file survived the refused removal.
    EXPECT_TRUE(PathExists(a));
}

TEST_F(FileOpsTest, CopyFileRefusesAnExistingDestinationUnlessAllowed)
{
    dir.Write("A.TXT", "new");
    dir.Write("B.TXT", "old");
    // With the third argument 0, an existing destination gives 5 and its content stays untouched.
    EXPECT_EQ(CopyFile(a, b, 0), 5);
    EXPECT_EQ(ReadFile(b), "old");
    // Only the case of the name differs, yet B.TXT still counts as existing.
    EXPECT_EQ(CopyFile(a, dir / "b.txt", 0), 5) << "the destination's name is case-blind";
    EXPECT_EQ(ReadFile(b), "old");

    // A nonzero third argument allows overwriting, and the source is left as it was.
    EXPECT_EQ(CopyFile(a, b, 1), 0);
    EXPECT_EQ(ReadFile(b), "new");
    EXPECT_EQ(ReadFile(a), "new");
}

TEST_F(FileOpsTest, CopyFileKeepsContentTimeAndPermissionsAndLeavesNoTemporaryFile)
{
    std::string content(300000, '\0');
    // There are 300000 bytes of varying values, from i*7 truncated to char, so a short copy or
    // dropped zero bytes would show in the comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    dir.Write("A.TXT", content);
    ::chmod(a.c_str(), 0640);
    // A timestamp far from now, so a preserved time cannot be mistaken for the time of copying.
    SetLocalModificationTime(a, 1999, 12, 31, 23, 59, 58);

    ASSERT_EQ(CopyFile(a, b, 0), 0);
    EXPECT_EQ(ReadFile(b), content);
    EXPECT_EQ(ModificationTime(b), ModificationTime(a));
    struct stat info;
    ASSERT_EQ(::stat(b.c_str(), &info), 0);
    // Only the permission bits are compared. 0640 is set explicitly on the source, so the
    // destination must have taken it over.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    std::size_t entries = 0;
    // Exactly two entries, A.TXT and B.TXT, means the copy left no temporary file.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(FileOpsTest, CopyFileFromAMissingSourceCreatesNothing)
{
    // A missing source returns 0 with either overwrite setting, yet nothing is created.
    EXPECT_EQ(CopyFile(dir / "NONE.TXT", b, 0), 0);
    EXPECT_EQ(CopyFile(dir / "NONE.TXT", b, 1), 0);
    EXPECT_FALSE(PathExists(b));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(FileOpsTest, CopyFileThatCannotBeWrittenSaysSoAndKeepsTheOldDestination)
{
    dir.Write("A.TXT", "new");
    // errno is cleared first, so the check below sees only what CopyFile left.
    errno = 0;
    // A destination folder that does not exist gives 29, with errno kept at ENOENT.
    EXPECT_EQ(CopyFile(a, dir / "NODIR/B.TXT", 0), 29);
    EXPECT_EQ(errno, ENOENT) << "the reason is kept for the message";

    // A source that is not an ordinary file is not copied; the old
    // destination stays as it was.
    dir.Write("B.TXT", "old");
    ::symlink("/dev/zero", (dir / "ZERO").c_str());
    // A symlink to a device is refused with EINVAL even though overwriting is allowed.
    EXPECT_EQ(CopyFile(dir / "ZERO", b, 1), 29);
    EXPECT_EQ(errno, EINVAL);
    // A folder as the source gives EISDIR.
    EXPECT_EQ(CopyFile(dir.Path(), b, 1), 29);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(ReadFile(b), "old");
}

// A copy killed before its rename leaves its temporary file; the next run
// removes such files, but never one that a running copy holds (it keeps
// its temporary file locked until the rename) nor anything named
// otherwise.
TEST_F(FileOpsTest, StaleCopiesAreRemovedButNotOnesInProgress)
{
    // Fits the temporary-copy name and no descriptor holds a lock on it, so it is stale.
    dir.Write(".corvane-copy-ab12Cd", "killed");
    dir.Write(".corvane-copy-Xy34zw", "in progress");
    // Lacks the leading dot, so it is not treated as a temporary copy.
    dir.Write("corvane-copy-notours", "kept");
    // Has the dot but not the copy prefix.
    dir.Write(".corvane-other", "kept");
    ::mkdir((dir / ".corvane-copy-folder").c_str(), 0755);
    ::symlink((dir / "corvane-copy-notours").c_str(), (dir / ".corvane-copy-link").c_str());
    // Another copy is writing this one: its open file holds the lock.
    const int inProgress = ::open((dir / ".corvane-copy-Xy34zw").c_str(), O_RDWR);
    // Zero l_start and l_len cover the whole file.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This is an open-file-description lock, owned by this descriptor, so it lasts until the close
    // below.
    ASSERT_EQ(::fcntl(inProgress, F_OFD_SETLK, &lock), 0);

    // Looking for them finds the same one, and removes nothing.
    EXPECT_EQ(StaleCopies(dir.Path()), std::vector<std::string>{".corvane-copy-ab12Cd"});
    // StaleCopies only lists: the file is still there.
    EXPECT_TRUE(PathExists(dir / ".corvane-copy-ab12Cd"));
    // Only the unlocked regular file is removed. The folder and the symlink that carry the copy
    // prefix are passed over.
    EXPECT_EQ(RemoveStaleCopies(dir.Path()), 1);
    EXPECT_FALSE(PathExists(dir / ".corvane-copy-ab12Cd"));
    for (const char* kept : {".corvane-copy-Xy34zw", "corvane-copy-notours", ".corvane-other", ".corvane-copy-folder",
                             ".corvane-copy-link"})
        EXPECT_TRUE(PathExists(dir / kept)) << kept;
    ::close(inProgress);
    // Once the descriptor is closed its lock is gone, and that file now counts as stale.
    EXPECT_EQ(RemoveStaleCopies(dir.Path()), 1);
    EXPECT_FALSE(PathExists(dir / ".corvane-copy-Xy34zw"));

    // A copy made now leaves nothing behind to remove.
    dir.Write("A.TXT", "a");
    EXPECT_EQ(CopyFile(a, b, 1), 0);
    // CopyFile renamed its temporary file into place, so none is left to remove.
    EXPECT_EQ(RemoveStaleCopies(dir.Path()), 0);
}

TEST_F(FileOpsTest, CopyFileIntoAFolderUsesTheSourceName)
{
    dir.Write("A.TXT", "a");
    ::mkdir((dir / "SUB").c_str(), 0755);
    // Naming an existing folder without permission to overwrite gives 5.
    EXPECT_EQ(CopyFile(a, dir / "SUB", 0), 5) << "the folder exists";
    // With overwrite on, a backslash path that ends in a separator puts the file into the folder
    // under the source's name.
    EXPECT_EQ(CopyFile(a, dir.Path() + "\\SUB\\", 1), 0);
    EXPECT_EQ(ReadFile(dir / "SUB/A.TXT"), "a");
}

TEST_F(FileOpsTest, MoveFileOnOneFileSystemRenames)
{
    dir.Write("A.TXT", "a");
    struct stat before;
    ASSERT_EQ(::stat(a.c_str(), &before), 0);
    EXPECT_EQ(MoveFile(a, b), 0);
    EXPECT_FALSE(PathExists(a));
    struct stat after;
    ASSERT_EQ(::stat(b.c_str(), &after), 0);
    // An unchanged inode shows a rename, not a copy and delete.
    EXPECT_EQ(after.st_ino, before.st_ino) << "renamed, not copied";
}

TEST_F(FileOpsTest, MoveFileNeverReplacesAnExistingDestination)
{
    dir.Write("A.TXT", "a");
    dir.Write("B.TXT", "b");
    // MoveFile takes no overwrite flag. An existing destination gives 5 and both files stay.
    EXPECT_EQ(MoveFile(a, b), 5);
    EXPECT_EQ(ReadFile(a), "a");
    EXPECT_EQ(ReadFile(b), "b");
}

TEST_F(FileOpsTest, MoveFileOfAMissingSourceReportsNotRemoved)
{
    // A missing source gives 87 and creates no destination.
    EXPECT_EQ(MoveFile(a, b), 87);
    EXPECT_FALSE(PathExists(b));
}

TEST_F(FileOpsTest, MoveFileAcrossFileSystemsCopiesThenRemoves)
{
    struct stat here;
    struct stat there;
    // The test runs only if /dev/shm exists and lies on another device than the scratch folder,
    // the one case where a rename cannot reach.
    if (::stat("/dev/shm", &there) != 0 || ::stat(dir.Path().c_str(), &here) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    // A second scratch folder under /dev/shm.
    ScratchDir other(false, "/dev/shm");
    dir.Write("A.TXT", "across");
    SetLocalModificationTime(a, 2001, 2, 3, 4, 5, 6);
    const std::time_t stamp = ModificationTime(a);

    EXPECT_EQ(MoveFile(a, other / "A.TXT"), 0);
    EXPECT_FALSE(PathExists(a));
    EXPECT_EQ(ReadFile(other / "A.TXT"), "across");
    // The copy path keeps the modification time too.
    EXPECT_EQ(ModificationTime(other / "A.TXT"), stamp);

    // The destination exists on the other side: nothing moves.
    dir.Write("A.TXT", "again");
    EXPECT_EQ(MoveFile(a, other / "A.TXT"), 5);
    EXPECT_EQ(ReadFile(a), "again");
    EXPECT_EQ(ReadFile(other / "A.TXT"), "across");

    // Copied but the source may not be deleted: both stay, 87.
    if (::geteuid() != 0) {
        ::chmod(dir.Path().c_str(), 0555);
        // The copy into B.TXT succeeds, but the read-only source folder blocks removal. The result
        // is 87 with both files present.
        EXPECT_EQ(MoveFile(a, other / "B.TXT"), 87);
        ::chmod(dir.Path().c_str(), 0755);
        EXPECT_TRUE(PathExists(a));
        EXPECT_EQ(ReadFile(other / "B.TXT"), "again");
    }

    // A source that cannot be copied stays where it is.
    EXPECT_EQ(MoveFile(a, other / "NODIR/C.TXT"), 87);
    // A failed copy also gives 87 and leaves the source in place.
    EXPECT_EQ(ReadFile(a), "again");
}

TEST_F(FileOpsTest, RenameFileNeverReplaces)
{
    dir.Write("A.TXT", "a");
    dir.Write("B.TXT", "b");
    // Fails with EEXIST even when the existing name differs only in case.
    EXPECT_NE(RenameFile(a, dir / "b.txt"), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(a), "a");
    EXPECT_EQ(ReadFile(b), "b");
    EXPECT_EQ(RenameFile(a, dir / "C.TXT"), 0);
    EXPECT_EQ(ReadFile(dir / "C.TXT"), "a");
    // Once the source is gone, renaming it fails.
    EXPECT_NE(RenameFile(a, dir / "D.TXT"), 0) << "source gone";
}

TEST_F(FileOpsTest, ReplaceFileRenamesOverTheOldFile)
{
    dir.Write("A.TXT", "new");
    dir.Write("B.TXT", "old");
    // Unlike RenameFile, ReplaceFile overwrites the destination.
    ReplaceFile(a, b);
    EXPECT_FALSE(PathExists(a));
    EXPECT_EQ(ReadFile(b), "new");
    // Failure throws SystemError rather than returning a code: here the source no longer exists.
    EXPECT_THROW(ReplaceFile(a, b), SystemError);
}

TEST(RunCommand, ReturnsTheExitStatus)
{
    struct Case {
        const char* line;
        int status;
    };
    // kill -9 $$ kills the shell itself, reported as 128 plus 9. 127 is what the shell gives for a
    // command it cannot find.
    const Case cases[] = {
        {"true", 0}, {"false", 1}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 128 + 9},
        {"no-such-command-here 2>/dev/null", 127},
    };
    for (const Case& c : cases) EXPECT_EQ(RunCommand(c.line), c.status) << c.line;
    // An empty line with the default interpreter returns 1.
    EXPECT_EQ(RunCommand(""), 1) << "the interpreter exists";
}

TEST(RunCommand, UsesComspecWhenSet)
{
    const char* old = std::getenv("COMSPEC");
    // Copied, because the setenv calls below may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("COMSPEC", "/no/such/shell", 1);
    // An interpreter that cannot be started makes a command return 127.
    EXPECT_EQ(RunCommand("true"), 127);
    // An empty line now gives 0, unlike the 1 seen with a working interpreter.
    EXPECT_EQ(RunCommand(""), 0);
    ::setenv("COMSPEC", "sh", 1);   // a bare name is looked up in PATH
    EXPECT_EQ(RunCommand("exit 4"), 4);
    // With sh as interpreter, the empty line gives 1 again.
    EXPECT_EQ(RunCommand(""), 1);
    if (old)
        ::setenv("COMSPEC", saved.c_str(), 1);
    else
        ::unsetenv("COMSPEC");
}

TEST(RunCommand, QuotedFileNamesRunNothingElse)
{
    ScratchDir dir{false};
    // A file name holding a command substitution, which must reach cp as literal text.
    const std::string name = "$(touch PWNED).ZIP";
    dir.Write(name, "zip");
    const std::string saved = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    // Both names go through ShellQuote. The > NUL redirection is rewritten, so no file named NUL
    // appears either.
    const int status = RunCommand("cp " + ShellQuote(name) + " " + ShellQuote("COPY `touch PWNED2`.ZIP") + " > NUL");
    ASSERT_EQ(::chdir(saved.c_str()), 0);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(PathExists(dir / "PWNED"));
    EXPECT_FALSE(PathExists(dir / "PWNED2"));
    // The backquoted part of the destination name was copied literally, not run.
    EXPECT_EQ(ReadFile(dir / "COPY `touch PWNED2`.ZIP"), "zip");
}

TEST(RunCommand, NullDeviceDiscardsOutput)
{
    ScratchDir dir{false};
    const std::string saved = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    const int first = RunCommand("echo hidden > NUL");
    // Upper and lower case, with or without a space, and on stderr too.
    const int second = RunCommand("echo hidden >nul 2> NUL");
    ASSERT_EQ(::chdir(saved.c_str()), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    // Nothing at all was created in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "no file named NUL";
}

// A command past its time: its whole group goes (a background child and a
// shell that ignores SIGTERM included), the caller hears of it, and the
// next command runs normally.
TEST(RunCommand, EndsTheWholeGroupPastItsTime)
{
    struct Case {
        const char* what;
        const char* line;
    } cases[] = {
        {"sleeps forever with a child in the background", "echo $$ > GROUP; sleep 1000 & sleep 1000"},
        {"ignores SIGTERM", "echo $$ > GROUP; trap '' TERM; sleep 1000 & while :; do sleep 1; done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The command writes GROUP relative to its working directory and the test reads it from
        // dir, so commands here run in this ScratchDir.
        ScratchDir dir;
        CommandLimits limits;
        limits.timeoutSeconds = 1;
        const auto start = std::chrono::steady_clock::now();
        try {
            // Expected to throw CommandTimedOut after one second instead of returning.
            RunCommand(c.line, limits);
            ADD_FAILURE() << "no time limit";
        } catch (const CommandTimedOut& error) {
            EXPECT_EQ(error.Seconds(), 1);
            EXPECT_NE(error.Message().find("did not end within 1 seconds"), std::string::npos) << error.Message();
        }
        // The bound is generous, set against commands that would otherwise run 1000 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        // The shell's $$ is read back as the group id, as the shell leads a group of its own.
        const pid_t group = static_cast<pid_t>(std::stol(ReadFile(dir / "GROUP")));
        EXPECT_NE(group, ::getpgrp()) << "the command has a group of its own";
        // Killed members stay zombies until their new parent reaps them.
        bool gone = false;
        // Polls up to 200 times at 10 ms, two seconds in all, while killed members are reaped.
        for (int i = 0; i < 200 && !gone; ++i) {
            // Signal 0 sent to a negative pid only probes the whole group. ESRCH means no member
            // remains.
            gone = ::kill(-group, 0) == -1 && errno == ESRCH;
            if (!gone) ::usleep(10000);
        }
        EXPECT_TRUE(gone) << "a member of the group is still running";
        // A later command with the same limits still returns its own status.
        EXPECT_EQ(RunCommand("exit 3", limits), 3);
    }
}

// The time limit comes from the program's setting unless the call names one.
TEST(RunCommand, SettingGivesTheDefaultLimit)
{
    const int saved = CommandTimeout();
    // The program-wide setting starts at kDefaultCommandTimeout.
    EXPECT_EQ(saved, kDefaultCommandTimeout);
    SetCommandTimeout(1);
    // A call without limits uses the setting, here 1 second.
    EXPECT_THROW(RunCommand("sleep 1000"), CommandTimedOut);
    CommandLimits none;
    none.timeoutSeconds = 0;
    // An explicit 0 overrides the setting and lets the two-second command finish.
    EXPECT_EQ(RunCommand("sleep 2; exit 5", none), 5) << "0 means no limit";
    SetCommandTimeout(saved);
}

// A file-size limit makes the writer fail with EFBIG instead of filling the
// disk or dying of SIGXFSZ; input from /dev/null answers every question
// with end of file.
TEST(RunCommand, FileSizeLimitAndNoInput)
{
    ScratchDir dir;
    CommandLimits limits;
    // Caps at 4096 bytes any file the command writes.
    limits.largestFile = 4096;
    limits.inputFromNull = true;
    // head runs past the cap, and echo $? records its failing status in STATUS.
    const int status = RunCommand("head -c 100000 /dev/zero > BIG; echo $? > STATUS", limits);
    EXPECT_EQ(status, 0) << "the shell goes on after the failed write";
    // The file stops exactly at the cap.
    EXPECT_EQ(std::filesystem::file_size(dir / "BIG"), 4096u);
    EXPECT_NE(ReadFile(dir / "STATUS"), "0\n");
    // read meets end of file at once and returns 1.
    EXPECT_EQ(RunCommand("read answer", limits), 1) << "end of file, not a wait";
    // Default limits set no file-size cap.
    EXPECT_EQ(RunCommand("head -c 100000 /dev/zero > BIG2"), 0) << "no limit unless asked for";
    EXPECT_EQ(std::filesystem::file_size(dir / "BIG2"), 100000u);
}

TEST(NullDeviceToHost, RewritesOnlyUnquotedRedirections)
{
    struct Case {
        const char* line;
        const char* rewritten;
    };
    // Only an unquoted NUL word right after <, > or >> becomes /dev/null, in any case and with an
    // optional trailing colon. NULL, NUL.TXT, a bare NUL argument, quoted or escaped redirections
    // and >&2 stay as they are. 'it''s' shows that adjacent single-quoted pieces close their
    // quoting before the redirection.
    const Case cases[] = {
        {"UNPACK -x 'A.ZIP' 'C:/T/' 'FILE_ID.DIZ' > NUL", "UNPACK -x 'A.ZIP' 'C:/T/' 'FILE_ID.DIZ' > /dev/null"},
        {"cmd >NUL", "cmd >/dev/null"},
        {"cmd > nul 2>NUL", "cmd > /dev/null 2>/dev/null"},
        {"cmd >> NUL", "cmd >> /dev/null"},
        {"cmd < NUL > NUL;next", "cmd < /dev/null > /dev/null;next"},
        {"cmd > NUL: | more", "cmd > /dev/null | more"},
        {"cmd > NULL", "cmd > NULL"},
        {"cmd > NUL.TXT", "cmd > NUL.TXT"},
        {"cmd NUL", "cmd NUL"},
        {"cmd '> NUL'", "cmd '> NUL'"},
        {"cmd \"> NUL\" \\> NUL", "cmd \"> NUL\" \\> NUL"},
        {"cmd > 'NUL'", "cmd > 'NUL'"},
        {"cmd >&2", "cmd >&2"},
        {"cmd 'it''s' > NUL", "cmd 'it''s' > /dev/null"},
    };
    for (const Case& c : cases) EXPECT_EQ(NullDeviceToHost(c.line), c.rewritten) << c.line;
}

} // namespace
