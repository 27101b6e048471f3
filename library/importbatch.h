// The descriptions a batch import writes into one listing, in time linear in
// the listing rather than in the listing times the archives: names are
// looked up in an index made once, new entries are appended as they come,
// and entries already listed get their new description lines in one pass
// over the listing at the end. The listing reads exactly as if each import
// had looked its name up from the top and shifted the records below it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Database;
class TableBatch;

class ImportBatch {
public:
    explicit ImportBatch(Database& listing);
    ~ImportBatch();

    // Makes `lines` the description of the first record whose DOSNAME is
    // `name` ignoring case (and the dot after a name without extension).
    // Without such a record, `appendEntry` is called first: it appends the
    // new entry and leaves the listing on it. False when the entry was
    // there already with exactly these lines: nothing changes.
    bool Import(const std::string& name, const std::vector<std::string>& lines,
                const std::function<void()>& appendEntry);

    // Writes the descriptions still pending and ends the table batch that
    // holds the listing's writes. Call it once all is imported.
    void Finish();

private:
    struct Pending {
        long end;   // first record after the entry's block
        std::vector<std::string> lines;
    };

    void BuildIndex();
    // Indexes records first..RecCount() under names not indexed yet.
    void IndexFrom(long first);
    // The first record after the entry whose head is `head`.
    long BlockEnd(long head);
    bool Overlaps(long head, long end) const;
    // True when a record that a shorter description removes carries a name.
    bool RemovesNamedRecord(long head, long end, std::size_t lines);
    // True when the file entry head..end-1 already reads `lines`.
    bool HasLines(long head, long end, const std::vector<std::string>& lines);
    // Rewrites the listing from the first pending entry on, in one pass.
    void Flush();

    Database& listing_;
    std::unique_ptr<TableBatch> tableBatch_;
    bool indexed_ = false;
    long indexedCount_ = 0;   // records when the index was made
    std::unordered_map<std::string, long> index_;   // upper-case name -> first record
    std::map<long, Pending> pending_;              // by head record
};
