/*
 * Reads TIC announcement text and works out names and checksums for incoming files. ParseTic
 * splits the text into lines and takes the first blank- or tab-separated word of each as a
 * case-blind keyword. It stores known values in a TicFile and keeps repeated Desc, Ldesc, Path and
 * Seenby lines in order. FileCrc32 computes a file's CRC-32 with zlib, and IsPlainTicName refuses
 * names with separators, a colon, control characters, "." or "..". ShortNameFor picks an 8.3 name
 * and asks the caller's `taken` predicate which names are in use.
 */
#include "library/tic.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <stdexcept>
#include <cerrno>
#include <cstring>

#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"
#include "library/entryrules.h"

namespace {

// The characters DOS allows in a name besides letters and digits.
bool DosNameCharacter(unsigned char c)
{
    // Letters, digits and the listed punctuation pass; space and '.' do not, so they drop out of
    // name parts.
    return std::isalnum(c) != 0 || std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::string DosPart(const std::string& text, std::size_t length)
{
    std::string part;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes above 0x7F and characters DOS does not allow are dropped, letters are uppercased,
        // and the loop stops once `length` characters are kept. Example: "my file-v2" with length
        // 8 gives "MYFILE-V".
        if (u < 0x80 && DosNameCharacter(u)) part.push_back(static_cast<char>(std::toupper(u)));
        if (part.size() == length) break;
    }
    return part;
}

}  // namespace

TicFile ParseTic(const std::string& text)
{
    TicFile tic;
    std::size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        // Lines end at LF, and a last line without one is still read. The trailing CR is removed
        // below, so CRLF text parses the same way.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto cut = line.find_first_of(" \t");
        const std::string keyword = UpperAscii(line.substr(0, cut));
        // The value is the rest of the line with blanks and tabs trimmed, and a keyword alone
        // gives an empty value. Keywords are compared uppercased, so "Area" and "AREA" are the
        // same.
        const std::string value = cut == std::string::npos ? std::string() : Trimmed(line.substr(cut + 1), " \t");
        // Blank lines, and lines that begin with a blank or tab, give an empty keyword and are
        // skipped.
        if (keyword.empty()) continue;
        // Single-valued keywords keep their last occurrence; list keywords keep every line.
        if (keyword == "AREA") {
            tic.area = value;
        } else if (keyword == "FILE") {
            tic.file = value;
        } else if (keyword == "LFILE" || keyword == "FULLNAME") {
            tic.longName = value;
        } else if (keyword == "SIZE") {
            try {
                std::size_t used = 0;
                // stoll must consume the whole value and give a non-negative number. "12k", "-1"
                // or an empty value throws and is reported with its line number.
                tic.size = std::stoll(value, &used);
                if (used != value.size() || *tic.size < 0) throw std::invalid_argument("size");
            } catch (const std::exception&) {
                throw ErrorMessage("line " + std::to_string(number) + ": Size \"" + value + "\" is not a number");
            }
        } else if (keyword == "CRC") {
            try {
                std::size_t used = 0;
                // The parse must consume the whole value, which may be at most eight characters.
                // The range check matters where unsigned long is wider than 32 bits.
                const unsigned long crc = std::stoul(value, &used, 16);
                if (used != value.size() || value.size() > 8 || crc > 0xFFFFFFFFUL) throw std::invalid_argument("crc");
                tic.crc = static_cast<std::uint32_t>(crc);
            } catch (const std::exception&) {
                throw ErrorMessage("line " + std::to_string(number) + ": Crc \"" + value + "\" is not a CRC-32");
            }
        } else if (keyword == "DESC") {
            tic.desc.push_back(value);
        } else if (keyword == "LDESC") {
            // Ldesc lines keep their own leading blanks.
            tic.ldesc.push_back(cut == std::string::npos ? std::string() : line.substr(cut + 1));
        } else if (keyword == "REPLACES") {
            tic.replaces = value;
        } else if (keyword == "ORIGIN") {
            tic.origin = value;
        } else if (keyword == "FROM") {
            tic.from = value;
        } else if (keyword == "PW") {
            tic.password = value;
        } else if (keyword == "PATH") {
            tic.path.push_back(value);
        } else if (keyword == "SEENBY") {
            tic.seenby.push_back(value);
        }
        // Other keywords (To, Magic, Created, Date, Areadesc, App, ...) say
        // nothing the listing keeps.
    }
    // A file named only by LFile or FullName gets that long name as `file` as well.
    if (tic.file.empty() && tic.longName.empty()) throw ErrorMessage("no File line");
    if (tic.file.empty()) tic.file = tic.longName;
    return tic;
}

std::optional<std::uint32_t> FileCrc32(const std::string& hostPath)
{
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link, and then there is
    // no checksum. O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    // crc32 with a null buffer returns the initial value, and each chunk extends the running CRC,
    // so 64 KiB pieces give the same result as a single pass.
    uLong crc = crc32(0L, Z_NULL, 0);
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A read interrupted by a signal is retried; any other read error closes the file and
            // gives no checksum.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        crc = crc32(crc, buffer, static_cast<uInt>(got));
    }
    ::close(fd);
    return static_cast<std::uint32_t>(crc);
}

bool IsPlainTicName(const std::string& name)
{
    // Example: "a/b", "a\b" and "C:X" are refused, and "file.zip" passes.
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

std::string ShortNameFor(const std::string& name, const std::function<bool(const std::string&)>& taken)
{
    const std::string upper = UpperAscii(name);
    // A name that is already valid 8.3 once uppercased is returned without consulting `taken`.
    if (IsDosName(upper)) return upper;
    const auto dot = name.rfind('.');
    // A leading dot counts as no extension: ".profile" gives stem "PROFILE" and no extension.
    std::string stem = DosPart(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot), 64);
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : DosPart(name.substr(dot + 1), 3);
    if (stem.empty()) stem = "FILE";
    const std::string suffix = extension.empty() ? std::string() : "." + extension;
    if (stem.size() <= 8) {
        const std::string whole = stem + suffix;
        if (IsDosName(whole) && !taken(whole)) return whole;
    }
    // The stem is cut to leave room for "~n". Example: "longfilename.text" gives stem
    // "LONGFILENAME" and extension "TEX", then tries "LONGFI~1.TEX", "LONGFI~2.TEX" and so on
    // until one is free.
    for (int n = 1; n < 100000; ++n) {
        const std::string tail = "~" + std::to_string(n);
        const std::string candidate = stem.substr(0, 8 - tail.size()) + tail + suffix;
        if (!taken(candidate)) return candidate;
    }
    throw ErrorMessage("No free 8.3 name for " + name);
}
