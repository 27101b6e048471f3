// Content hashes of the library's files (SHA-256), kept in a cache of
// Corvane's own, CTL/HASHES.JSON, keyed by the file's path, size and
// modification time: a file whose size and time are unchanged is not read
// again. The cache is only a help: a lost or damaged one is made anew.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

// The cache of a library, relative to its home.
inline constexpr const char* kHashCacheName = "CTL\\HASHES.JSON";

// A file's size and modification time (nanoseconds since the epoch).
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of a host path (following links); nothing when it is no
// readable ordinary file.
std::optional<FileStamp> StampOf(const std::string& hostPath);

// Reads a file's content, block by block. The tests count what is read.
class ContentReader {
public:
    using Block = std::function<void(const unsigned char* data, std::size_t size)>;
    virtual ~ContentReader() = default;
    // False when the file cannot be opened or read to its end.
    virtual bool Read(const std::string& hostPath, const Block& block) = 0;
};

// Reads files from the disk.
class DiskContentReader : public ContentReader {
public:
    bool Read(const std::string& hostPath, const Block& block) override;
};

// The SHA-256 of a file's content as 64 lower-case hex digits; nothing when
// it cannot be read.
std::optional<std::string> ContentHash(ContentReader& reader, const std::string& hostPath);

class HashCache {
public:
    struct Record {
        FileStamp stamp;
        std::string hash;
        std::string seen;   // YYYY-MM-DD: the day the file was last looked at
    };

    // `file` is a DOS or host path; `reader` reads the contents (the disk
    // when null).
    explicit HashCache(std::string file = kHashCacheName, ContentReader* reader = nullptr);

    // Reads the cache; a missing or damaged file gives an empty one.
    void Load();
    // Whether the cache file was there when loaded.
    bool Existed() const { return existed_; }

    // The hash of the file with this stamp: from the cache when the path,
    // size and time are the recorded ones, otherwise read and recorded.
    std::optional<std::string> HashOf(const std::string& hostPath, const FileStamp& stamp);
    // What was recorded for a path, whatever its stamp now (a file that is
    // gone keeps its record until it is forgotten or grows old).
    const Record* Recorded(const std::string& hostPath) const;
    void Forget(const std::string& hostPath);
    // The recorded path that differs from `hostPath` at most in the case of
    // its file name (DOS names are case-blind); null when there is none.
    const std::string* RecordedPathIgnoringCase(const std::string& hostPath) const;

    // Writes the cache if anything changed; records not looked at for half a
    // year are dropped. Throws ErrorMessage when it cannot be written.
    void Save();

    std::size_t Size() const { return records_.size(); }
    // What this cache read of file contents since it was made.
    std::uint64_t BytesRead() const { return bytesRead_; }
    std::uint64_t FilesRead() const { return filesRead_; }

private:
    std::string file_;
    ContentReader* reader_;
    DiskContentReader disk_;
    std::map<std::string, Record> records_;
    bool existed_ = false;
    bool changed_ = false;
    std::uint64_t bytesRead_ = 0;
    std::uint64_t filesRead_ = 0;
};
