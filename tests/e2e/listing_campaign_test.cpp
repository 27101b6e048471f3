// Listings written by several runs at once: /R beside /S, /SOLD and /C,
// and an entry that another program appends while /C or /S works on the
// listing's copy; no count lost, no change overwritten.
#include "tests/e2e/board.h"

namespace board_test {
namespace {

// /R started together with a sort or a check of the listing it counts into.
TEST_F(BoardCampaign, DownloadCountBesideSortAndCheckLosesNothing)
{
    MakeListing(40);
    Tally tally{"/R paired with /S, /SOLD and /C"};
    std::mt19937 random(99);
    const char* jobs[] = {"/S", "/SOLD", "/C"};
    long queued = 0;
    for (int pair = 0; pair < 100; ++pair) {
        const long count = 1 + static_cast<long>(random() % 5);
        Queue(count, static_cast<unsigned>(pair + 1000));
        queued += count;
        const auto offset = std::chrono::microseconds(random() % 6000);
        const bool countFirst = random() % 2 == 0;
        {
            std::unique_ptr<Process> first = std::make_unique<Process>(
                CorvaneArguments(countFirst ? std::vector<std::string>{"/R"}
                                            : std::vector<std::string>{"/A:CAMP", "/D:1", jobs[pair % 3]}),
                output_);
            std::this_thread::sleep_for(offset);
            Process second(CorvaneArguments(countFirst ? std::vector<std::string>{"/A:CAMP", "/D:1", jobs[pair % 3]}
                                                       : std::vector<std::string>{"/R"}),
                           output_);
            const int a = first->Wait();
            const int b = second.Wait();
            if (a != 0 || b != 0)
                tally.Fail("pair " + std::to_string(pair) + " ended with " + std::to_string(a) + "/" + std::to_string(b));
        }
        ++tally.trials;
        const long counted = Counted();
        const long waiting = Waiting();
        if (counted + waiting != queued) {
            tally.Fail(std::string("pair ") + std::to_string(pair) + " (" + jobs[pair % 3] + "): " +
                       std::to_string(counted) + " counted + " + std::to_string(waiting) + " queued of " +
                       std::to_string(queued));
            queued = counted + waiting;
        }
    }
    Corvane({"/R"});
    if (Counted() != queued || Waiting() != 0)
        tally.Fail("the last run left the counts at " + std::to_string(Counted()), true);
    EXPECT_EQ(tally.failures, 0) << tally.notes;
}

// A program that appends an entry to the listing (FoxPro's way, opening the
// table for the append) while /C or /S works on its copy.
TEST_F(BoardCampaign, EntryAppendedDuringCheckOrSortIsKept)
{
    MakeListing(400);
    Tally tally{"an entry appended to the listing during /C and /S"};
    const std::string working = root_ + "/DIRFILES/1/DIR00001.$$$";
    long during = 0;   // appends that fell while the job worked on its copy
    for (int trial = 0; trial < 40; ++trial) {
        const char* job = trial % 2 == 0 ? "/C" : "/S";
        char name[16];
        std::snprintf(name, sizeof name, "NEW%05d.ZIP", trial);
        AddFile(name);
        fs::remove(working);
        Process board({BOARD_BINARY, "append", root_ + "/DIRFILES/1/DIR00001.DBF", "1", "--reopen", "--wait-for",
                       working, "ENTRYTYPE=1", std::string("DOSNAME=") + name, "DESCRIPTIO=appended", "SIZE=1",
                       "DATE=19950314", "DLCOUNT=0"},
                      output_);
        const std::size_t before = Output().size();
        Process run(CorvaneArguments({"/A:CAMP", "/D:1", job}), output_);
        const int status = run.Wait();
        const int boardStatus = board.Wait();
        ++tally.trials;
        if (boardStatus != 0) tally.Fail(std::string("the board failed in trial ") + std::to_string(trial));
        if (!ListingNames(name))
            tally.Fail(std::string(job) + " overwrote " + name + " (status " + std::to_string(status) + ")");
        if (Output().find("again.", before) != std::string::npos) ++during;
    }
    tally.notes += "  " + std::to_string(during) + " appends fell while the job worked on its copy (it ran again)\n";
    EXPECT_EQ(tally.failures, 0) << tally.notes;
}

}  // namespace
}  // namespace board_test
