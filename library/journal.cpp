/*
 * Keeps the journal of changes to listings: a folder of images, each a full copy of a listing
 * taken before a change, and an index file with one tab-separated line per recorded change. A
 * JournalRecord checks the folder and makes its image, as a hard link or a copy, when it is
 * constructed. On Commit it compares the image with the listing to count removed, added and
 * changed entries, appends the line and prunes old images of that listing; destroyed without a
 * commit, it drops its image. ReadJournal and ParseJournalLine read lines back and reject any
 * field out of form, and the job written into each line comes from the innermost live JournalJob.
 */
#include "library/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <xxhash.h>

#include "kelbase/dbfformat.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/dialogue.h"
#include "library/layout.h"
#include "library/paths.h"
#include "library/trash.h"

namespace {

// Name of the current job written into journal lines; JournalJob swaps a name in and restores the
// previous one, so nested jobs unwind in order.
std::string currentJob = "editor";

// Size in decimal, a colon, then the hash as 16 lowercase hex digits: size 1234 with hash 0xab
// gives "1234:00000000000000ab".
std::string SnapshotText(const ListingSnapshot& snapshot)
{
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(snapshot.hash));
    return std::to_string(snapshot.size) + ":" + hex;
}

// At most 18 digits keeps every accepted value below 2^63, so the later stoll and stoull calls
// cannot go out of range.
bool AllDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A missing colon leaves both parts empty, which fails the checks; the hash must be exactly 16 hex
// digits in either case.
ListingSnapshot ParseSnapshot(const std::string& text, const char* what)
{
    const std::size_t colon = text.find(':');
    const std::string size = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string hex = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (!AllDigits(size) || hex.size() != 16 ||
        !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        throw ErrorMessage(std::string("the ") + what + " hash \"" + text + "\" is not SIZE:HASH");
    ListingSnapshot snapshot;
    snapshot.taken = true;
    snapshot.size = std::stoll(size);
    snapshot.hash = std::stoull(hex, nullptr, 16);
    return snapshot;
}

long ParseCount(const std::string& text, const char* what)
{
    if (!AllDigits(text)) throw ErrorMessage(std::string("the count of ") + what + " \"" + text + "\" is no number");
    return std::stol(text);
}

// Only letters, digits, '-', '_' and '.', at most 100 characters and no leading dot: the name
// holds no slash, and ".." or a hidden name is refused, so JournalImagePath turns it into a file
// directly in the journal folder.
bool IsImageName(const std::string& name)
{
    if (name.empty() || name.size() > 100 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// One listing file read record by record: the header's record count and
// width, where ENTRYTYPE and DOSNAME lie.
class RawListing {
public:
    // Reads the 32-byte prefix, then the rest of the header, whose length the prefix gives; a
    // TableError while parsing becomes an ErrorMessage naming the file.
    explicit RawListing(const std::string& host) : in_(host, std::ios::binary)
    {
        if (!in_) throw ErrorMessage("Cannot read " + host);
        in_.seekg(0, std::ios::end);
        const long long fileSize = in_.tellg();
        in_.seekg(0);
        dbf::Header header;
        try {
            unsigned char prefix[32];
            if (!in_.read(reinterpret_cast<char*>(prefix), sizeof prefix)) throw dbf::FormatError("too short");
            header = dbf::ParsePrefix(prefix, fileSize);
            std::vector<unsigned char> descriptors(static_cast<std::size_t>(header.headerLength) - sizeof prefix);
            if (!in_.read(reinterpret_cast<char*>(descriptors.data()), static_cast<std::streamsize>(descriptors.size())))
                throw dbf::FormatError("too short");
            dbf::ParseDescriptors(descriptors.data(), descriptors.size(), header);
        } catch (const TableError& error) {
            throw ErrorMessage(host + " is no table: " + error.Message());
        }
        // The count is capped by the whole records the file size holds, so a header claiming more
        // records than were written stops reading early.
        count_ = static_cast<long>(std::min<long long>(header.recordCount, dbf::WholeRecords(header, fileSize)));
        width_ = static_cast<std::size_t>(header.recordLength);
        // Keeps the offsets and lengths of ENTRYTYPE and DOSNAME; an absent field stays {0, 0},
        // which Field and Kind treat as missing because offset 0 is the deletion byte.
        for (const FieldDesc& field : header.fields) {
            if (field.name == kEntryTypeField) type_ = {field.offset, field.length};
            if (field.name == kDosNameField) name_ = {field.offset, field.length};
        }
        record_.resize(width_);
    }

    // The next record, or false at the end.
    bool Next()
    {
        // Reads on from the end of the header one record at a time; a short read also ends the
        // walk.
        if (read_ >= count_ || width_ == 0) return false;
        if (!in_.read(reinterpret_cast<char*>(record_.data()), static_cast<std::streamsize>(width_))) return false;
        ++read_;
        return true;
    }
    bool Deleted() const { return record_[0] == '*'; }
    std::string Field(const std::pair<int, int>& where) const
    {
        // Refuses a field at offset 0 or reaching past the record; the text is trimmed on both
        // sides.
        if (where.first <= 0 || static_cast<std::size_t>(where.first + where.second) > width_) return {};
        std::string text(reinterpret_cast<const char*>(record_.data()) + where.first, where.second);
        text.erase(text.find_last_not_of(' ') + 1);
        text.erase(0, std::min(text.size(), text.find_first_not_of(' ')));
        return text;
    }
    // The kind of record from ENTRYTYPE's bytes as stored (" 2", "-1").
    char Kind() const
    {
        // A missing or out-of-range field reads as ' ', which is neither a continuation nor a file
        // entry.
        if (type_.first <= 0 || static_cast<std::size_t>(type_.first + type_.second) > width_ || type_.second < 1)
            return ' ';
        return static_cast<char>(record_[static_cast<std::size_t>(type_.first + type_.second - 1)]);
    }
    bool Continuation() const { return Kind() == '2'; }
    bool FileEntry() const
    {
        const char kind = Kind();
        return kind == '1' || kind == '4';
    }
    std::string Name() const { return Field(name_); }
    // The record's bytes after the deletion mark, hashed on top of `hash`.
    std::uint64_t Hash(std::uint64_t hash) const { return XXH3_64bits_withSeed(record_.data() + 1, width_ - 1, hash); }

private:
    std::ifstream in_;
    // count_ is the capped record count; read_ counts the records Next has returned.
    long count_ = 0;
    long read_ = 0;
    std::size_t width_ = 0;
    std::pair<int, int> type_{0, 0};
    std::pair<int, int> name_{0, 0};
    std::vector<unsigned char> record_;
};

// The entries of a listing, each as a hash of its key (a file's name, or a
// comment's own content and place) and a hash of all of the entry's
// records, in order of the pairs.
using EntryHashes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Deleted records are skipped entirely, even between an entry and its continuation lines. A
// continuation line with no open entry starts a comment entry of its own. Comment keys carry their
// content hash and their number among comment entries, so two equal comments stay two keys.
// Example: comment C, file A with one continuation, comment C gives the keys "C<h>#0", "FA",
// "C<h>#1".
EntryHashes Entries(const std::string& host)
{
    EntryHashes entries;
    RawListing listing(host);
    std::string key;
    std::uint64_t hash = 0;
    bool open = false;
    long n = 0;
    // Closes the open entry as a pair of its key's hash and the chained hash of all its records.
    const auto close = [&] { entries.emplace_back(XXH3_64bits(key.data(), key.size()), hash); };
    while (listing.Next()) {
        if (listing.Deleted()) continue;
        if (open && listing.Continuation()) {
            // Chains the continuation's bytes onto the entry's hash, so a change to any line
            // changes the entry's hash but not its key.
            hash = listing.Hash(hash);
            continue;
        }
        if (open) close();
        hash = listing.Hash(0);
        key = listing.FileEntry() ? "F" + listing.Name() : "C" + std::to_string(hash) + "#" + std::to_string(n++);
        open = true;
    }
    if (open) close();
    // Sorted by key hash, then by content hash; CompareListings relies on this order for its
    // merge.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Writes "-" for no moves; otherwise FROM>TO items joined by '|', with ">INODE" only for a nonzero
// inode, both paths through EscapeField.
std::string FilesText(const std::vector<FileMove>& files)
{
    if (files.empty()) return "-";
    std::string text;
    for (const FileMove& move : files) {
        if (!text.empty()) text += "|";
        text += EscapeField(move.from) + ">" + EscapeField(move.to);
        if (move.inode != 0) text += ">" + std::to_string(move.inode);
    }
    return text;
}

// getline drops an empty last part, so a trailing '>' is added back as an empty part: "a>b>" then
// has three parts and fails on the empty inode instead of passing as "a>b".
std::vector<FileMove> ParseFiles(const std::string& text)
{
    std::vector<FileMove> files;
    if (text == "-") return files;
    std::istringstream split(text);
    std::string item;
    while (std::getline(split, item, '|')) {
        std::vector<std::string> parts;
        std::istringstream arrows(item);
        for (std::string part; std::getline(arrows, part, '>');) parts.push_back(part);
        if (!item.empty() && item.back() == '>') parts.push_back(std::string());
        if (parts.size() < 2 || parts.size() > 3) throw ErrorMessage("the file move \"" + item + "\" is not FROM>TO[>INODE]");
        const auto from = UnescapeField(parts[0]);
        const auto to = UnescapeField(parts[1]);
        // An empty target is refused; an empty source is not.
        if (!from || !to || to->empty()) throw ErrorMessage("the file move \"" + item + "\" is malformed");
        std::uint64_t inode = 0;
        if (parts.size() == 3) {
            if (!AllDigits(parts[2])) throw ErrorMessage("the inode of the file move \"" + item + "\" is no number");
            inode = std::stoull(parts[2]);
        }
        files.push_back({*from, *to, inode});
    }
    return files;
}

}  // namespace

JournalSettings& TheJournalSettings()
{
    static JournalSettings settings;
    return settings;
}

JournalJob::JournalJob(std::string name) : previous_(std::move(currentJob)) { currentJob = std::move(name); }

JournalJob::~JournalJob() { currentJob = std::move(previous_); }

const std::string& JournalJob::Current() { return currentJob; }

// Example for one key: before content hashes h1, h3 and after h2, h3 with h1 < h2 < h3. h1 < h2
// counts one only-before, h3 > h2 counts one only-after, and h3 matches h3, giving one changed,
// none added or removed. A renamed file counts as one removed and one added, since its key
// changes.
ChangeCounts CompareListings(const std::string& beforeHost, const std::string& afterHost)
{
    // Both sides in key order: per key, the entries that kept their
    // content are unchanged, as many of the rest as both sides have are
    // changed, and what is left is added or removed.
    const EntryHashes before = Entries(beforeHost);
    const EntryHashes after = Entries(afterHost);
    ChangeCounts counts;
    std::size_t b = 0;
    std::size_t a = 0;
    while (b < before.size() || a < after.size()) {
        // Takes the smallest key still ahead on either side, so each key is handled once with all
        // its entries from both sides.
        const std::uint64_t key = b == before.size()  ? after[a].first
                                  : a == after.size() ? before[b].first
                                                      : std::min(before[b].first, after[a].first);
        long onlyBefore = 0;
        long onlyAfter = 0;
        // Both runs of a key are sorted by content hash, so equal hashes meet as in a merge and
        // the smaller unmatched one is counted and skipped.
        while (b < before.size() && before[b].first == key && a < after.size() && after[a].first == key) {
            if (before[b].second == after[a].second) {
                ++b;
                ++a;
            } else if (before[b].second < after[a].second) {
                ++b;
                ++onlyBefore;
            } else {
                ++a;
                ++onlyAfter;
            }
        }
        for (; b < before.size() && before[b].first == key; ++b) ++onlyBefore;
        for (; a < after.size() && after[a].first == key; ++a) ++onlyAfter;
        const long changed = std::min(onlyBefore, onlyAfter);
        counts.changed += changed;
        counts.added += onlyAfter - changed;
        counts.removed += onlyBefore - changed;
    }
    return counts;
}

// Eleven tab-separated fields in the order ParseJournalLine reads them; only the job and the moved
// paths are escaped, and an empty undo is written as "-".
std::string FormatJournalLine(const JournalLine& line)
{
    return line.time + "\t" + EscapeField(line.job) + "\t" + line.listing + "\t" + line.image + "\t" +
           SnapshotText(line.before) + "\t" + SnapshotText(line.after) + "\t" + std::to_string(line.counts.removed) +
           "\t" + std::to_string(line.counts.added) + "\t" + std::to_string(line.counts.changed) + "\t" +
           (line.undoes.empty() ? "-" : line.undoes) + "\t" + FilesText(line.files);
}

// Splits on every tab and keeps empty fields, so one tab too many or too few fails the count of
// 11.
JournalLine ParseJournalLine(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = text.find('\t', start);
        fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (fields.size() != 11) throw ErrorMessage(std::to_string(fields.size()) + " fields instead of 11");
    JournalLine line;
    line.time = fields[0];
    if (fields[0].size() != 15 || !ParseTimeStamp(fields[0])) throw ErrorMessage("the time \"" + fields[0] + "\" is not YYYYMMDDTHHMMSS");
    const auto job = UnescapeField(fields[1]);
    if (!job) throw ErrorMessage("the job \"" + fields[1] + "\" is malformed");
    line.job = *job;
    // The listing must be a listing of this library: DIRFILES\c\NAME.DBF,
    // where c is the 8th character of NAME, relative to the home.
    line.listing = fields[2];
    // The name is what follows the last backslash; a path without one gives an empty name, which
    // IsListingName refuses.
    const std::size_t slash = line.listing.rfind('\\');
    const std::string name = slash == std::string::npos ? std::string() : line.listing.substr(slash + 1);
    if (!IsListingName(name) || line.listing != ListingPathOf(name)) {
        throw ErrorMessage("the listing \"" + line.listing + "\" is not a listing path of the library");
    }
    line.image = fields[3];
    if (!IsImageName(line.image)) throw ErrorMessage("the image \"" + line.image + "\" is not a file name of the journal");
    line.before = ParseSnapshot(fields[4], "before");
    line.after = ParseSnapshot(fields[5], "after");
    line.counts = {ParseCount(fields[6], "removed entries"), ParseCount(fields[7], "added entries"),
                   ParseCount(fields[8], "changed entries")};
    if (fields[9] != "-") {
        if (!IsImageName(fields[9])) throw ErrorMessage("the undone image \"" + fields[9] + "\" is not a file name");
        line.undoes = fields[9];
    }
    line.files = ParseFiles(fields[10]);
    return line;
}

// The index is read whole; an unreadable index gives an empty list and one message, and each
// damaged line is reported and skipped without stopping the rest.
std::vector<JournalLine> ReadJournal(MessageSink& out)
{
    std::vector<JournalLine> lines;
    std::string all;
    try {
        all = ReadOwnFile(kJournalIndex);
    } catch (const ErrorMessage& problem) {
        out.Line(problem.Message() + "; no recorded change is read.");
        return lines;
    }
    std::istringstream in(all);
    std::string text;
    // Counts every line, blank ones too, so the numbers in messages and in line.number match the
    // index file's own lines.
    long number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (text.empty()) continue;
        try {
            JournalLine line = ParseJournalLine(text);
            line.number = number;
            lines.push_back(std::move(line));
        } catch (const ErrorMessage& damage) {
            out.Line(std::string(kJournalIndex) + " line " + std::to_string(number) + " is damaged (" +
                     damage.Message() + "); skipped.");
        }
    }
    return lines;
}

namespace {
// Declared ahead so CheckJournalWritable can call it while it is defined further down.
void CheckFolders();
}  // namespace

// A ChangeNotRecorded from the checks passes through as it is; any other ErrorMessage becomes one
// ending in "nothing was changed", the form callers get before any write.
void CheckJournalWritable()
{
    try {
        CheckFolders();
    } catch (const ChangeNotRecorded&) {
        throw;
    } catch (const ErrorMessage& problem) {
        throw ChangeNotRecorded(problem.Message() + "; nothing was changed.");
    }
}

namespace {

void CheckFolders()
{
    RequireOwnFolder(kJournalFolder, "journal");
    RequireWritableFolder(kJournalFolder, std::string("The journal folder ") + kJournalFolder);
    // The index itself must take a line.
    const int index = ::open(kJournalIndex, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    // The open above appends and creates the index when missing; O_NOFOLLOW refuses a symbolic
    // link, O_NONBLOCK keeps a FIFO from blocking, and the fstat refuses anything but a regular
    // file.
    if (index < 0) throw SystemError(std::string("The journal ") + kJournalIndex + " cannot be written: ", errno);
    struct stat info {};
    const bool regular = ::fstat(index, &info) == 0 && S_ISREG(info.st_mode);
    ::close(index);
    if (!regular) throw ErrorMessage(std::string("The journal ") + kJournalIndex + " is not a regular file");
    CheckTrashWritable();
}

}  // namespace

std::string JournalImagePath(const std::string& image) { return std::string(kJournalFolder) + "/" + image; }

// With `known`, a hard link is tried first. Without it, or when linking fails for any reason but
// an existing name, the name is created exclusively and the listing copied into it. Names clash
// only within one second, nanosecond value and process; each clash retries with the next n, up to
// 10000 tries.
JournalRecord::JournalRecord(const std::string& listingPath, const ListingSnapshot* known) : listingPath_(listingPath)
{
    CheckJournalWritable();
    time_ = TimeStamp(std::time(nullptr));
    const std::size_t slash = listingPath.find_last_of("\\/");
    std::string base = listingPath.substr(slash == std::string::npos ? 0 : slash + 1);
    // The base is the file name up to its first dot: "NAME.DBF" gives "NAME".
    base = base.substr(0, base.find('.'));
    const std::string source = HostPath(listingPath);
    // The nanoseconds keep the name of an image that was dropped from
    // being given again to a later image of the same second.
    struct timespec clock {};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    const std::string unique = std::to_string(clock.tv_nsec);
    for (int n = 1;; ++n) {
        // The process number tells the next run whether an image without
        // an index line is still being made or was left by a killed run.
        const std::string name = base + "-" + time_ + "-" + unique + "-" + std::to_string(n) + "-P" +
                                 std::to_string(::getpid()) + ".DBF";
        const std::string path = JournalImagePath(name);
        // A listing about to be replaced by a rename is never written again
        // under its old name, so a second name for it is the image, made in
        // no time; a copy where no link can be made (another file system).
        if (known != nullptr) {
            if (::link(source.c_str(), path.c_str()) == 0) {
                image_ = name;
                break;
            }
            // Any other link error, another file system for one, falls through to a copy under the
            // same name.
            if (errno == EEXIST && n < 10000) continue;
        }
        // The image's name is taken exclusively before the copy fills it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && n < 10000) continue;
            throw ChangeNotRecorded(std::string("Cannot write the journal image ") + path + ": " + std::strerror(errno) +
                                    "; nothing was changed.");
        }
        ::close(fd);
        image_ = name;
        // CopyFile says why a copy failed (a full disk is "No space left on
        // device"), where the library's copy_file says "Input/output error".
        if (CopyFile(source, path, 1) != kFileDone) {
            const int reason = errno;
            ::unlink(path.c_str());
            image_.clear();
            throw ChangeNotRecorded("Cannot copy " + listingPath + " into the journal (" + path +
                                    "): " + std::strerror(reason) + "; nothing was changed.");
        }
        break;
    }
    // before_ is the snapshot passed in when it was taken; otherwise it is taken from the image
    // just made, which holds the listing's bytes as they were.
    before_ = known != nullptr && known->taken ? *known : TakeSnapshot(JournalImagePath(image_));
}

// An image that no index line names is removed when the record ends without a commit, as when a
// write throws first.
JournalRecord::~JournalRecord()
{
    if (!committed_ && !image_.empty()) DropImage(image_);
}

void JournalRecord::Commit(const ListingSnapshot& written, const std::vector<FileMove>& files,
                           const std::string& undoes)
{
    // The same bytes again and no file moved: nothing to record or undo.
    if (written == before_ && files.empty() && undoes.empty()) return;
    JournalLine line;
    // Counts come from known_ when set; otherwise from comparing the image (before) with the
    // listing as it is now (after).
    line.counts = countsKnown_ ? known_ : CompareListings(JournalImagePath(image_), HostPath(listingPath_));
    line.files = files;
    line.undoes = undoes;
    Append(std::move(line), written);
}

// Queue records are hex-encoded, two lowercase digits per byte and one record per line, into a
// file named after the image; it is created exclusively, synced, and removed again if any step
// fails.
void JournalRecord::Commit(long changedEntries, long long sizeAfterLastChange,
                           const std::vector<std::string>& queueRecords)
{
    if (!queueRecords.empty()) {
        // Written before the line, so that no line names records it lacks.
        std::string text;
        static const char* const digits = "0123456789abcdef";
        for (const std::string& record : queueRecords) {
            for (const unsigned char c : record) {
                text += digits[c >> 4];
                text += digits[c & 15];
            }
            text += '\n';
        }
        const std::string path = QueueRecordsPath(image_);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
            const int why = errno;
            if (fd >= 0) ::close(fd);
            ::unlink(path.c_str());
            throw SystemError("Cannot keep the counted queue records in " + path + ": ", why);
        }
        ::close(fd);
    }
    JournalLine line;
    line.counts.changed = changedEntries;
    ListingSnapshot after = TakeSnapshot(listingPath_);
    // The after snapshot stands only when the listing's size is the one the caller saw after its
    // last change; any other size means something else wrote to it.
    if (after.size != sizeAfterLastChange) after = ListingSnapshot{true, 0, 0};
    Append(std::move(line), after);
}

// committed_ is set only after AppendLine returns, so an index line that cannot be written leaves
// the image to the destructor; pruning follows every recorded change.
void JournalRecord::Append(JournalLine line, const ListingSnapshot& after)
{
    line.time = time_;
    line.job = JournalJob::Current();
    line.listing = listingPath_;
    line.image = image_;
    line.before = before_;
    line.after = after;
    AppendLine(kJournalIndex, FormatJournalLine(line));
    committed_ = true;

    PruneImages(listingPath_, std::time(nullptr));
}

// Example with keep 2 and five undoable images A to E, oldest first: only A, B and C are
// candidates, each dropped only once it is at least `days` days old. Images of undo lines and of
// undone changes are dropped on age alone. Lines whose image is already gone are not counted, and
// keep is never below 1.
void PruneImages(const std::string& listingPath, std::time_t now)
{
    // The images of this listing, oldest first, those of changes that can
    // still be undone apart from the others; their lines stay, telling
    // what was done.
    const JournalSettings& settings = TheJournalSettings();
    const std::size_t keep = static_cast<std::size_t>(std::max(1, settings.keep));
    std::vector<JournalLine> lines;
    std::set<std::string> undone;
    std::string all;
    try {
        all = ReadOwnFile(kJournalIndex);
    } catch (const ErrorMessage&) {
        return;   // no image is dropped by an index that cannot be trusted
    }
    std::istringstream in(all);
    std::string text;
    while (std::getline(in, text)) {
        try {
            JournalLine line = ParseJournalLine(text);
            if (line.listing != listingPath) continue;
            // An undo line names the image it undid; both that image and the undo's own image are
            // set apart from the undoable ones.
            if (!line.undoes.empty()) undone.insert(line.undoes);
            lines.push_back(std::move(line));
        } catch (const ErrorMessage&) {
            // A damaged line names no image to drop.
        }
    }
    std::vector<const JournalLine*> undoable;
    std::vector<const JournalLine*> others;
    for (const JournalLine& line : lines) {
        if (!IsRegularFile(JournalImagePath(line.image))) continue;
        (line.undoes.empty() && undone.count(line.image) == 0 ? undoable : others).push_back(&line);
    }
    const auto old = [&](const JournalLine& line) {
        const std::optional<std::time_t> when = ParseTimeStamp(line.time);
        // A time stamp that does not parse is never old, so its image stays.
        return when && now - *when >= static_cast<std::time_t>(settings.days) * 86400;
    };
    for (std::size_t i = 0; i + keep < undoable.size(); ++i)
        if (old(*undoable[i])) DropImage(undoable[i]->image);
    for (const JournalLine* line : others)
        if (old(*line)) DropImage(line->image);
}

// Swaps the extension after the last dot for .QUE: "X-1.DBF" gives "X-1.QUE"; a name with no dot
// gets .QUE appended.
std::string QueueRecordsPath(const std::string& image)
{
    const std::size_t dot = image.rfind('.');
    return JournalImagePath(image.substr(0, dot) + ".QUE");
}

// Returns nullopt when the file is missing, not regular, over 64 MiB or read short, or holds a
// line of odd length or a non-hex digit; otherwise the decoded records in file order.
std::optional<std::vector<std::string>> ReadQueueRecords(const std::string& image)
{
    const std::string path = QueueRecordsPath(image);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 64 * 1024 * 1024) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got != static_cast<ssize_t>(text.size())) return std::nullopt;
    std::vector<std::string> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() % 2 != 0) return std::nullopt;
        std::string record;
        for (std::size_t i = 0; i < line.size(); i += 2) {
            const auto value = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10; };
            if (!std::isxdigit(static_cast<unsigned char>(line[i])) || !std::isxdigit(static_cast<unsigned char>(line[i + 1])))
                return std::nullopt;
            record += static_cast<char>(value(line[i]) * 16 + value(line[i + 1]));
        }
        records.push_back(std::move(record));
    }
    return records;
}

// Removes the image and its queue records file; the unlink results are ignored, so a missing file
// is no error.
void DropImage(const std::string& image)
{
    ::unlink(JournalImagePath(image).c_str());
    ::unlink(QueueRecordsPath(image).c_str());
}

// A journal folder that is missing, a symbolic link or no directory measures as empty; iteration
// stops at the first error and keeps what was counted.
JournalUsage MeasureJournal()
{
    JournalUsage usage;
    struct stat folder {};
    if (::lstat(kJournalFolder, &folder) != 0 || !S_ISDIR(folder.st_mode)) return usage;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(kJournalFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name == "INDEX" || !IsImageName(name)) continue;
        struct stat info {};
        if (::lstat(entry->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // Only .DBF names count as images, but the bytes include every image-named regular file,
        // .QUE files too, as allocated 512-byte blocks.
        if (name.ends_with(".DBF")) ++usage.images;
        usage.bytes += static_cast<long long>(info.st_blocks) * 512;
    }
    return usage;
}
