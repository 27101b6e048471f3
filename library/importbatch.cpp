#include "library/importbatch.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "library/listing.h"
#include "kelbase/database.h"
#include "library/entries.h"
#include "library/layout.h"
#include "library/listedname.h"

namespace {

// Names compare as a search of the listing compares them: blanks trimmed,
// ASCII letters without regard to case.
}  // namespace

ImportBatch::ImportBatch(Database& listing) : listing_(listing)
{
    tableBatch_ = std::make_unique<TableBatch>(listing.Handle());
}

ImportBatch::~ImportBatch() = default;

void ImportBatch::BuildIndex()
{
    index_.clear();
    IndexFrom(1);
    indexedCount_ = listing_.RecCount();
    indexed_ = true;
}

void ImportBatch::IndexFrom(long first)
{
    for (listing_.Go(first); !listing_.Eof(); listing_.Skip(1)) {
        std::string name = listing_.Field(kDosNameField).AsString(kStripBoth);
        if (!name.empty()) index_.emplace(NameKey(std::move(name)), listing_.RecNo());
    }
}

long ImportBatch::BlockEnd(long head)
{
    listing_.Go(head);
    listing_.Skip(1);
    while (!listing_.Eof() && IsContinuation(listing_)) listing_.Skip(1);
    return listing_.Eof() ? listing_.RecCount() + 1 : listing_.RecNo();
}

bool ImportBatch::Overlaps(long head, long end) const
{
    auto after = pending_.lower_bound(head);
    if (after != pending_.end() && after->first < end) return true;
    if (after == pending_.begin()) return false;
    return std::prev(after)->second.end > head;
}

bool ImportBatch::RemovesNamedRecord(long head, long end, std::size_t lines)
{
    for (long r = head + static_cast<long>(std::max<std::size_t>(lines, 1)); r < end; ++r) {
        listing_.Go(r);
        if (!listing_.Field(kDosNameField).AsString(kStripBoth).empty()) return true;
    }
    return false;
}

bool ImportBatch::HasLines(long head, long end, const std::vector<std::string>& lines)
{
    if (end - head != static_cast<long>(std::max<std::size_t>(lines.size(), 1))) return false;
    for (long r = head; r < end; ++r) {
        listing_.Go(r);
        if (listing_.IsDeleted() || (r == head && IsUnlisted(listing_))) return false;
        const std::size_t i = static_cast<std::size_t>(r - head);
        std::string line = i < lines.size() ? lines[i] : std::string();
        // The head keeps its owner beyond the line; a continuation record
        // is written whole.
        const std::string stored =
            r == head ? FirstLine(listing_) : listing_.Field(kDescriptionField).AsString(kStripNone);
        line.resize(stored.size(), ' ');
        if (stored != line) return false;
    }
    return true;
}

bool ImportBatch::Import(const std::string& name, const std::vector<std::string>& lines,
                         const std::function<void()>& appendEntry)
{
    if (!indexed_) BuildIndex();
    const std::string key = NameKey(name);
    auto found = index_.find(key);
    if (found == index_.end()) {
        appendEntry();
        const long head = listing_.RecNo();
        // Indexed under the name as stored, which a narrow field may cut.
        const std::string stored = listing_.Field(kDosNameField).AsString(kStripBoth);
        if (!stored.empty()) index_.emplace(NameKey(stored), head);
        MergeDescription(listing_, lines);   // at the end: nothing to shift
        return true;
    }
    long head = found->second;
    if (head > indexedCount_) {
        // An entry this batch appended: near the end, so merged at once;
        // the entries appended after it may move, so they are indexed again.
        listing_.Go(head);
        MergeDescription(listing_, lines);
        std::erase_if(index_, [this](const auto& item) { return item.second > indexedCount_; });
        IndexFrom(indexedCount_ + 1);
        return true;
    }
    long end = BlockEnd(head);
    if (pending_.count(head) > 0 || Overlaps(head, end)) {
        // Twice the same entry, or an entry inside another one's lines:
        // what the second import sees depends on the first, so the first
        // is written now.
        Flush();
        BuildIndex();
        found = index_.find(key);
        if (found == index_.end())   // its record was one of the lines removed
            return Import(name, lines, appendEntry);
        head = found->second;
        end = BlockEnd(head);
    }
    if (HasLines(head, end, lines)) return false;
    const bool removesName = RemovesNamedRecord(head, end, lines.size());
    pending_[head] = Pending {end, lines};
    if (removesName) {
        // A later name may have been found in a removed line: not any more.
        Flush();
        BuildIndex();
    }
    return true;
}

void ImportBatch::Finish()
{
    Flush();
    if (tableBatch_) tableBatch_->Finish();
}

void ImportBatch::Flush()
{
    if (pending_.empty()) return;
    Database& db = listing_;
    const long last = db.RecCount();   // the last record read
    const auto width = static_cast<std::size_t>(db.RecordWidth());
    using Image = std::vector<unsigned char>;

    // Records are read in order and written in order; a record is read
    // before anything is written over it, so a growing entry pushes the
    // records below it into `ahead` until they are written further down.
    long next = pending_.begin()->first;   // next record to take
    long read = next;                      // next record to read from the table
    long write = next;                     // next place to write
    std::deque<Image> ahead;               // records read, not yet taken
    auto readUpTo = [&](long n) {
        for (; read <= last && read <= n; ++read) {
            db.Go(read);
            ahead.emplace_back(db.RecordBuffer(), db.RecordBuffer() + width);
        }
    };
    auto take = [&]() {
        readUpTo(next);
        Image image = std::move(ahead.front());
        ahead.pop_front();
        ++next;
        return image;
    };
    // Writes one record: a copy of `image` (none: blank), then `patch`.
    auto put = [&](const Image* image, long from, const std::function<void()>& patch) {
        readUpTo(write);
        if (from == write && !patch) {   // nothing moved yet: leave it
            ++write;
            return;
        }
        if (write <= db.RecCount()) {
            db.Go(write);
        } else {
            db.Handle()->AppendStart();
            db.Handle()->Append();
        }
        if (image != nullptr) {
            std::memcpy(db.RecordBuffer(), image->data(), width);
            db.Changed();
        }
        if (patch) patch();
        ++write;
    };

    for (const auto& [head, pending] : pending_) {
        while (next < head) {
            const long from = next;
            const Image image = take();
            put(&image, from, nullptr);
        }
        std::vector<Image> block;
        while (next < pending.end) block.push_back(take());
        const std::vector<std::string>& lines = pending.lines;
        const std::size_t count = std::max<std::size_t>(lines.size(), 1);
        // The head keeps its owner; an unlisted file becomes a file entry.
        put(&block[0], head, [&db, &lines] {
            if (IsUnlisted(db)) SetEntryKind(db, kEntryFile);
            WriteFirstLine(db, lines.empty() ? std::string() : lines.front());
        });
        for (std::size_t i = 1; i < count; ++i) {
            const std::string& line = lines[i];
            if (i < block.size()) {
                put(&block[i], -1, [&db, &line] {
                    // A line written into a record marked deleted would be lost at close.
                    if (db.IsDeleted()) db.Recall();
                    db.Field(kDescriptionField).Assign(line);
                });
            } else {
                put(nullptr, -1, [&db, &line] {
                    db.Blank();
                    SetEntryKind(db, kEntryContinuation);
                    db.Field(kDescriptionField).Assign(line);
                });
            }
        }
    }
    while (next <= last) {
        const long from = next;
        const Image image = take();
        put(&image, from, nullptr);
    }
    // A listing that got shorter keeps its record count: the records freed
    // at its end are blank and marked deleted, and go when it is packed.
    for (; write <= last; ++write) {
        db.Go(write);
        db.Blank();
        db.DeleteRecord();
    }
    db.Top();
    pending_.clear();
}
