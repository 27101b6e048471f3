// A fatal signal removes the files registered for it, runs the restore
// routine, and still ends the process by that signal. Each case runs in a
// child process, which the signal really ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "kelbase/sigexit.h"
#include "tests/support/testdir.h"

namespace {

using testing_support::ScratchDir;

// WriteRestoreMarker takes no arguments, so the path it creates reaches it through this global,
// set in the parent before the fork so the child's copy holds it too.
std::string restoreMarker;

void WriteRestoreMarker()
{
    // Only the file's existence matters; open and close are both async-signal-safe POSIX calls.
    int fd = open(restoreMarker.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) close(fd);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Creates or truncates the file with one byte so it exists.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Runs the body in a child and returns its wait status.
int InChild(const std::function<void()>& body)
{
    // In the child, _exit ends it without running atexit handlers or static destructors, so the
    // parent's test state is never torn down or flushed twice.
    const pid_t child = fork();
    if (child == 0) {
        // No core file from SIGQUIT.
        struct rlimit none {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        body();
        _exit(0);
    }
    int status = 0;
    // Blocks until the child ends; the status is decoded with WIFSIGNALED and WTERMSIG.
    waitpid(child, &status, 0);
    return status;
}

class SignalExitTest : public testing::Test {
protected:
    ScratchDir dir;
    // Members initialise in declaration order, so dir already exists when these paths are built
    // from it.
    const std::string work = dir.Path() + "/DIR00001.$$$";
    const std::string other = dir.Path() + "/DIR00002.$$$";
    const std::string kept = dir.Path() + "/DIR00003.$$$";
};

TEST_F(SignalExitTest, FatalSignalsRemoveRegisteredFilesAndEndTheProcess)
{
    restoreMarker = dir.Path() + "/restored";
    // Every signal gets its own round: the three files are recreated and the marker removed each
    // time, so one round's result cannot satisfy the next.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        for (const std::string& path : {work, other, kept}) Touch(path);
        std::remove(restoreMarker.c_str());
        const int status = InChild([&]() {
            // The third object is registered and then cleared, to show that Clear takes a file off
            // the list again.
            RemovalOnSignal first, second, cleared;
            first.Set(work);
            second.Set(other);
            cleared.Set(kept);
            cleared.Clear();
            SetSignalRestore(WriteRestoreMarker);
            raise(signalNumber);
            // A normal exit here would make WIFSIGNALED false and fail the assertion below.
            _exit(7);   // not reached
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        EXPECT_FALSE(Exists(work));
        EXPECT_FALSE(Exists(other));
        EXPECT_TRUE(Exists(kept)) << "a cleared file is never removed";
        EXPECT_TRUE(Exists(restoreMarker)) << "the restore routine ran";
    }
}

TEST_F(SignalExitTest, RelativePathsAreTakenFromTheCurrentDirectory)
{
    Touch(work);
    const int status = InChild([&]() {
        // Distinct exit codes tell the two chdir failures apart; either one makes WIFSIGNALED
        // false.
        if (chdir(dir.Path().c_str()) != 0) _exit(3);
        RemovalOnSignal file;
        // The relative name is resolved against the directory current when Set is called.
        file.Set("DIR00001.$$$");
        // A later change of directory does not change which file goes.
        if (chdir("/") != 0) _exit(4);
        raise(SIGTERM);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_FALSE(Exists(work));
}

TEST_F(SignalExitTest, FilesOfTheParentAreNotRemovedByAChild)
{
    Touch(work);
    // Registered in the parent before the fork; the child's SIGTERM must leave this file in place.
    RemovalOnSignal parents;
    ASSERT_TRUE(parents.Set(work));
    const int status = InChild([&]() { raise(SIGTERM); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(Exists(work));
    // Clear takes the parent's registration off the list before the test ends.
    parents.Clear();
    EXPECT_FALSE(parents.IsSet());
}

TEST_F(SignalExitTest, SlotsAreReusedAndRunOut)
{
    // Slots already in use when the test starts are counted, so the total limit of eight can be
    // checked exactly.
    const int before = FilesToRemoveOnSignal();
    {
        RemovalOnSignal files[12];
        int set = 0;
        // Twelve tries against eight slots in all: with none taken beforehand, eight succeed and
        // four fail.
        for (int i = 0; i < 12; ++i) set += files[i].Set(work + std::to_string(i)) ? 1 : 0;
        EXPECT_EQ(set, 8 - before);
        EXPECT_EQ(FilesToRemoveOnSignal(), 8);
        // Set returns false here, with every slot taken and a path 5000 characters long.
        EXPECT_FALSE(RemovalOnSignal().Set(std::string(5000, 'x')));
    }
    // Leaving the block destroys the array, which gives back every slot it held.
    EXPECT_EQ(FilesToRemoveOnSignal(), before);
    RemovalOnSignal again;
    EXPECT_TRUE(again.Set(work));
    // A second Set on the same object reuses its slot, so the count rises by one, not two.
    EXPECT_TRUE(again.Set(other));   // replaces the first
    EXPECT_EQ(FilesToRemoveOnSignal(), before + 1);
}

}  // namespace
