// corvane --verify as the real program runs it: the demo library is clean,
// each seeded fault is reported with its text and exit status 1, and no
// byte, file time or file of the library changes, not even while another
// program holds its locks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "kelbase/cdxindex.h"
#include "kelbase/database.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// Every file under the library with its bytes and modification time, and
// every folder: a file made, removed or touched shows as a difference.
std::map<std::string, std::string> Contents(const std::string& library)
{
    // The map is keyed by full path, so comparing two snapshots shows any entry added, removed or
    // changed.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(library)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        const std::string when = std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        files[entry.path().string()] =
            entry.is_regular_file() ? when + ":" + ReadFile(entry.path().string()) : when + ":folder";
    }
    return files;
}

// The fill callback writes into the blank record just appended, before Close. Callers rely on that
// record being the current one.
void AppendRecord(const std::string& table, const std::function<void(Database&)>& fill)
{
    Database db(table);
    db.Open();
    db.AppendBlank();
    fill(db);
    db.Close();
}

// One listing record appended to a listing of the demo.
void AppendListing(const std::string& listing, long kind, const std::string& name, const std::string& date = "")
{
    AppendRecord(listing, [&](Database& db) {
        // kind goes to ENTRYTYPE. DATE is written only when given, through the pointer-and-length
        // form of Assign.
        db.Field("ENTRYTYPE").AssignLong(kind);
        db.Field("DOSNAME").Assign(name);
        db.Field("DESCRIPTIO").Assign("seeded");
        if (!date.empty()) db.Field("DATE").Assign(date.data(), date.size());
    });
}

class Verify : public testing::Test {
protected:
    // The demo library is made once for the whole suite; each test then copies it in SetUp, so
    // seeded faults never reach another test.
    static void SetUpTestSuite()
    {
        demo_ = new ScratchDir(false);
        const auto made = Shell(Quote(CORVANE_SETUP_BINARY) + " --demo " + Quote(*demo_ / "lib") + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    static void TearDownTestSuite()
    {
        // Deleting the ScratchDir removes the suite's demo folder; resetting the pointer leaves no
        // dangling value.
        delete demo_;
        demo_ = nullptr;
    }
    // A fresh copy of the demo library for each test.
    void SetUp() override { fs::copy(*demo_ / "lib", library, fs::copy_options::recursive); }

public:   // for the seeding steps of the table of cases

    CommandResult Corvane(const std::string& arguments) const
    {
        // Removing CORVANE_DRIVES and CORVANE_HOME from the environment leaves --home as the only
        // way the run finds its library. Standard input is /dev/null and stderr joins the output
        // the checks search.
        return Shell("env -u CORVANE_DRIVES -u CORVANE_HOME " + Quote(CORVANE_BINARY) + " --home " + Quote(library) +
                     " " + arguments + " </dev/null 2>&1");
    }
    std::string At(const std::string& path) const { return library + "/" + path; }

    static ScratchDir* demo_;
    // Each test gets its own scratch folder, and library is the lib folder inside it that SetUp
    // fills.
    ScratchDir scratch{false};
    const std::string library = scratch / "lib";
};

ScratchDir* Verify::demo_ = nullptr;

TEST_F(Verify, DemoLibraryIsCleanAndStaysByteForByteTheSame)
{
    // One snapshot is taken before the loop; every verify variant is compared with it, so a change
    // made by any one of them fails.
    const auto before = Contents(library);
    for (const char* arguments : {"--verify", "--verify --verbose", "--verify /A:*", "--verify /A:games",
                                  "--verify /A:GAMES /A:games"}) {
        const CommandResult r = Corvane(arguments);
        EXPECT_EQ(r.status, 0) << arguments << "\n" << r.output;
        EXPECT_NE(r.output.find("No problems found"), std::string::npos) << arguments << "\n" << r.output;
        EXPECT_EQ(Contents(library), before) << arguments << ": the library changed";
    }
    const CommandResult all = Corvane("--verify");
    // The summary lines give the counts per area and the tables read; the area lines are matched
    // only up to their fixed counts.
    for (const char* line : {"Control tables: 5 tables read: ok", "Area GAMES: 4 directories, 4 listings, ",
                             "Area UTILS: 5 directories, 5 listings, ", "Area CDROM: 3 directories, 3 listings, ",
                             "Working files: "})
        EXPECT_NE(all.output.find(line), std::string::npos) << line << "\n" << all.output;
    // The demo's queue holds downloads that /R drops: worth a note, not a problem.
    const CommandResult verbose = Corvane("--verify --verbose");
    // The demo's queue holds downloads that /R drops. Verbose mode reports them as a note while
    // the run still counts as clean.
    EXPECT_NE(verbose.output.find("note: CTL/DLCOUNT.DBF record "), std::string::npos) << verbose.output;
    EXPECT_NE(verbose.output.find("\"pkz204g.exe\" is not listed in DIRFILES/"), std::string::npos) << verbose.output;
    EXPECT_NE(verbose.output.find("(listed as PKZ204G.EXE); /R will drop this download"), std::string::npos)
        << verbose.output;
    // Only the area asked for.
    const CommandResult games = Corvane("--verify /A:GAMES");
    // With /A:GAMES alone, no other area's summary may appear.
    EXPECT_EQ(games.output.find("Area UTILS"), std::string::npos) << games.output;

    // A listing with a structural index that describes it is clean too.
    CreateStructuralIndex(At("DIRFILES/1/GAME0001.DBF"), {{"DOSNAME", "UPPER(DOSNAME)", "", false, false, 0}});
    // The index is made after the snapshot. This run checks only that a matching structural index
    // still gives exit status 0.
    const CommandResult indexed = Corvane("--verify /A:GAMES");
    EXPECT_EQ(indexed.status, 0) << indexed.output;
}

TEST_F(Verify, EachSeededFaultIsReportedAndTheRunFails)
{
    const struct {
        const char* what;
        std::function<void(const Verify&)> seed;
        std::string finding;
        // Cases check verbose output unless they give their own arguments, as the unnamed-area
        // case does.
        const char* arguments = "--verify --verbose";
    } cases[] = {
        {"area table refused",
         [](const Verify& t) { t.scratch.Write("lib/AREAS/GAMES.DBF", std::string(20, '\x03')); },
         "AREAS/GAMES.DBF: refused: AREAS/GAMES.DBF cannot be opened: "},
        {"control table refused",
         [](const Verify& t) { t.scratch.Write("lib/CTL/_XARC.DBF", "not a table"); },
         "CTL/_XARC.DBF: refused: CTL/_XARC.DBF cannot be opened: "},
        {"listing missing", [](const Verify& t) { fs::remove(t.At("DIRFILES/2/GAME0002.DBF")); },
         "GAMES 2: the listing DIRFILES/2/GAME0002.DBF is missing"},
        {"continuation below a comment line",
         [](const Verify& t) {
             // A comment line (kind 0) followed by a continuation (kind 2) leaves the continuation
             // with no entry to belong to.
             AppendListing(t.At("DIRFILES/1/GAME0001.DBF"), 0, "");
             AppendListing(t.At("DIRFILES/1/GAME0001.DBF"), 2, "");
         },
         "continuation line with no entry above it (below a comment line)"},
        {"continuation at the top",
         [](const Verify& t) {
             // Open leaves the first record current, so its kind becomes a continuation at the top
             // of the listing, which is record 1 in the expected finding.
             Database db(t.At("DIRFILES/3/GAME0003.DBF"));
             db.Open();
             db.Field("ENTRYTYPE").AssignLong(2);
             db.Close();
         },
         "GAMES 3 (DIRFILES/3/GAME0003.DBF) record 1: continuation line with no entry above it (at the top of the "
         "listing)"},
        {"unknown entry kind", [](const Verify& t) { AppendListing(t.At("DIRFILES/1/UTIL0001.DBF"), 3, "ODD.ZIP"); },
         ": entry kind \"3\" is not one of 0, 1, -1, 2, 4"},
        {"date that is no date",
         [](const Verify& t) { AppendListing(t.At("DIRFILES/2/GAME0002.DBF"), 1, "BADDATE.ZIP", "19941340"); },
         ": the date \"19941340\" is not a date"},
        {"name that is not 8.3",
         [](const Verify& t) { AppendListing(t.At("DIRFILES/4/GAME0004.DBF"), -1, "NINECHARS.ZI"); },
         ": \"NINECHARS.ZI\" is not a valid 8.3 file name"},
        {"name listed twice",
         [](const Verify& t) {
             // The same name in upper and lower case, as kinds 1 and 4, must count as a duplicate;
             // the finding names the second record.
             AppendListing(t.At("DIRFILES/2/UTIL0002.DBF"), 1, "TWICE.ZIP");
             AppendListing(t.At("DIRFILES/2/UTIL0002.DBF"), 4, "twice.zip");
         },
         ": \"twice.zip\" is listed twice (first at record "},
        {"working copy left behind",
         [](const Verify& t) { fs::copy_file(t.At("DIRFILES/1/GAME0001.DBF"), t.At("DIRFILES/1/GAME0001.$$$")); },
         "GAMES 1: working file DIRFILES/1/GAME0001.$$$ left behind (no running copy of Corvane holds it)"},
        {"sort file left behind", [](const Verify& t) { t.scratch.Write("lib/DIRFILES/3/UTIL0003.S$$", "x"); },
         "UTILS 3: working file DIRFILES/3/UTIL0003.S$$ left behind"},
        {"working copy of no listing", [](const Verify& t) { t.scratch.Write("lib/DIRFILES/7/GONE0007.$$$", "x"); },
         "DIRFILES/7/GONE0007.$$$: working file of no listing of the library left behind"},
        {"unfinished copy left behind", [](const Verify& t) { t.scratch.Write("lib/DIRFILES/3/.corvane-copy-x1Y2z3", "x"); },
         "DIRFILES/3/.corvane-copy-x1Y2z3: unfinished copy left behind by a run that was stopped"},
        {"queue record for a missing listing",
         [](const Verify& t) {
             // The queue record points at GONE0007.DBF, which no directory of the demo has, so its
             // download cannot be counted.
             AppendRecord(t.At("CTL/DLCOUNT.DBF"), [](Database& db) {
                 db.Field("DFILE").Assign("GONE0007.DBF");
                 db.Field("DOSNAME").Assign("LOST.ZIP");
             });
         },
         ": the download of \"LOST.ZIP\" cannot be counted: the listing DIRFILES/7/GONE0007.DBF is missing"},
        {"DIRFILE that is no listing name",
         [](const Verify& t) {
             Database db(t.At("AREAS/UTILS.DBF"));
             db.Open();
             // The second record of the area table gets a DIRFILE value that fails the
             // listing-name check.
             db.Go(2);
             db.Field("DIRFILE").Assign("UTIL2.DBF");
             db.Close();
         },
         "UTILS 2: DIRFILE \"UTIL2.DBF\" is not a listing name"},
        {"disk not named",
         [](const Verify& t) {
             Database db(t.At("AREAS/GAMES.DBF"));
             db.Open();
             // The fourth directory of GAMES names a disk that CTL/_DNAMES.DBF lacks.
             db.Go(4);
             db.Field("DISKNAME").Assign("NOSUCH");
             db.Close();
         },
         "GAMES 4: the disk \"NOSUCH\" is not named in CTL/_DNAMES.DBF"},
        {"structural index that disagrees with its listing",
         [](const Verify& t) {
             const std::string listing = t.At("DIRFILES/1/GAME0001.DBF");
             CreateStructuralIndex(listing, {{"DOSNAME", "UPPER(DOSNAME)", "", false, false, 0}});
             // Another program changes a name without keeping the index.
             std::string bytes = ReadFile(listing);
             // The bytes are edited straight in the table file, so the index keeps the old key.
             // Both names are 10 bytes long, so the record layout is unchanged.
             bytes.replace(bytes.find("ROCKET.EXE"), 10, "ROCKEX.EXE");
             WriteFile(listing, bytes);
         },
         "GAMES 1 (DIRFILES/1/GAME0001.DBF): structural index: tag DOSNAME: record "},
        {"structural index missing",
         [](const Verify& t) {
             CreateStructuralIndex(t.At("DIRFILES/2/GAME0002.DBF"), {{"DOSNAME", "DOSNAME", "", false, false, 0}});
             // Creating the index and then deleting its .CDX file leaves a listing whose index is
             // gone. The expected finding reports the listing as refused for that reason.
             fs::remove(t.At("DIRFILES/2/GAME0002.CDX"));
         },
         "the listing is refused: DIRFILES/2/GAME0002.DBF cannot be opened: its index DIRFILES/2/GAME0002.CDX is "
         "missing."},
        {"area not named", [](const Verify&) {}, "NOAREA: the area is not named in CTL/_ANAMES.DBF",
         "--verify /A:NOAREA"},
        {"finding names its entry",
         [](const Verify& t) { AppendListing(t.At("DIRFILES/2/GAME0002.DBF"), 1, "BADDATE.ZIP", "19941340"); },
         "(BADDATE.ZIP): the date \"19941340\" is not a date"},
        {"name without extension and without its dot",
         [](const Verify& t) { AppendListing(t.At("DIRFILES/2/GAME0002.DBF"), 1, "README"); },
         "(README): \"README\" has no extension and no dot after it: the check finds its file only as README."},
        {"blank DIRPATH",
         [](const Verify& t) {
             Database db(t.At("AREAS/GAMES.DBF"));
             db.Open();
             db.Go(3);
             // A blank DIRPATH in the third record leaves that directory naming no folder.
             db.Field("DIRPATH").Assign("");
             db.Close();
         },
         "GAMES 3: DIRPATH is blank: the directory names no folder, and no job works on it until it does"},
        {"header counting fewer records than the file holds",
         [](const Verify& t) {
             const std::string listing = t.At("DIRFILES/4/GAME0004.DBF");
             AppendListing(listing, 1, "UNSEEN.ZIP");
             // The board's append cut short after the record, before the count.
             std::string bytes = ReadFile(listing);
             // Bytes 4 to 7 of a dBASE header hold the record count. Lowering it by one after the
             // append leaves one record in the file that the header does not count.
             std::uint32_t count = 0;
             std::memcpy(&count, bytes.data() + 4, 4);
             --count;
             std::memcpy(bytes.data() + 4, &count, 4);
             WriteFile(listing, bytes);
         },
         "GAMES 4 (DIRFILES/4/GAME0004.DBF): the header counts "},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of the demo. The snapshot is taken after seeding, so
        // only changes made by the verify run fail the comparison.
        fs::remove_all(library);
        fs::copy(*demo_ / "lib", library, fs::copy_options::recursive);
        c.seed(*this);
        const auto before = Contents(library);
        const CommandResult r = Corvane(c.arguments);
        // A finding must give exit status 1, its expected text, and no clean-result message.
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.finding), std::string::npos) << c.what << "\n" << r.output;
        EXPECT_EQ(r.output.find("No problems found"), std::string::npos) << c.what << "\n" << r.output;
        EXPECT_EQ(Contents(library), before) << c.what << ": the library changed";
    }
}

// With /A: the queue's downloads of that area's listings are checked, and
// only those.
TEST_F(Verify, QueueRecordsAreCheckedForTheAreasAskedFor)
{
    // The demo's queue has a download from this listing at record 5. Removing the listing makes
    // that record a problem that only the GAMES check should see.
    fs::remove(At("DIRFILES/2/GAME0002.DBF"));   // the demo queues a download from it
    const std::string queued = "CTL/DLCOUNT.DBF record 5: the download of \"NOSUCH.ZIP\" cannot be counted: the "
                               "listing DIRFILES/2/GAME0002.DBF is missing";
    const CommandResult games = Corvane("--verify /A:GAMES --verbose");
    EXPECT_EQ(games.status, 1) << games.output;
    EXPECT_NE(games.output.find(queued), std::string::npos) << games.output;
    // The UTILS run must pass and must not mention the GAMES download, but it still reports its
    // own area's pkz204g.exe note.
    const CommandResult utils = Corvane("--verify /A:UTILS --verbose");
    EXPECT_EQ(utils.status, 0) << utils.output;
    EXPECT_EQ(utils.output.find("NOSUCH.ZIP"), std::string::npos) << utils.output;
    EXPECT_NE(utils.output.find("\"pkz204g.exe\" is not listed"), std::string::npos) << utils.output;
}

TEST_F(Verify, WithoutVerboseTheFirstFewProblemsOfAnAreaAreShown)
{
    // Eight records of kind 7 give eight unknown-kind problems. The brief report says 8 and adds
    // "3 more", so it lists five of them.
    for (int i = 0; i < 8; ++i) AppendListing(At("DIRFILES/1/GAME0001.DBF"), 7, "");
    const CommandResult brief = Corvane("--verify");
    EXPECT_EQ(brief.status, 1) << brief.output;
    EXPECT_NE(brief.output.find("Area GAMES: 4 directories, 4 listings, "), std::string::npos) << brief.output;
    EXPECT_NE(brief.output.find(": 8 problems\n"), std::string::npos) << brief.output;
    EXPECT_NE(brief.output.find("  ... and 3 more (--verbose shows every one)"), std::string::npos) << brief.output;
    const CommandResult verbose = Corvane("--verify --verbose");
    EXPECT_EQ(verbose.output.find("more (--verbose"), std::string::npos) << verbose.output;
    std::size_t shown = 0;
    // Each search starts one character past the last match, so every occurrence is counted once.
    // Verbose output must list all eight.
    for (std::size_t at = verbose.output.find("is not one of 0, 1, -1, 2, 4"); at != std::string::npos;
         at = verbose.output.find("is not one of 0, 1, -1, 2, 4", at + 1))
        ++shown;
    EXPECT_EQ(shown, 8u) << verbose.output;
}

// Another program's locks neither stop the check nor are waited for, and a
// working copy that a running copy of Corvane holds is its work, not a leftover.
TEST_F(Verify, LocksHeldElsewhereAreLeftAloneAndAHeldWorkingCopyIsWorkInProgress)
{
    // The copy is opened and locked as a running Corvane would hold it. Verify must treat it as
    // work in progress, not as a leftover.
    fs::copy_file(At("DIRFILES/1/GAME0001.DBF"), At("DIRFILES/1/GAME0001.$$$"));
    Database working(At("DIRFILES/1/GAME0001.$$$"));
    working.Open();
    ASSERT_EQ(working.LockFile(), kTableOk);
    // A locked listing and the queue's locked header must not stop or stall the check. The run
    // still ends with status 0 and changes nothing.
    Database listing(At("DIRFILES/2/GAME0002.DBF"));
    listing.Open();
    ASSERT_EQ(listing.LockFile(), kTableOk);
    Database queue(At("CTL/DLCOUNT.DBF"));
    queue.Open();
    ASSERT_TRUE(queue.Handle()->LockHeader());

    const auto before = Contents(library);
    const CommandResult r = Corvane("--verify --verbose");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("note: GAMES 1: the working copy DIRFILES/1/GAME0001.$$$ is in use by a running copy of "
                            "Corvane"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Contents(library), before);
}

TEST_F(Verify, CommandLineMistakesAreUsageErrorsAndTheHelpExplainsTheCheck)
{
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--verify /C", "--verify takes only /A:AREA and --verbose, not /C"},
        {"--verify /A:GAMES --export json", "--verify takes only /A:AREA and --verbose, not --export"},
        {"--verify /A:", "/A: needs an area name"},
        {"/A:GAMES --verbose", "--verbose goes with --verify"},
        {"--verify --dry-run", "--dry-run goes with batch jobs, not with --verify"},
        {"--dry-run --verify /A:GAMES", "--dry-run goes with batch jobs, not with --verify"},
    };
    // Every misuse must end with exit status 2 and a message naming the option at fault, whichever
    // order the options come in.
    for (const auto& c : cases) {
        const CommandResult r = Corvane(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
    }
    const CommandResult help = Corvane("--help");
    // The help must show the --verify usage, what --verify and --verbose do, and what the exit
    // status for a found problem means.
    for (const char* item : {"--verify [/A:AREA|/A:*] [--verbose]", "  --verify   check the library without changing",
                             "  --verbose  with --verify", "--verify found a problem"})
        EXPECT_NE(help.output.find(item), std::string::npos) << item << "\n" << help.output;
}

}  // namespace
