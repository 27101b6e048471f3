// The table engine: FoxPro 2.x DBF files opened shared, read and written one
// record at a time through a record buffer, with the byte-range locks that
// FoxPro-compatible programs use to exclude each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelbase/errors.h"

// Result codes of the record operations. The engine's convention: an
// outcome that another program or the data can cause (the end of the
// table, a lock held elsewhere) is a result code; a fault of the file (it
// cannot be read or written, its header is damaged) throws TableError.
// Database and everything above it speak in exceptions only.
enum TableResult : int {
    kTableOk = 0,
    kTableEnd = 3,       // end of table reached
    kTableLocked = 50,   // a lock is held by another program
    kTableFailed = -1,
};

// One field as the table's header describes it.
struct FieldDesc {
    std::string name;     // upper case, at most 10 characters
    char type = 'C';      // C N F D L M G P ...
    int length = 0;
    int decimals = 0;
    int offset = 0;       // byte offset inside the record (deletion mark = 0)
};

// One field of a table to be created.
struct FieldSpec {
    std::string name;
    char type = 'C';
    int length = 0;
    int decimals = 0;
};
using FieldList = std::vector<FieldSpec>;

// Key comparison of the sort: negative, zero or positive, like memcmp.
using SortCompare = std::function<int(const unsigned char*, const unsigned char*, std::size_t)>;

// Inside the engine: a lock that another program holds stopped a rewrite
// of the table; the engine's operations turn it into kTableLocked.
class TableLocked : public TableError {
public:
    using TableError::TableError;
};

class Table;
class ExternalSort;
class StructuralIndex;

class TableEngine {
public:
    TableEngine();
    ~TableEngine();   // CloseAll
    TableEngine(const TableEngine&) = delete;
    TableEngine& operator=(const TableEngine&) = delete;

    // Settings.
    int lockAttempts = 1;              // tries of a held lock, one second apart
    bool createSafety = false;         // false: Create replaces an existing file
    bool openProductionIndex = true;   // open TABLE.CDX with a flagged table
    std::size_t sortMemoryBudget = 32u << 20;   // bytes held in memory by a sort
    std::string sortTempDirectory;     // spill files; empty = $TMPDIR or /tmp

    // Opens a table shared and read-write, positioned on record 1. A missing
    // or unreadable file gives null; a malformed one throws TableError.
    // `wholeRecordsOnly` is for a table other programs append to: a header
    // count beyond the records the file holds (an append cut short, or one
    // whose count was written before its record) is read as the records
    // that are there instead of refusing the table.
    std::unique_ptr<Table> Open(const std::string& fileName, bool wholeRecordsOnly = false);
    // Opens a table (and its structural index) for reading only: the files
    // are opened without write access, every write is refused, and no
    // lock is ever taken, so a reader that must leave no trace (the library
    // check) cannot change a byte or keep another program waiting. Missing
    // gives null and malformed throws; `wholeRecordsOnly` as for Open.
    std::unique_ptr<Table> OpenReadOnly(const std::string& fileName, bool wholeRecordsOnly = false);
    // Creates a new empty table (replacing an existing file) and opens it.
    // Throws TableError when the file cannot be written.
    std::unique_ptr<Table> Create(const std::string& fileName, const FieldList& fields);

    // Closes every table still open, writing pending record changes.
    void CloseAll();

    // The sort work area used by Database::SortOn.
    std::unique_ptr<ExternalSort> SortInit(std::size_t keyLength, std::size_t imageLength,
                                           SortCompare compare = nullptr);

private:
    friend class Table;
    std::unique_ptr<Table> OpenTable(const std::string& fileName, bool wholeRecordsOnly, bool readOnly);
    void Register(Table* table);
    void Unregister(Table* table);
    std::vector<Table*> open_;
};

extern TableEngine theEngine;

class Table {
public:
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::string& FileName() const { return fileName_; }
    const std::string& HostName() const { return hostName_; }
    bool IsOpen() const { return fd_ >= 0; }

    // Writes a pending record change and closes the files; kTableOk or
    // kTableFailed. Closing a closed table does nothing.
    int Close();

    // Fields.
    const std::vector<FieldDesc>& Fields() const { return fields_; }
    const FieldDesc* FieldByName(std::string_view name) const;
    FieldList Structure() const;

    // Navigation. Each writes a changed record before it leaves it.
    int Top();
    int Go(long recordNumber);
    int Skip(long count = 1);
    bool Eof() const { return eof_; }
    long RecNo() const { return recNo_; }
    // The records there are: the header's count, but never more than the
    // file holds whole.
    long RecCount() const { return recCount_; }
    // The count the header states (RecCount() unless the file is short).
    long HeaderCount() const { return headerCount_; }
    // Forgets the records read ahead and reads the header's count again, so
    // that the next Go reads what other programs have written meanwhile.
    void Refresh();
    int RecordWidth() const { return recordLength_; }

    // The current record image, deletion mark first.
    unsigned char* RecordBuffer() { return record_.data(); }
    const unsigned char* RecordBuffer() const { return record_.data(); }
    void Changed(bool changed = true) { changed_ = changed; }
    bool IsChanged() const { return changed_; }
    // Grows with every record written, appended or moved through this
    // handle (a change still pending counts too): a job tells from it that
    // nothing was written to a table between two points.
    std::uint64_t WriteCount() const { return writeCount_ + (changed_ ? 1 : 0); }

    int Blank();
    int DeleteRecord();
    int Recall();
    bool IsDeleted() const { return record_[0] != ' '; }

    int AppendBlank();
    int AppendStart();    // blanks the buffer for a new record
    int Append();         // adds the buffer as the new last record

    // Physically removes the deleted records / records first..last.
    int Pack();
    int Zap(long first, long last);

    // The whole-file lock: kTableOk, or kTableLocked after the attempts.
    int LockFile();
    void UnlockFile();
    bool FileLocked() const { return fileLocked_; }
    // The header (append) lock and the lock of one record, as FoxPro takes
    // them; false when another program holds it through the attempts. While
    // this table holds a record's lock, writing that record keeps it.
    bool LockHeader();
    void UnlockHeader();
    bool LockRecord(long recordNumber);
    void UnlockRecord(long recordNumber);
    // The locks of records first..last taken in one step, as if each were
    // locked with LockRecord: false (and none taken) when another program
    // holds any of them. While held, locking, unlocking and writing one of
    // these records keeps the range whole. One range at a time.
    bool LockRecords(long first, long last);
    void UnlockRecords();
    // True when another program holds the whole-file lock (not merely the
    // lock of a record it is writing).
    bool WholeFileLockedElsewhere() const;

    // Rebuilds the structural index, when the table has one.
    int Reindex();
    // Between these, record writes leave the structural index alone and the
    // last ResumeIndex rebuilds it once: for moves of many records (insert,
    // remove, sort), where one rebuild is far cheaper than a key update per
    // moved record. A rebuild that fails is tried again before the next
    // write and at Close.
    // A damaged index makes DeferIndex throw before anything is written.
    void DeferIndex();
    void ResumeIndex();
    bool HasProductionIndex() const { return productionIndex_; }
    bool IsReadOnly() const { return readOnly_; }

    // Writes the pending record now (also done by navigation and Close).
    int Flush();
    // Reads the current record again from the file, past the records read
    // ahead: what another program has written to it since. A pending change
    // of the record is dropped.
    int Reread();

    // A batch: the appends and record writes of one operation (see
    // TableBatch). BeginBatch takes the whole-file lock and the append lock
    // unless the table holds the file lock already; kTableLocked when
    // another program holds them (the writes then go one by one as usual).
    // A table with a production index is never batched. Batches nest.
    int BeginBatch();
    // Writes the records still held, then the record count; releases what
    // BeginBatch locked. Close ends a batch too.
    void EndBatch();
    bool InBatch() const { return batch_; }

private:
    friend class TableEngine;
    Table(TableEngine& engine, std::string fileName, std::string hostName, int fd);

    void ReadHeader();
    void WriteHeaderCount();
    void ReadRecord(long recordNumber);
    void WriteRecord(long recordNumber, const unsigned char* image);
    void RequireWritable(const char* what) const;
    void RefreshCount();
    long long RecordOffset(long recordNumber) const;
    void Unlock(long long start, long long length);
    // Locks a byte range, trying the engine's number of attempts.
    bool LockRange(long long start, long long length);
    long long HeaderLockOffset() const;
    long long RecordLockOffset(long recordNumber) const;
    void InvalidateCache() { cacheCount_ = 0; }
    void WriteEndMarker();
    // Writes record n through `write` with the index kept current around it
    // (`existing`: the record is in the file already and may change keys).
    void KeepIndex(long n, bool existing, const unsigned char* image, const std::function<void()>& write);
    void RebuildIndex();
    // Record n as it is in the file, without the record buffer or cache.
    void ReadRaw(long n, unsigned char* buffer) const;
    // The batch: records written or appended in it are held, as one run of
    // consecutive records, and written in large writes.
    bool BatchWrite(long recordNumber, const unsigned char* image);
    bool BatchRead(long recordNumber);
    void WriteHeld();
    // Moves the records from `from` on that `keep` accepts together,
    // dropping the others, under the whole-file lock. Throws TableLocked
    // when another program holds a lock of the table, TableError when the
    // file cannot be read or written.
    void Compact(const char* what, long from, const std::function<bool(long, const unsigned char*)>& keep);

    TableEngine* engine_;   // null once the engine is gone (program end)
    std::string fileName_;
    std::string hostName_;
    int fd_ = -1;
    std::unique_ptr<StructuralIndex> index_;   // the structural index, kept current
    int indexDeferred_ = 0;
    bool indexStale_ = false;   // records were written while the index was deferred
    std::vector<FieldDesc> fields_;
    int headerLength_ = 0;
    int recordLength_ = 0;
    long recCount_ = 0;
    long headerCount_ = 0;
    long recNo_ = 0;
    bool eof_ = true;
    bool changed_ = false;
    std::uint64_t writeCount_ = 0;
    bool fileLocked_ = false;
    bool headerLocked_ = false;
    long lockedFirst_ = 0;    // the records LockRecords holds (0: none)
    long lockedLast_ = 0;
    bool InLockedRange(long n) const { return lockedFirst_ > 0 && n >= lockedFirst_ && n <= lockedLast_; }
    long lockedRecord_ = 0;   // the record whose lock LockRecord took (0: none)
    bool wholeRecordsOnly_ = false;
    bool productionIndex_ = false;
    bool readOnly_ = false;   // opened without write access: writes are refused
    unsigned char version_ = 0x03;
    std::vector<unsigned char> record_;
    // Read-ahead window of consecutive records.
    std::vector<unsigned char> cache_;
    long cacheFirst_ = 0;
    long cacheCount_ = 0;
    // The batch.
    bool batch_ = false;
    int batchDepth_ = 0;
    bool batchFileLock_ = false;     // BeginBatch took the whole-file lock
    bool batchHeaderLock_ = false;   // and the append lock
    long batchStartCount_ = 0;
    std::vector<unsigned char> held_;   // records not written yet
    long heldFirst_ = 0;                // record number of the first held one
};

// The appends and record writes of one operation (a sort's output, an
// import, a transfer, a save) as one batch: the table's lock is taken once,
// the records go to the file in large sequential writes, and the header's
// record count is written once at the end, after the records it names, so
// that a program opening the table meanwhile never counts a record that is
// not there. Finish() reports a failure to write; the destructor ends the
// batch quietly when an exception already leaves the operation.
class TableBatch {
public:
    explicit TableBatch(Table& table) : table_(&table), active_(table.BeginBatch() == kTableOk) {}
    // No table (a closed one): nothing to batch.
    explicit TableBatch(Table* table) : table_(table), active_(table != nullptr && table->BeginBatch() == kTableOk) {}
    ~TableBatch();
    TableBatch(const TableBatch&) = delete;
    TableBatch& operator=(const TableBatch&) = delete;

    void Finish();

private:
    Table* table_;
    bool active_;
};
