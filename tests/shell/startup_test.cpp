// Start-up: the settings tables, their messages, and the real program's
// handling of a missing or broken library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kelbase/database.h"
#include "shell/config.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

// CTL\_GSET.DBF and CTL\_TEMPDIR.DBF with the given values; a field named in
// `omit` is left out.
void MakeSettings(const std::string& zuverver, const std::string& tempdir, const std::string& omit = "")
{
    std::filesystem::create_directory("CTL");
    Database gset("CTL\\_GSET.DBF");
    for (const char* name : {"ZUVERVER", "ZUVPATH", "PROGPATH", "TICKPATH"}) {
        if (omit != name) gset.AddField(name, 'C', name == std::string("ZUVERVER") ? 5 : 40, 0);
    }
    gset.Create();
    gset.AppendBlank();
    if (omit != "ZUVERVER") gset.Field("ZUVERVER").Assign(zuverver);
    if (omit != "ZUVPATH") gset.Field("ZUVPATH").Assign("  /srv/zuv/  ");
    gset.Close();
    Database temp("CTL\\_TEMPDIR.DBF");
    temp.AddField(omit == "TEMPDIR" ? "OTHER" : "TEMPDIR", 'C', 40, 0);
    temp.Create();
    temp.AppendBlank();
    temp.Field(omit == "TEMPDIR" ? "OTHER" : "TEMPDIR").Assign(tempdir);
    temp.Close();
}

TEST(Configuration, ServerFlagAndStrippedValues)
{
    const struct {
        const char* zuverver;
        bool server;
    } cases[] = {{"Yes", true}, {"y", true}, {"true", true}, {"T", true}, {"N", false}, {"", false}, {"x", false}};
    for (const auto& c : cases) {
        ScratchDir dir;
        MakeSettings(c.zuverver, "   C:\\TEMP\\   ");
        Configuration config;
        config.Load();
        EXPECT_EQ(config.IsServer(), c.server) << c.zuverver;
        EXPECT_EQ(config.TempDir(), "C:\\TEMP\\");
        EXPECT_EQ(config.ZuvPath(), "/srv/zuv/");
    }
}

TEST(Configuration, Messages)
{
    const struct {
        const char* omit;
        const char* message;
    } cases[] = {
        {"ZUVERVER", "ZUVERVER: Invalid Field."},
        {"TICKPATH", "TICKPATH: Invalid Field."},
        {"TEMPDIR", "TEMPDIR: Invalid Field."},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        MakeSettings("N", "/tmp/", c.omit);
        Configuration config;
        try {
            config.Load();
            ADD_FAILURE() << c.omit;
        } catch (const ErrorMessage& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    ScratchDir dir;
    Configuration config;
    try {
        config.Load();
        ADD_FAILURE();
    } catch (const ErrorMessage& e) {
        EXPECT_EQ(e.Message(), "Please run NIMSETUP.EXE\r\nNo Corvane library in " + dir.Path() +
                                   " (CTL\\_GSET.DBF is missing): corvane-setup DIR makes an empty library, "
                                   "corvane --home DIR works on it.");
    }
    MakeSettings("N", "/tmp/");
    std::filesystem::remove("CTL/_TEMPDIR.DBF");
    try {
        config.Load();
        ADD_FAILURE();
    } catch (const ErrorMessage& e) {
        EXPECT_EQ(e.Message(), "CTL\\_TEMPDIR.DBF cannot be opened.");
    }
}

TEST(Startup, TheProgramReportsErrorsAndFails)
{
    ScratchDir dir;
    const std::string corvane = CORVANE_BINARY;
    CommandResult r = Shell("cd " + Quote(dir.Path()) + " && " + Quote(corvane) + " </dev/null 2>&1");
    EXPECT_EQ(r.status, 1);
    // The program's folder, the build folder, is the home.
    EXPECT_NE(r.output.find("Please run NIMSETUP.EXE\nNo Corvane library in "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" (CTL\\_GSET.DBF is missing): corvane-setup DIR makes an empty library"),
              std::string::npos)
        << r.output;

    MakeSettings("N", "/tmp/", "PROGPATH");
    r = Shell(Quote(corvane) + " --home " + Quote(dir.Path()) + " </dev/null 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("PROGPATH: Invalid Field."), std::string::npos) << r.output;

    // A program path with a folder part makes that folder the home.
    ScratchDir bin(false);
    std::filesystem::copy_file(corvane, bin / "corvane");
    r = Shell("cd / && " + Quote(bin / "corvane") + " </dev/null 2>&1");
    EXPECT_NE(r.output.find("Please run NIMSETUP.EXE"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// The settings as the real program uses them: a TEMPDIR stored with blanks
// around it is used without them when the import unpacks an archive.
TEST(Startup, PaddedTempDirIsUsedStripped)
{
    ScratchDir dir(false);
    const std::string library = dir / "lib";
    ASSERT_EQ(Shell(Quote(CORVANE_SETUP_BINARY) + " --demo " + Quote(library) + " >/dev/null 2>&1").status, 0);
    {
        std::filesystem::current_path(library);
        Database temp("CTL\\_TEMPDIR.DBF");
        temp.Open();
        const std::string stored = temp.Field("TEMPDIR").AsString();
        temp.Field("TEMPDIR").Assign("   " + stored + "   ");
        temp.Close();
        std::filesystem::current_path("/");
    }
    const CommandResult r =
        Shell(Quote(CORVANE_BINARY) + " --home " + Quote(library) + " /A:GAMES /D:1 /I </dev/null 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("-d '" + library + "/TEMP/corvane-"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Importing: ASTEROID.ZIP"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// A relative --home or CORVANE_HOME names a folder of the directory the
// command was started in. The program lies in an empty library of its own
// ("prog", with a second empty library "prog/lib" beside it), the library
// meant is the demo library "site/lib": only there does the sort of GAMES
// find its area.
TEST(Startup, RelativeHomeIsTakenFromTheStartDirectory)
{
    ScratchDir scratch(false);
    for (const char* library : {"prog", "prog/lib"})
        ASSERT_EQ(Shell(Quote(CORVANE_SETUP_BINARY) + " " + Quote(scratch / library) + " >/dev/null 2>&1").status, 0);
    ASSERT_EQ(Shell(Quote(CORVANE_SETUP_BINARY) + " --demo " + Quote(scratch / "site/lib") + " >/dev/null 2>&1").status,
              0);
    std::filesystem::create_directories(scratch / "site/sub");
    std::filesystem::copy_file(CORVANE_BINARY, scratch / "prog/corvane");

    const char* const sorted = "Sorting.  Area:GAMES  Directory #:1";
    const struct {
        const char* folder;       // started in, inside the scratch folder
        const char* environment;  // before the program
        const char* arguments;    // between the program and the job
        int status;
        const char* shows;
    } cases[] = {
        {"site", "", "--home lib", 0, sorted},
        {"site", "", "--home=lib", 0, sorted},
        {"site", "CORVANE_HOME=lib", "", 0, sorted},
        {"site/sub", "", "--home ../lib", 0, sorted},
        {"site/sub", "CORVANE_HOME=../lib", "", 0, sorted},
        {"site", "CORVANE_HOME=nosuch", "--home lib", 0, sorted},
        // Without a home the program's folder is the home, as before.
        {"site", "", "", 1, "AREAS\\GAMES.DBF cannot be opened."},
        // Not found where the command started: never taken from prog/lib.
        {".", "", "--home lib", 1, "Cannot enter the home directory lib: No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::string folder = scratch / c.folder;
        const std::string program = std::filesystem::relative(scratch / "prog/corvane", folder).string();
        const std::string command = "cd " + Quote(folder) + " && env -u CORVANE_HOME " + c.environment + " " +
                                    Quote(program) + " " + c.arguments + " /A:GAMES /D:1 /S </dev/null 2>&1";
        const CommandResult r = Shell(command);
        EXPECT_EQ(r.status, c.status) << command << "\n" << r.output;
        EXPECT_NE(r.output.find(c.shows), std::string::npos) << command << "\n" << r.output;
    }
}

}  // namespace
