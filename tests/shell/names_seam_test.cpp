// What one job writes, the next keeps: the names /I and --import-list store
// are the names the check finds the files under again, so a /C after them
// keeps every entry with its description (the real program, the listing
// read back by an independent reader). Renamed files are recognised by
// their content whether or not --dupes ever ran.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kelbase/database.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Directory 2 of the demo's GAMES (FILES/GAMES/ADVENT) and its listing.
class NamesSeam : public testing::Test {
protected:
    void SetUp() override
    {
        const auto made = Shell(Quote(CORVANE_SETUP_BINARY) + " --demo " + Quote(library) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        folder = library + "/FILES/GAMES/ADVENT/";
        listing = library + "/DIRFILES/2/GAME0002.DBF";
    }
    CommandResult Corvane(const std::string& arguments) const
    {
        return Shell("env -u CORVANE_DRIVES -u CORVANE_HOME " + Quote(CORVANE_BINARY) + " --home " + Quote(library) +
                     " " + arguments + " </dev/null 2>&1");
    }
    // A zip archive `name` in the folder holding a FILE_ID.DIZ of `text`.
    void MakeZip(const std::string& name, const std::string& text)
    {
        const std::string work = scratch / "work";
        fs::create_directories(work);
        WriteFile(work + "/FILE_ID.DIZ", text);
        const auto made = testing_support::Run("cd " + Quote(work) + " && zip -q -X " + Quote(work + "/a.zip") + " FILE_ID.DIZ 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        fs::rename(work + "/a.zip", folder + name);
    }
    std::string Dump() const { return OracleDump("dbf", listing); }

    ScratchDir scratch{false};
    const std::string library = scratch / "lib";
    std::string folder;
    std::string listing;
};

// /I and --import-list over names with and without extension, in lower
// case: the entry each writes is the one the next /C finds.
TEST_F(NamesSeam, ImportedEntriesSurviveTheNextCheck)
{
    // Extension-less archives are imported through an archiver for the
    // blank extension, as a board with such uploads sets it up.
    {
        Database archivers(library + "/CTL/_XARC.DBF");
        archivers.Open();
        archivers.AppendBlank();
        archivers.Field("EXTENSION").Assign("");
        archivers.Field("COMMAND").Assign("unzip -o -qq -C %SOURCE% %DESTFILE% -d %DESTPATH%");
    }
    MakeZip("NOEXT", "Archive without extension");
    MakeZip("lower.zip", "Archive in lower case");
    WriteFile(folder + "README", "read me");
    WriteFile(folder + "notes.txt", "notes");
    WriteFile(scratch / "FILES.BBS", "README    Read this first\r\nnotes.txt Notes of the sysop\r\n");

    const CommandResult imported = Corvane("/A:GAMES /D:2 /I");
    ASSERT_EQ(imported.status, 0) << imported.output;
    const CommandResult listed = Corvane("/A:GAMES /D:2 --import-list " + Quote(scratch / "FILES.BBS"));
    ASSERT_EQ(listed.status, 0) << listed.output;
    const std::string before = Dump();

    const CommandResult checked = Corvane("/A:GAMES /D:2 /C");
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output.find("not found."), std::string::npos) << checked.output;
    const std::string after = Dump();
    EXPECT_EQ(after, before) << "the check changed what the imports wrote";
    const struct {
        const char* name;
        const char* text;
    } expected[] = {{"|NOEXT.|", "Archive without extension"},
                    {"|LOWER.ZIP|", "Archive in lower case"},
                    {"|README.|", "Read this first"},
                    {"|NOTES.TXT|", "Notes of the sysop"}};
    for (const auto& e : expected) {
        EXPECT_EQ(Count(after, e.name), 1u) << e.name << "\n" << after;
        const std::size_t at = after.find(e.name);
        ASSERT_NE(at, std::string::npos) << after;
        EXPECT_EQ(after.compare(at + std::strlen(e.name), std::strlen(e.text), e.text), 0) << after;
    }

    // A second import of the same archives changes nothing and says so.
    const CommandResult again = Corvane("/A:GAMES /D:2 /I");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find(" 0 added, 0 updated"), std::string::npos) << again.output;
    EXPECT_EQ(Dump(), after);
}

// A file renamed on disk keeps its entry on a library where --dupes never
// ran, whatever its size; the first check keeps the hashes it needs.
TEST_F(NamesSeam, RenamedFileKeepsItsEntryWithoutDupes)
{
    ASSERT_FALSE(fs::exists(library + "/CTL/HASHES.JSON"));
    const CommandResult first = Corvane("/A:GAMES /D:2 /C");
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_TRUE(fs::exists(library + "/CTL/HASHES.JSON")) << first.output;
    const std::string before = Dump();
    ASSERT_NE(before.find("|ZORKDEMO.ZIP|"), std::string::npos) << before;

    fs::rename(folder + "ZORKDEMO.ZIP", folder + "ZORK.ZIP");
    const CommandResult second = Corvane("/A:GAMES /D:2 /C");
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("ZORKDEMO.ZIP renamed to ZORK.ZIP (same content); entry kept."), std::string::npos)
        << second.output;
    std::string expected = before;
    expected.replace(expected.find("|ZORKDEMO.ZIP|"), 14, "|ZORK.ZIP|");
    EXPECT_EQ(Dump(), expected);
}

}  // namespace

// /I before the check: a file renamed on disk is the listed file under a new
// name, not an upload: it is not tested, held or listed again, and the
// check that follows keeps its entry under the new name.
TEST_F(NamesSeam, ImportLeavesARenamedFileToTheCheck)
{
    ASSERT_EQ(Corvane("/A:GAMES /D:2 /C").status, 0);
    const std::string before = Dump();
    fs::rename(folder + "ZORKDEMO.ZIP", folder + "ZORK.ZIP");
    const CommandResult import = Corvane("/A:GAMES /D:2 /I");
    EXPECT_EQ(import.status, 0) << import.output;
    EXPECT_NE(import.output.find("Passed over ZORK.ZIP: the content of ZORKDEMO.ZIP"), std::string::npos)
        << import.output;
    EXPECT_EQ(Dump(), before) << "nothing listed twice";
    const CommandResult check = Corvane("/A:GAMES /D:2 /C");
    EXPECT_NE(check.output.find("ZORKDEMO.ZIP renamed to ZORK.ZIP (same content); entry kept."), std::string::npos)
        << check.output;
    std::string expected = before;
    expected.replace(expected.find("|ZORKDEMO.ZIP|"), 14, "|ZORK.ZIP|");
    EXPECT_EQ(Dump(), expected);
}
