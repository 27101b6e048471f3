#include "kelbase/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "kelbase/bytelock.h"
#include "kelbase/errors.h"
#include "kelbase/platform.h"

namespace {

constexpr unsigned char kTerminator = 0x0D;
constexpr unsigned char kEndOfFile = 0x1A;
constexpr std::size_t kCacheBytes = 64 * 1024;

// Lock offsets of the FoxPro scheme: one variant for plain tables, one for
// tables with a production index.
constexpr long long kPlainHeaderLock = 0x40000000LL;
constexpr long long kPlainFileLockStart = 0x40000001LL;
constexpr long long kPlainFileLockLength = 0x3FFFFFFDLL;
constexpr long long kIndexedHeaderLock = 0x7FFFFFFELL;
constexpr long long kIndexedFileLockStart = 0x77FFFFFFLL;
constexpr long long kIndexedFileLockLength = 0x07FFFFFFLL;

unsigned Get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
unsigned long Get32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned long>(p[3]) << 24);
}
void Put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, unsigned long v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool KnownVersion(unsigned char v)
{
    switch (v) {
    case 0x02: case 0x03: case 0x30: case 0x31: case 0x32:
    case 0x83: case 0x8B: case 0xF5: case 0xFB:
        return true;
    default:
        return false;
    }
}

// Reads exactly `size` bytes at `offset`; false on a short read.
bool ReadAt(int fd, void* buffer, std::size_t size, long long offset)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

void WriteAt(int fd, const void* buffer, std::size_t size, long long offset, const std::string& name)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw TableError(name + " cannot be written: " + std::strerror(errno));
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
}

std::string UpperTrimmed(std::string_view name)
{
    std::string s(name);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}


// The last-update date of the header: year % 100, month, day. The local
// time is looked up at most once a second, since appends write it each time.
void UpdateDate(unsigned char* date)
{
    static std::time_t cachedAt = -1;
    static unsigned char cached[3];
    const std::time_t now = std::time(nullptr);
    if (now != cachedAt) {
        std::tm local {};
        localtime_r(&now, &local);
        cached[0] = static_cast<unsigned char>(local.tm_year % 100);
        cached[1] = static_cast<unsigned char>(local.tm_mon + 1);
        cached[2] = static_cast<unsigned char>(local.tm_mday);
        cachedAt = now;
    }
    std::memcpy(date, cached, 3);
}

}  // namespace

TableEngine theEngine;

// ---------------------------------------------------------------- engine

TableEngine::TableEngine() = default;

TableEngine::~TableEngine()
{
    CloseAll();
    // Tables may outlive the engine (other globals); they must not call back.
    for (Table* table : open_) table->engine_ = nullptr;
}

void TableEngine::Register(Table* table) { open_.push_back(table); }

void TableEngine::Unregister(Table* table)
{
    open_.erase(std::remove(open_.begin(), open_.end(), table), open_.end());
}

void TableEngine::CloseAll()
{
    // Close() unregisters nothing, so iterate over a copy to stay safe even
    // if a table is destroyed by a caller meanwhile.
    for (Table* table : std::vector<Table*>(open_)) {
        try {
            table->Close();
        } catch (const ErrorMessage&) {
            // At program end there is no one left to tell.
        }
    }
}

std::unique_ptr<Table> TableEngine::Open(const std::string& fileName)
{
    std::string host;
    try {
        host = HostPath(fileName);
    } catch (const ErrorMessage&) {
        return nullptr;
    }
    int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC);
    bool readOnly = false;
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        // A table on read-only media or without write permission can still
        // be read; writing it is refused with a reason.
        fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        readOnly = true;
    }
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<Table> table(new Table(*this, fileName, host, fd));
    table->readOnly_ = readOnly;
    table->ReadHeader();
    if (table->productionIndex_ && openProductionIndex) {
        // The index is named the way the table was, so that a message
        // shows both paths in one form.
        std::string index = fileName;
        const auto dot = index.find_last_of('.');
        const auto slash = index.find_last_of("/\\");
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) index.erase(dot);
        index += ".CDX";
        table->indexFd_ = ::open(HostPath(index).c_str(), O_RDONLY | O_CLOEXEC);
        if (table->indexFd_ < 0) {
            throw TableError(fileName + " cannot be opened: its index " + index + " is missing.");
        }
    }
    table->Top();
    return table;
}

std::unique_ptr<Table> TableEngine::Create(const std::string& fileName, const FieldList& fields)
{
    if (fields.empty()) throw TableError(fileName + " cannot be created: it has no fields.");
    if (fields.size() > 255) throw TableError(fileName + " cannot be created: too many fields.");

    std::vector<FieldDesc> descs;
    int offset = 1;
    for (const FieldSpec& spec : fields) {
        FieldDesc d;
        d.name = UpperTrimmed(spec.name);
        d.type = static_cast<char>(spec.type >= 'a' && spec.type <= 'z' ? spec.type - 'a' + 'A' : spec.type);
        d.length = spec.length;
        d.decimals = spec.decimals;
        switch (d.type) {
        case 'D': d.length = 8; d.decimals = 0; break;
        case 'L': d.length = 1; d.decimals = 0; break;
        case 'M': case 'G': case 'P': d.length = 10; d.decimals = 0; break;
        case 'C': d.decimals = 0; break;
        case 'N': case 'F': break;
        default:
            throw TableError(fileName + " cannot be created: field " + d.name + " has unknown type '" +
                             std::string(1, d.type) + "'.");
        }
        bool numeric = d.type == 'N' || d.type == 'F';
        if (d.name.empty() || d.name.size() > 10 || d.length < 1 || d.length > (numeric ? 20 : 254) ||
            d.decimals < 0 || (numeric && d.decimals > 0 && d.decimals > d.length - 2)) {
            throw TableError(fileName + " cannot be created: field " + spec.name + " is not valid.");
        }
        d.offset = offset;
        offset += d.length;
        descs.push_back(d);
    }
    if (offset > 65535) throw TableError(fileName + " cannot be created: records are too long.");

    const bool hasMemo = std::any_of(descs.begin(), descs.end(), [](const FieldDesc& d) { return d.type == 'M'; });
    if (hasMemo) throw TableError(fileName + " cannot be created: memo fields are not supported.");

    std::string host;
    try {
        host = HostPath(fileName);
    } catch (const ErrorMessage& e) {
        throw TableError(fileName + " cannot be created: " + e.Message());
    }
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (createSafety ? O_EXCL : O_TRUNC);
    int fd = ::open(host.c_str(), flags, 0664);
    if (fd < 0) throw TableError(fileName + " cannot be created: " + std::strerror(errno));

    const int headerLength = 32 * (static_cast<int>(descs.size()) + 1) + 1;
    std::vector<unsigned char> header(static_cast<std::size_t>(headerLength) + 1, 0);
    header[0] = 0x03;
    UpdateDate(&header[1]);
    Put32(&header[4], 0);
    Put16(&header[8], static_cast<unsigned>(headerLength));
    Put16(&header[10], static_cast<unsigned>(offset));
    header[29] = 0x01;   // code page 437
    for (std::size_t i = 0; i < descs.size(); ++i) {
        unsigned char* d = &header[32 + 32 * i];
        std::memcpy(d, descs[i].name.data(), descs[i].name.size());
        d[11] = static_cast<unsigned char>(descs[i].type);
        Put32(d + 12, static_cast<unsigned long>(descs[i].offset));
        d[16] = static_cast<unsigned char>(descs[i].length);
        d[17] = static_cast<unsigned char>(descs[i].decimals);
    }
    header[static_cast<std::size_t>(headerLength) - 1] = kTerminator;
    header[static_cast<std::size_t>(headerLength)] = kEndOfFile;
    try {
        if (::ftruncate(fd, 0) != 0) throw TableError(fileName + " cannot be created: " + std::strerror(errno));
        WriteAt(fd, header.data(), header.size(), 0, fileName);
    } catch (...) {
        ::close(fd);
        throw;
    }
    std::unique_ptr<Table> table(new Table(*this, fileName, host, fd));
    table->ReadHeader();
    table->Top();
    return table;
}

std::unique_ptr<ExternalSort> TableEngine::SortInit(std::size_t keyLength, std::size_t imageLength,
                                                    SortCompare compare)
{
    std::string dir = sortTempDirectory;
    if (dir.empty()) {
        const char* env = std::getenv("TMPDIR");
        dir = env != nullptr && *env != '\0' ? env : "/tmp";
    }
    return std::make_unique<ExternalSort>(keyLength, imageLength, std::move(compare), sortMemoryBudget, dir);
}

// ---------------------------------------------------------------- table

Table::Table(TableEngine& engine, std::string fileName, std::string hostName, int fd)
    : engine_(&engine), fileName_(std::move(fileName)), hostName_(std::move(hostName)), fd_(fd)
{
    engine_->Register(this);
}

Table::~Table()
{
    try {
        Close();
    } catch (const ErrorMessage&) {
        // A destructor cannot report; Close() callers see the failure.
    }
    if (engine_ != nullptr) engine_->Unregister(this);
}

void Table::ReadHeader()
{
    auto refuse = [this](const std::string& why) {
        ::close(fd_);
        fd_ = -1;
        throw TableError(fileName_ + " cannot be opened: " + why);
    };
    struct stat st {};
    if (::fstat(fd_, &st) != 0) refuse(std::strerror(errno));
    const long long fileSize = st.st_size;

    unsigned char head[32];
    if (fileSize < 33 || !ReadAt(fd_, head, sizeof head, 0)) refuse("the file is too short to be a table.");
    if (!KnownVersion(head[0])) refuse("it is not a dBASE/FoxPro table.");
    version_ = head[0];
    const unsigned long count = Get32(head + 4);
    headerLength_ = static_cast<int>(Get16(head + 8));
    recordLength_ = static_cast<int>(Get16(head + 10));
    productionIndex_ = (head[28] & 0x01) != 0;
    if (headerLength_ < 33 || headerLength_ > fileSize) refuse("its header length does not match the file.");
    if (recordLength_ < 2) refuse("its record length is not valid.");

    std::vector<unsigned char> descs(static_cast<std::size_t>(headerLength_) - 32);
    if (!ReadAt(fd_, descs.data(), descs.size(), 32)) refuse("the header is truncated.");

    fields_.clear();
    int offset = 1;
    std::size_t pos = 0;
    bool terminated = false;
    while (pos < descs.size()) {
        if (descs[pos] == kTerminator || descs[pos] == 0x0A) {
            terminated = true;
            break;
        }
        if (pos + 32 > descs.size()) break;
        const unsigned char* d = &descs[pos];
        FieldDesc f;
        std::size_t len = 0;
        while (len < 11 && d[len] != 0) ++len;
        f.name = UpperTrimmed(std::string_view(reinterpret_cast<const char*>(d), len));
        f.type = static_cast<char>(d[11]);
        f.length = d[16];
        f.decimals = d[17];
        f.offset = offset;
        if (f.length == 0) refuse("field " + f.name + " has length 0.");
        // Every reader of a date takes its eight characters CCYYMMDD.
        if (f.type == 'D' && f.length != 8)
            refuse("field " + f.name + " is a date field of " + std::to_string(f.length) +
                   " bytes; a date field holds 8.");
        offset += f.length;
        fields_.push_back(std::move(f));
        pos += 32;
    }
    if (!terminated) refuse("its field list has no terminator.");
    if (fields_.empty()) refuse("it has no fields.");
    if (offset != recordLength_) {
        refuse("its record length (" + std::to_string(recordLength_) + ") does not match its fields (" +
               std::to_string(offset) + ").");
    }
    const long long needed = headerLength_ + static_cast<long long>(count) * recordLength_;
    if (needed > fileSize) {
        refuse("it is truncated (the header names " + std::to_string(count) + " records, the file holds " +
               std::to_string((fileSize - headerLength_) / recordLength_) + ").");
    }
    recCount_ = static_cast<long>(count);
    record_.assign(static_cast<std::size_t>(recordLength_), ' ');
    InvalidateCache();
}

void Table::RefreshCount()
{
    unsigned char raw[4];
    if (ReadAt(fd_, raw, sizeof raw, 4)) {
        long count = static_cast<long>(Get32(raw));
        if (count != recCount_) {
            recCount_ = count;
            InvalidateCache();
        }
    }
}

long long Table::RecordOffset(long n) const
{
    return headerLength_ + static_cast<long long>(n - 1) * recordLength_;
}

int Table::Close()
{
    if (fd_ < 0) return kTableOk;
    int result = kTableOk;
    try {
        Flush();
    } catch (const ErrorMessage&) {
        result = kTableFailed;
    }
    if (fileLocked_) UnlockFile();
    if (indexFd_ >= 0) ::close(indexFd_);
    indexFd_ = -1;
    if (::close(fd_) != 0) result = kTableFailed;
    fd_ = -1;
    eof_ = true;
    changed_ = false;
    return result;
}

const FieldDesc* Table::FieldByName(std::string_view name) const
{
    const std::string key = UpperTrimmed(name);
    for (const FieldDesc& f : fields_) {
        if (f.name == key) return &f;
    }
    return nullptr;
}

FieldList Table::Structure() const
{
    FieldList list;
    for (const FieldDesc& f : fields_) list.push_back({f.name, f.type, f.length, f.decimals});
    return list;
}

void Table::ReadRecord(long n)
{
    if (n < cacheFirst_ || n >= cacheFirst_ + cacheCount_) {
        const long window = std::max<long>(1, static_cast<long>(kCacheBytes / static_cast<std::size_t>(recordLength_)));
        // Moving backwards, keep the window ending at n so a backward walk
        // reads each block once.
        long first = (cacheCount_ > 0 && n < cacheFirst_) ? std::max<long>(1, n - window + 1) : n;
        long count = std::min(window, recCount_ - first + 1);
        cache_.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(recordLength_));
        if (!ReadAt(fd_, cache_.data(), cache_.size(), RecordOffset(first))) {
            InvalidateCache();
            throw TableError(fileName_ + ": record " + std::to_string(n) + " cannot be read.");
        }
        cacheFirst_ = first;
        cacheCount_ = count;
    }
    std::memcpy(record_.data(), &cache_[static_cast<std::size_t>(n - cacheFirst_) * static_cast<std::size_t>(recordLength_)],
                record_.size());
}

void Table::RequireWritable(const char* what) const
{
    if (fd_ < 0) throw TableError("Attempt to access invalid database.");
    if (readOnly_) throw TableError(fileName_ + " is read-only; " + std::string(what) + " refused.");
    if (productionIndex_) {
        throw TableError(fileName_ + " has a production index that Corvane cannot keep up to date; " +
                         std::string(what) + " refused.");
    }
}

long long Table::HeaderLockOffset() const
{
    return productionIndex_ ? kIndexedHeaderLock : kPlainHeaderLock;
}

long long Table::RecordLockOffset(long n) const
{
    return productionIndex_ ? kIndexedHeaderLock - n : kPlainHeaderLock + RecordOffset(n);
}

bool Table::LockRange(long long start, long long length)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    const int attempts = engine_ != nullptr ? std::max(1, engine_->lockAttempts) : 1;
    for (int i = 0; i < attempts; ++i) {
        if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        if (i + 1 < attempts) WaitForClockTick();
    }
    return false;
}

void Table::Unlock(long long start, long long length)
{
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    ::fcntl(fd_, F_OFD_SETLK, &lock);
}

int Table::LockFile()
{
    if (fd_ < 0 || readOnly_) return kTableFailed;
    if (fileLocked_) return kTableOk;
    const long long start = productionIndex_ ? kIndexedFileLockStart : kPlainFileLockStart;
    const long long length = productionIndex_ ? kIndexedFileLockLength : kPlainFileLockLength;
    if (!LockRange(start, length)) return kTableLocked;
    fileLocked_ = true;
    RefreshCount();
    InvalidateCache();
    return kTableOk;
}

void Table::UnlockFile()
{
    if (!fileLocked_ || fd_ < 0) return;
    const long long start = productionIndex_ ? kIndexedFileLockStart : kPlainFileLockStart;
    const long long length = productionIndex_ ? kIndexedFileLockLength : kPlainFileLockLength;
    Unlock(start, length);
    fileLocked_ = false;
}

void Table::WriteRecord(long n, const unsigned char* image)
{
    RequireWritable("writing a record");
    const bool takeLock = !fileLocked_;
    const long long lockAt = RecordLockOffset(n);
    if (takeLock && !LockRange(lockAt, 1)) {
        throw TableError("Record " + std::to_string(n) + " of " + fileName_ + " is locked by another program.");
    }
    try {
        WriteAt(fd_, image, static_cast<std::size_t>(recordLength_), RecordOffset(n), fileName_);
    } catch (...) {
        if (takeLock) Unlock(lockAt, 1);
        throw;
    }
    if (takeLock) Unlock(lockAt, 1);
    if (n >= cacheFirst_ && n < cacheFirst_ + cacheCount_) {
        std::memcpy(&cache_[static_cast<std::size_t>(n - cacheFirst_) * static_cast<std::size_t>(recordLength_)], image,
                    static_cast<std::size_t>(recordLength_));
    }
}

void Table::WriteHeaderCount()
{
    unsigned char head[7];
    UpdateDate(head);
    Put32(head + 3, static_cast<unsigned long>(recCount_));
    WriteAt(fd_, head, sizeof head, 1, fileName_);
}

void Table::WriteEndMarker()
{
    const unsigned char eofByte = kEndOfFile;
    const long long end = RecordOffset(recCount_ + 1);
    WriteAt(fd_, &eofByte, 1, end, fileName_);
    if (::ftruncate(fd_, end + 1) != 0) throw TableError(fileName_ + " cannot be written: " + std::strerror(errno));
}

int Table::Flush()
{
    if (fd_ < 0 || !changed_) return kTableOk;
    changed_ = false;
    if (eof_ || recNo_ < 1 || recNo_ > recCount_) return kTableOk;   // nothing to write at the end
    WriteRecord(recNo_, record_.data());
    return kTableOk;
}

int Table::Top()
{
    if (fd_ < 0) return kTableFailed;
    Flush();
    if (!fileLocked_) {
        RefreshCount();
        InvalidateCache();
    }
    return Go(1);
}

int Table::Go(long n)
{
    if (fd_ < 0) return kTableFailed;
    Flush();
    if (n > recCount_) RefreshCount();
    if (n < 1 || n > recCount_) {
        eof_ = true;
        recNo_ = recCount_ + 1;
        std::fill(record_.begin(), record_.end(), ' ');
        return n < 1 && recCount_ > 0 ? kTableFailed : kTableEnd;
    }
    ReadRecord(n);
    recNo_ = n;
    eof_ = false;
    return kTableOk;
}

int Table::Skip(long count)
{
    if (fd_ < 0) return kTableFailed;
    long target = recNo_ + count;
    if (recCount_ == 0) {
        Flush();
        eof_ = true;
        recNo_ = 1;
        return kTableEnd;
    }
    if (target < 1) {
        Go(1);
        return kTableEnd;
    }
    return Go(target);
}

int Table::Blank()
{
    std::fill(record_.begin(), record_.end(), ' ');
    changed_ = true;
    return kTableOk;
}

int Table::DeleteRecord()
{
    record_[0] = '*';
    changed_ = true;
    return kTableOk;
}

int Table::Recall()
{
    record_[0] = ' ';
    changed_ = true;
    return kTableOk;
}

int Table::AppendStart()
{
    if (fd_ < 0) return kTableFailed;
    Flush();
    std::fill(record_.begin(), record_.end(), ' ');
    return kTableOk;
}

int Table::Append()
{
    RequireWritable("appending a record");
    std::vector<unsigned char> image(record_);
    const long long lockAt = HeaderLockOffset();
    if (!fileLocked_ && !LockRange(lockAt, 1)) {
        throw TableError(fileName_ + " is locked by another program; the record was not appended.");
    }
    try {
        if (!fileLocked_) RefreshCount();   // another program may have appended
        const long n = recCount_ + 1;
        // The record and the end-of-file byte in one write.
        image.push_back(kEndOfFile);
        WriteAt(fd_, image.data(), image.size(), RecordOffset(n), fileName_);
        image.pop_back();
        recCount_ = n;
        WriteHeaderCount();
    } catch (...) {
        if (!fileLocked_) Unlock(lockAt, 1);
        throw;
    }
    if (!fileLocked_) Unlock(lockAt, 1);
    recNo_ = recCount_;
    eof_ = false;
    changed_ = false;
    std::memcpy(record_.data(), image.data(), image.size());
    if (cacheCount_ > 0 && recNo_ == cacheFirst_ + cacheCount_ &&
        cache_.size() < kCacheBytes) {
        cache_.insert(cache_.end(), image.begin(), image.end());
        ++cacheCount_;
    }
    return kTableOk;
}

int Table::AppendBlank()
{
    AppendStart();
    return Append();
}

int Table::Pack()
{
    return Compact("packing", 1, [](long, const unsigned char* record) { return record[0] == ' '; });
}

int Table::Zap(long first, long last)
{
    return Compact("removing records", std::max<long>(first, 1),
                   [last](long n, const unsigned char*) { return n > last; });
}

int Table::Compact(const char* what, long from, const std::function<bool(long, const unsigned char*)>& keep)
{
    RequireWritable(what);
    Flush();
    const bool hadLock = fileLocked_;
    if (!hadLock && LockFile() != kTableOk) return kTableLocked;
    struct Release {
        Table& table;
        bool unlock;
        ~Release()
        {
            if (unlock) table.UnlockFile();
            table.InvalidateCache();
        }
    } release {*this, !hadLock};

    RefreshCount();
    const std::size_t width = static_cast<std::size_t>(recordLength_);
    const long chunk = std::max<long>(1, static_cast<long>((1u << 20) / width));
    std::vector<unsigned char> buffer;
    std::vector<unsigned char> kept;
    long writePos = from;
    for (long first = from; first <= recCount_; first += chunk) {
        const long count = std::min(chunk, recCount_ - first + 1);
        buffer.resize(static_cast<std::size_t>(count) * width);
        if (!ReadAt(fd_, buffer.data(), buffer.size(), RecordOffset(first))) {
            throw TableError(fileName_ + ": " + what + " failed: record " + std::to_string(first) + " cannot be read.");
        }
        kept.clear();
        for (long i = 0; i < count; ++i) {
            const unsigned char* record = &buffer[static_cast<std::size_t>(i) * width];
            if (keep(first + i, record)) kept.insert(kept.end(), record, record + width);
        }
        // The write position never passes the read position, so the
        // records still to be read are untouched.
        if (!kept.empty()) WriteAt(fd_, kept.data(), kept.size(), RecordOffset(writePos), fileName_);
        writePos += static_cast<long>(kept.size() / width);
    }
    if (writePos - 1 != recCount_) {
        recCount_ = writePos - 1;
        WriteEndMarker();
        WriteHeaderCount();
    }
    changed_ = false;
    Go(1);
    return kTableOk;
}

int Table::Reindex()
{
    // Indexed tables are never written, so their indexes never go stale.
    return kTableOk;
}
