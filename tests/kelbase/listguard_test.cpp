// A listing replaced while another program keeps opening it for writing:
// whatever the timing, that program never holds a file that is no longer
// the listing (its writes would go where nobody reads them).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "kelbase/listguard.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

TEST(ListingReplace, AProgramOpeningTheListingMeanwhileNeverHoldsAReplacedFile)
{
    ScratchDir dir(false);
    const std::string listing = dir / "LIST.DBF";
    dir.Write("LIST.DBF", std::string(4096, 'a'));
    {
        // Without leases (another file system, not the file's owner) the
        // replace relies on FoxPro's locks, which this program does not take.
        const int fd = ::open(listing.c_str(), O_RDONLY | O_CLOEXEC);
        const bool leases = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        if (leases) ::fcntl(fd, F_SETLEASE, F_UNLCK);
        if (fd >= 0) ::close(fd);
        if (!leases) GTEST_SKIP() << "no read leases here";
    }

    // The other program: opens the listing for writing, looks whether the
    // file it holds is still the one the name gives, and closes it.
    std::atomic<bool> stop{false};
    std::atomic<long> opens{0};
    std::atomic<long> orphans{0};
    std::thread other([&] {
        std::mt19937 random(7);
        while (!stop) {
            const int fd = ::open(listing.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                struct stat held {};
                struct stat named {};
                if (::fstat(fd, &held) == 0 && ::stat(listing.c_str(), &named) == 0 && held.st_ino != named.st_ino)
                    ++orphans;
                ++opens;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
    });

    long replaced = 0;
    long deferred = 0;
    for (int round = 0; round < 150; ++round) {
        const std::string replacement = dir.Write("LIST.$$$", std::string(4096, static_cast<char>('b' + round % 20)));
        try {
            ReplaceListing(replacement, listing, TakeSnapshot(listing));
            ++replaced;
        } catch (const ListingBusy&) {
            ++deferred;   // the other program had it open, or began to open it
            ::unlink(replacement.c_str());
        }
    }
    stop = true;
    other.join();
    EXPECT_EQ(orphans.load(), 0) << replaced << " replaced, " << deferred << " deferred, " << opens << " opens";
    EXPECT_GT(replaced, 0);
    EXPECT_GT(opens.load(), 0);
}

}  // namespace
