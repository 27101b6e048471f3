// The journal and undo as the real program runs them on the demo library:
// the batch jobs recorded and undone one by one back to the same bytes,
// --history, the refusals, a journal that cannot be written, and the
// settings' values.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// Every file under the listings' and the files' folders with its bytes.
std::map<std::string, std::string> Library(const std::string& library)
{
    // Keyed by full path, so comparing two of these maps catches any file added, removed or
    // changed in bytes; only DIRFILES and FILES are walked, so the journal and other folders never
    // count.
    std::map<std::string, std::string> files;
    for (const char* folder : {"/DIRFILES", "/FILES"})
        for (const auto& entry : fs::recursive_directory_iterator(library + folder))
            if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
    return files;
}

// Each test gets a fresh demo library under its own scratch folder; SetUp asserts that the setup
// program exited with 0, so no test runs on a half-built library.
class JournalRun : public testing::Test {
protected:
    void SetUp() override
    {
        const auto made = Shell(Quote(CORVANE_SETUP_BINARY) + " --demo " + Quote(library) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    CommandResult Corvane(const std::string& arguments) const
    {
        // Working from the scratch folder lets relative names such as NEW.BBS resolve there;
        // unsetting CORVANE_DRIVES and CORVANE_HOME keeps the caller's environment out of the run;
        // stdin from /dev/null means no prompt can wait for a key; stderr is merged so messages
        // land in the output.
        return Shell("cd " + Quote(scratch.Path()) + " && env -u CORVANE_DRIVES -u CORVANE_HOME " +
                     Quote(CORVANE_BINARY) + " --home " + Quote(library) + " " + arguments + " </dev/null 2>&1");
    }

    ScratchDir scratch{false};
    const std::string library = scratch / "lib";
};

TEST_F(JournalRun, BatchJobsAreRecordedAndUndoneOneByOneToTheSameBytes)
{
    // Read by --import-list below from the current folder, which Corvane() sets to the scratch
    // folder.
    WriteFile(scratch / "NEW.BBS", "NEWGAME.ZIP  A new game, from the old board's list\r\n");
    // Taken before any job, so the undo loop can be checked against these exact bytes.
    const auto before = Library(library);
    const struct {
        const char* arguments;
        const char* job;   // as --history shows it
    } jobs[] = {
        {"/A:GAMES /D:1 /C", "/C"},
        {"/A:GAMES /D:1 /SNEW", "/SNEW"},
        {"/A:GAMES /D:1 --import-list NEW.BBS", "--IMPORT-LIST"},
        {"/A:GAMES /D:1 /S", "/S"},
    };
    // The jobs run in this order, each a separate recorded change to GAMES 1; ASSERT stops here,
    // since later undos would mean nothing after a failed job.
    for (const auto& job : jobs) {
        const CommandResult r = Corvane(job.arguments);
        ASSERT_EQ(r.status, 0) << job.arguments << "\n" << r.output;
    }
    EXPECT_NE(Library(library), before);

    const CommandResult history = Corvane("--history /A:GAMES /D:1");
    EXPECT_EQ(history.status, 0) << history.output;
    for (const auto& job : jobs)
        EXPECT_NE(history.output.find("  " + std::string(job.job) + "  DIRFILES\\1\\GAME0001.DBF (GAMES 1): "),
                  std::string::npos)
            << job.job << "\n" << history.output;
    // One of the recorded jobs must report exactly one entry added and none removed or changed.
    EXPECT_NE(history.output.find("(GAMES 1): 0 removed, 1 added, 0 changed"), std::string::npos) << history.output;
    // Another directory has none.
    EXPECT_NE(Corvane("--history /A:GAMES /D:2").output.find("No recorded changes."), std::string::npos);

    // Four undos, one per recorded job. The even turns (0, 2) put --undo first and the odd turns
    // (1, 3) put it last, so both orders are exercised.
    for (std::size_t i = 0; i < std::size(jobs); ++i) {
        // The area and directory may also follow the option.
        const CommandResult r = Corvane(i % 2 == 0 ? "--undo /A:GAMES /D:1" : "/A:GAMES /D:1 --undo");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Undone: the change of "), std::string::npos) << r.output;
    }
    // Only when every recorded change has been taken back are the listings and files byte for byte
    // as before.
    EXPECT_EQ(Library(library), before);
    const CommandResult none = Corvane("--undo /A:GAMES /D:1");
    // Nothing left to undo gives status 1, not the usage status 2.
    EXPECT_EQ(none.status, 1) << none.output;
    EXPECT_NE(none.output.find("No recorded change of DIRFILES\\1\\GAME0001.DBF to undo."), std::string::npos)
        << none.output;
    // The undos are themselves recorded and shown in the library-wide history.
    EXPECT_NE(Corvane("--history").output.find("  undo  DIRFILES\\1\\GAME0001.DBF (GAMES 1)"), std::string::npos);
}

// A preview of an undo says which change it would take back and leaves
// every file of the library, journal and trash included, as it was.
TEST_F(JournalRun, PreviewOfAnUndoChangesNothing)
{
    ASSERT_EQ(Corvane("/A:GAMES /D:1 /C").status, 0);
    // Unlike Library(), this walks the whole library, journal and trash included, and records
    // folders as "folder", so a new empty folder also shows as a difference.
    const auto everything = [this] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(library))
            files[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path().string()) : "folder";
        return files;
    };
    const auto before = everything();
    const CommandResult r = Corvane("--dry-run --undo /A:GAMES /D:1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Dry run: would undo the change of "), std::string::npos) << r.output;
    EXPECT_EQ(everything(), before);
    // The change is still there to undo, so the preview left its record in place.
    EXPECT_NE(Corvane("--undo /A:GAMES /D:1").output.find("Undone: the change of "), std::string::npos);
}

TEST_F(JournalRun, UnwritableJournalStopsTheJob)
{
    // A plain file in the journal folder's place means the folder cannot be made.
    WriteFile(library + "/JOURNAL", "a file where the journal's folder belongs");
    const auto before = Library(library);
    const CommandResult r = Corvane("/A:GAMES /D:1 /S");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("The journal folder JOURNAL cannot be written"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("nothing was changed"), std::string::npos) << r.output;
    // Unchanged bytes show that the job stopped before touching any listing.
    EXPECT_EQ(Library(library), before);
}

TEST_F(JournalRun, BadCommandLines)
{
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--trash-days x", "--trash-days needs a whole number of 0 or more, not \"x\""},
        {"--trash-days", "--trash-days needs a value"},
        {"--journal-keep=0 /A:GAMES /D:1 /S", "--journal-keep needs at least 1"},
        {"--journal-days -1 --history", "--journal-days needs a whole number of 0 or more, not \"-1\""},
        {"--undo /A:GAMES", "--undo needs /A:AREA and /D:N"},
        {"--undo", "--undo needs /A:AREA and /D:N"},
    };
    for (const auto& c : cases) {
        const CommandResult r = Corvane(c.arguments);
        // Every bad command line is a usage error, status 2.
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
    }
    // None of the refused command lines got far enough to write a journal index.
    EXPECT_FALSE(PathExists(library + "/JOURNAL/INDEX"));
    // Both the "=value" form and the separate-value form are accepted.
    const CommandResult fine = Corvane("--trash-days=7 --journal-keep 3 --history");
    EXPECT_EQ(fine.status, 0) << fine.output;
    EXPECT_NE(fine.output.find("No recorded changes."), std::string::npos) << fine.output;
}

}  // namespace
