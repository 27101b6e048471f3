// The real program's batch runs: the exit status when a problem is reported
// and the run goes on (a directory whose drive cannot be mapped is skipped
// and left as it was, a check log that cannot be written is reported; both
// end the run with status 1 so that cron sees them), and the lines written
// for a failed sort and for the delete-file question nobody can answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "kelbase/database.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// Every file under DIRFILES with its bytes.
std::map<std::string, std::string> Listings(const std::string& library)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(library + "/DIRFILES"))
        if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
    return files;
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The demo library's area CDROM has three directories on drive E:.
class BatchRun : public testing::Test {
protected:
    void SetUp() override
    {
        const auto made = Shell(Quote(CORVANE_SETUP_BINARY) + " --demo " + Quote(library) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    CommandResult Corvane(const std::string& drives, const std::string& arguments) const
    {
        return Shell("env -u CORVANE_DRIVES -u CORVANE_HOME " + drives + " " + Quote(CORVANE_BINARY) + " --home " +
                     Quote(library) + " " + arguments + " </dev/null 2>&1");
    }

    ScratchDir scratch{false};
    const std::string library = scratch / "lib";
};

TEST_F(BatchRun, DirectoriesOnADriveThatCannotBeMappedFailAndTheRunGoesOn)
{
    const std::string cdrom = "CORVANE_DRIVES=" + Quote("E=" + library + "/CDROM");
    const std::string unmapped = "Drive E: is not mapped";
    const std::string invalid = "Invalid entry \"E\" in the drive map CORVANE_DRIVES";
    const struct {
        const char* what;
        std::string drives;
        const char* arguments;
        std::string problem;   // the reason each CD-ROM directory is skipped for
        int skips;
    } cases[] = {
        {"check, no map", "", "/A:CDROM /C", unmapped, 3},
        {"import, no map", "", "/A:CDROM /I", unmapped, 3},
        {"one directory", "", "/A:CDROM /D:2 /C", unmapped, 1},
        {"map without E:", "CORVANE_DRIVES=C=/srv", "/A:CDROM /C /I", unmapped, 6},
        {"map entry without root", "CORVANE_DRIVES=E", "/A:CDROM /C", invalid, 3},
        {"malformed map", "CORVANE_DRIVES=" + Quote("E=" + library + "/CDROM;EE=/x"), "/A:CDROM /I",
         "Invalid entry \"EE=/x\" in the drive map CORVANE_DRIVES", 3},
    };
    for (const auto& c : cases) {
        const auto before = Listings(library);
        const CommandResult r = Corvane(c.drives, c.arguments);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
        EXPECT_EQ(Count(r.output, ") failed: " + c.problem), static_cast<std::size_t>(c.skips))
            << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find("Directory 2 of CDROM (E:\\PCSIG\\UTILS\\) failed: " + c.problem), std::string::npos)
            << c.what << "\n" << r.output;
        EXPECT_EQ(Listings(library), before) << c.what << ": listings changed or a working copy was left";
        EXPECT_FALSE(PathExists(library + "/DIRCLEAN.LOG")) << c.what;
    }

    // The directories after a skipped one are still worked on.
    const CommandResult mixed = Corvane("", "/A:CDROM /D:1 /C /A:GAMES /D:1 /C");
    EXPECT_EQ(mixed.status, 1) << mixed.output;
    EXPECT_NE(mixed.output.find("Directory: GAMES - GAME0001.$$$"), std::string::npos) << mixed.output;
    EXPECT_NE(ReadFile(library + "/DIRCLEAN.LOG").find("Directory: GAMES - GAME0001.$$$"), std::string::npos);

    // Mapped, the same jobs end well.
    const CommandResult mapped = Corvane(cdrom, "/A:CDROM /C /I");
    EXPECT_EQ(mapped.status, 0) << mapped.output;
    EXPECT_EQ(mapped.output.find(") skipped"), std::string::npos) << mapped.output;
}

// A log that cannot be written is reported at every write that fails, also
// at the last one of a short check (one missing entry), and the run fails.
// The check's own work is done and shown on the standard output.
TEST_F(BatchRun, CheckLogThatCannotBeWrittenIsReportedAndTheRunFails)
{
    const std::string log = library + "/DIRCLEAN.LOG";
    const struct {
        const char* what;
        const char* arguments;
        const char* missing;   // the entry reported before the failure
        const char* listing;   // and the listing that named it
        std::size_t reports;   // one per directory checked
    } cases[] = {
        {"one directory, one entry missing", "/A:GAMES /D:1 /C", "ROCKET.EXE", "1/GAME0001.DBF", 1},
        {"every directory of the area", "/A:GAMES /C", "FOOTBALL.EXE", "4/GAME0004.DBF", 4},
    };
    for (const auto& c : cases) {
        fs::create_directories(log);   // a folder where the log belongs
        const CommandResult r = Corvane("", c.arguments);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(" " + std::string(c.missing) +
                                " not found.\nFailed to log output to: DIRCLEAN.LOG\nIs a directory\n"),
                  std::string::npos)
            << c.what << "\n" << r.output;
        EXPECT_EQ(Count(r.output, "Failed to log output to: DIRCLEAN.LOG"), c.reports) << c.what << "\n" << r.output;
        EXPECT_EQ(ReadFile(library + "/DIRFILES/" + c.listing).find(c.missing), std::string::npos)
            << c.what << ": the missing entry is removed all the same";
        fs::remove(log);
    }

    // Written, the same check ends well.
    const CommandResult written = Corvane("", "/A:GAMES /C");
    EXPECT_EQ(written.status, 0) << written.output;
    EXPECT_EQ(written.output.find("Failed to log"), std::string::npos) << written.output;
    EXPECT_NE(ReadFile(log).find("AUTO-CLEANING: "), std::string::npos);
}

// A sort whose sorted listing cannot be made says so once, and leaves the
// listing and no working copy behind.
TEST_F(BatchRun, FailedSortSaysWhyOnceAndLeavesTheListing)
{
    fs::create_directories(library + "/DIRFILES/1/GAME0001.S$$");
    const auto before = Listings(library);
    const CommandResult r = Corvane("", "/A:GAMES /D:1 /S");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("\nDIRFILES\\1\\GAME0001.S$$ cannot be created: Is a directory\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(Count(r.output, "GAME0001.S$$"), 1u) << r.output;
    EXPECT_EQ(Listings(library), before) << "listing changed or working copy left";
}

// A deleted entry whose file is still there: the question is answered N by
// itself, the answer is shown once, and the file stays; the entry, deleted
// on purpose, goes.
TEST_F(BatchRun, DeleteFileQuestionWithoutKeyboardShowsItsAnswerOnce)
{
    {
        Database listing(library + "/DIRFILES/1/GAME0001.DBF");
        listing.Open();
        ASSERT_TRUE(listing.Locate("DOSNAME", "DOOMSDAY.ZIP", true)) << "the demo lists DOOMSDAY.ZIP";
        listing.DeleteRecord();
        listing.Close();
    }
    const CommandResult r = Corvane("", "/A:GAMES /D:1 /S");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string file = library + "/FILES/GAMES/ARCADE/DOOMSDAY.ZIP";
    EXPECT_NE(r.output.find(" Delete File: DOOMSDAY.ZIP\n"
                            " <Y>es  <N>o: N (no keyboard: answered N, nothing is lost)\n"
                            " The file is kept: " + file + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(PathExists(file));
    EXPECT_EQ(ReadFile(library + "/DIRFILES/1/GAME0001.DBF").find("DOOMSDAY.ZIP"), std::string::npos)
        << "the entry deleted on purpose goes";
}

}  // namespace
