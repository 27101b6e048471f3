// Database: one table file. Adds to the engine the file-name rule,
// exceptions instead of result codes, field lookup by name, and the record
// shuffling the listings need (insert, remove, locate, sort in place).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kelbase/datfield.h"
#include "kelbase/engine.h"
#include "kelbase/errors.h"

class Database {
public:
    explicit Database(TableEngine& engine = theEngine);
    explicit Database(const std::string& fileName, TableEngine& engine = theEngine);
    virtual ~Database();   // closes the table, writing a pending change
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A name with a blank is cut at the blank; one without '.' gets ".DBF".
    void SetFileName(const std::string& name);
    const std::string& FileName() const { return fileName_; }

    bool IsOpen() const { return table_ != nullptr && table_->IsOpen(); }
    Table* Handle() const { return IsOpen() ? table_.get() : nullptr; }

    // Opens shared (if not open) and goes to the first record. With
    // `wholeRecordsOnly` a table that other programs append to is read as
    // far as its records go, even when its header counts more (see
    // TableEngine::Open).
    void Open(bool wholeRecordsOnly = false);
    // Opens for reading only (TableEngine::OpenReadOnly): writes are
    // refused and no lock is taken.
    void OpenReadOnly(bool wholeRecordsOnly = false);
    void Close();

    // Creating a table.
    void AddField(const std::string& name, char type, int length, int decimals);
    void CopyStructure(const Database& other);
    void Create();

    // The current field, rebound to `name` of the open table.
    DataField& Field(const std::string& name);

    // Record shuffling. Each moves whole record images (deletion marks
    // included) with MoveRecords, the one place that shifts records.
    void InsertBlankRecord();
    void RemoveRecord();
    // Copies the records first..last so that they start at record `to`, in
    // the order that never overwrites a record before it is copied (the
    // ranges may overlap); every record written is marked changed. The
    // records left behind keep their old contents. Leaves the table on the
    // last record written.
    void MoveRecords(long first, long last, long to);
    // Forward search from the current record: the number of the first
    // record whose field (blanks stripped) equals `value`, the table left
    // there; nothing when the end of the table was reached.
    std::optional<long> Locate(const std::string& fieldName, const std::string& value, bool ignoreCase);
    void SortOn(const std::string& fieldName, SortCompare compare = nullptr);

    // The engine's record operations on the open table.
    int Top() { return T().Top(); }
    int Go(long n) { return T().Go(n); }
    int Skip(long n = 1) { return T().Skip(n); }
    bool Eof() const { return T().Eof(); }
    long RecNo() const { return T().RecNo(); }
    long RecCount() const { return T().RecCount(); }
    int RecordWidth() const { return T().RecordWidth(); }
    unsigned char* RecordBuffer() { return T().RecordBuffer(); }
    void Changed() { T().Changed(); }
    int Blank() { return T().Blank(); }
    int DeleteRecord() { return T().DeleteRecord(); }
    int Recall() { return T().Recall(); }
    bool IsDeleted() const { return T().IsDeleted(); }
    int AppendBlank() { return T().AppendBlank(); }
    int Pack() { return T().Pack(); }
    int Zap(long first, long last) { return T().Zap(first, last); }
    int LockFile() { return T().LockFile(); }
    void UnlockFile() { T().UnlockFile(); }

protected:
    Table& T() const;

private:
    std::unique_ptr<Table> table_;
    std::string fileName_;
    DataField field_;
    FieldList pending_;
    bool hasPending_ = false;
    TableEngine& engine_;
};
