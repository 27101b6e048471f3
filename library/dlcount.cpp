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
#include <set>
#include <string>
#include <vector>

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

// The journal of the one count being written (see kDownloadJournal).
struct Journal {
    long queueRecord = 0;
    long listingRecord = 0;
    long before = 0;
    long after = 0;
    std::string listing;
    std::string file;
};

void WriteJournal(const Journal& journal)
{
    const std::string text = std::to_string(journal.queueRecord) + " " + std::to_string(journal.listingRecord) + " " +
                             std::to_string(journal.before) + " " + std::to_string(journal.after) + "\n" +
                             journal.listing + "\n" + journal.file + "\n";
    const std::string host = HostPath(kDownloadJournal);
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw SystemError(std::string("Cannot write ") + kDownloadJournal + ": ", errno);
    // One write: a run that is killed leaves the whole text or less, and
    // less is not read as a journal.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    if (!written) throw SystemError(std::string("Cannot write ") + kDownloadJournal + ": ", error != 0 ? error : EIO);
}

std::optional<Journal> ReadJournal()
{
    const std::string host = HostPath(kDownloadJournal);
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text(4096, '\0');
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    std::istringstream in(text);
    Journal journal;
    std::string numbers;
    std::getline(in, numbers);
    std::istringstream fields(numbers);
    fields >> journal.queueRecord >> journal.listingRecord >> journal.before >> journal.after;
    if (!fields || !std::getline(in, journal.listing) || !std::getline(in, journal.file) || journal.file.empty())
        return std::nullopt;
    return journal;
}

void ClearJournal()
{
    const std::string host = HostPath(kDownloadJournal);
    if (::unlink(host.c_str()) != 0 && errno != ENOENT)
        throw SystemError(std::string("Cannot remove ") + kDownloadJournal + ": ", errno);
}

class Counter {
public:
    Counter(Database& queue, MessageSink& out) : queue_(queue), table_(*queue.Handle()), out_(out) {}

    void Run()
    {
        Settle();
        table_.Refresh();
        const long count = table_.RecCount();
        for (long n = 1; n <= count; ++n) {
            progress::Step("downloads", n, count);
            if (n != unsettled_) Visit(n);
        }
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
    // (and the download waits) when the journal cannot take it.
    bool ReadyToRecord(const std::string& listingName, const std::string& file)
    {
        Counted& counted = journals_[listingName];
        if (counted.record) return true;
        try {
            counted.record = std::make_unique<JournalRecord>(listingName);
            return true;
        } catch (const ErrorMessage& error) {
            journals_.erase(listingName);
            Problem(error.Message() + "  File: " + file);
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

    // Holds the lock of one queue record for a scope.
    class RecordLock {
    public:
        RecordLock(Table& table, long n) : table_(table), n_(n), held_(table.LockRecord(n)) {}
        ~RecordLock() { table_.UnlockRecord(n_); }
        RecordLock(const RecordLock&) = delete;
        RecordLock& operator=(const RecordLock&) = delete;
        bool Held() const { return held_; }

    private:
        Table& table_;
        long n_;
        bool held_;
    };

    std::string RecordName(long n) const { return "Record " + std::to_string(n) + " of " + queue_.FileName(); }

    // A download that needs the operator: reported, left in the queue, and
    // the run will end with a failing status.
    void Problem(const std::string& text)
    {
        Say(text + "; left for the operator.");
        NoteRunFailure(text + "; left for the operator");
    }

    // Marks the current queue record counted, written at once; a preview
    // only remembers it.
    void MarkCounted()
    {
        if (preview_) {
            previewCounted_.insert(table_.RecNo());
            return;
        }
        table_.DeleteRecord();
        table_.Flush();
    }

    void Clear()
    {
        if (!preview_) ClearJournal();
    }

    bool IsCounted(long n) const
    {
        return table_.RecordBuffer()[0] == '*' || previewCounted_.count(n) > 0;
    }

    // Finishes the count that a run ended in the middle of: when the entry
    // holds the count the journal says was being written, the queue record
    // is marked counted; otherwise it is counted as any other.
    void Settle()
    {
        const std::optional<Journal> journal = ReadJournal();
        if (!journal) {
            Clear();
            return;
        }
        const long n = journal->queueRecord;
        if (n < 1 || n > table_.RecCount()) {
            Clear();
            return;
        }
        const RecordLock lock(table_, n);
        if (!lock.Held()) {
            unsettled_ = n;
            Say(RecordName(n) + " is locked by another program; counted next time.");
            return;
        }
        table_.Go(n);
        table_.Reread();
        if (table_.RecordBuffer()[0] != '*') {
            long now = 0;
            bool found = false;
            try {
                Database listing(journal->listing);
                listing.Open();
                if (journal->listingRecord <= listing.RecCount()) listing.Go(journal->listingRecord);
                if (listing.Eof() || listing.Field(kDosNameField).AsString(kStripBoth) != journal->file) {
                    listing.Top();
                    listing.Locate(kDosNameField, journal->file, false);
                }
                found = !listing.Eof();
                if (found) now = listing.Field(kDownloadCountField).AsLong();
                listing.Close();
            } catch (const ErrorMessage& error) {
                unsettled_ = n;
                Problem(RecordName(n) + " was being counted when a run ended, and " + journal->listing +
                        " cannot be read to finish it: " + error.Message());
                return;
            }
            if (found && now == journal->after) {
                Say("Finishing: " + journal->listing + "  File: " + journal->file + " (counted by the last run)");
                MarkCounted();
            }
        }
        Clear();
    }

    void Visit(long n)
    {
        // A preview has settled it already (the last run's pending count).
        if (previewCounted_.count(n) > 0) return;
        table_.Go(n);
        if (table_.RecordBuffer()[0] == '*') return;   // counted before
        const RecordLock lock(table_, n);
        if (!lock.Held()) {
            Say(RecordName(n) + " is locked by another program; counted next time.");
            return;
        }
        table_.Reread();   // as the board left it before it let go
        const unsigned char* record = table_.RecordBuffer();
        if (record[0] == '*') return;
        if (AllNul(record, table_.RecordWidth())) {
            Say(RecordName(n) + " holds only NUL bytes; skipped.");
            return;
        }
        std::string dfile = queue_.Field(kQueueListingField).AsString(kStripBoth);
        const std::string file = queue_.Field(kDosNameField).AsString(kStripBoth);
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
            return;
        }
        if (!CanNameListing(dfile)) {
            Say("Invalid listing name: \"" + dfile + "\"  File: " + file + "; skipped.");
            MarkCounted();
            return;
        }
        CountInto(n, ListingTableName(dfile), file);
    }

    void CountInto(long n, const std::string& listingName, const std::string& file)
    {
        // The gate keeps out a run that is copying the listing to work on
        // it; a working copy held by another run would be saved over the
        // count later. Either way the download waits for the next run.
        const ListingGate gate(listingName);
        if (gate.Busy() || WorkingCopyHeld(WorkingCopyOf(listingName))) {
            Say("In use: " + listingName + "  File: " + file + " (counted next time)");
            return;
        }
        if (!FileExists(listingName)) {
            Problem("Unknown listing: " + listingName + " does not exist  File: " + file);
            return;
        }
        if (!preview_ && !ReadyToRecord(listingName, file)) return;
        Database listing(listingName);
        try {
            listing.Open();
        } catch (const ErrorMessage& error) {
            Problem(error.Message() + "  File: " + file);
            return;
        }
        Say("Updating: " + listing.FileName() + "  File: " + file);
        if (preview_) {
            // What the count would be; nothing is written.
            if (listing.Locate(kDosNameField, file, false)) {
                DataField& count = listing.Field(kDownloadCountField);
                // The counts this preview has added to the entry before.
                long& added = previewAdded_[listingName + "#" + std::to_string(listing.RecNo())];
                const long before = count.AsLong() + added;
                const long after = std::max(before, std::min(before + 1, LargestCount(count)));
                added += after - before;
                Say(" Dry run: the count would go from " + std::to_string(before) + " to " + std::to_string(after) +
                    ".");
                theRunSummary.DownloadCounted();
            }
            listing.Close();
            MarkCounted();
            return;
        }
        const FileTimeKeeper time(listing.Handle()->HostName(), out_);
        bool journalled = false;
        long countedRecord = 0;
        try {
            if (listing.Locate(kDosNameField, file, false)) {
                Table& table = *listing.Handle();
                // (A table that cannot be written is refused by the write
                // below, with its reason.)
                if (!table.IsReadOnly() && !table.LockRecord(listing.RecNo())) {
                    listing.Close();
                    Say(" (its entry is locked by another program; counted next time)");
                    return;
                }
                DataField& count = listing.Field(kDownloadCountField);
                const long before = count.AsLong();
                const long after = std::max(before, std::min(before + 1, LargestCount(count)));
                countedRecord = listing.RecNo();
                WriteJournal({n, listing.RecNo(), before, after, listingName, file});
                journalled = true;
                count.AssignLong(after);
                table.Flush();
            }
            listing.Close();
        } catch (const ErrorMessage& error) {
            // The count was not written (the write itself is the last step
            // that can fail), so the journal has nothing to finish.
            try {
                listing.Close();
            } catch (const ErrorMessage&) {
            }
            if (journalled) ClearJournal();
            Problem(error.Message() + "  File: " + file);
            return;
        }
        time.Restore();
        MarkCounted();
        if (journalled) {
            ClearJournal();
            theRunSummary.DownloadCounted();
            Counted& counted = journals_[listingName];
            ++counted.counts;
            counted.entries.insert(countedRecord);
            counted.queued.emplace_back(reinterpret_cast<const char*>(table_.RecordBuffer()) + 1,
                                        static_cast<std::size_t>(table_.RecordWidth() - 1));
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
    long unsettled_ = 0;   // a record whose journal could not be settled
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
