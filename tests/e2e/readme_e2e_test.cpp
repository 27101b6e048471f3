// The README's first command as a newcomer runs it: a fresh clone of the
// source tree, its root as the working directory, scripts/demo.sh in a real
// terminal. The build step is replaced by the binaries of this build
// (CORVANE_BUILD_DIR), everything else is the script as committed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/tmux.h"

namespace {

using testing_support::Quote;
using testing_support::Shell;

// A copy of the committed source tree in `target`: a clone when the source
// is a git work tree, else the files without build folders and demo data.
testing_support::CommandResult FreshTree(const std::string& target)
{
    const std::string source = CORVANE_SOURCE_DIR;
    if (Shell("git -C " + Quote(source) + " rev-parse --is-inside-work-tree >/dev/null 2>&1").status == 0) {
        auto cloned = Shell("git -c safe.directory='*' clone -q " + Quote(source) + " " + Quote(target) + " 2>&1");
        if (cloned.status == 0) return cloned;
        std::filesystem::remove_all(target);
    }
    return Shell("mkdir " + Quote(target) + " && tar -C " + Quote(source) +
                 " --exclude='./build*' --exclude=./demo --exclude=./.git -cf - . | tar -C " + Quote(target) +
                 " -xf - 2>&1");
}

TEST(ReadmeDemo, FreshCloneReachesTheAreaList)
{
    if (!e2e::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    testing_support::ScratchDir scratch(false);
    const std::string clone = scratch / "corvane";
    const auto made = FreshTree(clone);
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_TRUE(std::filesystem::exists(clone + "/scripts/demo.sh"));

    const std::string build = std::filesystem::path(CORVANE_SETUP_BINARY).parent_path();
    e2e::Tmux tmux(e2e::WithReport("cd " + Quote(clone) + " && CORVANE_BUILD_DIR=" + Quote(build) +
                                   " scripts/demo.sh"));
    ASSERT_TRUE(tmux.WaitFor("AREAS", std::chrono::seconds(30))) << tmux.Capture();
    const std::string screen = tmux.Capture();
    EXPECT_NE(screen.find("GAMES"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Cannot enter"), std::string::npos) << screen;
    EXPECT_TRUE(std::filesystem::exists(clone + "/demo/CTL/_GSET.DBF")) << "the demo library is made in ./demo";
    tmux.Keys("Escape");
    e2e::ExpectEndedAndRestored(tmux, "exit=0");
}

}  // namespace
