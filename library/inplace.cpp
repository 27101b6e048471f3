/*
 * Finds the part of a working copy's change that can go into a shared listing without moving its
 * records, and writes that part. TakeRecordPrints hashes every record and gives each one an entry
 * key through Prints. PlanInPlace groups both sides' keys into entries with EntriesOf, matches
 * them in order, and sorts the difference into rewrites, appends and reasons the change needs the
 * listing alone. WriteInPlace applies that plan under the header lock and per-record locks,
 * checking each target against the prints again first. It records the change through
 * JournalRecord, whose image is taken after the checks and before any write.
 */
#include "library/inplace.h"

#include <cstring>
#include <map>
#include <optional>
#include <memory>

#include <xxhash.h>

#include "kelbase/engine.h"
#include "kelbase/errors.h"
#include "kelbase/listguard.h"
#include "library/journal.h"
#include "library/layout.h"

namespace {

// Seeds keep the kinds of key apart: the same bytes hashed as a deleted record ('D') and as a
// comment ('C') give different keys, while seed 0 serves the plain record hashes.
std::uint64_t Hash(const unsigned char* bytes, std::size_t size, std::uint64_t seed = 0)
{
    return XXH3_64bits_withSeed(bytes, size, seed);
}

// Hashes each field's name, type, length and decimals in descriptor order, so renaming, retyping,
// resizing or reordering a field changes the layout while record contents never do; used when
// prints are taken and again before writing.
std::uint64_t LayoutOf(const Table& table)
{
    std::string text;
    for (const FieldDesc& field : table.Fields()) {
        text += field.name + ":" + field.type + ":" + std::to_string(field.length) + ":" +
                std::to_string(field.decimals) + ";";
    }
    return XXH3_64bits(text.data(), text.size());
}

// The records of a table with each record's hash and entry key: a file
// entry is known by its name (ENTRYTYPE 1, -1 or 4), a comment line by its
// bytes, a deleted record by its bytes too; continuation lines have none.
// The n-th entry of the same key gets n mixed in, so keys stay unique.
class Prints {
public:
    // Fields missing from the table leave type_ or name_ null; Kind then answers ' ' and file keys
    // are built from an empty name.
    explicit Prints(Table& table) : table_(table)
    {
        if (const FieldDesc* type = table.FieldByName(kEntryTypeField)) type_ = type;
        if (const FieldDesc* name = table.FieldByName(kDosNameField)) name_ = name;
    }

    // Visits records 1 to RecCount with Go, so records and keys stay index-aligned with record
    // number minus one.
    void Take(RecordPrints& prints)
    {
        prints.taken = true;
        prints.layout = LayoutOf(table_);
        prints.width = table_.RecordWidth();
        const long count = table_.RecCount();
        prints.records.reserve(static_cast<std::size_t>(count));
        prints.keys.reserve(static_cast<std::size_t>(count));
        // Counts how often each raw key has been seen so far; that count seeds the final key, so a
        // second comment with the same bytes is hashed with 1 where the first was hashed with 0.
        std::map<std::uint64_t, long> seen;
        for (long n = 1; n <= count; ++n) {
            table_.Go(n);
            const unsigned char* record = table_.RecordBuffer();
            const std::size_t width = static_cast<std::size_t>(table_.RecordWidth());
            prints.records.push_back(Hash(record, width));
            std::uint64_t key = 0;
            const char kind = Kind(record);
            if (record[0] == '*') {
                key = Hash(record, width, 'D');
            } else if (kind == '1' || kind == '4') {
                std::string name(reinterpret_cast<const char*>(record) + (name_ ? name_->offset : 0),
                                 name_ ? static_cast<std::size_t>(name_->length) : 0);
                name.erase(name.find_last_not_of(' ') + 1);
                name.erase(0, std::min(name.size(), name.find_first_not_of(' ')));
                key = XXH3_64bits_withSeed(name.data(), name.size(), 'F');
            } else if (kind != '2') {
                key = Hash(record, width, 'C');
            }
            if (key != 0) key = XXH3_64bits_withSeed(&key, sizeof key, static_cast<std::uint64_t>(seen[key]++));
            // 0 marks continuation lines, so a non-continuation record whose hash comes out 0,
            // before or after mixing, gets 1 instead.
            if (key == 0 && kind != '2') key = 1;
            prints.keys.push_back(key);
        }
    }

private:
    // Reads the last byte of ENTRYTYPE, so a right-aligned ' 2' or '-1' yields its final digit; '
    // ' when the field is absent or has no length.
    char Kind(const unsigned char* record) const
    {
        if (type_ == nullptr || type_->length < 1) return ' ';
        return static_cast<char>(record[type_->offset + type_->length - 1]);
    }

    Table& table_;
    const FieldDesc* type_ = nullptr;
    const FieldDesc* name_ = nullptr;
};

// A run of records forming one entry: a keyed record and the continuation lines after it, with the
// record number of the first and how many records it spans.
struct Entry {
    std::uint64_t key = 0;
    long first = 0;   // record number
    long count = 0;
};

// Example: keys K1, 0, 0, K2 give {K1, 1, 3} and {K2, 4, 1}. Continuation lines at the very start
// have no entry to join, so they open an entry of their own with key 0.
std::vector<Entry> EntriesOf(const RecordPrints& prints)
{
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < prints.keys.size(); ++i) {
        if (prints.keys[i] != 0 || entries.empty()) {
            entries.push_back({prints.keys[i], static_cast<long>(i) + 1, 1});
        } else {
            ++entries.back().count;
        }
    }
    return entries;
}

// Adds each reason only once, comma-separated, so many moved entries yield a single "entries
// moved".
void Note(std::string& structural, const char* why)
{
    if (structural.find(why) != std::string::npos) return;
    structural += (structural.empty() ? "" : ", ") + std::string(why);
}

// Read-only tables open through OpenReadOnly, writable ones through Open; a null table becomes an
// ErrorMessage naming the path.
std::unique_ptr<Table> OpenTable(TableEngine& engine, const std::string& path, bool readOnly)
{
    std::unique_ptr<Table> table = readOnly ? engine.OpenReadOnly(path) : engine.Open(path, true);
    if (!table) throw ErrorMessage("Cannot open " + path + ".");
    return table;
}

}  // namespace

// Prints of a table that cannot be opened come back with taken false, which PlanInPlace treats
// like a change of fields.
RecordPrints TakeRecordPrints(const std::string& path)
{
    RecordPrints prints;
    TableEngine engine;
    engine.openProductionIndex = false;
    try {
        const std::unique_ptr<Table> table = engine.OpenReadOnly(path);
        if (!table) return prints;
        Prints(*table).Take(prints);
    } catch (const ErrorMessage&) {
        // A fresh value rather than prints, because Take sets taken first and a partly filled
        // result must not leave marked as taken.
        return RecordPrints{};
    }
    return prints;
}

// Example: origin A B C and replacement A B' C D, where B' is B with one line changed: A and C
// match unchanged, B' matches B and its differing record goes to updates, and D stays pending and
// is appended. Replacement A X B notes an insertion, because X is pending when B matches.
// Replacement A C B notes a move, because B's origin index 1 is below C's 2.
InPlacePlan PlanInPlace(const RecordPrints& origin, const std::string& replacement)
{
    InPlacePlan plan;
    const RecordPrints after = TakeRecordPrints(replacement);
    // Without equal layout and width the record hashes are not comparable, so only the reason is
    // returned and nothing is planned.
    if (!origin.taken || !after.taken || after.layout != origin.layout || after.width != origin.width) {
        plan.structural = "the table's fields differ";
        return plan;
    }
    const std::vector<Entry> before = EntriesOf(origin);
    std::map<std::uint64_t, std::size_t> where;
    for (std::size_t i = 0; i < before.size(); ++i) where[before[i].key] = i;
    std::vector<bool> matched(before.size(), false);
    // Origin index of the last entry matched in order; a later match below it means the
    // replacement reordered entries.
    long lastMatched = -1;
    std::vector<Entry> pending;   // new entries since the last matched one
    for (const Entry& entry : EntriesOf(after)) {
        const auto found = where.find(entry.key);
        if (found == where.end()) {
            pending.push_back(entry);
            continue;
        }
        // Unmatched entries followed by a matched one sit in the middle of the listing and cannot
        // be appended.
        if (!pending.empty()) Note(plan.structural, "entries inserted among the others");
        pending.clear();
        const Entry& old = before[found->second];
        matched[found->second] = true;
        // A moved entry is still marked matched, so it is not also reported as removed, but its
        // records are not compared.
        if (static_cast<long>(found->second) < lastMatched) {
            Note(plan.structural, "entries moved");
            continue;
        }
        lastMatched = static_cast<long>(found->second);
        // A changed line count would shift every later record, so such an entry is not rewritten
        // at all.
        if (entry.count != old.count) {
            Note(plan.structural, "entries grown or shortened by a line");
            continue;
        }
        bool changed = false;
        for (long j = 0; j < entry.count; ++j) {
            // Record numbers are 1-based and hash vectors 0-based; only records whose hashes
            // differ become (listing, replacement) pairs.
            const std::size_t a = static_cast<std::size_t>(old.first + j - 1);
            const std::size_t b = static_cast<std::size_t>(entry.first + j - 1);
            if (origin.records[a] == after.records[b]) continue;
            plan.updates.emplace_back(old.first + j, entry.first + j);
            changed = true;
        }
        if (changed) ++plan.updatedEntries;
    }
    // Whatever is still pending follows the last matched entry at the end of the replacement, so
    // it can be appended in order.
    for (const Entry& entry : pending) {
        if (after.keys[static_cast<std::size_t>(entry.first - 1)] == 0) {
            // Continuation lines with no entry before them: only in place
            // of where they stand.
            Note(plan.structural, "entries inserted among the others");
            continue;
        }
        for (long j = 0; j < entry.count; ++j) plan.appends.push_back(entry.first + j);
        ++plan.addedEntries;
    }
    // An origin entry never matched is absent from the replacement, and taking it out would move
    // records.
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!matched[i]) Note(plan.structural, "entries removed");
    }
    return plan;
}

// Steps run in a fixed order: header lock, layout and count check, check of every target record,
// journal image, rewrites each under its own record lock, appends, flush, and the after snapshot,
// all before the header lock is released; only the journal line is written after it.
std::string WriteInPlace(const InPlacePlan& plan, const RecordPrints& origin, const std::string& replacement,
                         const std::string& listingPath, const std::vector<FileMove>& moves, const std::string& undoes)
{
    TableEngine engine;
    engine.lockAttempts = 3;
    const std::unique_ptr<Table> listing = OpenTable(engine, listingPath, false);
    const std::unique_ptr<Table> source = OpenTable(engine, replacement, true);
    std::optional<JournalRecord> record;
    ListingSnapshot after;
    {
        // The header lock from the journal's image to the look at what was
        // written: no record is appended in between, so the image and the
        // "after" of the journal line differ by this change alone.
        if (!listing->LockHeader()) {
            throw ListingBusy(listingPath + " is being appended to by another program; it was not written.");
        }
        struct UnlockHeader {
            Table& table;
            ~UnlockHeader() { table.UnlockHeader(); }
        } unlockHeader{*listing};
        listing->Refresh();
        // A listing that grew since the prints is accepted, because appended records leave the
        // printed ones where they were; fewer records or other fields mean record numbers no
        // longer line up.
        if (LayoutOf(*listing) != origin.layout || listing->RecCount() < static_cast<long>(origin.records.size())) {
            throw ListingChanged(listingPath + " was changed by another program meanwhile (records taken out or its "
                                               "fields changed); it was not written.");
        }
        const std::size_t width = static_cast<std::size_t>(listing->RecordWidth());
        // Every record to rewrite is looked at first, so that a record the
        // other program wrote stops the change before any of it is made.
        for (const auto& [at, from] : plan.updates) {
            listing->Go(at);
            listing->Reread();
            if (Hash(listing->RecordBuffer(), width) != origin.records[static_cast<std::size_t>(at - 1)]) {
                throw ListingChanged(listingPath + ": record " + std::to_string(at) +
                                     " was changed by another program meanwhile; nothing was written.");
            }
        }
        // The journal image is made here, after every check and before the first write; if this
        // throws, nothing has been written and no Partial exists yet.
        record.emplace(listingPath);
        // Written records stay recorded (with an "after" nothing matches)
        // when a later one cannot be written.
        struct Partial {
            std::optional<JournalRecord>& record;
            const std::vector<FileMove>& moves;
            bool done = false;
            // Runs when a later step throws after records may already have been written; Commit
            // errors are swallowed so the original exception keeps going. Declared after
            // unlockHeader, it is destroyed first, so this commit still happens under the header
            // lock.
            ~Partial()
            {
                if (done) return;
                try {
                    record->Commit(ListingSnapshot{true, 0, 0}, moves);
                } catch (const ErrorMessage&) {
                }
            }
        } partial{record, moves};
        for (const auto& [at, from] : plan.updates) {
            // Each record is locked, checked and written in turn; the Unlock guard releases the
            // lock at the end of each pass, also when the check throws.
            if (!listing->LockRecord(at)) {
                throw ListingBusy(listingPath + ": record " + std::to_string(at) +
                                  " is locked by another program; it was not written.");
            }
            struct Unlock {
                Table& table;
                long n;
                ~Unlock() { table.UnlockRecord(n); }
            } unlock{*listing, at};
            listing->Go(at);
            listing->Reread();
            // Checked again under the record lock, because the other program could write the
            // record between the first check and this lock.
            if (Hash(listing->RecordBuffer(), width) != origin.records[static_cast<std::size_t>(at - 1)]) {
                throw ListingChanged(listingPath + ": record " + std::to_string(at) +
                                     " was changed by another program meanwhile; it was not written.");
            }
            source->Go(from);
            // Copies the whole record, deletion byte included; the plan exists only when both
            // widths agree, and the listing's layout was checked above.
            std::memcpy(listing->RecordBuffer(), source->RecordBuffer(), width);
            listing->Changed();
            listing->Flush();
        }
        for (const long from : plan.appends) {
            source->Go(from);
            // Appends run while the header lock is still held, so no other record can be appended
            // in between.
            listing->AppendStart();
            std::memcpy(listing->RecordBuffer(), source->RecordBuffer(), width);
            listing->Append();
        }
        listing->Flush();

        // "after" is what the listing holds now when it differs from the
        // image by this change alone; otherwise another program wrote a
        // record meanwhile, and an "after" that no listing matches keeps an
        // undo from dropping what it wrote.
        after = TakeSnapshot(listingPath);
        const RecordPrints image = TakeRecordPrints(JournalImagePath(record->ImageName()));
        const RecordPrints now = TakeRecordPrints(listingPath);
        const RecordPrints wrote = TakeRecordPrints(replacement);
        // The listing should now hold the image's records plus the appended ones; any other count
        // means records were added or taken out by someone else.
        bool alone = image.taken && now.taken && wrote.taken &&
                     now.records.size() == image.records.size() + plan.appends.size();
        if (alone) {
            // Applies the plan to the image's hashes: each update puts the replacement record's
            // hash at its listing position, and each append adds one at the end.
            std::vector<std::uint64_t> expected = image.records;
            for (const auto& [at, from] : plan.updates)
                expected[static_cast<std::size_t>(at - 1)] = wrote.records[static_cast<std::size_t>(from - 1)];
            for (const long from : plan.appends) expected.push_back(wrote.records[static_cast<std::size_t>(from - 1)]);
            alone = expected == now.records;
        }
        if (!alone) after = ListingSnapshot{true, 0, 0};
        // From here on the records and the after snapshot are settled, so Partial commits nothing
        // when the block ends.
        partial.done = true;
    }
    try {
        // Committed after the header lock is released; a failure here is returned rather than
        // thrown, because the listing already holds the change.
        record->Commit(after, moves, undoes);
    } catch (const ErrorMessage& problem) {
        return listingPath + " was written, but the change could not be recorded in the journal: " + problem.Message();
    }
    return {};
}
