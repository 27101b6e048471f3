// /R beside the board: killed at random moments, and run again and again
// while the board appends; no download lost or counted twice.
#include "tests/e2e/board.h"

namespace board_test {
namespace {

// Kills /R at random moments while the board queues downloads between the
// runs; after each kill a whole run must leave every download counted once.
TEST_F(BoardCampaign, KilledDownloadCountCountsEachDownloadOnce)
{
    MakeListing(8);
    Tally tally{"/R killed at random moments"};
    std::mt19937 random(20240511);

    // How long a run takes to start (an empty queue) and to count a batch
    // of downloads: the kills fall between the start and the end of
    // counting. A run counts the downloads of a listing in one pass and
    // then marks their queue records one after another; how long that
    // marking takes per download is watched too, so that the kills that
    // wait for the first mark fall while the others are being made.
    using Clock = std::chrono::steady_clock;
    const auto micros = [](Clock::duration d) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    const auto start = Clock::now();
    EXPECT_EQ(Corvane({"/R"}), 0) << Output();
    const long startMicros = micros(Clock::now() - start);
    constexpr long kCalibration = 1000;
    Queue(kCalibration, 1);
    long countMicros = 0;
    long markMicros = 0;   // per download, from the first mark seen to the last
    {
        const auto begun = Clock::now();
        Process run(CorvaneArguments({"/R"}), output_);
        std::optional<Clock::time_point> firstMark;
        while (run.Running()) {
            const QueueMarks marks = MarksInQueue();
            if (!firstMark && marks.counted > 0) firstMark = Clock::now();
            if (firstMark && marks.waiting == 0 && markMicros == 0)
                markMicros = std::max(1L, micros(Clock::now() - *firstMark) / kCalibration);
        }
        countMicros = std::max(2L, (micros(Clock::now() - begun) - startMicros) / kCalibration);
        markMicros = std::max(1L, markMicros);
    }
    long queued = kCalibration;
    ASSERT_EQ(Counted(), queued) << Output();
    ASSERT_EQ(Waiting(), 0) << Output();

    long midway = 0;   // kills that fell after some records were counted
    for (int trial = 0; trial < 100; ++trial) {
        const long count = 300 + static_cast<long>(random() % 701);
        Queue(count, static_cast<unsigned>(trial + 2));
        queued += count;
        const long countedBefore = Counted();
        {
            Process run(CorvaneArguments({"/R"}), output_);
            // Every other kill waits for the first download to be marked
            // counted, so that many fall while the queue is being worked.
            long from = startMicros * 7 / 10;
            long span = startMicros * 3 / 10 + countMicros * count * 12 / 10;
            if (trial % 2 == 1) {
                const auto limit = Clock::now() + 2s;
                while (!AnyCounted() && run.Running() && Clock::now() < limit) std::this_thread::sleep_for(20us);
                from = 0;
                span = markMicros * count;
            }
            const auto pause = from + static_cast<long>(random() % static_cast<unsigned long>(span + 1));
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            run.Kill();
            run.Wait();
        }
        if (Counted() > countedBefore && Waiting() > 0) ++midway;
        ++tally.trials;
        const int status = Corvane({"/R"});
        const long counted = Counted();
        const long waiting = Waiting();
        if (status != 0 || counted != queued || waiting != 0) {
            tally.Fail("trial " + std::to_string(trial) + ": status " + std::to_string(status) + ", counted " +
                       std::to_string(counted) + " of " + std::to_string(queued) + ", " + std::to_string(waiting) +
                       " still queued");
            queued = counted + waiting;   // the next trial is judged on its own
        }
    }
    tally.notes += "  " + std::to_string(midway) + " kills fell in the middle of the counting\n";
    EXPECT_GT(midway, 0) << "no kill fell while /R was counting";
    EXPECT_EQ(tally.failures, 0) << tally.notes << Output().substr(0, 4000);
}

// The board appends hundreds of downloads in a loop, with pauses between
// APPEND BLANK and REPLACE, while /R runs again and again.
TEST_F(BoardCampaign, BoardAppendingWhileDownloadCountRuns)
{
    MakeListing(6);
    Tally tally{"board appending while /R runs repeatedly"};
    long appended = 0;
    const struct {
        long count;
        std::vector<std::string> options;
    } phases[] = {{200, {"--pause-us", "4000", "--gap-us", "1500"}},
                  {200, {"--pause-us", "4000", "--gap-us", "1500", "--header-first"}},
                  {100, {"--pause-us", "4000", "--together"}}};
    unsigned seed = 7;
    for (const auto& phase : phases) {
        Process board(QueueArguments(phase.count, ++seed, phase.options), output_);
        ASSERT_TRUE(board.Started());
        while (board.Running()) {
            const std::string before = Output();
            const int status = Corvane({"/R"});
            ++tally.trials;
            const std::string said = Output().substr(before.size());
            if (status != 0 || said.find("NUL bytes") != std::string::npos ||
                said.find("Invalid listing name") != std::string::npos)
                tally.Fail("/R ended with status " + std::to_string(status) + ": " + said.substr(0, 300));
        }
        appended += phase.count;
    }
    for (int i = 0; i < 3 && Waiting() > 0; ++i) {
        Corvane({"/R"});
        ++tally.trials;
    }
    const long counted = Counted();
    if (counted < appended)
        tally.Fail(std::to_string(appended - counted) + " of " + std::to_string(appended) + " downloads lost", true);
    if (counted > appended) tally.Fail(std::to_string(counted - appended) + " downloads counted twice", true);
    if (Waiting() != 0) tally.Fail(std::to_string(Waiting()) + " downloads still queued", true);
    EXPECT_EQ(tally.failures, 0) << tally.notes;
}

}  // namespace
}  // namespace board_test
