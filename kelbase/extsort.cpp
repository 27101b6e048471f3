#include "kelbase/extsort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <queue>

#include "kelbase/errors.h"

// Each entry is stored as one block: record number (8 bytes), key, image.
struct ExternalSort::Impl {
    std::size_t keyLength;
    std::size_t imageLength;
    std::size_t entrySize;
    SortCompare compare;
    std::size_t budget;
    std::string tempDirectory;

    std::vector<unsigned char> memory;      // entries not yet spilled
    // An entry's place in the sorted order, with the first 16 bytes of its
    // key (byte order only) so that most comparisons need not reach the
    // entry, and none at all when the key fits and the entries came in
    // record order (the index then orders ties as the record numbers do).
    struct Slot {
        std::uint64_t high;
        std::uint64_t low;
        std::size_t index;
    };
    bool recordOrder = true;   // every entry put after one of a lower record number
    long lastRecord = 0;
    std::vector<Slot> order;                // sorted entries of memory
    std::size_t next = 0;                   // read position in `order`

    int spillFd = -1;
    long long spillSize = 0;
    struct Run {
        long long offset;
        long long count;
    };
    std::vector<Run> runs;

    // Merge state: one buffered reader per run.
    struct Reader {
        long long offset;
        long long left;            // entries not yet loaded
        std::vector<unsigned char> buffer;
        std::size_t position = 0;  // byte position of the current entry
        std::size_t filled = 0;
    };
    std::vector<Reader> readers;
    std::vector<std::size_t> heap;   // reader indexes
    long previous = -1;              // reader whose entry was handed out last
    bool merging = false;

    ~Impl()
    {
        if (spillFd >= 0) ::close(spillFd);
    }

    static long RecordNumber(const unsigned char* entry)
    {
        long long n;
        std::memcpy(&n, entry, sizeof n);
        return static_cast<long>(n);
    }

    // True when a sorts before b.
    bool Before(const unsigned char* a, const unsigned char* b) const
    {
        int c = compare ? compare(a + 8, b + 8, keyLength) : std::memcmp(a + 8, b + 8, keyLength);
        if (c != 0) return c < 0;
        return RecordNumber(a) < RecordNumber(b);
    }

    void SortMemory()
    {
        const std::size_t count = memory.size() / entrySize;
        order.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t high = 0, low = 0;
            if (!compare) {
                const unsigned char* key = &memory[i * entrySize] + 8;
                for (std::size_t b = 0; b < 8; ++b) high = (high << 8) | (b < keyLength ? key[b] : 0u);
                for (std::size_t b = 8; b < 16; ++b) low = (low << 8) | (b < keyLength ? key[b] : 0u);
            }
            order[i] = Slot {high, low, i};
        }
        if (!compare && keyLength <= 16 && recordOrder) {
            std::sort(order.begin(), order.end(), [](const Slot& a, const Slot& b) {
                if (a.high != b.high) return a.high < b.high;
                if (a.low != b.low) return a.low < b.low;
                return a.index < b.index;
            });
            return;
        }
        std::sort(order.begin(), order.end(), [this](const Slot& a, const Slot& b) {
            if (a.high != b.high) return a.high < b.high;
            if (a.low != b.low) return a.low < b.low;
            return Before(&memory[a.index * entrySize], &memory[b.index * entrySize]);
        });
    }

    void OpenSpill()
    {
        std::string pattern = tempDirectory;
        if (!pattern.empty() && pattern.back() != '/') pattern += '/';
        pattern += "corvane-sort-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        spillFd = ::mkstemp(name.data());
        if (spillFd < 0) throw TableError("Sort: cannot create a work file in " + tempDirectory + ": " + std::strerror(errno));
        ::unlink(name.data());   // gone when closed, whatever happens
    }

    // Entries held in memory at most: the budget covers each entry and its
    // place in the sorted order.
    std::size_t Capacity() const { return std::max<std::size_t>(1, budget / (entrySize + sizeof(Slot))); }

    void WriteSpill(const unsigned char* data, std::size_t size, long long offset)
    {
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(spillFd, data + done, size - done, offset + static_cast<long long>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw TableError(std::string("Sort: cannot write its work file: ") + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
    }

    // Writes the entries in memory as one sorted run, straight from the
    // block in sorted order through a small staging buffer, so that the
    // run never needs a second copy of the block.
    void Spill()
    {
        if (memory.empty()) return;
        if (spillFd < 0) OpenSpill();
        SortMemory();
        const std::size_t perWrite = std::max<std::size_t>(1, (256u << 10) / entrySize);
        std::vector<unsigned char> out;
        out.reserve(perWrite * entrySize);
        long long offset = spillSize;
        for (const Slot& slot : order) {
            const unsigned char* e = &memory[slot.index * entrySize];
            out.insert(out.end(), e, e + entrySize);
            if (out.size() >= perWrite * entrySize) {
                WriteSpill(out.data(), out.size(), offset);
                offset += static_cast<long long>(out.size());
                out.clear();
            }
        }
        WriteSpill(out.data(), out.size(), offset);
        offset += static_cast<long long>(out.size());
        runs.push_back({spillSize, static_cast<long long>(order.size())});
        spillSize = offset;
        memory.clear();   // the capacity stays for the next run
        order.clear();
    }

    // Loads the next block of a reader's run; false when the run is exhausted.
    bool Load(Reader& r)
    {
        if (r.left == 0) return false;
        // Up to 256 KiB per run, less when many runs would pass the budget.
        const std::size_t bytes = std::min<std::size_t>(256u << 10, budget / std::max<std::size_t>(1, runs.size()));
        const long long perBlock = std::max<long long>(1, static_cast<long long>(bytes / entrySize));
        const long long take = std::min(r.left, perBlock);
        r.buffer.resize(static_cast<std::size_t>(take) * entrySize);
        std::size_t done = 0;
        while (done < r.buffer.size()) {
            ssize_t n = ::pread(spillFd, r.buffer.data() + done, r.buffer.size() - done,
                                r.offset + static_cast<long long>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw TableError("Sort: cannot read its work file.");
            done += static_cast<std::size_t>(n);
        }
        r.offset += static_cast<long long>(r.buffer.size());
        r.left -= take;
        r.position = 0;
        r.filled = r.buffer.size();
        return true;
    }

    // Steps a reader to its next entry; false when the run is exhausted.
    bool Advance(Reader& r)
    {
        r.position += entrySize;
        return r.position < r.filled || Load(r);
    }

    const unsigned char* Current(const Reader& r) const { return &r.buffer[r.position]; }
};

ExternalSort::ExternalSort(std::size_t keyLength, std::size_t imageLength, SortCompare compare,
                           std::size_t memoryBudget, std::string tempDirectory)
    : impl_(std::make_unique<Impl>())
{
    impl_->keyLength = keyLength;
    impl_->imageLength = imageLength;
    impl_->entrySize = 8 + keyLength + imageLength;
    impl_->compare = std::move(compare);
    impl_->budget = std::max(memoryBudget, impl_->entrySize);
    impl_->tempDirectory = std::move(tempDirectory);
}

ExternalSort::~ExternalSort() = default;

void ExternalSort::Put(long recordNumber, const unsigned char* key, const unsigned char* image)
{
    Impl& s = *impl_;
    if (s.memory.size() >= s.Capacity() * s.entrySize) s.Spill();
    // The whole block at once: growing it would copy it, twice the memory.
    if (s.memory.capacity() == 0) s.memory.reserve(s.Capacity() * s.entrySize);
    if (!s.memory.empty() && recordNumber <= s.lastRecord) s.recordOrder = false;
    s.lastRecord = recordNumber;
    const long long n = recordNumber;
    const auto* raw = reinterpret_cast<const unsigned char*>(&n);
    s.memory.insert(s.memory.end(), raw, raw + 8);
    s.memory.insert(s.memory.end(), key, key + s.keyLength);
    s.memory.insert(s.memory.end(), image, image + s.imageLength);
}

void ExternalSort::GetInit()
{
    Impl& s = *impl_;
    s.next = 0;
    if (s.runs.empty()) {
        s.SortMemory();
        s.merging = false;
        return;
    }
    s.Spill();
    // Only the run readers are needed from here on.
    s.memory = std::vector<unsigned char>();
    s.order = std::vector<Impl::Slot>();
    s.merging = true;
    s.readers.clear();
    for (const Impl::Run& run : s.runs) s.readers.push_back(Impl::Reader {run.offset, run.count, {}, 0, 0});
    s.heap.clear();
    for (std::size_t i = 0; i < s.readers.size(); ++i) {
        if (s.Load(s.readers[i])) s.heap.push_back(i);
    }
    s.previous = -1;
}

bool ExternalSort::Get(long& recordNumber, const unsigned char*& key, const unsigned char*& image)
{
    Impl& s = *impl_;
    const unsigned char* entry = nullptr;
    if (!s.merging) {
        if (s.next >= s.order.size()) return false;
        entry = &s.memory[s.order[s.next++].index * s.entrySize];
    } else {
        auto later = [&s](std::size_t a, std::size_t b) {
            return s.Before(s.Current(s.readers[b]), s.Current(s.readers[a]));
        };
        if (s.previous >= 0) {
            const auto r = static_cast<std::size_t>(s.previous);
            if (s.Advance(s.readers[r])) {
                s.heap.push_back(r);
                std::push_heap(s.heap.begin(), s.heap.end(), later);
            }
            s.previous = -1;
        } else if (s.next == 0) {
            std::make_heap(s.heap.begin(), s.heap.end(), later);
            s.next = 1;
        }
        if (s.heap.empty()) return false;
        std::pop_heap(s.heap.begin(), s.heap.end(), later);
        const std::size_t top = s.heap.back();
        s.heap.pop_back();
        s.previous = static_cast<long>(top);
        entry = s.Current(s.readers[top]);
    }
    recordNumber = Impl::RecordNumber(entry);
    key = entry + 8;
    image = entry + 8 + s.keyLength;
    return true;
}

std::size_t ExternalSort::RunCount() const { return impl_->runs.size(); }
