// The demo library of corvane-setup in a scratch directory that is the
// current directory (the library's home), its CD-ROM drive mapped, with a
// memory screen and no keyboard.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kelbase/platform.h"
#include "kelio/keyboard.h"
#include "shell/cmdline.h"
#include "library/config.h"
#include "tests/support/console.h"
#include "tests/support/testdir.h"

namespace library_test {

class DemoLibraryTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto made = testing_support::Run(std::string(CORVANE_SETUP_BINARY) + " --demo " +
                                               testing_support::Quote(dir.Path()) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        root = dir.Path() + "/";
        SetDriveMap("E=" + root + "CDROM");
        theConfig.Load();
    }
    void TearDown() override { SetDriveMap(""); }

    // Runs a command line as the program does; true when a job ran.
    bool Corvane(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "corvane");
        std::string area;
        long n = 0;
        return RunCommandLine(arguments, area, n);
    }

    testing_support::ScratchDir dir;
    std::string root;

private:
    testing_support::MemoryConsole console_{std::make_unique<NoKeyboard>()};
};

}  // namespace library_test
