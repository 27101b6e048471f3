/*
 * Opens, creates and closes one engine Table by file name, and turns the engine's result codes
 * into TableError exceptions. Field hands out a single reused DataField rebound to the named field
 * of the open table. MoveRecords copies raw record images and is the shifting step behind
 * InsertBlankRecord and RemoveRecord. Each of these and SortOn holds an IndexBatch, so the table's
 * structural index is deferred while records move and resumed once at the end. InsertBlankRecord
 * and RemoveRecord create their batch around the one MoveRecords creates.
 */
#include "kelbase/database.h"

#include <cstring>
#include <vector>

#include "kelbase/extsort.h"

namespace {

// Moves of many records: the table's structural index is rebuilt once when
// they are done instead of having keys updated for every moved record.
class IndexBatch {
public:
    // The index stays deferred from construction until Done or the destructor calls ResumeIndex.
    explicit IndexBatch(Table& table) : table_(table) { table_.DeferIndex(); }
    ~IndexBatch()
    {
        // The destructor resumes only when Done was not reached, as when a move throws; its errors
        // are swallowed, while Done lets them propagate.
        if (done_) return;
        try {
            table_.ResumeIndex();
        } catch (const ErrorMessage&) {
            // Left stale; the table rebuilds it before its next write or at Close.
        }
    }
    void Done()
    {
        done_ = true;
        table_.ResumeIndex();
    }

private:
    Table& table_;
    bool done_ = false;
};

}  // namespace

Database::Database(TableEngine& engine) : engine_(engine) {}

Database::Database(const std::string& fileName, TableEngine& engine) : engine_(engine)
{
    SetFileName(fileName);
}

Database::~Database()
{
    try {
        Close();
    } catch (const ErrorMessage&) {
        // Nothing can be reported from a destructor; explicit Close() reports.
    }
}

void Database::SetFileName(const std::string& name)
{
    // Only the part before the first blank is kept: "orders.dbf x" becomes "orders.dbf" and
    // "ORDERS" becomes "ORDERS.DBF". An empty name becomes ".DBF".
    std::string stored = name.substr(0, name.find(' '));
    if (stored.find('.') == std::string::npos) stored += ".DBF";
    fileName_ = stored;
}

Table& Database::T() const
{
    if (!IsOpen()) throw TableError("Attempt to access invalid database.");
    return *table_;
}

void Database::Open(bool wholeRecordsOnly)
{
    if (!IsOpen()) {
        if (fileName_.empty()) throw TableError("Attempt to open a database without initializing filename.");
        // A table object may exist but no longer be open. It is dropped along with the field bound
        // to it before the engine opens a new one.
        table_.reset();
        field_ = DataField();
        table_ = engine_.Open(fileName_, wholeRecordsOnly);   // a malformed table throws its own reason
        if (!table_) throw TableError(fileName_ + " cannot be opened.");
    }
    table_->Top();
}

void Database::OpenReadOnly(bool wholeRecordsOnly)
{
    if (!IsOpen()) {
        if (fileName_.empty()) throw TableError("Attempt to open a database without initializing filename.");
        table_.reset();
        field_ = DataField();
        table_ = engine_.OpenReadOnly(fileName_, wholeRecordsOnly);
        if (!table_) throw TableError(fileName_ + " cannot be opened.");
    }
    table_->Top();
}

void Database::Close()
{
    if (!table_) return;
    // table_ is emptied before Table::Close runs, so the Database counts as closed even when that
    // close throws.
    std::unique_ptr<Table> table = std::move(table_);
    field_ = DataField();
    if (table->Close() != kTableOk) throw TableError(fileName_ + " cannot be closed.");
}

void Database::AddField(const std::string& name, char type, int length, int decimals)
{
    // A field of length 0 always gets 0 decimals.
    pending_.push_back({name, type, length, length == 0 ? 0 : decimals});
    hasPending_ = true;
}

void Database::CopyStructure(const Database& other)
{
    pending_ = other.T().Structure();
    hasPending_ = true;
}

void Database::Create()
{
    if (!hasPending_) throw TableError("No database structure has been created.");
    // Any open table is closed first. The pending structure is cleared only after the engine
    // succeeds, so a failed Create can be repeated.
    Close();
    table_ = engine_.Create(fileName_, pending_);   // its errors name the file and the reason
    pending_.clear();
    hasPending_ = false;
}

DataField& Database::Field(const std::string& name)
{
    Table& table = T();
    const FieldDesc* field = table.FieldByName(name);
    if (field == nullptr) throw TableError(name + ": Invalid Field.");
    // Every caller shares field_, so a reference from an earlier call now reads the newly named
    // field.
    field_.Bind(&table, field);
    return field_;
}

void Database::MoveRecords(long first, long last, long to)
{
    Table& t = T();
    // An empty range or a move onto itself changes nothing.
    if (first > last || to == first) return;
    const std::size_t width = static_cast<std::size_t>(t.RecordWidth());
    std::vector<unsigned char> buffer(width);
    IndexBatch batch(t);
    const auto copy = [&](long from) {
        t.Go(from);
        std::memcpy(buffer.data(), t.RecordBuffer(), width);
        t.Go(from - first + to);
        std::memcpy(t.RecordBuffer(), buffer.data(), width);
        t.Changed();
    };
    // A move down copies in ascending order and a move up in descending order, so each source is
    // read before it is overwritten. For first 3, last 5, to 4 the copies are 5→6, 4→5, 3→4.
    if (to < first) {
        for (long r = first; r <= last; ++r) copy(r);
    } else {
        for (long r = last; r >= first; --r) copy(r);
    }
    batch.Done();
}

void Database::InsertBlankRecord()
{
    Table& t = T();
    const long p = t.RecNo();
    IndexBatch batch(t);
    t.AppendBlank();
    // AppendBlank adds a record at the end, and the records from p on shift up into it. With 5
    // records and p = 3, the records become 6 and 3..5 move to 4..6; record 3 is then blanked.
    MoveRecords(p, t.RecCount() - 1, p + 1);
    t.Go(p);
    t.Blank();
    batch.Done();
}

void Database::RemoveRecord()
{
    Table& t = T();
    const long p = t.RecNo();
    IndexBatch batch(t);
    // The records after p shift down one. The last record, now a duplicate, is blanked and marked
    // deleted; the record count stays the same.
    const long last = t.RecCount();
    MoveRecords(p + 1, last, p);
    t.Go(last);
    t.Blank();
    t.DeleteRecord();
    t.Go(p);
    batch.Done();
}

std::optional<long> Database::Locate(const std::string& fieldName, const std::string& value, bool ignoreCase)
{
    DataField& field = Field(fieldName);
    std::string text;
    // ASCII-only lowercase; other bytes compare as they are.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    while (!Eof()) {
        field.AsString(text, kStripBoth);
        // Lengths must match exactly after both ends are stripped, so "ab" does not match "abc".
        bool equal = text.size() == value.size();
        for (std::size_t i = 0; equal && i < text.size(); ++i) {
            equal = ignoreCase ? lower(text[i]) == lower(value[i]) : text[i] == value[i];
        }
        if (equal) return RecNo();
        Skip(1);
    }
    // When no record matches, the table is left at its end.
    return std::nullopt;
}

void Database::SortOn(const std::string& fieldName, SortCompare compare)
{
    if (!IsOpen()) throw TableError("Attempt to sort an invalid database.");
    Table& t = *table_;
    const FieldDesc* field = t.FieldByName(fieldName);
    if (field == nullptr) throw TableError(fieldName + ": Invalid Field.");
    const std::size_t width = static_cast<std::size_t>(t.RecordWidth());
    const std::size_t keyLength = static_cast<std::size_t>(field->length);
    const std::size_t keyOffset = static_cast<std::size_t>(field->offset);

    // Rewriting the table is one operation: hold the whole-file lock for it
    // (when another program holds a lock, each record write locks instead).
    const bool lockedHere = !t.FileLocked() && t.LockFile() == kTableOk;
    struct Unlock {
        Table& table;
        bool active;
        ~Unlock() { if (active) table.UnlockFile(); }
    } unlock {t, lockedHere};

    IndexBatch indexBatch(t);
    auto sort = engine_.SortInit(keyLength, width, std::move(compare));
    for (t.Top(); !t.Eof(); t.Skip(1)) {
        // Every record goes to the sorter with its key bytes, read at the field offset, and its
        // full image, deletion mark included.
        sort->Put(t.RecNo(), t.RecordBuffer() + keyOffset, t.RecordBuffer());
    }
    sort->GetInit();
    long from = 0;
    const unsigned char* key = nullptr;
    const unsigned char* image = nullptr;
    TableBatch batch(t);   // the moved records go back in large writes
    // Sorted images are written back in record order, each record taking the next image. A record
    // whose image came from itself is not rewritten; the loop ends at the end of the table or when
    // the sorter runs out.
    for (t.Top(); !t.Eof() && sort->Get(from, key, image); t.Skip(1)) {
        if (from != t.RecNo()) {
            std::memcpy(t.RecordBuffer(), image, width);
            t.Changed();
        }
    }
    batch.Finish();
    // The sort's index keys are rebuilt here, before the batch resumes the structural index.
    t.Reindex();
    indexBatch.Done();
    t.Top();
}
