// Beside a board that keeps the listing open for writing (as a node keeps
// its tables open all day) and appends to it the FoxPro way: /C, /I, /S and
// /R write what FoxPro allows in shared use at once, wait for the board to
// close the listing before they move records, and never lose a record the
// board wrote. Run with a read lease (Corvane as root on a listing it owns)
// and without one (the listing belongs to another user and Corvane runs
// without CAP_LEASE, so /proc tells who has it open).
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "kelbase/openers.h"
#include "tests/e2e/board.h"

namespace board_test {
namespace {

bool HaveSetpriv() { return ::access("/usr/bin/setpriv", X_OK) == 0 || ::access("/bin/setpriv", X_OK) == 0; }


class HeldListing : public BoardCampaign {
protected:
    // The program under test, without CAP_LEASE when `noLease` (and
    // without CAP_SYS_PTRACE too when `blind`: /proc of other users'
    // processes cannot be read).
    std::vector<std::string> Run(const std::vector<std::string>& jobs, bool noLease, bool blind = false) const
    {
        std::vector<std::string> arguments = CorvaneArguments(jobs);
        if (noLease || blind) {
            arguments.insert(arguments.begin(), blind ? "--bounding-set=-lease,-sys_ptrace" : "--bounding-set=-lease");
            arguments.insert(arguments.begin(), Setpriv());
        }
        return arguments;
    }
    static std::string Setpriv() { return ::access("/usr/bin/setpriv", X_OK) == 0 ? "/usr/bin/setpriv" : "/bin/setpriv"; }
    std::string ListingHost() const { return root_ + "/DIRFILES/1/DIR00001.DBF"; }
    // The listing belongs to nobody, so that a lease is refused to a
    // process without CAP_LEASE.
    void GiveAway() const
    {
        if (::chown(ListingHost().c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown failed";
        ::chmod(ListingHost().c_str(), 0666);
    }
    // The board keeps the listing open for `ms`, appending a comment line
    // "board N" every `every` ms; its count goes to `out`.
    std::vector<std::string> Board(long ms, long every, const std::string& ready, const std::string& extra = "") const
    {
        std::vector<std::string> arguments{BOARD_BINARY, "hold", ListingHost(), std::to_string(ms), "--every-ms",
                                           std::to_string(every), "--ready", ready};
        if (!extra.empty()) {
            arguments.push_back("--cycle-ms");
            arguments.push_back(extra);
        }
        arguments.push_back("ENTRYTYPE=0");
        arguments.push_back("DESCRIPTIO=board");
        return arguments;
    }
    static void AwaitFile(const std::string& path)
    {
        for (int i = 0; i < 2000 && !fs::exists(path); ++i) std::this_thread::sleep_for(1ms);
    }
    static long NumberIn(const std::string& path)
    {
        std::ifstream in(path);
        long n = -1;
        in >> n;
        return n;
    }
    struct Look {
        long boardLines = 0;
        std::vector<std::string> names;   // file entries in order
        std::map<std::string, long> sizes;
        std::map<std::string, std::string> descriptions;
        std::map<std::string, int> lines;   // records of each entry
    };
    Look Read() const
    {
        Look look;
        Database listing(kListing);
        listing.Open();
        std::string current;
        for (; !listing.Eof(); listing.Skip(1)) {
            const std::string kind = listing.Field("ENTRYTYPE").AsString();
            const std::string description = listing.Field("DESCRIPTIO").AsString();
            if (kind == "0" && description == "board") ++look.boardLines;
            if (kind == "1" || kind == "4") {
                current = listing.Field("DOSNAME").AsString();
                look.names.push_back(current);
                look.sizes[current] = listing.Field("SIZE").AsLong();
                look.descriptions[current] = description;
                look.lines[current] = 1;
            } else if (kind == "2" && !current.empty()) {
                ++look.lines[current];
            } else {
                current.clear();
            }
        }
        listing.Close();
        return look;
    }
    void MakeZip(const std::string& name, const std::string& diz) const
    {
        const std::string work = root_ + "/zipwork";
        fs::create_directories(work);
        testing_support::WriteFile(work + "/FILE_ID.DIZ", diz);
        fs::remove(root_ + "/FILES/" + name);
        const auto made = testing_support::Run("cd " + Quote(work) + " && zip -q " + Quote(root_ + "/FILES/" + name) +
                                               " FILE_ID.DIZ 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }

    // The campaign: `trials` over /C /I /S /R, the board holding the listing
    // through each run; with --wait-for-board 1 and the board closing it
    // at 0.2 s (structural work done), without a wait (reported at once),
    // or with the board holding it past the wait (reported after it).
    void Campaign(bool noLease, const char* name)
    {
        if (noLease && !HaveSetpriv()) GTEST_SKIP() << "setpriv (util-linux) is missing";
        MakeListing(60);
        Tally tally{name};
        const char* jobs[] = {"/C", "/I", "/S", "/R"};
        long boardTotal = 0;
        long queued = 0;
        std::mt19937 random(noLease ? 4242 : 2424);
        long inPlaceWhileHeld = 0;
        long structuralDone = 0;
        long structuralReported = 0;
        bool procComplete = true;
        std::string procProblem;
        ScanProcForWriters(ListingHost(), procComplete, procProblem);
        if (noLease && !procComplete) tally.notes += "  /proc is not wholly readable here: " + procProblem + "\n";
        for (int trial = 0; trial < 100; ++trial) {
            const std::string job = jobs[trial % 4];
            const int variant = (trial / 4) % 4;   // 0, 1: closes within the wait; 2: no wait; 3: held past it
            const std::string tag = std::to_string(trial);
            // The work the job finds.
            std::string sized, added, removed, grown;
            if (job == "/C") {
                sized = EntryName(1 + trial % 60);
                testing_support::WriteFile(root_ + "/FILES/" + sized, std::string(2048 + 1024 * (trial % 7), 'y'));
                testing_support::SetLocalModificationTime(root_ + "/FILES/" + sized, 1995, 3, 14);
                const Look before = Read();
                for (const std::string& n : before.names) {
                    if (n != sized && n.starts_with("F") && fs::exists(root_ + "/FILES/" + n)) {
                        removed = n;
                        break;
                    }
                }
                fs::remove(root_ + "/FILES/" + removed);
            } else if (job == "/I") {
                added = "A" + tag + ".ZIP";   // at the end, out of order: /S has work
                MakeZip(added, "Upload " + tag + "\r\n");
                const Look before = Read();
                for (const std::string& n : before.names) {
                    if (n.starts_with("F") && before.lines.at(n) == 1 && fs::exists(root_ + "/FILES/" + n)) {
                        grown = n;
                        break;
                    }
                }
                if (!grown.empty()) MakeZip(grown, "Grown " + tag + "\r\nsecond line\r\n");
            } else if (job == "/R") {
                // Downloads of files the listing names now (/C takes out
                // entries whose files are gone).
                const long count = 1 + static_cast<long>(random() % 4);
                std::string names;
                for (const std::string& n : Read().names) names += (names.empty() ? "" : "|") + n;
                Process queue({BOARD_BINARY, "append", root_ + "/CTL/DLCOUNT.DBF", std::to_string(count), "--seed",
                               tag, "DFILE=DIR00001.DBF", "DOSNAME=" + names},
                              output_);
                ASSERT_EQ(queue.Wait(), 0);
                // Entries /C took out took their counts with them: judged per trial.
                queued = Counted() + Waiting();
            }
            if (noLease) GiveAway();
            const std::string ready = root_ + "/ready" + tag;
            const std::string boardOut = root_ + "/board" + tag + ".out";
            // The board holds the listing through the whole run in
            // variants 2 and 3, and past the wait in 3.
            const long hold = variant == 3 ? 2000 : variant == 2 ? 1000 : 200;
            std::vector<std::string> arguments{job};
            if (variant != 2) {
                arguments.push_back("--wait-for-board");
                arguments.push_back("1");
            }
            std::vector<std::string> all{"/A:CAMP", "/D:1"};
            all.insert(all.end(), arguments.begin(), arguments.end());
            if (job == "/R") all = arguments;
            int status = 0;
            std::size_t said = 0;
            bool heldThroughout = true;
            {
                Process board(Board(hold, 40, ready), boardOut);
                AwaitFile(ready);
                said = Output().size();
                Process run(Run(all, noLease), output_);
                status = run.Wait();
                // (Running reaps a board that has ended; its count is in its output.)
                heldThroughout = board.Running();
                if (heldThroughout && board.Wait() != 0) tally.Fail("trial " + tag + ": the board failed");
            }
            boardTotal += NumberIn(boardOut);
            ++tally.trials;
            const std::string out = Output().substr(said);
            const Look after = Read();
            const auto fail = [&](const std::string& what) {
                tally.Fail("trial " + tag + " " + job + " variant " + std::to_string(variant) + ": " + what +
                           " (status " + std::to_string(status) + ") " + out.substr(out.size() > 500 ? out.size() - 500 : 0));
            };
            if (after.boardLines != boardTotal)
                fail(std::to_string(boardTotal - after.boardLines) + " board appends lost");
            if (job == "/R") {
                if (Counted() + Waiting() != queued) fail("download counts lost");
                if (status != 0) fail("/R failed");
                if (Waiting() == 0) ++inPlaceWhileHeld;
                continue;
            }
            // In place, while the board held the listing.
            const bool inPlace =
                (added.empty() || after.sizes.count(added) > 0) &&
                (sized.empty() || after.sizes.count(sized) == 0 || after.sizes.at(sized) == 2 + trial % 7);
            if (!inPlace) fail("the in-place part was not written");
            else if (job != "/S") ++inPlaceWhileHeld;
            // Structural: done when the board closed the listing within the
            // wait, otherwise reported with the holder and status 1.
            bool structural = false;
            if (job == "/C") structural = after.sizes.count(removed) == 0;
            if (job == "/I") structural = grown.empty() || after.lines.at(grown) == 2;
            if (job == "/S") structural = std::is_sorted(after.names.begin(), after.names.end());
            // Without a lease, the structural part is made only where
            // /proc shows every process's open files; where it cannot (a
            // process this run may not look into), it is refused with the
            // reason, and that is the right outcome.
            const bool blindSpot = noLease && !procComplete;
            if (variant <= 1 && blindSpot) {
                if (structural && job != "/S") fail("records were moved where nothing could tell");
                if (status != 1) fail("status not 1");
                if (out.find("Cannot tell whether another program has") == std::string::npos) fail("no reason given");
                ++structuralReported;
            } else if (variant <= 1) {
                if (!structural) fail("the structural part was not done after the board closed the listing");
                if (status != 0) fail("status not 0");
                if (structural) ++structuralDone;
            } else if (!heldThroughout) {
                // A slow run outlasted the board: it closed the listing first.
                if (status != 0 && status != 1) fail("wrong status");
            } else {
                if (structural && job != "/S") fail("records were moved while the board held the listing");
                if (status != 1) fail("status not 1");
                if (out.find("open for writing in pid") == std::string::npos) fail("no holder named");
                if (variant == 3 && out.find("Waited 1 s") == std::string::npos &&
                    out.find("1 s of --wait-for-board had passed") == std::string::npos)
                    fail("the wait is not named");
                if (out.find("kept changing") != std::string::npos) fail("the wrong reason");
                ++structuralReported;
            }
        }
        tally.notes += "  " + std::to_string(inPlaceWhileHeld) + " in-place changes made while the board held it, " +
                       std::to_string(structuralDone) + " structural changes made once it closed it, " +
                       std::to_string(structuralReported) + " reported; " + std::to_string(boardTotal) +
                       " board appends\n";
        EXPECT_EQ(tally.failures, 0) << tally.notes;
    }
};

// Neither a lease (the listing is another user's, CAP_LEASE dropped) nor
// /proc (a process of that user, CAP_SYS_PTRACE dropped) can tell whether
// the board has the listing open: the sort is refused with a message that
// says why and how to allow it, and made with --board-down.
TEST_F(HeldListing, SortRefusedWhenNothingCanTellAndMadeWithBoardDown)
{
    if (!HaveSetpriv()) GTEST_SKIP() << "setpriv (util-linux) is missing";
    MakeListing(5);
    MakeZip("A.ZIP", "Alpha\r\n");
    ASSERT_EQ(Corvane({"/A:CAMP", "/D:1", "/I"}), 0) << Output();   // A.ZIP appended after F005.ZIP
    const Look unsorted = Read();
    ASSERT_FALSE(std::is_sorted(unsorted.names.begin(), unsorted.names.end()));
    GiveAway();
    // A process of that user whose open files this run cannot read.
    Process other({Setpriv(), "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sleep", "30"}, output_);
    std::this_thread::sleep_for(100ms);
    const std::string before = testing_support::ReadFile(ListingHost());
    std::size_t said = Output().size();
    {
        Process run(Run({"/A:CAMP", "/D:1", "/S"}, true, true), output_);
        EXPECT_EQ(run.Wait(), 1);
    }
    std::string out = Output().substr(said);
    EXPECT_NE(out.find("Cannot tell whether another program has"), std::string::npos) << out;
    EXPECT_NE(out.find("--board-down"), std::string::npos) << out;
    EXPECT_NE(out.find("as the listing's owner or as root"), std::string::npos) << out;
    EXPECT_EQ(testing_support::ReadFile(ListingHost()), before) << "the listing was changed";

    said = Output().size();
    {
        Process run(Run({"/A:CAMP", "/D:1", "/S", "--board-down"}, true, true), output_);
        EXPECT_EQ(run.Wait(), 0) << Output().substr(said);
    }
    const Look after = Read();
    EXPECT_TRUE(std::is_sorted(after.names.begin(), after.names.end())) << Output().substr(said);
    EXPECT_EQ(after.names.size(), 6u);
}

// Bad input: a board that opens and closes the listing many times a second
// while appending, beside /S and /I with a wait: nothing it wrote is lost,
// and the run ends done (status 0) or names the holder (status 1).
TEST_F(HeldListing, BoardOpeningAndClosingManyTimesASecondLosesNothing)
{
    MakeListing(20);
    Tally tally{"a board opening and closing the listing every 5 ms"};
    long total = 0;
    for (int trial = 0; trial < 12; ++trial) {
        const std::string tag = std::to_string(trial);
        MakeZip("A" + tag + ".ZIP", "Upload\r\n");
        const std::string ready = root_ + "/ready" + tag;
        const std::string boardOut = root_ + "/board" + tag + ".out";
        std::size_t said = 0;
        int status = 0;
        {
            Process board(Board(700, 15, ready, "5"), boardOut);
            AwaitFile(ready);
            said = Output().size();
            Process run(Run({"/A:CAMP", "/D:1", trial % 2 == 0 ? "/S" : "/I", "--wait-for-board", "1"}, trial % 4 >= 2),
                        output_);
            status = run.Wait();
            board.Wait();
        }
        total += NumberIn(boardOut);
        ++tally.trials;
        const std::string out = Output().substr(said);
        if (Read().boardLines != total)
            tally.Fail("trial " + tag + ": " + std::to_string(total - Read().boardLines) + " board appends lost");
        // Status 1 names the holder, or a listing that kept changing under
        // the board's appends in the moments it was closed.
        if (status != 0 &&
            (status != 1 || (out.find("pid") == std::string::npos && out.find("kept changing") == std::string::npos)))
            tally.Fail("trial " + tag + ": status " + std::to_string(status) + " " + out.substr(0, 400));
    }
    EXPECT_EQ(tally.failures, 0) << tally.notes;
}

// A change written in place beside the board is journaled: undone when the
// listing still holds what it wrote, refused (nothing lost) when the board
// appended after it.
TEST_F(HeldListing, UndoOfAnInPlaceChange)
{
    MakeListing(5);
    for (const bool boardAppends : {false, true}) {
        SCOPED_TRACE(boardAppends ? "the board appended since" : "nothing written since");
        const std::string name = EntryName(2);
        testing_support::WriteFile(root_ + "/FILES/" + name, std::string(boardAppends ? 5000 : 3000, 'z'));
        testing_support::SetLocalModificationTime(root_ + "/FILES/" + name, 1995, 3, 14);
        const long sizeBefore = Read().sizes.at(name);
        const std::string ready = root_ + (boardAppends ? "/ready-a" : "/ready-b");
        std::vector<std::string> board{BOARD_BINARY, "hold", ListingHost(), "800", "--every-ms", "300", "--ready", ready};
        if (boardAppends) {
            board.push_back("ENTRYTYPE=0");
            board.push_back("DESCRIPTIO=board");
        }
        {
            Process holder(board, root_ + "/board.out");
            AwaitFile(ready);
            const std::size_t said = Output().size();
            Process run(CorvaneArguments({"/A:CAMP", "/D:1", "/C"}), output_);
            EXPECT_EQ(run.Wait(), 0) << Output().substr(said);
            EXPECT_TRUE(holder.Running()) << "the check waited for the board";
            holder.Wait();
        }
        const Look changed = Read();
        EXPECT_EQ(changed.sizes.at(name), boardAppends ? 5 : 3);
        const std::size_t said = Output().size();
        const int status = Corvane({"--undo", "/A:CAMP", "/D:1"});
        const Look after = Read();
        if (boardAppends) {
            EXPECT_EQ(status, 1) << Output().substr(said);
            EXPECT_NE(Output().find("has changed since", said), std::string::npos) << Output().substr(said);
            EXPECT_EQ(after.boardLines, changed.boardLines);
            EXPECT_GT(after.boardLines, 0);
        } else {
            EXPECT_EQ(status, 0) << Output().substr(said);
            EXPECT_EQ(after.sizes.at(name), sizeBefore);
        }
    }
}

TEST_F(HeldListing, CampaignWithLease) { Campaign(false, "held listing, with a read lease"); }

TEST_F(HeldListing, CampaignWithoutLease) { Campaign(true, "held listing, without a lease (/proc)"); }

}  // namespace
}  // namespace board_test
