// A model of the BBS board as it writes the tables it shares with Corvane:
// it adds records the way FoxPro does in shared use, taking the locks at the
// offsets of the FoxPro scheme and nothing else. It knows nothing of
// Corvane's own code, so the tests that run it beside Corvane check the
// locking against the file format, not against Corvane's engine.
//
//   board append TABLE COUNT [options] FIELD=VALUE ...
//
// adds COUNT records: each is an APPEND BLANK (under the header lock: read
// the record count, write a blank record and the end-of-file byte, write the
// new count) followed by a REPLACE of the fields (under the lock of that
// record). A VALUE may hold alternatives separated by '|', used in turn.
//
//   --gap-us N       pause up to N microseconds between APPEND BLANK and REPLACE
//   --pause-us N     pause up to N microseconds between two appends
//   --seed S         seed of the pauses (default 1)
//   --together       hold the header lock and the record lock together
//   --header-first   write the new record count before the blank record
//   --reopen         open the table for every append (a tool that opens,
//                    writes and closes); otherwise it stays open, as a
//                    board keeps its tables in use
//   --wait-for PATH  start only once PATH exists (at most 10 seconds)
//
//   board hold TABLE MILLISECONDS [options] FIELD=VALUE ...
//
// keeps the table open for writing (as a node keeps its tables open) for
// MILLISECONDS, appending a record the same way every --every-ms (none
// without FIELD=VALUE), then closes it.
//
//   --every-ms N     pause between two appends while held (default 50)
//   --cycle-ms N     close and open the table again every N ms (a board
//                    that opens and closes it many times a second)
//   --ready PATH     made once the table is open
//
// Prints the number of records appended; exit status 0, or 1 on an error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "board: %s: %s\n", what.c_str(), errno != 0 ? std::strerror(errno) : "");
    std::exit(1);
}

struct Field {
    std::string name;
    char type = 'C';
    int length = 0;
    int offset = 0;
};

struct Assignment {
    std::string field;
    std::vector<std::string> values;
};

struct Options {
    long everyMillis = 50;
    long cycleMillis = 0;
    std::string ready;
    long gapMicros = 0;
    long pauseMicros = 0;
    unsigned seed = 1;
    bool together = false;
    bool headerFirst = false;
    bool reopen = false;
    std::string waitFor;
};

// One open table, described by its header.
class Table {
public:
    explicit Table(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) Fail("cannot open " + path);
        unsigned char head[32];
        Read(head, sizeof head, 0);
        headerLength_ = head[8] | (head[9] << 8);
        recordLength_ = head[10] | (head[11] << 8);
        indexed_ = (head[28] & 0x01) != 0;
        std::vector<unsigned char> descriptors(static_cast<std::size_t>(headerLength_) - 32);
        Read(descriptors.data(), descriptors.size(), 32);
        int offset = 1;
        for (std::size_t at = 0; at + 32 <= descriptors.size() && descriptors[at] != 0x0D; at += 32) {
            Field f;
            for (std::size_t i = 0; i < 11 && descriptors[at + i] != 0; ++i)
                f.name += static_cast<char>(descriptors[at + i]);
            f.type = static_cast<char>(descriptors[at + 11]);
            f.length = descriptors[at + 16];
            f.offset = offset;
            offset += f.length;
            fields_.push_back(f);
        }
    }
    ~Table() { ::close(fd_); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const Field& FieldNamed(const std::string& name) const
    {
        for (const Field& f : fields_) {
            if (f.name == name) return f;
        }
        errno = 0;
        Fail("no field " + name);
    }

    // The FoxPro scheme: without a production index the header lock is
    // 0x40000000 and a record's lock 0x40000000 + its file offset; with one,
    // 0x7FFFFFFE and 0x7FFFFFFE - n.
    long long HeaderLock() const { return indexed_ ? 0x7FFFFFFELL : 0x40000000LL; }
    long long RecordLock(long n) const
    {
        return indexed_ ? 0x7FFFFFFELL - n : 0x40000000LL + RecordOffset(n);
    }
    long long RecordOffset(long n) const
    {
        return headerLength_ + static_cast<long long>(n - 1) * recordLength_;
    }

    // Waits for the lock as a FoxPro program retries until it gets it.
    void Lock(long long offset, short type = F_WRLCK)
    {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = offset;
        lock.l_len = 1;
        while (::fcntl(fd_, F_OFD_SETLKW, &lock) != 0) {
            if (errno != EINTR) Fail("lock");
        }
    }
    void Unlock(long long offset) { Lock(offset, F_UNLCK); }

    // APPEND BLANK: the new record's number. The header lock is held by the
    // caller.
    long AppendBlank(bool headerFirst)
    {
        unsigned char head[8];
        Read(head, sizeof head, 0);   // the count as it is now, after the lock
        const unsigned long count =
            head[4] | (head[5] << 8) | (head[6] << 16) | (static_cast<unsigned long>(head[7]) << 24);
        const long n = static_cast<long>(count) + 1;
        std::vector<unsigned char> blank(static_cast<std::size_t>(recordLength_) + 1, ' ');
        blank.back() = 0x1A;
        unsigned char newCount[4];
        for (int i = 0; i < 4; ++i) newCount[i] = static_cast<unsigned char>(static_cast<unsigned long>(n) >> (8 * i));
        if (headerFirst) Write(newCount, 4, 4);
        Write(blank.data(), blank.size(), RecordOffset(n));
        if (!headerFirst) Write(newCount, 4, 4);
        return n;
    }

    // REPLACE field WITH value on record n. The record lock is held by the
    // caller.
    void Replace(long n, const Field& field, const std::string& value)
    {
        std::string stored(static_cast<std::size_t>(field.length), ' ');
        const std::string cut = value.substr(0, stored.size());
        if (field.type == 'N' || field.type == 'F')
            stored.replace(stored.size() - cut.size(), cut.size(), cut);
        else
            stored.replace(0, cut.size(), cut);
        Write(stored.data(), stored.size(), RecordOffset(n) + field.offset);
    }

private:
    void Read(void* buffer, std::size_t size, long long offset)
    {
        if (::pread(fd_, buffer, size, offset) != static_cast<ssize_t>(size)) Fail("read");
    }
    void Write(const void* buffer, std::size_t size, long long offset)
    {
        if (::pwrite(fd_, buffer, size, offset) != static_cast<ssize_t>(size)) Fail("write");
    }

    int fd_ = -1;
    int headerLength_ = 0;
    int recordLength_ = 0;
    bool indexed_ = false;
    std::vector<Field> fields_;
};

void Pause(std::mt19937& random, long upToMicros)
{
    if (upToMicros <= 0) return;
    const long micros = static_cast<long>(random() % static_cast<unsigned long>(upToMicros + 1));
    if (micros > 0) ::usleep(static_cast<useconds_t>(micros));
}

void AppendOne(Table& table, const std::vector<Assignment>& assignments, long index, const Options& options,
               std::mt19937& random)
{
    table.Lock(table.HeaderLock());
    const long n = table.AppendBlank(options.headerFirst);
    if (options.together) {
        table.Lock(table.RecordLock(n));
    } else {
        table.Unlock(table.HeaderLock());
        Pause(random, options.gapMicros);
        table.Lock(table.RecordLock(n));
    }
    for (const Assignment& a : assignments) {
        table.Replace(n, table.FieldNamed(a.field), a.values[static_cast<std::size_t>(index) % a.values.size()]);
    }
    table.Unlock(table.RecordLock(n));
    if (options.together) table.Unlock(table.HeaderLock());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (argc < 4 || (mode != "append" && mode != "hold")) {
        std::fprintf(stderr, "usage: board append TABLE COUNT [options] FIELD=VALUE ...\n"
                             "       board hold TABLE MILLISECONDS [options] FIELD=VALUE ...\n");
        return 1;
    }
    const std::string path = argv[2];
    const long count = std::atol(argv[3]);
    Options options;
    std::vector<Assignment> assignments;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto number = [&] {
            if (i + 1 >= argc) {
                errno = 0;
                Fail(arg + " needs a value");
            }
            return std::atol(argv[++i]);
        };
        if (arg == "--gap-us") {
            options.gapMicros = number();
        } else if (arg == "--pause-us") {
            options.pauseMicros = number();
        } else if (arg == "--seed") {
            options.seed = static_cast<unsigned>(number());
        } else if (arg == "--together") {
            options.together = true;
        } else if (arg == "--header-first") {
            options.headerFirst = true;
        } else if (arg == "--every-ms") {
            options.everyMillis = number();
        } else if (arg == "--cycle-ms") {
            options.cycleMillis = number();
        } else if (arg == "--ready" && i + 1 < argc) {
            options.ready = argv[++i];
        } else if (arg == "--reopen") {
            options.reopen = true;
        } else if (arg == "--wait-for" && i + 1 < argc) {
            options.waitFor = argv[++i];
        } else {
            const auto eq = arg.find('=');
            if (eq == std::string::npos) {
                errno = 0;
                Fail("not FIELD=VALUE: " + arg);
            }
            Assignment a;
            a.field = arg.substr(0, eq);
            std::string rest = arg.substr(eq + 1);
            for (std::size_t start = 0;;) {
                const auto bar = rest.find('|', start);
                a.values.push_back(rest.substr(start, bar - start));
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
            assignments.push_back(a);
        }
    }

    if (!options.waitFor.empty()) {
        struct stat info {};
        for (int i = 0; i < 200000 && ::stat(options.waitFor.c_str(), &info) != 0; ++i) ::usleep(50);
    }

    std::mt19937 random(options.seed);
    long done = 0;
    if (mode == "hold") {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::milliseconds(count);
        auto table = std::make_unique<Table>(path);
        if (!options.ready.empty()) {
            const int fd = ::open(options.ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
        auto nextAppend = Clock::now() + std::chrono::milliseconds(options.everyMillis);
        auto nextCycle = Clock::now() + std::chrono::milliseconds(options.cycleMillis);
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (options.cycleMillis > 0 && Clock::now() >= nextCycle) {
                table.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                table = std::make_unique<Table>(path);
                nextCycle = Clock::now() + std::chrono::milliseconds(options.cycleMillis);
            }
            if (!assignments.empty() && Clock::now() >= nextAppend) {
                AppendOne(*table, assignments, done, options, random);
                ++done;
                nextAppend = Clock::now() + std::chrono::milliseconds(options.everyMillis);
            }
        }
        table.reset();
        std::printf("%ld\n", done);
        return 0;
    }
    {
        Table kept(path);
        for (long i = 0; i < count; ++i) {
            if (options.reopen) {
                Table table(path);
                AppendOne(table, assignments, i, options, random);
            } else {
                AppendOne(kept, assignments, i, options, random);
            }
            ++done;
            if (i + 1 < count) Pause(random, options.pauseMicros);
        }
    }
    std::printf("%ld\n", done);
    return 0;
}
