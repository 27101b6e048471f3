#include "kelbase/extsort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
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
    std::vector<std::size_t> order;         // sorted entry indexes into memory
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
        std::iota(order.begin(), order.end(), std::size_t {0});
        std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
            return Before(&memory[a * entrySize], &memory[b * entrySize]);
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

    void Spill()
    {
        if (memory.empty()) return;
        if (spillFd < 0) OpenSpill();
        SortMemory();
        std::vector<unsigned char> out;
        out.reserve(memory.size());
        for (std::size_t i : order) {
            const unsigned char* e = &memory[i * entrySize];
            out.insert(out.end(), e, e + entrySize);
        }
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::pwrite(spillFd, out.data() + done, out.size() - done, spillSize + static_cast<long long>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw TableError(std::string("Sort: cannot write its work file: ") + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
        runs.push_back({spillSize, static_cast<long long>(order.size())});
        spillSize += static_cast<long long>(out.size());
        memory.clear();
        memory.shrink_to_fit();
        order.clear();
    }

    // Loads the next block of a reader's run; false when the run is exhausted.
    bool Load(Reader& r)
    {
        if (r.left == 0) return false;
        const long long perBlock = std::max<long long>(1, static_cast<long long>((256u << 10) / entrySize));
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
    if (s.memory.size() + s.entrySize > s.budget) s.Spill();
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
        entry = &s.memory[s.order[s.next++] * s.entrySize];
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
