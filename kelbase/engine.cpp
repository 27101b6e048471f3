/*
 * Implements the table engine: opening and creating table files, moving through records with a
 * read-ahead cache, writing and appending records, compacting, and the byte-range locks shared
 * with other programs. TableEngine keeps a list of live tables, which each Table joins in its
 * constructor and leaves in its destructor, and hands out tables from Open, OpenReadOnly and
 * Create, each of which reads the header and goes to the first record. A Table keeps the current
 * record in record_, marks it changed_ when edited, and writes it back through Flush before it
 * moves, closes or appends. Writes pass through KeepIndex so that an open production index follows
 * each change, unless indexing is deferred and rebuilt later. Between BeginBatch and EndBatch,
 * writes collect in held_ as one run of consecutive records, and the header count is written only
 * at the end, under the file and append locks.
 */
#include "kelbase/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "kelbase/bytelock.h"
#include "kelbase/cdxindex.h"
#include "kelbase/dbfformat.h"
#include "kelbase/errors.h"
#include "kelbase/extsort.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"

using namespace dbf;

namespace {

// Size of the read-ahead window in bytes; ReadRecord divides it by the record length to get a
// record count of at least one.
constexpr std::size_t kCacheBytes = 64 * 1024;

// Reads exactly `size` bytes at `offset`; false on a short read.
bool ReadAt(int fd, void* buffer, std::size_t size, long long offset)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, offset);
        // An interrupted read is retried at the same offset; end of file (0) or any other error
        // returns false and leaves the buffer partly filled.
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

// The last-update date of the header: year % 100, month, day. The local
// time is looked up at most once a second, since appends write it each time.
void UpdateDate(unsigned char* date)
{
    // These statics are shared by every table in the process; the cached date changes only when
    // time() moves to another second.
    static std::time_t cachedAt = -1;
    static unsigned char cached[3];
    const std::time_t now = std::time(nullptr);
    if (now != cachedAt) {
        std::tm local {};
        localtime_r(&now, &local);
        // tm_year counts from 1900, so % 100 keeps the last two digits of the year; tm_mon counts
        // from 0, hence the + 1.
        cached[0] = static_cast<unsigned char>(local.tm_year % 100);
        cached[1] = static_cast<unsigned char>(local.tm_mon + 1);
        cached[2] = static_cast<unsigned char>(local.tm_mday);
        cachedAt = now;
    }
    std::memcpy(date, cached, 3);
}

}  // namespace

// A global engine; at program end its destructor closes the tables still registered with it.
TableEngine theEngine;

// ---------------------------------------------------------------- engine

TableEngine::TableEngine() = default;

TableEngine::~TableEngine()
{
    // Closing comes first, while the tables can still reach the engine, because a Flush during
    // Close takes record locks using the engine's lockAttempts.
    CloseAll();
    // Tables may outlive the engine (other globals); they must not call back.
    for (Table* table : open_) table->engine_ = nullptr;
}

void TableEngine::Register(Table* table) { open_.push_back(table); }

void TableEngine::Unregister(Table* table)
{
    // Erase-remove drops every entry for this table; unregistering a table that is not in the list
    // does nothing.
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

std::unique_ptr<Table> TableEngine::Open(const std::string& fileName, bool wholeRecordsOnly)
{
    return OpenTable(fileName, wholeRecordsOnly, false);
}

std::unique_ptr<Table> TableEngine::OpenReadOnly(const std::string& fileName, bool wholeRecordsOnly)
{
    return OpenTable(fileName, wholeRecordsOnly, true);
}

std::unique_ptr<Table> TableEngine::OpenTable(const std::string& fileName, bool wholeRecordsOnly, bool readOnly)
{
    std::string host;
    try {
        // A name that cannot be mapped to a host path gives nullptr, the same as a file that does
        // not exist, rather than an error.
        host = HostPath(fileName);
    } catch (const ErrorMessage&) {
        return nullptr;
    }
    int fd = ::open(host.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0 && !readOnly && (errno == EACCES || errno == EROFS)) {
        // A table on read-only media or without write permission can still
        // be read; writing it is refused with a reason.
        fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        readOnly = true;
    }
    // Any other failure to open, including a fallback read-only open that also failed, returns
    // nullptr.
    if (fd < 0) return nullptr;
    struct stat st {};
    // Directories and other non-regular files are not tables.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // From here the Table owns fd: if ReadHeader throws, its refusal closes fd and the unique_ptr
    // destroys the table, whose Close then finds nothing to do.
    std::unique_ptr<Table> table(new Table(*this, fileName, host, fd));
    // Both flags are set before ReadHeader, which reads wholeRecordsOnly_ to decide whether a
    // count beyond the file's whole records is an error.
    table->readOnly_ = readOnly;
    table->wholeRecordsOnly_ = wholeRecordsOnly;
    table->ReadHeader();
    // An index flagged in the header is opened only when the engine's openProductionIndex is set;
    // otherwise the table stays readable, but RequireWritable refuses every write.
    if (table->productionIndex_ && openProductionIndex) {
        // A missing index is named the way the table was, so that the
        // message shows both paths in one form.
        if (::access(StructuralIndex::PathFor(host).c_str(), F_OK) != 0) {
            throw TableError(fileName + " cannot be opened: its index " + StructuralIndex::PathFor(fileName) +
                             " is missing.");
        }
        // The index is opened writable only when the table itself is writable.
        table->index_ = std::make_unique<StructuralIndex>(host, table->fields_, table->recordLength_, !readOnly,
                                                          lockAttempts);
    }
    // Top rereads the count and loads record 1, or leaves the table at end of file when it is
    // empty.
    table->Top();
    return table;
}

std::unique_ptr<Table> TableEngine::Create(const std::string& fileName, const FieldList& fields)
{
    std::vector<FieldDesc> descs;
    try {
        // Field errors are reported before the file is touched, so a bad structure leaves any
        // existing file as it was.
        descs = DescribeFields(fields);
    } catch (const FormatError& e) {
        throw TableError(fileName + " cannot be created: " + e.Message());
    }

    std::string host;
    try {
        host = HostPath(fileName);
    } catch (const ErrorMessage& e) {
        throw TableError(fileName + " cannot be created: " + e.Message());
    }
    // With createSafety, an existing file makes open fail (O_EXCL); without it, the file is
    // truncated. The ftruncate below empties it in either case before the header is written.
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (createSafety ? O_EXCL : O_TRUNC);
    int fd = ::open(host.c_str(), flags, 0664);
    if (fd < 0) throw TableError(fileName + " cannot be created: " + std::strerror(errno));

    unsigned char date[3];
    UpdateDate(date);
    const std::vector<unsigned char> header = BuildHeader(descs, date);
    try {
        if (::ftruncate(fd, 0) != 0) throw TableError(fileName + " cannot be created: " + std::strerror(errno));
        WriteAt(fd, header.data(), header.size(), 0, fileName);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // A freshly built header has no production-index flag, so no index is opened for a created
    // table.
    std::unique_ptr<Table> table(new Table(*this, fileName, host, fd));
    // The written header is read back through the same checks as an opened table, so both are
    // described the same way.
    table->ReadHeader();
    table->Top();
    return table;
}

std::unique_ptr<ExternalSort> TableEngine::SortInit(std::size_t keyLength, std::size_t imageLength,
                                                    SortCompare compare)
{
    // An empty sortTempDirectory falls back to TMPDIR, and an unset or empty TMPDIR falls back to
    // /tmp.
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
    // engine_ is null when the engine was destroyed first; in that case there is no list to leave.
    if (engine_ != nullptr) engine_->Unregister(this);
}

void Table::ReadHeader()
{
    // Every refusal closes the descriptor and marks the table closed before throwing, so a later
    // Close or destructor does nothing more to the file.
    auto refuse = [this](const std::string& why) {
        ::close(fd_);
        fd_ = -1;
        throw TableError(fileName_ + " cannot be opened: " + why);
    };
    struct stat st {};
    if (::fstat(fd_, &st) != 0) refuse(std::strerror(errno));
    const long long fileSize = st.st_size;

    Header header;
    try {
        unsigned char prefix[kPrefixSize];
        // Only the prefix is read first; the descriptors are then read into a vector sized from
        // the header length, so no more than the header is read.
        if (fileSize < static_cast<long long>(kPrefixSize) + 1 || !ReadAt(fd_, prefix, sizeof prefix, 0))
            throw FormatError("the file is too short to be a table.");
        header = ParsePrefix(prefix, fileSize);
        // ParsePrefix guarantees a header length of at least 33, so this size is at least 1 and
        // the subtraction cannot wrap.
        std::vector<unsigned char> descs(static_cast<std::size_t>(header.headerLength) - kPrefixSize);
        if (!ReadAt(fd_, descs.data(), descs.size(), kPrefixSize)) throw FormatError("the header is truncated.");
        ParseDescriptors(descs.data(), descs.size(), header);
        // With wholeRecordsOnly_, a header count beyond the file is accepted; recCount_ below is
        // clipped to the whole records in either case.
        if (!wholeRecordsOnly_) CheckNotTruncated(header, fileSize);
    } catch (const FormatError& e) {
        refuse(e.Message());
    }
    version_ = header.version;
    headerLength_ = header.headerLength;
    recordLength_ = header.recordLength;
    productionIndex_ = header.productionIndex;
    fields_ = std::move(header.fields);
    headerCount_ = static_cast<long>(header.recordCount);
    // recCount_ is the smaller of the header count and the whole records present: a header saying
    // 10 in a file with room for 8 gives 8, while headerCount_ keeps 10.
    recCount_ = static_cast<long>(
        std::min<long long>(static_cast<long long>(header.recordCount), WholeRecords(header, fileSize)));
    // The current record starts as all blanks, the same as the record shown at end of file.
    record_.assign(static_cast<std::size_t>(recordLength_), ' ');
    InvalidateCache();
}

void Table::RefreshCount()
{
    if (batch_) return;   // the header is behind the held records on purpose
    unsigned char raw[4];
    struct stat st {};
    // A failed read or stat leaves both counts as they were.
    if (!ReadAt(fd_, raw, sizeof raw, kCountAt) || ::fstat(fd_, &st) != 0) return;
    headerCount_ = static_cast<long>(Get32(raw));
    // Another program may write the new count before the record itself:
    // only the records the file holds whole are there yet.
    const long long whole = st.st_size > headerLength_ ? (st.st_size - headerLength_) / recordLength_ : 0;
    const long count = static_cast<long>(std::min<long long>(headerCount_, whole));
    // The cache is dropped only when the count moved; Refresh drops it regardless.
    if (count != recCount_) {
        recCount_ = count;
        InvalidateCache();
    }
}

void Table::Refresh()
{
    if (fd_ < 0) return;
    RefreshCount();
    InvalidateCache();
}

long long Table::RecordOffset(long n) const
{
    // Records are numbered from 1, with record n at headerLength + (n-1)*recordLength; with a
    // 97-byte header and 19-byte records, record 3 starts at 135.
    return headerLength_ + static_cast<long long>(n - 1) * recordLength_;
}

int Table::Close()
{
    // Closing twice is harmless: a closed table has fd_ -1.
    if (fd_ < 0) return kTableOk;
    int result = kTableOk;
    try {
        // Flush writes the edited current record. A pending batch is ended completely by zeroing
        // its depth first, so nested BeginBatch calls cannot keep it open.
        Flush();
        if (batch_) {
            batchDepth_ = 0;
            EndBatch();
        }
    } catch (const ErrorMessage&) {
        result = kTableFailed;
    }
    // An index left stale by deferred or failed updates is rebuilt before closing; deferral is
    // cleared because nothing can resume it afterwards.
    if (indexStale_) {
        try {
            indexDeferred_ = 0;
            RebuildIndex();
        } catch (const ErrorMessage&) {
            result = kTableFailed;
        }
    }
    // Every lock this table holds is dropped before the descriptor is closed, whether or not the
    // flushing above failed.
    if (fileLocked_) UnlockFile();
    if (lockedRecord_ > 0) UnlockRecord(lockedRecord_);
    UnlockRecords();
    if (headerLocked_) UnlockHeader();
    index_.reset();
    // A failed close still marks the table closed; the failure shows only in the result.
    if (::close(fd_) != 0) result = kTableFailed;
    fd_ = -1;
    eof_ = true;
    changed_ = false;
    return result;
}

const FieldDesc* Table::FieldByName(std::string_view name) const
{
    // Names are compared after trimming trailing blanks and upper-casing, the same form in which
    // ReadHeader stored them.
    const std::string key = UpperAscii(TrimmedRight(std::string(name)));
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
    // During a batch, a record still held in memory is read from there, because the file does not
    // have it yet.
    if (BatchRead(n)) return;
    if (n < cacheFirst_ || n >= cacheFirst_ + cacheCount_) {
        // With 64 KiB and 100-byte records the window is 655 records; records longer than 64 KiB
        // still get a window of one.
        const long window = std::max<long>(1, static_cast<long>(kCacheBytes / static_cast<std::size_t>(recordLength_)));
        // Moving backwards, keep the window ending at n so a backward walk
        // reads each block once.
        long first = (cacheCount_ > 0 && n < cacheFirst_) ? std::max<long>(1, n - window + 1) : n;
        // The window is cut at the last record: a 655-record window starting at record 1000 of a
        // 1200-record table reads 201 records.
        long count = std::min(window, recCount_ - first + 1);
        cache_.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(recordLength_));
        if (!ReadAt(fd_, cache_.data(), cache_.size(), RecordOffset(first))) {
            InvalidateCache();
            throw TableError(fileName_ + ": record " + std::to_string(n) + " cannot be read.");
        }
        cacheFirst_ = first;
        cacheCount_ = count;
    }
    // The record is copied out of the window, so edits to the current record do not reach the
    // cache until they are written.
    std::memcpy(record_.data(), &cache_[static_cast<std::size_t>(n - cacheFirst_) * static_cast<std::size_t>(recordLength_)],
                record_.size());
}

void Table::RequireWritable(const char* what) const
{
    // The checks run in this order, so a closed table gets the generic message even if it was
    // read-only.
    if (fd_ < 0) throw TableError("Attempt to access invalid database.");
    if (readOnly_) throw TableError(fileName_ + " is read-only; " + std::string(what) + " refused.");
    if (productionIndex_ && !index_) {
        throw TableError(fileName_ + " has a production index that was not opened; " + std::string(what) + " refused.");
    }
    // A non-empty refusal from the index blocks every write that would have to keep the index
    // current.
    if (index_ && !index_->Refusal().empty()) {
        throw TableError(fileName_ + ": " + std::string(what) + " refused: " + index_->Refusal());
    }
}

long long Table::HeaderLockOffset() const
{
    return productionIndex_ ? kIndexedHeaderLock : kPlainHeaderLock;
}

long long Table::RecordLockOffset(long n) const
{
    // In a plain table, the lock byte of record n is the header lock base plus the record's file
    // offset; with a production index, lock bytes count down from the header lock, so record 1 is
    // the byte just below it.
    return productionIndex_ ? kIndexedHeaderLock - n : kPlainHeaderLock + RecordOffset(n);
}

bool Table::LockRange(long long start, long long length)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    // With no engine left, a lock is tried only once.
    const int attempts = engine_ != nullptr ? std::max(1, engine_->lockAttempts) : 1;
    for (int i = 0; i < attempts; ++i) {
        // F_OFD_SETLK locks belong to this open file description, not to the process, so two
        // Tables in one program on the same file lock against each other.
        if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return true;
        // Only busy or interrupted attempts are retried, with a clock tick between them; any other
        // error fails at once.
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
    // kTableLocked marks contention, as distinct from a closed or read-only table, which gives
    // kTableFailed.
    if (!LockRange(start, length)) return kTableLocked;
    fileLocked_ = true;
    // Once the whole file is held, the count and records are reread, since another program may
    // have changed them before the lock was taken.
    RefreshCount();
    InvalidateCache();
    return kTableOk;
}

bool Table::WholeFileLockedElsewhere() const
{
    if (fd_ < 0) return false;
    const long long start = productionIndex_ ? kIndexedFileLockStart : kPlainFileLockStart;
    const long long length = productionIndex_ ? kIndexedFileLockLength : kPlainFileLockLength;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    // F_OFD_GETLK reports a conflicting lock held through another open file description; a
    // conflict that covers only part of the range does not count.
    if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return false;
    // A returned length of 0 means the lock reaches to the end of any file, so it covers the whole
    // range.
    return probe.l_start <= start && (probe.l_len == 0 || probe.l_start + probe.l_len >= start + length);
}

void Table::UnlockFile()
{
    if (!fileLocked_ || fd_ < 0) return;
    const long long start = productionIndex_ ? kIndexedFileLockStart : kPlainFileLockStart;
    const long long length = productionIndex_ ? kIndexedFileLockLength : kPlainFileLockLength;
    Unlock(start, length);
    fileLocked_ = false;
}

bool Table::LockHeader()
{
    if (fd_ < 0 || readOnly_) return false;
    // A header lock already held is reported as success without a second attempt.
    if (!headerLocked_ && LockRange(HeaderLockOffset(), 1)) headerLocked_ = true;
    return headerLocked_;
}

void Table::UnlockHeader()
{
    if (!headerLocked_ || fd_ < 0) return;
    Unlock(HeaderLockOffset(), 1);
    headerLocked_ = false;
}

bool Table::LockRecord(long n)
{
    if (fd_ < 0 || readOnly_ || n < 1) return false;
    // A record inside a range from LockRecords counts as locked, and no second lock is taken for
    // it.
    if (lockedRecord_ == n || InLockedRange(n)) return true;
    // Only one single-record lock is held at a time: locking another record releases the previous
    // one, and a failed attempt leaves none.
    if (lockedRecord_ > 0) UnlockRecord(lockedRecord_);
    if (!LockRange(RecordLockOffset(n), 1)) return false;
    lockedRecord_ = n;
    return true;
}

void Table::UnlockRecord(long n)
{
    if (lockedRecord_ != n || fd_ < 0) return;
    Unlock(RecordLockOffset(n), 1);
    lockedRecord_ = 0;
}

bool Table::LockRecords(long first, long last)
{
    if (fd_ < 0 || readOnly_ || first < 1 || last < first) return false;
    // Any earlier range and single lock are released first, so a failed attempt leaves this table
    // with no record locks at all.
    UnlockRecords();
    if (lockedRecord_ > 0) UnlockRecord(lockedRecord_);
    // Record locks lie one after another (descending in an indexed table):
    // one range covers them all, and conflicts with any one of them.
    const long long a = RecordLockOffset(first);
    const long long b = RecordLockOffset(last);
    // In a plain table with a 97-byte header and 19-byte records, records 2 to 4 lie at offsets
    // 116 and 154, so one 39-byte range from 0x40000000 + 116 covers them.
    if (!LockRange(std::min(a, b), std::max(a, b) - std::min(a, b) + 1)) return false;
    lockedFirst_ = first;
    lockedLast_ = last;
    return true;
}

void Table::UnlockRecords()
{
    if (lockedFirst_ == 0 || fd_ < 0) return;
    const long long a = RecordLockOffset(lockedFirst_);
    const long long b = RecordLockOffset(lockedLast_);
    Unlock(std::min(a, b), std::max(a, b) - std::min(a, b) + 1);
    lockedFirst_ = 0;
    lockedLast_ = 0;
}

void Table::WriteRecord(long n, const unsigned char* image)
{
    RequireWritable("writing a record");
    // writeCount_ grows on each call, including writes that a batch only holds.
    ++writeCount_;
    // A lock this table already holds is kept: taking and dropping it here
    // again would release it (locks are per open file, not counted).
    if (BatchWrite(n, image)) return;
    // A temporary lock is taken only when this table holds neither the whole file, nor this
    // record, nor a range containing it.
    const bool takeLock = !fileLocked_ && lockedRecord_ != n && !InLockedRange(n);
    const long long lockAt = RecordLockOffset(n);
    if (takeLock && !LockRange(lockAt, 1)) {
        throw TableError("Record " + std::to_string(n) + " of " + fileName_ + " is locked by another program.");
    }
    try {
        // The file write runs inside KeepIndex, which reads the record's old bytes from the file
        // first when an index is kept current.
        KeepIndex(n, true, image,
                  [&] { WriteAt(fd_, image, static_cast<std::size_t>(recordLength_), RecordOffset(n), fileName_); });
    } catch (...) {
        // The temporary lock is released on failure too, and the failure is rethrown.
        if (takeLock) Unlock(lockAt, 1);
        throw;
    }
    if (takeLock) Unlock(lockAt, 1);
    // The cached copy is updated, so later reads of this record see what was written without going
    // to the file.
    if (n >= cacheFirst_ && n < cacheFirst_ + cacheCount_) {
        std::memcpy(&cache_[static_cast<std::size_t>(n - cacheFirst_) * static_cast<std::size_t>(recordLength_)], image,
                    static_cast<std::size_t>(recordLength_));
    }
}

void Table::WriteHeaderCount()
{
    // The date and the count, which follow each other.
    unsigned char head[kCountAt + 4 - kDateAt];
    // Date bytes 1..3 and count bytes 4..7 form one 7-byte run, written with a single call.
    UpdateDate(head);
    Put32(head + (kCountAt - kDateAt), static_cast<unsigned long>(recCount_));
    WriteAt(fd_, head, sizeof head, kDateAt, fileName_);
    headerCount_ = recCount_;
}

void Table::WriteEndMarker()
{
    const unsigned char eofByte = kEndOfFile;
    // The end-of-file byte goes right after the last counted record, and the file is cut just
    // after it, discarding anything beyond.
    const long long end = RecordOffset(recCount_ + 1);
    WriteAt(fd_, &eofByte, 1, end, fileName_);
    if (::ftruncate(fd_, end + 1) != 0) throw TableError(fileName_ + " cannot be written: " + std::strerror(errno));
}

int Table::Flush()
{
    if (fd_ < 0 || !changed_) return kTableOk;
    // changed_ is cleared before the write, so after a failing write the next move does not try it
    // again.
    changed_ = false;
    // At end of file the buffer is a blank record that was never appended, so edits to it are
    // dropped here; Append is the way to store such a record.
    if (eof_ || recNo_ < 1 || recNo_ > recCount_) return kTableOk;   // nothing to write at the end
    WriteRecord(recNo_, record_.data());
    return kTableOk;
}

int Table::Reread()
{
    // Reread goes straight to the file, bypassing both the cache and any batch-held copy, then
    // refreshes the cache entry.
    if (fd_ < 0 || eof_ || recNo_ < 1 || recNo_ > recCount_) return kTableEnd;
    changed_ = false;
    if (!ReadAt(fd_, record_.data(), record_.size(), RecordOffset(recNo_))) {
        throw TableError(fileName_ + ": record " + std::to_string(recNo_) + " cannot be read.");
    }
    if (recNo_ >= cacheFirst_ && recNo_ < cacheFirst_ + cacheCount_) {
        std::memcpy(&cache_[static_cast<std::size_t>(recNo_ - cacheFirst_) * static_cast<std::size_t>(recordLength_)],
                    record_.data(), record_.size());
    }
    return kTableOk;
}

int Table::Top()
{
    if (fd_ < 0) return kTableFailed;
    Flush();
    // Under this table's whole-file lock, LockFile already refreshed the count, so it is kept.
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
    // A target past the known count first rereads the count, so records that another program
    // appended can be reached.
    if (n > recCount_) RefreshCount();
    // Out of range leaves the table at end of file, with recNo_ one past the last record and a
    // blank buffer; going below 1 in a non-empty table gives kTableFailed, every other case
    // kTableEnd.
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
    // An empty table sets recNo_ to 1, which is one past its zero records.
    if (recCount_ == 0) {
        Flush();
        eof_ = true;
        recNo_ = 1;
        return kTableEnd;
    }
    // Skipping before the first record lands on record 1 but reports kTableEnd.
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
    // Only the buffer changes; the mark reaches the file at the next Flush.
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
    // The blank buffer becomes the record that Append stores; the position stays unchanged until
    // then.
    std::fill(record_.begin(), record_.end(), ' ');
    return kTableOk;
}

int Table::Append()
{
    RequireWritable("appending a record");
    ++writeCount_;
    // Inside a batch, the new record only joins the held run; the header count and end-of-file
    // byte wait for EndBatch.
    if (BatchWrite(recCount_ + 1, record_.data())) {
        recCount_ += 1;
        recNo_ = recCount_;
        eof_ = false;
        changed_ = false;
        return kTableOk;
    }
    // A copy is written, so the end-of-file byte can be appended to it without growing record_.
    std::vector<unsigned char> image(record_);
    const long long lockAt = HeaderLockOffset();
    // The append lock byte keeps appenders apart; it is skipped when this table already holds the
    // whole file or that byte.
    const bool takeLock = !fileLocked_ && !headerLocked_;
    if (takeLock && !LockRange(lockAt, 1)) {
        throw TableError(fileName_ + " is locked by another program; the record was not appended.");
    }
    try {
        // Refreshing under the append lock takes the next number after any records others
        // appended, so two appenders do not write the same slot.
        if (!fileLocked_) RefreshCount();   // another program may have appended
        const long n = recCount_ + 1;
        // The record and the end-of-file byte in one write.
        image.push_back(kEndOfFile);
        KeepIndex(n, false, image.data(), [&] { WriteAt(fd_, image.data(), image.size(), RecordOffset(n), fileName_); });
        image.pop_back();
        recCount_ = n;
        headerCount_ = n;
        // The header count is written after the record, so a failure between the two leaves an
        // uncounted record rather than a count that names a missing one.
        WriteHeaderCount();
    } catch (...) {
        if (takeLock) Unlock(lockAt, 1);
        throw;
    }
    if (takeLock) Unlock(lockAt, 1);
    recNo_ = recCount_;
    eof_ = false;
    changed_ = false;
    std::memcpy(record_.data(), image.data(), image.size());
    // The new record joins the cache only when it directly follows the window and the window is
    // still below 64 KiB, so the cached run stays contiguous.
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
    try {
        // Pack keeps only records whose deletion mark is blank, scanning from record 1.
        Compact("packing", 1, [](long, const unsigned char* record) { return record[0] == ' '; });
    } catch (const TableLocked&) {
        return kTableLocked;
    }
    return kTableOk;
}

int Table::Zap(long first, long last)
{
    try {
        // Records before first are untouched, since the scan starts there, and those after last
        // are kept; with first 3 and last 5 in a 10-record table, records 1, 2 and 6..10 remain, 7
        // in all.
        Compact("removing records", std::max<long>(first, 1), [last](long n, const unsigned char*) { return n > last; });
    } catch (const TableLocked&) {
        return kTableLocked;
    }
    return kTableOk;
}

void Table::Compact(const char* what, long from, const std::function<bool(long, const unsigned char*)>& keep)
{
    RequireWritable(what);
    if (index_) index_->Verify();   // a damaged index stops the rewrite before it starts
    Flush();
    // A whole-file lock the caller already held is kept afterwards; one taken here is released by
    // the guard below, which also drops the cache, on every exit.
    const bool hadLock = fileLocked_;
    if (!hadLock && LockFile() != kTableOk) {
        throw TableLocked(fileName_ + ": " + what + " refused: the table is locked by another program.");
    }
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
    WriteHeld();   // read back below
    const std::size_t width = static_cast<std::size_t>(recordLength_);
    // Records are read in chunks of about 1 MiB; 100-byte records give 10485 per chunk.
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
        // records still to be read are untouched; records that have not
        // moved yet need no writing at all.
        const bool moved = writePos != first || kept.size() != buffer.size();
        if (!kept.empty() && moved) {
            WriteAt(fd_, kept.data(), kept.size(), RecordOffset(writePos), fileName_);
            ++writeCount_;
        }
        // writePos advances by the records kept, so at the end it is one past the last surviving
        // record.
        writePos += static_cast<long>(kept.size() / width);
    }
    // The count and end marker are rewritten only if records were removed, or if the header count
    // already disagreed with recCount_.
    if (writePos - 1 != recCount_ || headerCount_ != recCount_) {
        ++writeCount_;
        // The smaller count goes first: a run that ends between the two
        // writes leaves surplus bytes after the last record, never a count
        // that names records the file does not hold.
        recCount_ = writePos - 1;
        headerCount_ = recCount_;
        WriteHeaderCount();
        WriteEndMarker();
        // The index is rebuilt from the compacted records.
        RebuildIndex();
    }
    changed_ = false;
    // Go(1) leaves the table on the first remaining record, or at end of file when none remain;
    // changed_ is cleared first so Go's Flush writes nothing.
    Go(1);
}

int Table::Reindex()
{
    // A table without an opened index has nothing to rebuild and reports success.
    if (!index_) return kTableOk;
    RequireWritable("rebuilding the index");
    RebuildIndex();
    return kTableOk;
}

void Table::KeepIndex(long n, bool existing, const unsigned char* image, const std::function<void()>& write)
{
    // Without an index, or while indexing is deferred, only the write happens, and a present index
    // is marked stale for a later rebuild.
    if (!index_ || indexDeferred_ > 0) {
        write();
        if (index_) indexStale_ = true;
        return;
    }
    // A stale index is first brought up to date by a rebuild before this change is applied to it.
    if (indexStale_) RebuildIndex();
    std::vector<unsigned char> before;
    // An existing record's old bytes are read from the file before the write; an appended record
    // has none, and null is passed.
    if (existing) {
        before.resize(static_cast<std::size_t>(recordLength_));
        ReadRaw(n, before.data());
    }
    index_->Update(n, existing ? before.data() : nullptr, image, write, recCount_,
                   [this](long r, unsigned char* buffer) { ReadRaw(r, buffer); });
}

void Table::ReadRaw(long n, unsigned char* buffer) const
{
    // Reads straight from the file, ignoring both the cache and held records; the index callbacks
    // read records through this.
    if (!ReadAt(fd_, buffer, static_cast<std::size_t>(recordLength_), RecordOffset(n))) {
        throw TableError(fileName_ + ": record " + std::to_string(n) + " cannot be read.");
    }
}

void Table::RebuildIndex()
{
    if (!index_) return;
    // Marked first: a rebuild that fails is tried again before the next
    // write and at Close.
    indexStale_ = true;
    index_->Rebuild(recCount_, [this](long r, unsigned char* buffer) { ReadRaw(r, buffer); });
    indexStale_ = false;
}

void Table::DeferIndex()
{
    // Verify runs only at the outermost deferral; nested calls only raise the count.
    if (index_ && indexDeferred_ == 0) index_->Verify();
    ++indexDeferred_;
}

void Table::ResumeIndex()
{
    // Only the outermost ResumeIndex acts, and only when some write made the index stale in the
    // meantime.
    if (indexDeferred_ > 0 && --indexDeferred_ == 0 && indexStale_) {
        Flush();   // the last moved record belongs to the batch
        // With deferral now off, the Flush write already rebuilds a stale index through KeepIndex,
        // so this check avoids rebuilding it twice.
        if (indexStale_) RebuildIndex();
    }
}
// ---------------------------------------------------------------- batch

int Table::BeginBatch()
{
    // Held writes bypass KeepIndex, and a table with a production index is refused a batch.
    if (fd_ < 0 || readOnly_ || productionIndex_) return kTableFailed;
    // Nested BeginBatch calls only count depth; each needs a matching EndBatch before the
    // outermost one writes.
    if (batch_) {
        ++batchDepth_;
        return kTableOk;
    }
    Flush();
    // A table this program holds locked already needs no more; otherwise
    // the whole-file lock keeps other writers off the records, and the
    // append lock (outside the file lock's range) off the end.
    batchFileLock_ = false;
    batchHeaderLock_ = false;
    if (!fileLocked_) {
        if (LockFile() != kTableOk) return kTableLocked;
        batchFileLock_ = true;
        // If the append lock cannot be had, the file lock just taken is released, so a failed
        // BeginBatch holds nothing.
        if (!LockRange(HeaderLockOffset(), 1)) {
            UnlockFile();
            batchFileLock_ = false;
            return kTableLocked;
        }
        batchHeaderLock_ = true;
    }
    RefreshCount();
    batch_ = true;
    batchDepth_ = 0;
    // The count at the start tells EndBatch whether records were appended and the header must
    // change.
    batchStartCount_ = recCount_;
    held_.clear();
    return kTableOk;
}

void Table::EndBatch()
{
    if (!batch_) return;
    if (batchDepth_ > 0) {
        --batchDepth_;
        return;
    }
    // The guard ends the batch and releases only the locks BeginBatch took, even when writing the
    // held records throws.
    struct Release {
        Table& table;
        ~Release()
        {
            table.batch_ = false;
            table.held_.clear();
            if (table.batchHeaderLock_) table.Unlock(table.HeaderLockOffset(), 1);
            if (table.batchFileLock_) table.UnlockFile();
            table.batchHeaderLock_ = false;
            table.batchFileLock_ = false;
        }
    } release {*this};
    // Flush still goes through the batch, so the edited current record joins the held run before
    // the run is written.
    Flush();
    WriteHeld();
    // The records are in the file; only now does the header count them.
    if (recCount_ != batchStartCount_) {
        // The end marker and truncation come before the count, so the header never counts records
        // past the end byte.
        WriteEndMarker();
        WriteHeaderCount();
    }
}

bool Table::BatchWrite(long n, const unsigned char* image)
{
    if (!batch_) return false;
    const std::size_t width = static_cast<std::size_t>(recordLength_);
    const long heldCount = static_cast<long>(held_.size() / width);
    // A record already in the held run is overwritten in place.
    if (heldCount > 0 && n >= heldFirst_ && n < heldFirst_ + heldCount) {
        std::memcpy(&held_[static_cast<std::size_t>(n - heldFirst_) * width], image, width);
    } else {
        // One run of consecutive records, written when it is 1 MiB long
        // or the next record does not follow it.
        if (heldCount > 0 && (n != heldFirst_ + heldCount || held_.size() >= (1u << 20))) WriteHeld();
        // heldFirst_ is set whenever a run starts empty, including right after WriteHeld emptied
        // it.
        if (held_.empty()) heldFirst_ = n;
        held_.insert(held_.end(), image, image + width);
    }
    // The cached copy is kept current, so reads of a cached record also see the held bytes.
    if (n >= cacheFirst_ && n < cacheFirst_ + cacheCount_) {
        std::memcpy(&cache_[static_cast<std::size_t>(n - cacheFirst_) * width], image, width);
    }
    return true;
}

bool Table::BatchRead(long n)
{
    if (!batch_) return false;
    const std::size_t width = static_cast<std::size_t>(recordLength_);
    const long heldCount = static_cast<long>(held_.size() / width);
    if (heldCount > 0 && n >= heldFirst_ && n < heldFirst_ + heldCount) {
        std::memcpy(record_.data(), &held_[static_cast<std::size_t>(n - heldFirst_) * width], width);
        return true;
    }
    // The read-ahead window is filled from the file: it must be current.
    if (n < cacheFirst_ || n >= cacheFirst_ + cacheCount_) WriteHeld();
    return false;
}

void Table::WriteHeld()
{
    if (held_.empty()) return;
    // The run covers consecutive records from heldFirst_, so one write places all of it.
    WriteAt(fd_, held_.data(), held_.size(), RecordOffset(heldFirst_), fileName_);
    held_.clear();
}

TableBatch::~TableBatch()
{
    try {
        Finish();
    } catch (const ErrorMessage&) {
        // The operation failed already; its own error is the one to report.
    }
}

void TableBatch::Finish()
{
    if (!active_) return;
    // Cleared first, so a throwing EndBatch is not called again from the destructor.
    active_ = false;
    table_->EndBatch();
}
