/*
 * Keeps a table's structural index file in step with its records and manages index files beside
 * tables. StructuralIndex opens the file, and Load compiles each tag's key and FOR expressions;
 * any failure is kept in refusal_ instead of stopping the open. Update works out each tag's entry
 * change for one record, takes the lock byte through LockCurrent, edits the trees in a CdxPageSet,
 * writes the record and then flushes the pages. Unique tags and wholesale changes go through
 * Rebuild, which builds every tag from all records via Images and then reopens the new file. The
 * free functions create, list, copy, replace and remove a table's index alongside the table.
 */
#include "kelbase/cdxindex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kelbase/bytelock.h"
#include "kelbase/cdxtree.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"

// Load leaves key and filter empty for a tag whose expressions fail; refusal_ is then set, and
// Update and Rebuild check it before EntryOf dereferences key.
struct StructuralIndex::Tag {
    CdxTagHeader header;
    std::optional<CdxExpression> key;
    std::optional<CdxExpression> filter;

    // A tag without a compiled key pads with a blank.
    unsigned char Pad() const { return key ? key->Pad() : ' '; }
    // The tag's entry for a record image, or none when its FOR clause
    // leaves the record out.
    std::optional<CdxEntry> EntryOf(long record, const unsigned char* image) const
    {
        // The FOR clause is tested before the key is built, so left-out records cost no key work.
        if (filter && !filter->Test(image)) return std::nullopt;
        return CdxEntry {key->Key(image, header.keyLength), static_cast<std::uint32_t>(record)};
    }
};

// The index's lock byte, held while the index is changed.
class StructuralIndex::IndexLock {
public:
    // Uses open-file-description locks, which belong to this descriptor rather than the process.
    // The byte is tried at least once; busy or interrupted results are retried after a clock tick,
    // except after the last attempt, and any other error stops retrying at once. Failing throws,
    // so a constructed IndexLock always holds the byte.
    IndexLock(int fd, int attempts, const std::string& name) : fd_(fd)
    {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kCdxLockOffset;
        lock.l_len = 1;
        // An attempts value of 0 or less still gives one try.
        for (int i = 0; i < std::max(1, attempts); ++i) {
            if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return;
            if (errno != EAGAIN && errno != EACCES && errno != EINTR) break;
            if (i + 1 < attempts) WaitForClockTick();
        }
        throw TableError(name + " is locked by another program; the change was not written.");
    }
    ~IndexLock() { Release(); }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;
    // Can be called more than once; fd_ = -1 marks it released, so the destructor then does
    // nothing. The descriptor is never closed here, since the index owns it.
    void Release()
    {
        if (fd_ < 0) return;
        struct flock lock {};
        lock.l_type = F_UNLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kCdxLockOffset;
        lock.l_len = 1;
        ::fcntl(fd_, F_OFD_SETLK, &lock);
        fd_ = -1;
    }

private:
    int fd_;
};

namespace {

// Returns the text after the last dot of the final path component and sets `dot` to that dot's
// position. With no such dot, for example "a.b/TABLE", it returns empty and sets `dot` to the
// path's length, so substr(0, dot) is the whole path.
std::string Extension(const std::string& path, std::size_t& dot)
{
    dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        dot = path.size();
        return std::string();
    }
    return path.substr(dot + 1);
}

// Compares case-insensitively against `b`, which must already be upper case.
bool SameText(const std::string& a, const char* b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

// Reads a table's fields and records without its index (which may not
// exist yet or may be the thing being replaced).
struct PlainTable {
    TableEngine engine;
    std::unique_ptr<Table> table;

    // Opens the table without its production index, so a table whose index is missing or damaged
    // can still be read.
    explicit PlainTable(const std::string& fileName)
    {
        engine.openProductionIndex = false;
        table = engine.Open(fileName);
        if (!table) throw TableError(fileName + " cannot be opened.");
    }
    RecordReader Reader()
    {
        // The reader captures this, so it must not be called after the PlainTable is gone.
        return [this](long n, unsigned char* buffer) {
            if (table->Go(n) != kTableOk) throw TableError(table->FileName() + ": record " + std::to_string(n) + " cannot be read.");
            std::memcpy(buffer, table->RecordBuffer(), static_cast<std::size_t>(table->RecordWidth()));
        };
    }
};

// A tag's keys in index order; a unique tag keeps the first record of each key.
void Order(CdxTagImage& image)
{
    // The stable sort keeps insertion (record) order among entries CompareEntries ranks equal;
    // std::unique then keeps the first of each run of equal keys.
    std::stable_sort(image.entries.begin(), image.entries.end(),
                     [](const CdxEntry& a, const CdxEntry& b) { return CompareEntries(a, b) < 0; });
    if (image.unique) {
        image.entries.erase(std::unique(image.entries.begin(), image.entries.end(),
                                        [](const CdxEntry& a, const CdxEntry& b) { return a.key == b.key; }),
                            image.entries.end());
    }
}

// Sets or clears bit 0x01 of byte 28 of the table header. If the read fails, the write is skipped,
// and the descriptor is closed before throwing.
void SetIndexFlag(const std::string& hostPath, bool on)
{
    const int fd = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw TableError(hostPath + " cannot be written: " + std::strerror(errno));
    unsigned char flags = 0;
    bool ok = ::pread(fd, &flags, 1, 28) == 1;
    flags = static_cast<unsigned char>(on ? (flags | 0x01) : (flags & ~0x01));
    ok = ok && ::pwrite(fd, &flags, 1, 28) == 1;
    ::close(fd);
    if (!ok) throw TableError(hostPath + " cannot be written.");
}

}  // namespace

// Examples: "T.DBF", "T.dbf" or "T" give "T.CDX"; "T.$$$" gives "T.$$X"; an extension already
// ending in X, such as "T.TMX", gives "T.TM#", so the index never takes the table's own name.
std::string StructuralIndex::PathFor(const std::string& tablePath)
{
    std::size_t dot;
    const std::string ext = Extension(tablePath, dot);
    const std::string base = tablePath.substr(0, dot);
    if (ext.empty() || SameText(ext, "DBF")) return base + ".CDX";
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(ext.back())));
    return base + "." + ext.substr(0, ext.size() - 1) + (last == 'X' ? "#" : "X");
}

StructuralIndex::StructuralIndex(const std::string& tableHostPath, const std::vector<FieldDesc>& fields,
                                 int recordLength, bool writable, int lockAttempts)
    : fields_(fields), recordLength_(recordLength), writable_(writable), lockAttempts_(lockAttempts)
{
    const std::string wanted = PathFor(tableHostPath);
    try {
        // When HostPath throws, the name is used exactly as built.
        host_ = ::HostPath(wanted);
    } catch (const ErrorMessage&) {
        host_ = wanted;
    }
    fd_ = ::open(host_.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    // A writable open refused by permissions or a read-only file system falls back to read-only;
    // writable_ then becomes false, and Load records a refusal.
    if (fd_ < 0 && writable_ && (errno == EACCES || errno == EROFS)) {
        fd_ = ::open(host_.c_str(), O_RDONLY | O_CLOEXEC);
        writable_ = false;
    }
    // Any other open failure is also reported as a missing index.
    if (fd_ < 0) throw TableError("The index " + host_ + " of " + tableHostPath + " is missing.");
    // A damaged index still opens: tags_ is emptied, so no tag is kept current, and refusal_ makes
    // every write throw.
    try {
        Load();
    } catch (const TableError& e) {
        // The table can still be read; writing it would leave the damaged
        // index behind, so writes are refused with the reason.
        tags_.clear();
        refusal_ = e.Message();
    }
}

StructuralIndex::~StructuralIndex()
{
    if (fd_ >= 0) ::close(fd_);
}

void StructuralIndex::Load()
{
    // Replaces any earlier CdxFile, as happens when LockCurrent or Rebuild reopens the index.
    file_ = std::make_unique<CdxFile>(host_, fd_);
    if (file_->Size() < kCdxHeaderSize) file_->Fault("it is shorter than its header");
    tags_.clear();
    refusal_.clear();
    // A tag whose expression fails is still kept, with empty key and filter, so Tags() lists it;
    // only the first failing tag's message becomes the refusal.
    for (CdxTagHeader& header : file_->ReadTags()) {
        Tag tag;
        tag.header = std::move(header);
        try {
            tag.key.emplace(tag.header.keyExpression, fields_);
            if (!tag.header.forExpression.empty()) {
                tag.filter.emplace(tag.header.forExpression, fields_);
                if (tag.filter->Type() != 'L') {
                    throw TableError("the expression \"" + tag.header.forExpression + "\" is not a condition.");
                }
            }
            const char type = tag.key->Type();
            // Numbers and dates are stored as 8-byte doubles and logicals as 1 byte, so any other
            // length in the header means the tag does not match its expression.
            if ((type == 'N' || type == 'D') && tag.header.keyLength != 8) {
                throw TableError("the expression \"" + tag.header.keyExpression + "\" gives 8-byte keys, the tag holds " +
                                 std::to_string(tag.header.keyLength) + "-byte keys.");
            }
            if (type == 'L' && tag.header.keyLength != 1) {
                throw TableError("the expression \"" + tag.header.keyExpression + "\" gives 1-byte keys, the tag holds " +
                                 std::to_string(tag.header.keyLength) + "-byte keys.");
            }
        } catch (const TableError& e) {
            tag.key.reset();
            tag.filter.reset();
            if (refusal_.empty()) refusal_ = "its index tag " + tag.header.name + ": " + e.Message();
        }
        tags_.push_back(std::move(tag));
    }
    // Read-only access is reported only when no tag already gave a reason.
    if (refusal_.empty() && !writable_) refusal_ = "its index " + host_ + " is read-only";
}

std::vector<CdxTagDefinition> StructuralIndex::Tags() const
{
    std::vector<CdxTagDefinition> definitions;
    for (const Tag& tag : tags_) {
        definitions.push_back({tag.header.name, tag.header.keyExpression, tag.header.forExpression, tag.header.Unique(),
                         tag.header.descending, tag.header.keyLength});
    }
    return definitions;
}

bool StructuralIndex::Replaced() const
{
    // Another program may have replaced the index with a rebuilt one; the
    // descriptor would still show the old file.
    struct stat byName {}, open {};
    // A stat failure counts as not replaced, so the current descriptor stays in use.
    if (::stat(host_.c_str(), &byName) != 0 || ::fstat(fd_, &open) != 0) return false;
    return byName.st_dev != open.st_dev || byName.st_ino != open.st_ino;
}

std::unique_ptr<StructuralIndex::IndexLock> StructuralIndex::LockCurrent()
{
    // Takes at most four locks: each time the name points at a newer file, the index is reopened
    // and locked again. On the fourth attempt the lock is returned even if the file was replaced
    // again. Refresh rereads the file under the lock, so nothing cached from before is used.
    for (int attempt = 0;; ++attempt) {
        auto lock = std::make_unique<IndexLock>(fd_, lockAttempts_, host_);
        if (attempt == 3 || !Replaced()) {
            file_->Refresh();
            return lock;
        }
        // The lock is on the old file: let it go, and lock the new one.
        lock.reset();
        // The reopen uses the same access mode as the original open.
        const int fd = ::open(host_.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) throw TableError(host_ + " cannot be opened: " + std::strerror(errno));
        ::close(fd_);
        fd_ = fd;
        Load();
        // The reloaded file may be damaged or unevaluable; this throws before anything is written.
        if (!refusal_.empty()) throw TableError(refusal_);
    }
}

void StructuralIndex::Update(long record, const unsigned char* before, const unsigned char* after,
                             const std::function<void()>& write, long recordCount, const RecordReader& read)
{
    // Refusing before any work means a write with a damaged index changes neither the table nor
    // the index.
    if (!refusal_.empty()) throw TableError(refusal_);
    struct Change {
        std::size_t tag;
        std::optional<CdxEntry> remove;
        std::optional<CdxEntry> insert;
    };
    std::vector<Change> changes;
    bool rebuild = false;
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        const Tag& tag = tags_[i];
        // A null `before` means a new record, which has only an entry to insert.
        std::optional<CdxEntry> old = before != nullptr ? tag.EntryOf(record, before) : std::nullopt;
        std::optional<CdxEntry> now = tag.EntryOf(record, after);
        // No change when both are absent, or both present with equal keys; the record number is
        // the same on both sides.
        const bool same = old.has_value() == now.has_value() && (!old || old->key == now->key);
        if (same) continue;
        // A unique tag holds the first record of each key: which one that
        // is after the change takes the whole table to say.
        if (tag.header.Unique()) rebuild = true;
        else changes.push_back({i, std::move(old), std::move(now)});
    }
    // Nothing to change in the index: the record is written without taking the lock.
    if (changes.empty() && !rebuild) {
        write();
        return;
    }

    const auto lock = LockCurrent();
    CdxPageSet pages(*file_);
    for (const Change& change : changes) {
        Tag& tag = tags_[change.tag];
        std::string name = tag.header.name;
        // The tag's name is carried over from the loaded tag onto the reread header.
        tag.header = file_->ReadHeader(tag.header.offset);   // its root may have moved
        tag.header.name = std::move(name);
        CdxTree tree(pages, tag.header, tag.Pad());
        if (change.remove) tree.Remove(*change.remove);
        if (change.insert) tree.Insert(*change.insert);
    }
    // The trees are edited before the record is written, so a failing tree edit leaves the table
    // unchanged; the index pages are flushed only after the record is written.
    write();
    pages.Flush();
    // Rebuild takes the lock itself through LockCurrent. Reading max(recordCount, record) records
    // includes a newly appended record that recordCount may not count yet, for example record 11
    // when the count is 10.
    if (rebuild) {
        lock->Release();
        Rebuild(std::max(recordCount, record), read);
    }
}

// Rereads each tag's header for its current root, and walks the whole tree with a visitor that
// does nothing, so only damage found by Walk throws.
void StructuralIndex::Verify() const
{
    if (!refusal_.empty()) throw TableError(refusal_);
    file_->Refresh();
    for (const Tag& tag : tags_) {
        const CdxTagHeader header = file_->ReadHeader(tag.header.offset);
        file_->Walk(header.root, header.keyLength, tag.Pad(), [](const CdxEntry&) {});
    }
}

// One image per tag, in tags_ order, filled in a single pass over records 1 to recordCount and
// then put in index order.
std::vector<CdxTagImage> StructuralIndex::Images(long recordCount, const RecordReader& read) const
{
    std::vector<CdxTagImage> images;
    for (const Tag& tag : tags_) {
        CdxTagImage image;
        image.name = tag.header.name;
        image.keyExpression = tag.header.keyExpression;
        image.forExpression = tag.header.forExpression;
        image.keyLength = tag.header.keyLength;
        image.unique = tag.header.Unique();
        image.descending = tag.header.descending;
        image.pad = tag.Pad();
        images.push_back(std::move(image));
    }
    std::vector<unsigned char> buffer(static_cast<std::size_t>(recordLength_));
    for (long n = 1; n <= recordCount; ++n) {
        read(n, buffer.data());
        for (std::size_t i = 0; i < tags_.size(); ++i) {
            if (auto entry = tags_[i].EntryOf(n, buffer.data())) images[i].entries.push_back(std::move(*entry));
        }
    }
    for (CdxTagImage& image : images) Order(image);
    return images;
}

// The new file is written while the old file's lock byte is held; the new descriptor is opened
// before that lock is released, and Load then reads the tags from the new file.
void StructuralIndex::Rebuild(long recordCount, const RecordReader& read)
{
    if (!refusal_.empty()) throw TableError(refusal_);
    const auto lock = LockCurrent();
    WriteIndexFile(host_, Images(recordCount, read));
    // The new file is in place: read on from it.
    const int fd = ::open(host_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw TableError(host_ + " cannot be opened: " + std::strerror(errno));
    lock->Release();
    ::close(fd_);
    fd_ = fd;
    Load();
}

// ---------------------------------------------------------------- files

void CreateStructuralIndex(const std::string& tableFileName, const std::vector<CdxTagDefinition>& tags)
{
    // The inner block closes the table and destroys the PlainTable before the index is written and
    // the header flag is set.
    std::vector<CdxTagImage> images;
    std::string host;
    {
        PlainTable plain(tableFileName);
        Table& table = *plain.table;
        host = table.HostName();
        struct Defined {
            CdxExpression key;
            std::optional<CdxExpression> filter;
        };
        std::vector<Defined> defined;
        for (const CdxTagDefinition& definition : tags) {
            // Tag names are stored upper-cased; for example "Name" becomes "NAME".
            const std::string name = UpperAscii(definition.name);
            if (name.empty() || name.size() > 10) throw TableError("Index tag \"" + definition.name + "\" needs a name of 1 to 10 characters.");
            Defined d {CdxExpression(definition.keyExpression, table.Fields()), std::nullopt};
            if (!definition.forExpression.empty()) d.filter.emplace(definition.forExpression, table.Fields());
            // An explicit key length overrides the expression's: a 20-wide text key gives 20
            // unless the definition asks for another length within 1 to kCdxMaxKeyLength.
            const int length = definition.keyLength > 0 ? definition.keyLength : d.key.KeyLength();
            if (length < 1 || length > kCdxMaxKeyLength) {
                throw TableError("Index tag " + name + ": the key of \"" + definition.keyExpression + "\" is " +
                                 std::to_string(length) + " bytes long.");
            }
            CdxTagImage image;
            image.name = name;
            image.keyExpression = definition.keyExpression;
            image.forExpression = definition.forExpression;
            image.keyLength = length;
            image.unique = definition.unique;
            image.descending = definition.descending;
            image.pad = d.key.Pad();
            images.push_back(std::move(image));
            defined.push_back(std::move(d));
        }
        const RecordReader read = plain.Reader();
        std::vector<unsigned char> buffer(static_cast<std::size_t>(table.RecordWidth()));
        for (long n = 1; n <= table.RecCount(); ++n) {
            read(n, buffer.data());
            for (std::size_t i = 0; i < defined.size(); ++i) {
                // Entries are built the same way as Tag::EntryOf: the FOR test first, then the key
                // at the tag's length.
                if (defined[i].filter && !defined[i].filter->Test(buffer.data())) continue;
                images[i].entries.push_back({defined[i].key.Key(buffer.data(), images[i].keyLength),
                                             static_cast<std::uint32_t>(n)});
            }
        }
        table.Close();
    }
    for (CdxTagImage& image : images) Order(image);
    WriteIndexFile(StructuralIndex::PathFor(host), images);
    // The flag is set only after the index file is written, so a failed write leaves the table
    // without the flag.
    SetIndexFlag(host, true);
}

std::vector<CdxTagDefinition> StructuralTags(const std::string& tableFileName)
{
    PlainTable plain(tableFileName);
    // A table whose header flag is clear has no tags, whether or not a file exists beside it.
    if (!plain.table->HasProductionIndex()) return {};
    const std::string path = StructuralIndex::PathFor(plain.table->HostName());
    std::string host;
    try {
        host = HostPath(path);
    } catch (const ErrorMessage&) {
        host = path;
    }
    // The descriptor is closed on both the success and the exception path.
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw TableError("The index " + host + " of " + plain.table->HostName() + " is missing.");
    std::vector<CdxTagDefinition> definitions;
    try {
        const CdxFile file(host, fd);
        for (const CdxTagHeader& tag : file.ReadTags()) {
            definitions.push_back({tag.name, tag.keyExpression, tag.forExpression, tag.Unique(), tag.descending, tag.keyLength});
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return definitions;
}

bool CopyTableFiles(const std::string& source, const std::string& destination)
{
    // A failed copy of the table returns false rather than throwing.
    if (CopyFile(source, destination, 1) != kFileDone || !FileExists(destination)) return false;
    std::vector<CdxTagDefinition> tags;
    try {
        // A missing or damaged index stops the copy, naming the original's index.
        tags = StructuralTags(source);
    } catch (...) {
        RemoveFile(destination);
        throw;
    }
    // A source without a structural index needs nothing beyond the table copy.
    if (tags.empty()) return true;
    try {
        CreateStructuralIndex(destination, tags);
    } catch (const ErrorMessage&) {
        // Tags that cannot be evaluated: the copy gets the index as it is,
        // and writes to the copy are refused naming the tag.
        if (CopyFile(StructuralIndex::PathFor(source), StructuralIndex::PathFor(destination), 1) != kFileDone) {
            // When the index cannot be copied either, the table copy is removed so no table is
            // left without its index.
            RemoveFile(destination);
            return false;
        }
    }
    return true;
}

void ReplaceTableFiles(const std::string& from, const std::string& to)
{
    const std::string index = StructuralIndex::PathFor(from);
    // The index is moved before the table, and only when it exists.
    if (FileExists(index)) ReplaceFile(index, StructuralIndex::PathFor(to));
    ReplaceFile(from, to);
}

void RemoveTableFiles(const std::string& path)
{
    // The table is removed first; its index name is derived from the same path.
    RemoveFile(path);
    const std::string index = StructuralIndex::PathFor(path);
    if (FileExists(index)) RemoveFile(index);
}
