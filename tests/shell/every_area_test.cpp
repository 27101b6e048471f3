// Batch runs over every area (/A:*) as the real program does them: the
// directories that fail (a listing missing, a disk that is not mounted, a
// drive that is not mapped) are named and passed over while the others are
// done, the run ends with status 1, and the summary at the end counts what
// the jobs did to the listings. /A:* with a directory number is refused
// before any job runs; --export and --dupes take it for the whole library.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "kelbase/database.h"
#include "library/layout.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

struct Entry {
    long size = 0;
    std::string date;
    long downloads = 0;
};
// Listing path -> file name -> entry, for every listing of the library.
using Snapshot = std::map<std::string, std::map<std::string, Entry>>;

Snapshot Entries(const std::string& library)
{
    Snapshot snapshot;
    for (const auto& file : fs::recursive_directory_iterator(library + "/DIRFILES")) {
        if (!file.is_regular_file() || file.path().extension() != ".DBF") continue;
        Database listing(file.path().string());
        listing.Open();
        auto& entries = snapshot[file.path().string()];
        for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
            const long kind = listing.Field(kEntryTypeField).AsLong();
            if (listing.IsDeleted() || (kind != kEntryFile && kind != kEntryInvisible && kind != kEntryUnlisted))
                continue;
            entries[listing.Field(kDosNameField).AsString(kStripBoth)] = {
                listing.Field(kSizeField).AsLong(), listing.Field(kDateField).AsString(kStripNone),
                listing.Field(kDownloadCountField).AsLong()};
        }
        listing.Close();
    }
    return snapshot;
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The figures of a job's summary line.
struct Figures {
    long done = -1, skipped = -1, failed = -1, removed = -1, added = -1, updated = -1;
};

Figures JobFigures(const std::string& output, const std::string& label)
{
    const std::regex line("\n " + std::regex_replace(label, std::regex(R"([/*+.])"), R"(\$&)") +
                          R"(: directories (\d+) done, (\d+) skipped, (\d+) failed; entries (\d+) removed, (\d+) added, (\d+) updated; [0-9.]+ s\n)");
    std::smatch m;
    Figures f;
    if (!std::regex_search(output, m, line)) return f;
    f = {std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), std::stol(m[4]), std::stol(m[5]), std::stol(m[6])};
    return f;
}

long Downloads(const std::string& output)
{
    std::smatch m;
    if (!std::regex_search(output, m, std::regex(R"(\n /R: (\d+) downloads counted; [0-9.]+ s\n)"))) return -1;
    return std::stol(m[1]);
}

// The demo library: GAMES (4 directories), UTILS (5), CDROM (3, on E:).
class EveryArea : public testing::Test {
protected:
    void SetUp() override
    {
        const auto made = Shell(Quote(CORVANE_SETUP_BINARY) + " --demo " + Quote(library) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    CommandResult Corvane(const std::string& arguments, bool mapE = true) const
    {
        const std::string drives = mapE ? "CORVANE_DRIVES=" + Quote("E=" + library + "/CDROM") : "";
        return Shell("env -u CORVANE_DRIVES -u CORVANE_HOME " + drives + " " + Quote(CORVANE_BINARY) + " --home " +
                     Quote(library) + " " + arguments + " </dev/null 2>&1");
    }
    // Empties the folder of UTILS 3, as an unmounted disk leaves its mount point.
    void Unmount(const std::string& folder) const
    {
        fs::rename(library + "/FILES/UTILS/" + folder, scratch / "away");
        fs::create_directories(library + "/FILES/UTILS/" + folder);
    }

    ScratchDir scratch{false};
    const std::string library = scratch / "lib";
};

TEST_F(EveryArea, FailedDirectoriesAreNamedAndTheOthersDone)
{
    fs::remove(library + "/DIRFILES/2/GAME0002.DBF");   // GAMES 2: its listing is missing
    Unmount("EDITORS");                                  // UTILS 3: its disk is not mounted
    const Snapshot before = Entries(library);

    const CommandResult r = Corvane("'/A:*' /C /I /R");
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string out = r.output;

    // Every other directory of the three areas was checked.
    for (const char* checked : {"GAMES - GAME0001", "GAMES - GAME0003", "GAMES - GAME0004", "UTILS - UTIL0001",
                                "UTILS - UTIL0005", "CDROM - CDRM0001", "CDROM - CDRM0003"})
        EXPECT_NE(out.find(std::string("Directory: ") + checked + ".$$$"), std::string::npos) << checked << "\n" << out;
    EXPECT_NE(out.find("Directory 2 of GAMES failed: Listing not found: DIRFILES\\2\\GAME0002.DBF"),
              std::string::npos)
        << out;

    // The failures, one line each, naming job, area, directory and reason.
    EXPECT_NE(out.find("\n Failed: /C GAMES directory 2: Listing not found: DIRFILES\\2\\GAME0002.DBF\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n Failed: /I GAMES directory 2: Listing not found"), std::string::npos) << out;
    EXPECT_NE(out.find("\n Failed: /C UTILS directory 3: " + library +
                       "/FILES/UTILS/EDITORS/ holds no files while the listing names 3; nothing removed (is its "
                       "disk mounted? if the folder really is empty, run the check with --allow-empty)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(Count(out, "\n Failed: "), 4u) << "the two above, and the download of the missing listing\n" << out;
    EXPECT_NE(out.find("\n Failed: /R: Unknown listing: DIRFILES\\2\\GAME0002.DBF does not exist"), std::string::npos)
        << out;

    // The figures are what the jobs did to the listings.
    const Snapshot after = Entries(library);
    long removed = 0, added = 0, changed = 0, downloads = 0;
    for (const auto& [path, entries] : before) {
        const auto& now = after.at(path);
        for (const auto& [name, entry] : entries) {
            const auto found = now.find(name);
            if (found == now.end()) {
                ++removed;
                continue;
            }
            if (found->second.size != entry.size || found->second.date != entry.date) ++changed;
            downloads += found->second.downloads - entry.downloads;
        }
        for (const auto& [name, entry] : now)
            if (entries.count(name) == 0) ++added;
    }
    const Figures check = JobFigures(out, "/C every area");
    EXPECT_EQ(check.done, 10) << out;
    EXPECT_EQ(check.skipped, 0);
    EXPECT_EQ(check.failed, 2);
    EXPECT_EQ(check.removed, removed);
    EXPECT_GT(removed, 0);
    EXPECT_EQ(check.added, 0) << "a check in a batch run adds nothing";
    EXPECT_EQ(check.updated, changed);
    EXPECT_GT(changed, 0);

    const Figures import = JobFigures(out, "/I every area");
    EXPECT_EQ(import.done, 11) << "the empty folder holds nothing to import\n" << out;
    EXPECT_EQ(import.failed, 1);
    EXPECT_EQ(import.removed, 0);
    EXPECT_EQ(import.added, added);
    EXPECT_GT(added, 0);
    // Each archive imported added an entry, gave a listed one another
    // description, or found it described so already (counted as neither).
    const long imported = static_cast<long>(Count(out, "\nImporting: ")) - 11;   // less a line per directory
    EXPECT_LE(import.added + import.updated, imported) << out;
    EXPECT_GT(import.added + import.updated, 0) << out;

    EXPECT_EQ(Downloads(out), downloads) << out;
    EXPECT_GT(downloads, 0);
    EXPECT_EQ(Count(out, "\n /R"), 1u) << "/R is library-wide: one job\n" << out;
    // The summary comes after the jobs' own lines.
    EXPECT_GT(out.find("\nSummary:\n"), out.rfind("Opening: CTL\\DLCOUNT.DBF")) << out;
}

// A drive that is not mapped fails every directory on it; the run goes on.
TEST_F(EveryArea, UnmappedDriveFailsItsDirectoriesOnly)
{
    const CommandResult r = Corvane("'/A:*' /C", false);
    EXPECT_EQ(r.status, 1) << r.output;
    for (int n = 1; n <= 3; ++n)
        EXPECT_NE(r.output.find("\n Failed: /C CDROM directory " + std::to_string(n) + ": E:\\PCSIG\\"),
                  std::string::npos)
            << r.output;
    const Figures check = JobFigures(r.output, "/C every area");
    EXPECT_EQ(check.done, 9) << r.output;
    EXPECT_EQ(check.failed, 3);
}

// An area whose table cannot be read is named; the other areas are done.
TEST_F(EveryArea, UnreadableAreaIsNamedAndTheOthersDone)
{
    fs::remove(library + "/AREAS/UTILS.DBF");
    const CommandResult r = Corvane("'/A:*' /SNEW /C");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("\nArea UTILS failed: AREAS\\UTILS.DBF"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n Failed: /S UTILS: AREAS\\UTILS.DBF"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n Failed: /C UTILS: AREAS\\UTILS.DBF"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Sorting.  Area:CDROM  Directory #:3"), std::string::npos) << r.output;
    EXPECT_EQ(JobFigures(r.output, "/C every area").done, 7) << r.output;
}

// With one area, the first error still ends the run; the summary says where.
TEST_F(EveryArea, OneAreaStopsAtTheFirstError)
{
    fs::remove(library + "/DIRFILES/2/GAME0002.DBF");
    const CommandResult r = Corvane("/A:GAMES /C /A:UTILS /C");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.find("Directory: GAMES - GAME0003"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Directory: UTILS"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n /C GAMES: directories 1 done, 0 skipped, 1 failed;"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n Failed: /C GAMES directory 2: the run ended here, for the reason written below\n"
                            "Listing not found: DIRFILES\\2\\GAME0002.DBF\n"),
              std::string::npos)
        << r.output;

    // Without problems every job has its line and the run ends well.
    const CommandResult well = Corvane("/A:UTILS /D:2 /C /D:0 /SNEW");
    EXPECT_EQ(well.status, 0) << well.output;
    EXPECT_NE(well.output.find("\n /C UTILS directory 2: directories 1 done, 0 skipped, 0 failed; entries 1 removed,"),
              std::string::npos)
        << well.output;
    EXPECT_NE(well.output.find("\n /S UTILS: directories 5 done, 0 skipped, 0 failed; "), std::string::npos)
        << well.output;
    EXPECT_EQ(well.output.find("Failed:"), std::string::npos) << well.output;
}

TEST_F(EveryArea, DirectoryNumberWithEveryAreaIsRefusedBeforeAnyJob)
{
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"'/A:*' /D:2", "/D:2 cannot follow /A:*: a directory number means nothing across areas"},
        {"/R '/A:*' /C /D:2 /I", "/D:2 cannot follow /A:*"},
        {"/D:3 '/a:*' /C", "/A:* cannot follow /D:3"},
        {"/A:GAMES /D:1 /C '/A:*' /I", "/A:* cannot follow /D:1"},
        {"'/A:*' --import-list FILES.BBS", "--import-list works on one directory"},
    };
    for (const auto& c : cases) {
        const CommandResult r = Corvane(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string("corvane: ") + c.message), std::string::npos) << c.arguments << "\n"
                                                                                             << r.output;
        EXPECT_EQ(r.output.find("Opening:"), std::string::npos) << c.arguments << ": a job ran";
        EXPECT_EQ(r.output.find("Summary:"), std::string::npos) << c.arguments;
        EXPECT_FALSE(PathExists(library + "/DIRCLEAN.LOG")) << c.arguments;
    }
    // Every directory is no directory number.
    const CommandResult all = Corvane("'/A:*' /D:0 /C");
    EXPECT_EQ(all.status, 0) << all.output;
    EXPECT_EQ(JobFigures(all.output, "/C every area").done, 12) << all.output;
}

// --export and --dupes read /A:* as the whole library.
TEST_F(EveryArea, ExportAndDupesTakeEveryAreaAsTheWholeLibrary)
{
    const std::string whole = scratch / "whole", every = scratch / "every";
    ASSERT_EQ(Corvane("--export json --output " + Quote(whole)).status, 0);
    const CommandResult r = Corvane("'/A:*' --export json --output " + Quote(every) + " --dupes");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Exporting the whole library as json"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(every + "/catalogue.json"), ReadFile(whole + "/catalogue.json"));
    EXPECT_NE(r.output.find("\n --export json every area: directories 12 done, 0 skipped, 0 failed; "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\n --dupes every area: "), std::string::npos) << r.output;

    // A listing that cannot be read fails its directory; the jobs after it still run.
    fs::remove(library + "/DIRFILES/3/UTIL0003.DBF");
    const CommandResult broken = Corvane("'/A:*' --export json --output " + Quote(every) + " /C");
    EXPECT_EQ(broken.status, 1) << broken.output;
    EXPECT_NE(broken.output.find("\n Failed: --export UTILS directory 3: "), std::string::npos) << broken.output;
    EXPECT_NE(broken.output.find("\n /C every area: directories 11 done, 0 skipped, 1 failed;"), std::string::npos)
        << broken.output;
}

// --dupes over every area fails, naming each directory, when a listing is
// missing or a drive is not mapped; a disk marked off-line is passed over.
TEST_F(EveryArea, DupesFailsForWhatItCouldNotLookAt)
{
    const CommandResult whole = Corvane("'/A:*' --dupes");
    EXPECT_EQ(whole.status, 0) << whole.output;
    EXPECT_NE(whole.output.find("\n Skipped: --dupes UTILS directory 5: files not looked at, the disk OLDDISK is "
                                "off-line"),
              std::string::npos)
        << whole.output;

    fs::remove(library + "/DIRFILES/3/GAME0003.DBF");
    const struct {
        bool mapE;
        std::vector<std::string> failed;
    } cases[] = {
        {true, {" Failed: --dupes GAMES directory 3: listing not read: DIRFILES\\3\\GAME0003.DBF cannot be opened."}},
        {false,
         {" Failed: --dupes GAMES directory 3: listing not read",
          " Failed: --dupes CDROM directory 1: files not looked at: Drive E: is not mapped",
          " Failed: --dupes CDROM directory 3: files not looked at: Drive E: is not mapped"}},
    };
    for (const auto& c : cases) {
        const CommandResult r = Corvane("'/A:*' --dupes", c.mapE);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("Totals: "), std::string::npos) << "the report is written all the same\n" << r.output;
        for (const std::string& line : c.failed)
            EXPECT_NE(r.output.find("\n" + line), std::string::npos) << line << "\n" << r.output;
    }
}

}  // namespace

// --summary-json writes the same figures for monitoring, with every
// directory's outcome; a file that cannot be written fails the run, a
// missing file name is a usage error.
TEST_F(EveryArea, SummaryJsonHoldsWhatTheSummaryLinesSay)
{
    fs::remove(library + "/DIRFILES/2/GAME0002.DBF");
    const std::string json = scratch / "night.json";
    const CommandResult r = Corvane("'/A:*' /C /R --summary-json " + Quote(json));
    EXPECT_EQ(r.status, 1) << r.output;
    const nlohmann::json document = nlohmann::json::parse(ReadFile(json));
    EXPECT_EQ(document["status"], 1);
    EXPECT_EQ(document["dry_run"], false);
    ASSERT_EQ(document["jobs"].size(), 2u) << document.dump(2);

    const auto& check = document["jobs"][0];
    const Figures lines = JobFigures(r.output, "/C every area");
    EXPECT_EQ(check["job"], "/C");
    EXPECT_EQ(check["directories_done"], lines.done);
    EXPECT_EQ(check["directories_failed"], lines.failed);
    EXPECT_EQ(check["entries_removed"], lines.removed);
    EXPECT_EQ(check["entries_updated"], lines.updated);
    ASSERT_EQ(check["directories"].size(), 12u) << check.dump(2);
    long removed = 0;
    for (const auto& d : check["directories"]) {
        removed += d.value("removed", 0L);
        if (d["area"] == "GAMES" && d["directory"] == 2) {
            EXPECT_EQ(d["outcome"], "failed");
            EXPECT_NE(d["reason"].get<std::string>().find("GAME0002.DBF"), std::string::npos) << d.dump();
        } else {
            EXPECT_EQ(d["outcome"], "done") << d.dump();
        }
    }
    EXPECT_EQ(removed, lines.removed);
    EXPECT_EQ(document["jobs"][1]["downloads"], Downloads(r.output));
    EXPECT_GE(document["problems"].size(), 2u);

    // A folder that cannot be made: its parent is a file.
    const CommandResult unwritable =
        Corvane("/A:GAMES /D:1 /S --summary-json " + Quote(library + "/CTL/_ANAMES.DBF/x.json"));
    EXPECT_EQ(unwritable.status, 1) << unwritable.output;
    EXPECT_NE(unwritable.output.find("x.json"), std::string::npos) << unwritable.output;

    const CommandResult missing = Corvane("/A:GAMES /D:1 /S --summary-json");
    EXPECT_EQ(missing.status, 2) << missing.output;
    EXPECT_NE(missing.output.find("--summary-json needs a file name"), std::string::npos) << missing.output;
}
