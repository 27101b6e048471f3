/*
 * Computes SHA-256 hashes of file contents and keeps them in a JSON cache keyed by host path, so a
 * file whose size and nanosecond modification time match its record is not read again. Load parses
 * the cache into records_ and treats any malformed part as absent. HashOf answers from a matching
 * record, or reads the file through the ContentReader and records the result, stamping each record
 * with the day it was last used. Save drops records unused for kKeptDays and writes the file only
 * when changed_ is set. Paths are percent-escaped on the way out and unescaped on the way in.
 */
#include "library/hashcache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "kelbase/calendar.h"
#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "library/wholefile.h"

namespace {

// Load discards a file whose format or version differs, so changing either empties every cache on
// its next load.
constexpr const char* kFormat = "corvane-hashes";
constexpr int kVersion = 1;
// Save compares each record's seen day against today minus this many days.
constexpr int kKeptDays = 183;
constexpr std::size_t kBlock = 256 * 1024;

std::string DayText(const CalendarDate& date)
{
    char text[16];
    // Zero-padding makes two day texts compare as strings in date order, which Save's pruning
    // relies on; month 3 becomes "03". The modulo keeps each field within its width and the
    // buffer.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year % 10000, date.month % 100, date.day % 100);
    return text;
}

// Today minus the days a record is kept, as YYYY-MM-DD.
std::string OldestKept()
{
    // Whole days are subtracted as seconds (183 days is 15811200 s) before converting, so the
    // result is the local calendar day that far back.
    std::time_t now = std::time(nullptr) - static_cast<std::time_t>(kKeptDays) * 24 * 60 * 60;
    std::tm local {};
    ::localtime_r(&now, &local);
    return DayText({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
}

// Wraps one OpenSSL digest context; Hex finalises it, so each object yields a single hash.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw ErrorMessage("SHA-256 is not available from libcrypto");
    }
    void Add(const unsigned char* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
    // Finalises the digest and writes each byte as two lower-case hex digits, high nibble first:
    // 32 bytes give 64 characters, and byte 0xA5 gives "a5".
    std::string Hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            hex.push_back(digits[digest[i] >> 4]);
            hex.push_back(digits[digest[i] & 15]);
        }
        return hex;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Paths are bytes, JSON text is UTF-8: bytes above 0x7F and '%' are
// written as %XX, so that any path goes in and comes back unchanged.
std::string PathKey(const std::string& path)
{
    std::string key;
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        // Escaping '%' itself keeps decoding unambiguous: a path holding "%41" is stored as
        // "%2541" and decodes back to "%41", not "A".
        if (u >= 0x80 || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            key += hex;
        } else {
            key.push_back(c);
        }
    }
    return key;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses PathKey: a '%' followed by two hex digits of either case becomes that byte, and any
// other '%' is copied as it is.
std::string PathOfKey(const std::string& key)
{
    std::string path;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The bound makes sure both digits exist; a '%' among the last two characters is copied
        // unchanged.
        if (key[i] == '%' && i + 2 < key.size() && HexDigit(key[i + 1]) >= 0 && HexDigit(key[i + 2]) >= 0) {
            path.push_back(static_cast<char>(HexDigit(key[i + 1]) * 16 + HexDigit(key[i + 2])));
            i += 2;
        } else {
            path.push_back(key[i]);
        }
    }
    return path;
}

}  // namespace

// stat follows symbolic links. The time is seconds times 1e9 plus the nanosecond part, so two
// writes within the same second still differ. A missing path or one that is not a regular file
// gives nothing.
std::optional<FileStamp> StampOf(const std::string& hostPath)
{
    struct stat info {};
    if (::stat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

bool DiskContentReader::Read(const std::string& hostPath, const Block& block)
{
    // O_NONBLOCK keeps open from waiting on a FIFO, which the fstat check below then refuses.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    // Closes the descriptor on every return path.
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    struct stat info {};
    // Only ordinary files: a FIFO or device named like a file would block or never end.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> buffer(kBlock);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal is retried rather than counted as a failure.
            if (errno == EINTR) continue;
            return false;
        }
        // End of file. A failure part-way returns false even though earlier blocks were already
        // handed to block.
        if (n == 0) return true;
        block(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::optional<std::string> ContentHash(ContentReader& reader, const std::string& hostPath)
{
    Sha256 hash;
    if (!reader.Read(hostPath, [&hash](const unsigned char* data, std::size_t size) { hash.Add(data, size); }))
        return std::nullopt;
    return hash.Hex();
}

HashCache::HashCache(std::string file, ContentReader* reader) : file_(std::move(file)), reader_(reader)
{
    // Without a reader, the cache reads through its own DiskContentReader member.
    if (reader_ == nullptr) reader_ = &disk_;
}

void HashCache::Load()
{
    // Starts empty even when the file cannot be read, so a second Load never mixes in old records.
    records_.clear();
    changed_ = false;
    std::string host;
    try {
        host = HostPath(file_);
    } catch (const ErrorMessage&) {
        existed_ = false;
        return;
    }
    std::ifstream in(host, std::ios::binary);
    existed_ = static_cast<bool>(in);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    // Parsing without exceptions gives a discarded value on bad JSON, which fails the is_object
    // test below.
    const nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
    // Anything unexpected makes an empty cache: it only costs reading again.
    if (!document.is_object() || document.value("format", "") != kFormat || document.value("version", 0) != kVersion)
        return;
    const auto files = document.find("files");
    if (files == document.end() || !files->is_object()) return;
    for (const auto& [path, value] : files->items()) {
        // Each entry must be [size, mtime, hash, seen]; an entry of another shape is skipped while
        // the others still load.
        if (!value.is_array() || value.size() != 4 || !value[0].is_number_integer() || !value[1].is_number_integer() ||
            !value[2].is_string() || !value[3].is_string())
            continue;
        Record record;
        record.stamp = {value[0].get<std::int64_t>(), value[1].get<std::int64_t>()};
        record.hash = value[2].get<std::string>();
        record.seen = value[3].get<std::string>();
        // emplace keeps the first record when two keys decode to the same path.
        records_.emplace(PathOfKey(path), std::move(record));
    }
}

std::optional<std::string> HashCache::HashOf(const std::string& hostPath, const FileStamp& stamp)
{
    const std::string today = DayText(Today());
    const auto found = records_.find(hostPath);
    // A hit needs size and time to match exactly. Moving seen to today marks the cache changed at
    // most once per file per day.
    if (found != records_.end() && found->second.stamp == stamp) {
        if (found->second.seen != today) {
            found->second.seen = today;
            changed_ = true;
        }
        return found->second.hash;
    }
    // Bytes and files are counted even when the read fails.
    std::uint64_t bytes = 0;
    Sha256 hash;
    const bool read = reader_->Read(hostPath, [&](const unsigned char* data, std::size_t size) {
        hash.Add(data, size);
        bytes += size;
    });
    bytesRead_ += bytes;
    ++filesRead_;
    // A failed read leaves any earlier record for the path untouched.
    if (!read) return std::nullopt;
    Record& record = records_[hostPath];
    record = {stamp, hash.Hex(), today};
    changed_ = true;
    return record.hash;
}

const HashCache::Record* HashCache::Recorded(const std::string& hostPath) const
{
    const auto found = records_.find(hostPath);
    return found == records_.end() ? nullptr : &found->second;
}

const std::string* HashCache::RecordedPathIgnoringCase(const std::string& hostPath) const
{
    if (const auto exact = records_.find(hostPath); exact != records_.end()) return &exact->first;
    const auto slash = hostPath.rfind('/');
    // The folder keeps its trailing slash. With no slash it is empty and every record is scanned.
    const std::string folder = hostPath.substr(0, slash == std::string::npos ? 0 : slash + 1);
    const auto same = [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    };
    // The map is ordered, so every key starting with folder lies from lower_bound onward, and the
    // loop stops at the first key outside that range.
    for (auto it = records_.lower_bound(folder); it != records_.end() && it->first.starts_with(folder); ++it) {
        const std::string& path = it->first;
        // Equal length plus case-blind equality after the folder part. That part of hostPath holds
        // no slash, so deeper folders never match. For example, "/lib/a/Foo.ZIP" finds
        // "/lib/a/FOO.zip" but not "/lib/A/foo.zip".
        if (path.size() == hostPath.size() && std::equal(path.begin() + static_cast<long>(folder.size()), path.end(),
                                                         hostPath.begin() + static_cast<long>(folder.size()), same))
            return &it->first;
    }
    return nullptr;
}

void HashCache::Forget(const std::string& hostPath)
{
    // Only an actual removal marks the cache changed.
    changed_ = records_.erase(hostPath) > 0 || changed_;
}

void HashCache::Save()
{
    const std::string oldest = OldestKept();
    for (auto it = records_.begin(); it != records_.end();) {
        // Text comparison works because both sides are zero-padded YYYY-MM-DD.
        if (it->second.seen < oldest) {
            it = records_.erase(it);
            changed_ = true;
        } else {
            ++it;
        }
    }
    // Pruning alone counts as a change, so dropped records leave the file too.
    if (!changed_) return;
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [path, record] : records_)
        files[PathKey(path)] = {record.stamp.size, record.stamp.mtime, record.hash, record.seen};
    const nlohmann::json document = {{"format", kFormat}, {"version", kVersion}, {"files", std::move(files)}};
    // If HostPath or WriteWholeFile throws, existed_ and changed_ keep their values.
    WriteWholeFile(HostPath(file_), document.dump() + "\n");
    existed_ = true;
    changed_ = false;
}
