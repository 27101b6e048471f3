#include "library/dlcount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <map>
#include <unordered_map>
#include <vector>
#include <set>
#include <string>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/listguard.h"
#include "kelbase/platform.h"
#include "library/dialogue.h"
#include "library/journal.h"
#include "library/paths.h"
#include "library/preview.h"
#include "library/progress.h"
#include "library/runsummary.h"
#include "library/tables.h"

namespace {

std::string Why() { return std::strerror(errno); }

// Keeps a file's modification time across a change, so that the board's
// "new files" scan does not take a download for an upload.
class FileTimeKeeper {
public:
    FileTimeKeeper(const std::string& hostName, MessageSink& out) : hostName_(hostName), out_(out)
    {
        struct stat info {};
        known_ = ::stat(hostName_.c_str(), &info) == 0;
        if (known_)
            times_[1] = info.st_mtim;
        else
            out_.Line("Error retrieving file time: " + Why());
        times_[0].tv_nsec = UTIME_OMIT;
    }

    void Restore() const
    {
        const int fd = ::open(hostName_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            out_.Line("Error opening file: " + Why());
            return;
        }
        if (known_ && ::futimens(fd, times_) != 0) out_.Line("Error setting file time: " + Why());
        ::close(fd);
    }

private:
    std::string hostName_;
    MessageSink& out_;
    bool known_ = false;
    struct timespec times_[2] {};
};

// A DFILE can name a listing when it is a DOS file name of eight characters
// before the extension: the 8th picks the listing's folder.
bool CanNameListing(const std::string& dfile)
{
    if (!IsDosName(dfile)) return false;
    const std::size_t dot = dfile.find('.');
    return (dot == std::string::npos ? dfile.size() : dot) == 8;
}

// The listing table a queue record names, as the table layer names it.
std::string ListingTableName(const std::string& dfile)
{
    return ListingFolderOf(dfile) + dfile + (dfile.find('.') == std::string::npos ? ".DBF" : "");
}

// The largest count the field holds: a count at its maximum stays there
// instead of overflowing into '*' (which reads back as 0).
long LargestCount(const DataField& field)
{
    long largest = 0;
    for (int i = 0; i < std::min(field.Length(), 18); ++i) largest = largest * 10 + 9;
    return largest;
}

bool AllNul(const unsigned char* record, int width)
{
    return std::all_of(record, record + width, [](unsigned char c) { return c == 0; });
}

// One download in the journal of the counts being written (see
// kDownloadJournal): the queue record, the entry and its count before and
// after all the downloads of the entry that the run counts at once.
struct Journal {
    long queueRecord = 0;
    long listingRecord = 0;
    long before = 0;
    long after = 0;
    std::string listing;
    std::string file;
};

// The journal holds one block of three lines per download. It is written
// in one write: a run that is killed leaves the whole text or less, and a
// text that ends inside a block is not read as a journal. (Before any
// count is written the journal is complete, so a shorter one never stands
// for a count that was made.)
void WriteJournal(const std::vector<Journal>& journal)
{
    std::string text;
    for (const Journal& block : journal) {
        text += std::to_string(block.queueRecord) + " " + std::to_string(block.listingRecord) + " " +
                std::to_string(block.before) + " " + std::to_string(block.after) + "\n" + block.listing + "\n" +
                block.file + "\n";
    }
    const std::string host = HostPath(kDownloadJournal);
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw SystemError(std::string("Cannot write ") + kDownloadJournal + ": ", errno);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    if (!written) throw SystemError(std::string("Cannot write ") + kDownloadJournal + ": ", error != 0 ? error : EIO);
}

std::vector<Journal> ReadJournal()
{
    std::vector<Journal> journal;
    const std::string host = HostPath(kDownloadJournal);
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return journal;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::istringstream in(text);
    for (std::string numbers; std::getline(in, numbers);) {
        std::istringstream fields(numbers);
        Journal block;
        fields >> block.queueRecord >> block.listingRecord >> block.before >> block.after;
        if (!fields || !std::getline(in, block.listing) || !std::getline(in, block.file) || block.file.empty() ||
            in.eof())
            return {};
        journal.push_back(std::move(block));
    }
    return journal;
}

void ClearJournal()
{
    const std::string host = HostPath(kDownloadJournal);
    if (::unlink(host.c_str()) != 0 && errno != ENOENT)
        throw SystemError(std::string("Cannot remove ") + kDownloadJournal + ": ", errno);
}

// A field of a table read and written where its descriptor says, found by
// name once for all records.
DataField BoundField(Table& table, const char* name)
{
    const FieldDesc* field = table.FieldByName(name);
    if (field == nullptr) throw TableError(table.FileName() + ": " + name + ": Invalid Field.");
    return DataField(&table, field);
}

// A queued download: its queue record and the file it names.
struct Download {
    long record = 0;
    std::string file;
};

// The entries of a listing by name (blanks stripped), each name at its
// first record, as a search from the top finds it.
class NameIndex {
public:
    NameIndex(Table& table, DataField& name) : table_(table), name_(name) {}
    // Adds records up to the table's present count.
    void Extend()
    {
        const long count = table_.RecCount();
        std::string text;
        for (long n = indexed_ + 1; n <= count; ++n) {
            table_.Go(n);
            name_.AsString(text, kStripBoth);
            records_.emplace(text, n);
        }
        indexed_ = std::max(indexed_, count);
    }
    // The record of `file`, or 0.
    long Find(const std::string& file) const
    {
        const auto found = records_.find(file);
        return found == records_.end() ? 0 : found->second;
    }
    long Indexed() const { return indexed_; }

private:
    Table& table_;
    DataField& name_;
    std::unordered_map<std::string, long> records_;
    long indexed_ = 0;
};

class Counter {
public:
    Counter(Database& queue, MessageSink& out) : queue_(queue), table_(*queue.Handle()), out_(out) {}

    void Run()
    {
        Settle();
        table_.Refresh();
        const long count = table_.RecCount();
        // The queue records are read under their locks, all taken at once
        // where the board holds none of them (and let go again before the
        // listings are counted, so that the board can fill in a record it
        // has just appended).
        rangeHeld_ = !preview_ && count > 0 && table_.LockRecords(1, count);
        if (rangeHeld_) table_.Refresh();
        dfile_ = BoundField(table_, kQueueListingField);
        dosname_ = BoundField(table_, kDosNameField);
        std::vector<std::string> order;
        std::map<std::string, std::vector<Download>> groups;
        for (long n = 1; n <= count; ++n) {
            progress::Step("downloads", n, count);
            if (unsettled_.count(n) > 0) continue;
            Download download;
            const std::string listing = Visit(n, download);
            if (listing.empty()) continue;
            std::vector<Download>& group = groups[listing];
            if (group.empty()) order.push_back(listing);
            group.push_back(std::move(download));
        }
        table_.Flush();
        if (rangeHeld_) table_.UnlockRecords();
        rangeHeld_ = false;
        for (const std::string& listing : order) CountInto(listing, groups[listing]);
        table_.Flush();
        RecordChanges();
        Empty();
    }

private:
    // The journal record of a listing counted into, made before its first
    // count of the run, and the number of counts written.
    struct Counted {
        std::unique_ptr<JournalRecord> record;
        long counts = 0;
        std::set<long> entries;   // records whose count changed: the journal's changed entries
        long long size = 0;   // the listing's size just after the last count
        std::vector<std::string> queued;   // the counted queue records, for an undo
    };

    // Takes the listing's image before its first count of the run; false
    // (and the downloads wait) when the journal cannot take it.
    bool ReadyToRecord(const std::string& listingName, const std::vector<Download>& downloads)
    {
        Counted& counted = journals_[listingName];
        if (counted.record) return true;
        try {
            counted.record = std::make_unique<JournalRecord>(listingName);
            return true;
        } catch (const ErrorMessage& error) {
            journals_.erase(listingName);
            for (const Download& download : downloads) Problem(error.Message() + "  File: " + download.file);
            return false;
        }
    }

    // One journal line for each listing counted into.
    void RecordChanges()
    {
        for (auto& [listing, counted] : journals_) {
            if (counted.counts == 0) continue;   // the image goes with the record
            try {
                counted.record->Commit(static_cast<long>(counted.entries.size()), counted.size, counted.queued);
            } catch (const ErrorMessage& error) {
                Problem("The counts of " + listing + " could not be recorded in the journal: " + error.Message());
            }
        }
        journals_.clear();
    }

    // Holds the lock of one queue record for a scope (kept when the run
    // holds the locks of all records).
    class RecordLock {
    public:
        RecordLock(Table& table, long n, bool rangeHeld)
            : table_(table), n_(n), held_(rangeHeld || table.LockRecord(n)), own_(!rangeHeld)
        {
        }
        ~RecordLock()
        {
            if (own_) table_.UnlockRecord(n_);
        }
        RecordLock(const RecordLock&) = delete;
        RecordLock& operator=(const RecordLock&) = delete;
        bool Held() const { return held_; }

    private:
        Table& table_;
        long n_;
        bool held_;
        bool own_;
    };

    std::string RecordName(long n) const { return "Record " + std::to_string(n) + " of " + queue_.FileName(); }

    // A download that needs the operator: reported, left in the queue, and
    // the run will end with a failing status.
    void Problem(const std::string& text)
    {
        Say(text + "; left for the operator.");
        NoteRunFailure(text + "; left for the operator");
    }

    // The locks of queue records first..last taken at once for a scope,
    // where the board holds none of them; otherwise each record is locked
    // when it is marked.
    class QueueRange {
    public:
        QueueRange(Counter& counter, long first, long last) : counter_(counter)
        {
            Table& table = counter_.table_;
            held_ = !counter_.preview_ && !counter_.rangeHeld_ && table.LockRecords(first, last);
            if (!held_) return;
            counter_.rangeHeld_ = true;
            table.Refresh();   // read again under the locks
        }
        ~QueueRange()
        {
            if (!held_) return;
            try {
                counter_.table_.Flush();
            } catch (const ErrorMessage&) {
                // The mark not written leaves the download to the journal.
            }
            counter_.rangeHeld_ = false;
            counter_.table_.UnlockRecords();
        }
        QueueRange(const QueueRange&) = delete;
        QueueRange& operator=(const QueueRange&) = delete;

    private:
        Counter& counter_;
        bool held_ = false;
    };

    // Marks queue record n counted; a preview only remembers it.
    void MarkCounted(long n)
    {
        if (preview_) {
            previewCounted_.insert(n);
            return;
        }
        const RecordLock lock(table_, n, rangeHeld_);
        if (!lock.Held()) throw ErrorMessage(RecordName(n) + " is locked by another program; it stays queued.");
        table_.Go(n);
        if (!rangeHeld_) table_.Reread();
        table_.DeleteRecord();
        table_.Flush();
        marked_.insert(n);
    }

    bool IsCounted(long n) const
    {
        return table_.RecordBuffer()[0] == '*' || previewCounted_.count(n) > 0;
    }

    // Finishes the counts that a run ended in the middle of: a download
    // whose entry holds the count the journal says was being written is
    // marked counted; the others are counted as any other.
    void Settle()
    {
        const std::vector<Journal> journal = ReadJournal();
        if (journal.empty()) {
            DropJournal();
            return;
        }
        std::map<std::string, std::unique_ptr<Database>> listings;
        for (const Journal& block : journal) {
            const long n = block.queueRecord;
            if (n < 1 || n > table_.RecCount()) continue;
            const RecordLock lock(table_, n, false);
            if (!lock.Held()) {
                unsettled_.insert(n);
                Say(RecordName(n) + " is locked by another program; counted next time.");
                continue;
            }
            table_.Go(n);
            table_.Reread();
            if (table_.RecordBuffer()[0] == '*') continue;
            long now = 0;
            bool found = false;
            try {
                std::unique_ptr<Database>& listing = listings[block.listing];
                if (!listing) {
                    listing = std::make_unique<Database>(block.listing);
                    listing->Open();
                }
                if (block.listingRecord <= listing->RecCount()) listing->Go(block.listingRecord);
                if (listing->Eof() || listing->Field(kDosNameField).AsString(kStripBoth) != block.file) {
                    listing->Top();
                    listing->Locate(kDosNameField, block.file, false);
                }
                found = !listing->Eof();
                if (found) now = listing->Field(kDownloadCountField).AsLong();
            } catch (const ErrorMessage& error) {
                listings.erase(block.listing);
                unsettled_.insert(n);
                Problem(RecordName(n) + " was being counted when a run ended, and " + block.listing +
                        " cannot be read to finish it: " + error.Message());
                continue;
            }
            if (found && now == block.after) {
                Say("Finishing: " + block.listing + "  File: " + block.file + " (counted by the last run)");
                if (preview_) {
                    previewCounted_.insert(n);
                } else {
                    table_.DeleteRecord();
                    table_.Flush();
                }
            }
        }
        for (auto& [name, listing] : listings) {
            try {
                listing->Close();
            } catch (const ErrorMessage&) {
            }
        }
        // A download left unsettled keeps its block of the journal for the
        // next run, whatever this run writes into the journal meanwhile.
        for (const Journal& block : journal)
            if (unsettled_.count(block.queueRecord) > 0) carried_.push_back(block);
        DropJournal();
    }

    // The journal of the counts about to be written, with the blocks
    // carried over for the next run.
    void SaveJournal(const std::vector<Journal>& blocks)
    {
        std::vector<Journal> all = carried_;
        all.insert(all.end(), blocks.begin(), blocks.end());
        WriteJournal(all);
    }
    // The counts are written and marked: only the carried blocks stay.
    void DropJournal()
    {
        if (preview_) return;
        if (carried_.empty())
            ClearJournal();
        else
            WriteJournal(carried_);
    }

    // Reads queue record n: the listing its download is to be counted
    // into (empty when there is nothing to count), `download` filled in.
    std::string Visit(long n, Download& download)
    {
        // A preview has settled it already (the last run's pending count).
        if (previewCounted_.count(n) > 0) return {};
        table_.Go(n);
        if (table_.RecordBuffer()[0] == '*') return {};   // counted before
        const RecordLock lock(table_, n, rangeHeld_);
        if (!lock.Held()) {
            Say(RecordName(n) + " is locked by another program; counted next time.");
            return {};
        }
        if (!rangeHeld_) table_.Reread();   // as the board left it before it let go
        const unsigned char* record = table_.RecordBuffer();
        if (record[0] == '*') return {};
        if (AllNul(record, table_.RecordWidth())) {
            Say(RecordName(n) + " holds only NUL bytes; skipped.");
            return {};
        }
        std::string dfile = dfile_.AsString(kStripBoth);
        std::string file = dosname_.AsString(kStripBoth);
        // A table name ends at its first blank, as the table layer reads
        // every table name; a listing's name holds none.
        if (const std::size_t blank = dfile.find(' '); blank != std::string::npos) {
            Say(RecordName(n) + ": DFILE \"" + dfile + "\" is read as \"" + dfile.substr(0, blank) + "\".");
            dfile.erase(blank);
        }
        if (dfile.empty() || file.empty()) {
            // Appended, not yet filled in: the board's REPLACE comes next.
            Say(RecordName(n) + " is not filled in yet (DFILE \"" + dfile + "\", DOSNAME \"" + file +
                "\"); left for the next run.");
            return {};
        }
        if (!CanNameListing(dfile)) {
            Say("Invalid listing name: \"" + dfile + "\"  File: " + file + "; skipped.");
            MarkCounted(n);
            return {};
        }
        download.record = n;
        download.file = std::move(file);
        return ListingTableName(dfile);
    }

    // An entry of the listing and the downloads counted into it.
    struct EntryCount {
        std::vector<const Download*> downloads;
        long before = 0;
        long after = 0;
    };

    // Counts the downloads of one listing: each entry is found through one
    // index of the listing's names and written once with all its
    // downloads; the journal of the counts is written before the first of
    // them and removed once every queue record is marked.
    void CountInto(const std::string& listingName, const std::vector<Download>& downloads)
    {
        // The gate keeps out a run that is copying the listing to work on
        // it; a working copy held by another run would be saved over the
        // count later. Either way the downloads wait for the next run.
        const ListingGate gate(listingName);
        if (gate.Busy() || WorkingCopyHeld(WorkingCopyOf(listingName))) {
            for (const Download& download : downloads)
                Say("In use: " + listingName + "  File: " + download.file + " (counted next time)");
            return;
        }
        if (!FileExists(listingName)) {
            for (const Download& download : downloads)
                Problem("Unknown listing: " + listingName + " does not exist  File: " + download.file);
            return;
        }
        if (!preview_ && !ReadyToRecord(listingName, downloads)) return;
        Database listing(listingName);
        try {
            listing.Open();
        } catch (const ErrorMessage& error) {
            for (const Download& download : downloads) Problem(error.Message() + "  File: " + download.file);
            return;
        }
        pending_.clear();
        try {
            Count(listingName, listing, downloads);
        } catch (const ErrorMessage& error) {
            try {
                listing.Close();
            } catch (const ErrorMessage&) {
            }
            // What was written is settled by the next run from the journal,
            // which keeps these blocks; the rest waits in the queue.
            carried_.insert(carried_.end(), pending_.begin(), pending_.end());
            pending_.clear();
            for (const Download& download : downloads)
                if (!marked_.count(download.record)) Problem(error.Message() + "  File: " + download.file);
            return;
        }
        listing.Close();
    }

    void Count(const std::string& listingName, Database& listing, const std::vector<Download>& downloads)
    {
        Table& table = *listing.Handle();
        DataField name = BoundField(table, kDosNameField);
        DataField count = BoundField(table, kDownloadCountField);
        const long largest = LargestCount(count);
        // The entries are read and written under their locks, all taken at
        // once where no other program holds one.
        const bool writable = !preview_ && !table.IsReadOnly();
        const bool allLocked = writable && table.RecCount() > 0 && table.LockRecords(1, table.RecCount());
        if (allLocked) table.Refresh();
        NameIndex index(table, name);
        index.Extend();

        std::map<long, EntryCount> entries;
        std::vector<const Download*> unknown;
        for (const Download& download : downloads) {
            Say("Updating: " + listing.FileName() + "  File: " + download.file);
            const long record = index.Find(download.file);
            if (record == 0) {
                unknown.push_back(&download);
                continue;
            }
            entries[record].downloads.push_back(&download);
            if (preview_) {
                // What the count would be; nothing is written.
                table.Go(record);
                long& added = previewAdded_[listingName + "#" + std::to_string(record)];
                const long before = count.AsLong() + added;
                const long after = std::max(before, std::min(before + 1, largest));
                added += after - before;
                Say(" Dry run: the count would go from " + std::to_string(before) + " to " + std::to_string(after) +
                    ".");
                theRunSummary.DownloadCounted();
            }
        }
        if (preview_) {
            for (const Download& download : downloads) MarkCounted(download.record);
            return;
        }

        // A name not found may be an entry another program appended since
        // the index was read: such a download waits for the next run; one
        // the listing does not hold at all is done with.
        std::vector<long> done;
        if (!unknown.empty()) {
            const long indexed = index.Indexed();
            table.Refresh();
            index.Extend();
            for (const Download* download : unknown) {
                if (index.Find(download->file) > indexed) {
                    Say(" (" + download->file + " was just added to the listing; counted next time)");
                    continue;
                }
                done.push_back(download->record);
            }
        }

        // The counts to write, then the journal of all of them. (A table
        // that cannot be written is refused by the first write, with its
        // reason.)
        const auto lockEntry = [&](long record) { return allLocked || table.IsReadOnly() || table.LockRecord(record); };
        std::vector<Journal>& journal = pending_;
        for (auto it = entries.begin(); it != entries.end();) {
            const long record = it->first;
            EntryCount& entry = it->second;
            if (!lockEntry(record)) {
                Say(" (the entry of " + entry.downloads.front()->file +
                    " is locked by another program; counted next time)");
                it = entries.erase(it);
                continue;
            }
            table.Go(record);
            if (!allLocked) table.Reread();
            entry.before = count.AsLong();
            entry.after = std::max(entry.before,
                                   std::min(entry.before + static_cast<long>(entry.downloads.size()), largest));
            for (const Download* download : entry.downloads)
                journal.push_back({download->record, record, entry.before, entry.after, listingName, download->file});
            ++it;
        }
        if (!journal.empty()) SaveJournal(journal);

        const FileTimeKeeper time(table.HostName(), out_);
        long written = 0;
        std::vector<std::pair<long, bool>> marks;   // queue records to mark; true: counted into an entry
        for (const long n : done) marks.emplace_back(n, false);
        for (auto& [record, entry] : entries) {
            if (!lockEntry(record)) continue;   // stays queued; the next run counts it
            table.Go(record);
            if (!allLocked) table.Reread();
            if (count.AsLong() != entry.before) continue;   // changed meanwhile: settled next time
            count.AssignLong(entry.after);
            table.Flush();
            written += static_cast<long>(entry.downloads.size());
            journals_[listingName].entries.insert(record);
            for (const Download* download : entry.downloads) marks.emplace_back(download->record, true);
        }
        if (allLocked)
            table.UnlockRecords();
        else
            table.UnlockRecord(table.RecNo());
        time.Restore();

        // The queue records in file order, under their locks (taken at once
        // where the board holds none of them); each counted one is kept for
        // an undo, which puts it back into the queue.
        std::sort(marks.begin(), marks.end());
        if (!marks.empty()) {
            const QueueRange range(*this, marks.front().first, marks.back().first);
            for (const auto& [n, counted] : marks) {
                MarkCounted(n);
                if (counted) {
                    journals_[listingName].queued.emplace_back(reinterpret_cast<const char*>(table_.RecordBuffer()) + 1,
                                                               static_cast<std::size_t>(table_.RecordWidth() - 1));
                }
            }
        }
        table_.Flush();
        if (!journal.empty()) DropJournal();
        journal.clear();
        if (written > 0) {
            for (long i = 0; i < written; ++i) theRunSummary.DownloadCounted();
            Counted& counted = journals_[listingName];
            counted.counts += written;
            struct stat info {};
            counted.size = ::stat(HostPath(listingName).c_str(), &info) == 0 ? info.st_size : -1;
        }
    }

    // Empties the queue when every record in it is counted (or holds
    // nothing at all), under the header lock, which keeps the board's
    // appends out, and the whole-file lock, which waits for the records it
    // is writing. Records are never renumbered while the board may still
    // write one of them.
    void Empty()
    {
        if (!table_.LockHeader()) {
            Say("Not purged: the board is appending to " + queue_.FileName() + "; emptied next time.");
            return;
        }
        struct HeaderLock {
            Table& table;
            ~HeaderLock() { table.UnlockHeader(); }
        } header{table_};
        table_.Refresh();
        if (table_.HeaderCount() > table_.RecCount()) {
            Say(queue_.FileName() + ": its header counts " + std::to_string(table_.HeaderCount()) +
                " records, the file holds " + std::to_string(table_.RecCount()) + "; only those were read.");
        }
        if (Uncounted() > 0) {
            Say("Not purged: " + std::to_string(Uncounted()) + " record(s) of " + queue_.FileName() +
                " wait for the next run.");
            return;
        }
        if (table_.LockFile() != kTableOk) {
            Say("Not purged: the board is writing " + queue_.FileName() + "; emptied next time.");
            return;
        }
        table_.Refresh();
        if (Uncounted() == 0) {
            Say("Purging: " + queue_.FileName());
            if (!preview_ && table_.Zap(1, std::max(table_.HeaderCount(), table_.RecCount())) != kTableOk)
                Say("Not purged: " + queue_.FileName() + " is locked by another program.");
        }
        table_.UnlockFile();
    }

    long Uncounted()
    {
        long uncounted = 0;
        for (long n = 1; n <= table_.RecCount(); ++n) {
            table_.Go(n);
            if (!IsCounted(n) && !AllNul(table_.RecordBuffer(), table_.RecordWidth())) ++uncounted;
        }
        return uncounted;
    }

    void Say(const std::string& text) { out_.Line(text); }

    Database& queue_;
    Table& table_;
    MessageSink& out_;
    std::set<long> unsettled_;   // records whose journal could not be settled
    bool rangeHeld_ = false;     // the run holds the locks of all queue records
    std::vector<Journal> carried_;   // journal blocks kept for the next run
    std::vector<Journal> pending_;   // the blocks of the listing being counted
    std::set<long> marked_;          // queue records this run marked counted
    DataField dfile_;
    DataField dosname_;
    // A preview changes neither the queue, the listings nor the journal; the
    // records it would mark counted are remembered here instead.
    bool preview_ = PreviewRun();
    std::set<long> previewCounted_;
    std::map<std::string, long> previewAdded_;
    std::map<std::string, Counted> journals_;
};

}  // namespace

void UpdateDownloadCounts(MessageSink& out)
{
    Database queue(kDownloadQueue);
    queue.Open(true);
    out.Line("Opening: " + queue.FileName());
    try {
        // One run at a time counts; another that is at it does the work.
        const ListingGate gate(queue.FileName(), std::chrono::milliseconds(0));
        if (gate.Busy()) {
            out.Line(queue.FileName() + " is being counted by another copy of Corvane; nothing done.");
            queue.Close();
            return;
        }
        // A program that has the whole queue locked (packing it, say) is
        // waited for no longer than the lock attempts; a record the board is
        // writing is only passed over.
        if (queue.LockFile() == kTableOk) {
            queue.UnlockFile();
        } else if (queue.Handle()->WholeFileLockedElsewhere()) {
            queue.Close();
            throw ErrorMessage(queue.FileName() +
                               " is in use by another program; the download counts were not updated.");
        }
        Counter counter(queue, out);
        counter.Run();
    } catch (...) {
        try {
            queue.Close();
        } catch (const ErrorMessage&) {
        }
        throw;
    }
    queue.Close();
}

void RequeueDownloads(const std::vector<std::string>& records)
{
    if (records.empty()) return;
    Database queue(kDownloadQueue);
    queue.Open();
    Table& table = *queue.Handle();
    std::size_t done = 0;
    try {
        for (const std::string& record : records) {
            if (static_cast<int>(record.size()) + 1 != table.RecordWidth())
                throw ErrorMessage("a kept record is " + std::to_string(record.size() + 1) + " bytes wide, the queue's " +
                                   std::to_string(table.RecordWidth()));
            table.AppendStart();
            unsigned char* buffer = table.RecordBuffer();
            buffer[0] = ' ';
            std::copy(record.begin(), record.end(), buffer + 1);
            table.Append();
            ++done;
        }
    } catch (const ErrorMessage& error) {
        try {
            queue.Close();
        } catch (const ErrorMessage&) {
        }
        throw ErrorMessage(std::to_string(done) + " of " + std::to_string(records.size()) +
                           " counted download(s) were put back into " + queue.FileName() + ": " + error.Message());
    }
    queue.Close();
}
