// The real program beside a model of the board (tests/e2e/programs/board),
// which appends to the download queue and to a listing the FoxPro way while
// /R, /S and /C run, are killed and run again. Every campaign is seeded,
// counts its trials and failures, prints them, and passes only without a
// failure.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelbase/database.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

extern char** environ;

namespace board_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Quote;

// A program started in the background, its output appended to a file.
class Process {
public:
    Process(const std::vector<std::string>& arguments, const std::string& output)
    {
        std::vector<char*> argv;
        std::vector<std::string> copy(arguments);
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process()
    {
        if (pid_ > 0) {
            Kill();
            Wait();
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return pid_ > 0; }
    void Kill() const
    {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    // Exit status, 128 + the signal that ended it, or -1.
    int Wait()
    {
        if (pid_ <= 0) return -1;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        pid_ = 0;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }
    bool Running()
    {
        if (pid_ <= 0) return false;
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0 || (pid_ = 0, false);
    }

private:
    pid_t pid_ = 0;
};

// What one campaign found; printed for the record.
struct Tally {
    explicit Tally(const char* campaign) : name(campaign) {}
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    const char* name;
    long trials = 0;
    long failures = 0;
    std::string notes;
    // One failure; its note is kept while the notes are short, or always
    // for a campaign's final findings.
    void Fail(const std::string& note, bool always = false)
    {
        ++failures;
        if (always || notes.size() < 2000) notes += "  " + note + "\n";
    }
    ~Tally()
    {
        std::printf("[campaign] %s: %ld trials, %ld failures\n%s", name, trials, failures, notes.c_str());
        std::fflush(stdout);
    }
};

inline constexpr const char* kListing = "DIRFILES\\1\\DIR00001.DBF";
inline constexpr const char* kQueue = "CTL\\DLCOUNT.DBF";

class BoardCampaign : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto made = testing_support::Run(std::string(CORVANE_SETUP_BINARY) + " " + Quote(dir_.Path()) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        root_ = dir_.Path();
        output_ = root_ + "/campaign.out";
        {
            Database names("CTL\\_ANAMES.DBF");
            names.Open();
            names.AppendBlank();
            names.Field("FILEAREA").Assign("CAMP");
        }
        {
            Database disks("CTL\\_DNAMES.DBF");
            disks.Open();
            disks.AppendBlank();
            disks.Field("DISKNAME").Assign("MAIN");
            disks.Field("ONLINE").AssignLong(1);
            disks.Field("CDROM").AssignLong(0);
            disks.Field("DISKNUMBER").AssignLong(1);
        }
        fs::create_directories(root_ + "/FILES");
        fs::create_directories(root_ + "/DIRFILES/1");
        testing_support::MakeAreaTable("AREAS\\CAMP.DBF", {{"DIR00001.DBF", root_ + "/FILES/", "Campaign", "MAIN"}},
                                       120);
    }

    // A listing of `count` file entries F001.ZIP ..., each 1 KB of 03/14/95
    // and on disk as such, so that a check finds nothing to change.
    void MakeListing(int count)
    {
        std::vector<testing_support::ListingRecord> records;
        records.push_back({" 0", "", "Campaign listing", "", false, {}, {}});
        for (int i = 1; i <= count; ++i) {
            const std::string name = EntryName(i);
            records.push_back({" 1", name, "entry " + std::to_string(i), "19950314", false, 1, 0});
            AddFile(name);
        }
        testing_support::MakeListingTable(kListing, records, 6);
        entries_ = count;
    }
    void AddFile(const std::string& name)
    {
        const std::string path = root_ + "/FILES/" + name;
        testing_support::WriteFile(path, std::string(1024, 'x'));
        testing_support::SetLocalModificationTime(path, 1995, 3, 14);
    }
    static std::string EntryName(int i)
    {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.ZIP", i);
        return name;
    }
    // "F001.ZIP|F002.ZIP|..." for the board's rotation of names.
    std::string AllNames() const
    {
        std::string names;
        for (int i = 1; i <= entries_; ++i) names += (i > 1 ? "|" : "") + EntryName(i);
        return names;
    }

    // The program under test; CORVANE_UNDER_TEST names another build of it,
    // so that a campaign can be measured on an earlier version.
    static std::string Program()
    {
        const char* other = std::getenv("CORVANE_UNDER_TEST");
        return other != nullptr && *other != '\0' ? other : CORVANE_BINARY;
    }
    std::vector<std::string> CorvaneArguments(const std::vector<std::string>& jobs) const
    {
        std::vector<std::string> arguments{Program(), "--home", root_};
        arguments.insert(arguments.end(), jobs.begin(), jobs.end());
        return arguments;
    }
    // Runs Corvane to its end; its output goes to the campaign's file.
    int Corvane(const std::vector<std::string>& jobs)
    {
        Process run(CorvaneArguments(jobs), output_);
        return run.Wait();
    }
    // The board appends `count` downloads of the listing's entries.
    std::vector<std::string> QueueArguments(long count, unsigned seed, const std::vector<std::string>& options) const
    {
        std::vector<std::string> arguments{BOARD_BINARY, "append", root_ + "/CTL/DLCOUNT.DBF", std::to_string(count),
                                           "--seed", std::to_string(seed)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("DFILE=DIR00001.DBF");
        arguments.push_back("DOSNAME=" + AllNames());
        return arguments;
    }
    void Queue(long count, unsigned seed)
    {
        Process board(QueueArguments(count, seed, {}), output_);
        ASSERT_EQ(board.Wait(), 0) << Output();
    }

    // The downloads the listing holds, summed over its entries.
    long Counted() const
    {
        Database listing(kListing);
        listing.Open();
        long sum = 0;
        for (; !listing.Eof(); listing.Skip(1)) sum += listing.Field("DLCOUNT").AsLong();
        listing.Close();
        return sum;
    }
    // Queue records not yet marked counted (as far as the file holds them).
    long Waiting() const
    {
        Database queue(kQueue);
        queue.Open(true);
        long live = 0;
        for (; !queue.Eof(); queue.Skip(1)) {
            if (queue.RecordBuffer()[0] != '*') ++live;
        }
        queue.Close();
        return live;
    }
    // The records of the queue file marked counted and those not, read from
    // the bytes as they are while /R runs.
    struct QueueMarks {
        long counted = 0;
        long waiting = 0;
    };
    QueueMarks MarksInQueue() const
    {
        QueueMarks marks;
        const std::string bytes = testing_support::ReadFile(root_ + "/CTL/DLCOUNT.DBF");
        if (bytes.size() < 32) return marks;
        const auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        const std::size_t header = u(8) | (u(9) << 8);
        const std::size_t width = u(10) | (u(11) << 8);
        for (std::size_t at = header; width > 0 && at + width <= bytes.size(); at += width)
            ++(bytes[at] == '*' ? marks.counted : marks.waiting);
        return marks;
    }
    bool AnyCounted() const { return MarksInQueue().counted > 0; }
    bool ListingNames(const std::string& name) const
    {
        Database listing(kListing);
        listing.Open();
        const bool found = listing.Locate("DOSNAME", name, false).has_value();
        listing.Close();
        return found;
    }
    std::string Output() const { return testing_support::ReadFile(output_); }

    testing_support::ScratchDir dir_;
    std::string root_;
    std::string output_;
    int entries_ = 0;
};

}  // namespace board_test
