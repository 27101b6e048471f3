// The time limit of archiver commands as the real program takes it: from
// --command-timeout or CORVANE_COMMAND_TIMEOUT, shown in --help; a hanging
// archiver is stopped and the import goes on with the next file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "shell/cmdline.h"
#include "shell/timeout.h"
#include "tests/support/testdir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CommandResult;
using testing_support::Quote;
using testing_support::ScratchDir;
using testing_support::Shell;

TEST(CommandTimeoutOption, ReadsSecondsFromTheOptionOrTheEnvironment)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* environment;   // nullptr: unset
        int seconds;               // -1: refused
        std::vector<std::string> left;
    } cases[] = {
        {{"corvane", "/A:GAMES"}, nullptr, kDefaultCommandTimeout, {"corvane", "/A:GAMES"}},
        {{"corvane", "--command-timeout", "20", "/I"}, nullptr, 20, {"corvane", "/I"}},
        {{"corvane", "--command-timeout=0"}, nullptr, 0, {"corvane"}},
        {{"corvane", "/I"}, "45", 45, {"corvane", "/I"}},
        {{"corvane", "--command-timeout=7"}, "45", 7, {"corvane"}},   // the option wins
        {{"corvane", "--command-timeout", "1", "--command-timeout", "9"}, nullptr, 9, {"corvane"}},
        {{"corvane", "--command-timeout", "ten"}, nullptr, -1, {}},
        {{"corvane", "--command-timeout=-5"}, nullptr, -1, {}},
        {{"corvane", "--command-timeout"}, nullptr, -1, {}},
        {{"corvane", "--command-timeout=99999999"}, nullptr, -1, {}},
        {{"corvane"}, "3s", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back() + (c.environment ? std::string(" env ") + c.environment : ""));
        // Resetting to the default before each case keeps a value left by the previous case from
        // passing for this one's, which the first row depends on.
        SetCommandTimeout(kDefaultCommandTimeout);
        if (c.environment)
            ::setenv("CORVANE_COMMAND_TIMEOUT", c.environment, 1);
        else
            ::unsetenv("CORVANE_COMMAND_TIMEOUT");
        // A copy is needed because TakeCommandTimeout edits the vector in place to drop the
        // option's words, while c is a const reference.
        std::vector<std::string> arguments = c.arguments;
        // Rows with seconds -1 expect the value to be refused with ErrorMessage. Only accepted
        // rows check CommandTimeout() and the arguments left over.
        if (c.seconds < 0) {
            EXPECT_THROW(TakeCommandTimeout(arguments), ErrorMessage);
        } else {
            TakeCommandTimeout(arguments);
            EXPECT_EQ(CommandTimeout(), c.seconds);
            EXPECT_EQ(arguments, c.left);
        }
    }
    ::unsetenv("CORVANE_COMMAND_TIMEOUT");
    // Unsetting the variable and restoring the default keeps this test's settings from reaching
    // later tests in the same process.
    SetCommandTimeout(kDefaultCommandTimeout);
    EXPECT_NE(std::string(CommandLineHelp()).find("--command-timeout SECONDS"), std::string::npos);
}

// A fake archiver that sleeps forever, with a child of its own, in the demo
// library: the real program stops it at the limit, says which file it
// passed over, and imports the files after it.
TEST(CommandTimeoutOption, HangingArchiverIsStoppedAndTheImportGoesOn)
{
    // The demo library is built by the setup binary inside a fresh scratch folder; its exit status
    // must be 0 before anything is seeded.
    ScratchDir dir(false);
    const std::string library = dir / "lib";
    ASSERT_EQ(Shell(Quote(CORVANE_SETUP_BINARY) + " --demo " + Quote(library) + " >/dev/null 2>&1").status, 0);
    {
        // The control table is opened by a path relative to the library, so the working directory
        // is switched there for the edit and put back afterwards.
        const fs::path saved = fs::current_path();
        fs::current_path(library);
        Database table("CTL\\_XARC.DBF");
        table.Open();
        table.AppendBlank();
        table.Field("EXTENSION").Assign("HNG");
        // Run by a shell, the & starts one sleep in the background and the other in the
        // foreground, and # turns the placeholders into a comment. The command never finishes by
        // itself and leaves a second process behind to be stopped as well.
        table.Field("COMMAND").Assign("sleep 1000 & sleep 1000 # %SOURCE% %DESTPATH%");
        table.Close();
        fs::current_path(saved);
    }
    // The file's extension matches the record just appended, so importing this GAMES directory
    // hands it to the hanging command.
    testing_support::WriteFile(library + "/FILES/GAMES/ARCADE/HANG.HNG", "hangs");
    const std::string corvane = Quote(CORVANE_BINARY) + " --home " + Quote(library);
    // The same one-second limit is given once by option and once through the environment; both
    // runs must behave alike.
    for (const std::string& line : {corvane + " --command-timeout 1 /A:GAMES /D:1 /I",
                                    "CORVANE_COMMAND_TIMEOUT=1 " + corvane + " /A:GAMES /D:1 /I"}) {
        SCOPED_TRACE(line);
        const CommandResult r = Shell(line + " </dev/null 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        const auto skipped = r.output.find("Skipped HANG.HNG: its archiver did not end within 1 seconds");
        EXPECT_NE(skipped, std::string::npos) << r.output;
        // This search starts at the skip message's position, so it passes only if a later file was
        // imported after HANG.HNG was passed over.
        EXPECT_NE(r.output.find("Importing: PACMAN3.ARJ", skipped), std::string::npos) << r.output;
        // The archiver's work folder under TEMP must be left empty even though its command was
        // stopped.
        EXPECT_TRUE(fs::is_empty(library + "/TEMP")) << "the work folder is removed";
    }
    // A value that is not a whole number ends the run with exit status 2 and names the option in
    // its message.
    const CommandResult bad = Shell(corvane + " --command-timeout soon /A:GAMES /I </dev/null 2>&1");
    EXPECT_EQ(bad.status, 2) << "a bad value is a command-line error";
    EXPECT_NE(bad.output.find("--command-timeout needs a whole number of seconds"), std::string::npos) << bad.output;
}

}  // namespace
