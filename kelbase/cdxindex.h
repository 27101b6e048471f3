// The structural index of a table (TABLE.CDX beside TABLE.DBF), kept
// current by the engine on every write: single record changes update the
// affected keys in place under the index's lock byte; packs, sorts and
// other wholesale changes rebuild every tag into a new file that replaces
// the old one in one step.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelbase/cdx.h"
#include "kelbase/cdxexpr.h"
#include "kelbase/engine.h"

// A tag as an index setup defines it.
struct CdxTagDefinition {
    std::string name;            // at most 10 characters
    std::string keyExpression;
    std::string forExpression;   // empty: every record
    bool unique = false;
    bool descending = false;
    int keyLength = 0;           // 0: as the expression gives
};

// Reads record n (1-based) of the table into a buffer of the record width.
using RecordReader = std::function<void(long, unsigned char*)>;

class StructuralIndex {
public:
    // Opens the index of the table at `tableHostPath` with these fields.
    // A missing or damaged index throws TableError naming it. Tags whose
    // expressions cannot be evaluated do not stop the opening; they make
    // Refusal() say why writes are refused.
    StructuralIndex(const std::string& tableHostPath, const std::vector<FieldDesc>& fields, int recordLength,
                    bool writable, int lockAttempts);
    ~StructuralIndex();
    StructuralIndex(const StructuralIndex&) = delete;
    StructuralIndex& operator=(const StructuralIndex&) = delete;

    // The index file's name beside a table: TABLE.CDX for TABLE.DBF; a
    // table with another extension (a working copy TABLE.$$$) has an index
    // of its own whose extension ends in X instead (TABLE.$$X).
    static std::string PathFor(const std::string& tablePath);

    const std::string& HostPath() const { return host_; }
    // Empty when the index can be kept current; otherwise the reason.
    const std::string& Refusal() const { return refusal_; }
    std::vector<CdxTagDefinition> Tags() const;

    // Record `record` changes from `before` (null for a new record) to
    // `after`; `write` writes it to the table. The changed keys are worked
    // out first and a damaged index or a held lock throws before anything
    // is written; then the record and the index pages are written.
    void Update(long record, const unsigned char* before, const unsigned char* after, const std::function<void()>& write,
                long recordCount, const RecordReader& read);
    // Writes every tag anew from the table's records.
    void Rebuild(long recordCount, const RecordReader& read);
    // Reads every tag's tree through; a damaged one throws TableError naming
    // the file. Done before work that ends in a rebuild, so that a damaged
    // index stops it before the table is changed.
    void Verify() const;

private:
    struct Tag;
    class IndexLock;
    void Load();
    bool Replaced() const;
    // The index's lock byte, on the file that now has the index's name.
    std::unique_ptr<IndexLock> LockCurrent();
    std::vector<CdxTagImage> Images(long recordCount, const RecordReader& read) const;

    std::string host_;
    std::vector<FieldDesc> fields_;
    int recordLength_;
    bool writable_;
    int lockAttempts_;
    int fd_ = -1;
    std::unique_ptr<CdxFile> file_;
    std::vector<Tag> tags_;
    std::string refusal_;
};

// Gives the closed table at `tableFileName` a structural index with these
// tags, built from its records, and sets the header's index flag. Used by
// tests and by a sort that writes a listing anew.
void CreateStructuralIndex(const std::string& tableFileName, const std::vector<CdxTagDefinition>& tags);
// The tags of a table's structural index; empty when it has none.
std::vector<CdxTagDefinition> StructuralTags(const std::string& tableFileName);

// A table together with its structural index, for working copies:
// copying builds the copy's own index from the copied records (the
// original index's file is copied as it is when its tags cannot be
// evaluated; a missing or damaged original index throws TableError naming
// it, and nothing is left behind); replacing renames the index into place
// first, then the table; removing removes both. Names are stored or host
// paths.
bool CopyTableFiles(const std::string& source, const std::string& destination);
void ReplaceTableFiles(const std::string& from, const std::string& to);
void RemoveTableFiles(const std::string& path);
