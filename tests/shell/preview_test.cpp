// The preview of the batch jobs (--dry-run) and the guard on mass removal,
// run as the real program on a demo library: a preview says what the real
// run then does and leaves every byte of the library as it was; a batch run
// that would take too many entries out of one listing leaves it whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelbase/database.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// Every file of a folder tree with its bytes (empty folders too, as "/").
std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().string().substr(root.size());
        if (entry.is_regular_file())
            files[name] = ReadFile(entry.path().string());
        else if (entry.is_directory())
            files[name + "/"] = "";
    }
    return files;
}

// The paths in which two trees differ, for the failure message.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after)
{
    std::string text;
    for (const auto& [path, bytes] : before) {
        const auto found = after.find(path);
        if (found == after.end())
            text += " gone: " + path + "\n";
        else if (found->second != bytes)
            text += " changed: " + path + "\n";
    }
    for (const auto& [path, bytes] : after)
        if (!before.contains(path)) text += " new: " + path + "\n";
    return text;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The output of a preview as the real run writes it: the lines only a
// preview writes go, and the words that say "would" become the real ones.
std::string AsRealRun(const std::string& preview)
{
    std::string text;
    for (std::string line : Lines(preview)) {
        if (line.starts_with("Dry run:") || line.starts_with(" Dry run:") || line.starts_with(" Order:") ||
            line.starts_with(" Would remove the entry ") || line.starts_with(" ... and "))
            continue;
        if (line.starts_with(" Would be: ")) line = " " + line.substr(11);
        if (line.starts_with(" Would write ")) line = " " + line.substr(13);
        if (const auto at = line.find(" would be exported."); at != std::string::npos)
            line = line.substr(0, at) + " exported.";
        text += line + "\n";
    }
    return text;
}

// The output of either run without what changes from run to run: the time
// of a check, the archivers' commands (their private folders).
std::string Steady(const std::string& output)
{
    std::string text;
    bool summary = false;
    for (std::string line : Lines(output)) {
        if (line.starts_with("AUTO-CLEANING: ") || line.starts_with("Executing: ")) continue;
        summary = summary || line == "Summary:";
        // The time a job of the summary took ("; 0.1 s", "; 1 min 5 s").
        if (summary && line.ends_with(" s") && line.find("; ") != std::string::npos) line.erase(line.rfind("; "));
        text += line + "\n";
    }
    return text;
}

// The lines of `output` that begin with `prefix`, without it.
std::vector<std::string> After(const std::string& output, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : Lines(output))
        if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    return found;
}

class Preview : public testing::Test {
protected:
    void SetUp() override
    {
        const auto made = Shell(Quote(CORVANE_SETUP_BINARY) + " --demo " + Quote(library) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }

    CommandResult Corvane(const std::string& arguments) const
    {
        return Shell("env -u CORVANE_HOME CORVANE_DRIVES=" + Quote("E=" + library + "/CDROM") + " " +
                     Quote(CORVANE_BINARY) + " --home " + Quote(library) + " " + arguments + " </dev/null 2>&1");
    }

    // The names of a listing's file entries in their order.
    std::vector<std::string> Names(const std::string& listing) const
    {
        const fs::path start = fs::current_path();
        fs::current_path(library);
        std::vector<std::string> names;
        Database table(listing);
        table.Open();
        for (; !table.Eof(); table.Skip()) {
            const std::string type = table.Field("ENTRYTYPE").AsString();
            if (type == "1" || type == "-1") names.push_back(table.Field("DOSNAME").AsString());
        }
        table.Close();
        fs::current_path(start);
        return names;
    }

    // Makes `count` small files named NEWnn.TXT in a disk folder of the
    // library and lists them in directory 3 of GAMES (PUZZLE, which lists
    // three files already).
    void ListNewFiles(int count)
    {
        std::string list;
        for (int i = 0; i < count; ++i) {
            const std::string name = "NEW" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT";
            WriteFile(puzzle + name, "file " + name + "\n");
            list += name + "  Puzzle number " + std::to_string(i) + "\r\n";
        }
        WriteFile(scratch / "NEW.BBS", list);
        const CommandResult r = Corvane("/A:GAMES /D:3 --import-list " + Quote(scratch / "NEW.BBS"));
        ASSERT_EQ(r.status, 0) << r.output;
    }

    void RemoveNewFiles(int count)
    {
        for (int i = 0; i < count; ++i)
            fs::remove(puzzle + "NEW" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT");
    }

    ScratchDir scratch{false};
    const std::string library = scratch / "lib";
    const std::string puzzle = library + "/FILES/GAMES/PUZZLE/";
    const std::string output = scratch / "out";
};

// Each job once as a preview, then for real: the preview names the changes
// the real run makes (its output is the real run's, with "would"), ends
// with the same status, and leaves every byte of the library (and of the
// export's folder) as it was.
TEST_F(Preview, SaysWhatTheRealRunDoesAndChangesNothing)
{
    WriteFile(scratch / "FILES.BBS",
              "SUDOKU.ARJ  Number puzzles, 500 grids\r\n"
              "CHESS21.ZIP Another description, not taken\r\n"
              "NOTHERE.ZIP A file not on the disk\r\n");
    const struct {
        const char* what;
        std::string arguments;
        std::vector<std::string> changes;   // change lines the preview must contain
        std::function<void(const std::string& preview)> after;   // checks after the real run
    } cases[] = {
        {"/S", "/A:GAMES /D:1 /S", {"Dry run: 5 file entries would be sorted by name"},
         [this](const std::string& preview) {
             std::vector<std::string> order;
             for (const std::string& line : After(preview, " Order: ")) {
                 std::istringstream words(line);
                 for (std::string word; words >> word;) order.push_back(word);
             }
             EXPECT_EQ(order, Names("DIRFILES\\1\\GAME0001.DBF"));
         }},
        {"/SNEW", "/A:GAMES /D:2 /SNEW", {"sorted newest first"},
         [this](const std::string& preview) {
             EXPECT_EQ(After(preview, " Order: ").front(), "ZORKDEMO.ZIP HINTS.TXT QUEST2.ARJ DUNGEON.LZH");
             EXPECT_EQ(Names("DIRFILES\\2\\GAME0002.DBF"),
                       (std::vector<std::string>{"ZORKDEMO.ZIP", "HINTS.TXT", "QUEST2.ARJ", "DUNGEON.LZH"}));
         }},
        {"/SOLD, every directory", "/A:GAMES /SOLD", {"sorted oldest first"}, {}},
        {"/C", "/A:GAMES /C", {" ROCKET.EXE not found.", " FOOTBALL.EXE not found.", " Would remove the entry ROCKET.EXE."},
         [this](const std::string&) {
             EXPECT_TRUE(PathExists(library + "/DIRCLEAN.LOG"));
             const auto names = Names("DIRFILES\\1\\GAME0001.DBF");
             EXPECT_EQ(std::count(names.begin(), names.end(), "ROCKET.EXE"), 0);
         }},
        {"/I", "/A:GAMES /I", {"Importing: ASTEROID.ZIP"},
         [this](const std::string&) {
             const auto names = Names("DIRFILES\\1\\GAME0001.DBF");
             EXPECT_EQ(std::count(names.begin(), names.end(), "ASTEROID.ZIP"), 1);
         }},
        {"/R", "/R", {"Updating: DIRFILES\\1\\GAME0001.DBF  File: DOOMSDAY.ZIP\n Dry run: the count would go from 42 to 43.\n"
                "Updating: DIRFILES\\1\\GAME0001.DBF  File: DOOMSDAY.ZIP\n Dry run: the count would go from 43 to 44.\n",
                "Purging: CTL\\DLCOUNT.DBF"},
         [this](const std::string&) {
             const fs::path start = fs::current_path();
             fs::current_path(library);
             Database listing("DIRFILES\\1\\GAME0001.DBF");
             listing.Open();
             EXPECT_TRUE(listing.Locate("DOSNAME", "DOOMSDAY.ZIP", false).has_value());
             EXPECT_EQ(listing.Field("DLCOUNT").AsLong(), 44);
             listing.Close();
             fs::current_path(start);
         }},
        {"--import-list", "/A:GAMES /D:3 --import-list " + Quote(scratch / "FILES.BBS"), {" Would be: 2 entries added"},
         [this](const std::string&) {
             const auto names = Names("DIRFILES\\3\\GAME0003.DBF");
             EXPECT_EQ(std::count(names.begin(), names.end(), "SUDOKU.ARJ"), 1);
             EXPECT_EQ(std::count(names.begin(), names.end(), "NOTHERE.ZIP"), 1);
         }},
        {"--export files.bbs", "/A:GAMES --export files.bbs --output " + Quote(output), {" Would write "}, {}},
        {"--export json", "--export json --output " + Quote(output), {" Would write " + output + "/catalogue.json"}, {}},
        {"--export html", "/A:UTILS --export html --output " + Quote(output), {" Would write " + output + "/index.html"},
         {}},
        {"--dupes", "--dupes", {"Dry run: CTL/HASHES.JSON is left as it is."}, {}},
        {"every job at once", "/A:GAMES /C /I /SNEW /R", {" ROCKET.EXE not found.", "Importing: ASTEROID.ZIP"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(library);
        SetUp();
        const auto before = Tree(library);
        const CommandResult preview = Corvane(c.arguments + " --dry-run");
        EXPECT_EQ(Differences(before, Tree(library)), "") << preview.output;
        EXPECT_FALSE(fs::exists(output)) << "the export wrote into its folder";
        for (const std::string& change : c.changes)
            EXPECT_NE(preview.output.find(change), std::string::npos) << change << "\n" << preview.output;

        const CommandResult real = Corvane(c.arguments);
        EXPECT_EQ(real.status, preview.status) << real.output;
        EXPECT_EQ(Steady(real.output), Steady(AsRealRun(preview.output))) << "preview:\n" << preview.output;
        if (c.after) c.after(preview.output);
        if (std::string(c.what).starts_with("--export")) {
            // The files the preview named are the files the export wrote.
            std::set<std::string> named, written;
            for (const std::string& path : After(preview.output, " Would write ")) named.insert(path);
            for (const auto& [path, bytes] : Tree(output))
                if (!path.ends_with("/")) written.insert(output + path);
            EXPECT_EQ(named, written);
        }
        fs::remove_all(output);
    }
}

// A preview of a run that fails ends as the real run does: a directory
// whose disk is empty is not compared with it either way.
TEST_F(Preview, EndsWithTheStatusOfTheRealRun)
{
    for (const auto& file : fs::directory_iterator(library + "/FILES/GAMES/SPORTS/")) fs::remove_all(file.path());
    const auto before = Tree(library);
    const CommandResult preview = Corvane("/A:GAMES /D:4 /C --dry-run");
    EXPECT_EQ(preview.status, 1) << preview.output;
    EXPECT_EQ(Differences(before, Tree(library)), "");
    EXPECT_EQ(Corvane("/A:GAMES /D:4 /C").status, 1);
}

// What a killed run left beside a listing (a sort's work files) is cleared
// by a real run that opens the listing, and left by a preview.
TEST_F(Preview, LeavesTheLeftoversOfAKilledRun)
{
    const std::string folder = library + "/DIRFILES/1/";
    WriteFile(folder + "GAME0001.SRT", "keys of a sort that was killed");
    WriteFile(folder + "GAME0001.S$$", "half a sorted listing");
    const auto before = Tree(library);
    const CommandResult preview = Corvane("/A:GAMES /D:1 /S --dry-run");
    EXPECT_EQ(preview.status, 0) << preview.output;
    EXPECT_EQ(Differences(before, Tree(library)), "") << preview.output;
    EXPECT_EQ(Corvane("/A:GAMES /D:1 /S").status, 0);
    EXPECT_FALSE(PathExists(folder + "GAME0001.SRT"));
    EXPECT_FALSE(PathExists(folder + "GAME0001.S$$"));
}

// A batch check of a directory that lost 60 % of its files (15 of 25)
// leaves the listing whole and fails; the other directories are still
// checked. Below a limit, or with a limit raised, the removal goes ahead.
TEST_F(Preview, GuardKeepsAListingThatWouldLoseTooManyEntries)
{
    const std::string listing = library + "/DIRFILES/3/GAME0003.DBF";
    const struct {
        const char* what;
        int removed;           // of the 22 new files (25 listed in all)
        const char* options;
        bool refused;
    } cases[] = {
        {"60 %, 15 entries", 15, "", true},
        {"60 %, 15 entries, preview", 15, "--dry-run", true},
        {"44 %: below the share", 11, "", false},
        {"a third: below both", 8, "", false},
        {"percent raised to the share", 15, "--max-remove-percent 60", false},
        {"percent just below the share", 15, "--max-remove-percent=59", true},
        {"count raised to the number", 15, "--max-remove-count 15", false},
        {"count just below the number", 15, "--max-remove-count=14", true},
        {"count lowered: 8 of 25 is too many", 8, "--max-remove-percent 30 --max-remove-count 5", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(library);
        SetUp();
        ListNewFiles(22);
        RemoveNewFiles(c.removed);
        const std::string before = ReadFile(listing);
        const std::string game1 = ReadFile(library + "/DIRFILES/1/GAME0001.DBF");
        const CommandResult r = Corvane(std::string("/A:GAMES /C ") + c.options);
        const bool preview = std::string(c.options).find("--dry-run") != std::string::npos;
        EXPECT_EQ(r.status, c.refused ? 1 : 0) << r.output;
        const bool said = r.output.find("Not saved: DIRFILES\\3\\GAME0003.DBF would lose " +
                                        std::to_string(c.removed) + " of its 25 file entries") != std::string::npos;
        EXPECT_EQ(said, c.refused) << r.output;
        if (c.refused) {
            EXPECT_NE(r.output.find("--max-remove-percent 100 --max-remove-count " + std::to_string(c.removed)),
                      std::string::npos)
                << r.output;
            EXPECT_EQ(ReadFile(listing), before);
        } else if (!preview) {
            EXPECT_EQ(Names("DIRFILES\\3\\GAME0003.DBF").size(), static_cast<std::size_t>(25 - c.removed));
        }
        // The other directories are checked all the same.
        if (!preview) {
            EXPECT_NE(ReadFile(library + "/DIRFILES/1/GAME0001.DBF"), game1) << "ROCKET.EXE stays listed";
        }
        EXPECT_FALSE(PathExists(library + "/DIRFILES/3/GAME0003.$$$"));
    }
}

// Bad values of the limits are usage errors, named on the standard error.
TEST_F(Preview, BadLimitsAndAPreviewWithoutJobAreUsageErrors)
{
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"/A:GAMES /C --max-remove-percent x", "--max-remove-percent takes a whole number from 0 to 100, not \"x\""},
        {"/A:GAMES /C --max-remove-percent -5", "--max-remove-percent takes a whole number from 0 to 100, not \"-5\""},
        {"/A:GAMES /C --max-remove-percent 101", "--max-remove-percent takes a whole number from 0 to 100, not \"101\""},
        {"/A:GAMES /C --max-remove-percent=", "--max-remove-percent takes a whole number from 0 to 100, not \"\""},
        {"/A:GAMES /C --max-remove-count 1.5", "--max-remove-count takes a whole number from 0 to 999999999"},
        {"/A:GAMES /C --max-remove-count -1", "--max-remove-count takes a whole number"},
        {"/A:GAMES /C --max-remove-count", "--max-remove-count needs a value"},
        {"/A:GAMES --dry-run", "--dry-run previews batch jobs"},
    };
    for (const auto& c : cases) {
        const auto before = Tree(library);
        const CommandResult r = Corvane(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find("corvane: " + std::string(c.message)), std::string::npos) << c.arguments << "\n"
                                                                                          << r.output;
        EXPECT_EQ(Differences(before, Tree(library)), "") << c.arguments;
    }
    const CommandResult help = Corvane("--help");
    for (const char* option : {"--dry-run", "--max-remove-percent N", "--max-remove-count N"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
}

}  // namespace
