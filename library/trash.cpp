/*
 * Keeps deleted library files recoverable by renaming them into the trash folder and logging each
 * one in a tab-separated index; it also empties, searches and guards that folder. TrashFile checks
 * the trash with CheckTrashWritable, renames the file under a stamped, numbered name and appends
 * its index line with AppendLine. EmptyTrash deletes old items by parsing the stamp that begins
 * their names, then rewrites the index without the lines whose items are gone. TrashedFrom reads
 * the index back and unescapes the old places. Reads and writes of trash files go through helpers
 * that refuse symbolic links and non-regular files, and one process-wide counter numbers every
 * item of a run.
 */
#include "library/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/dialogue.h"
#include "library/wholefile.h"

namespace {

// Item numbers of this run start after the highest number any item of
// the same second has, so that names never collide.
long nextItemNumber = 1;

// Takes what follows the last slash, e.g. "A/B.ZIP" gives "B.ZIP"; a path without a slash is its
// own name.
std::string BaseName(const std::string& hostPath)
{
    const std::size_t slash = hostPath.rfind('/');
    return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// Accepts a single path component only: empty, "." and "..", and any name with a slash, backslash,
// NUL, tab or line end are refused, so an index line can neither point outside the trash folder
// nor split into extra fields.
bool IsPlainName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || c == '\0' || c == '\t' || c == '\n' || c == '\r') return false;
    }
    return true;
}

// The trash folder gets the same link and folder checks as the journal folder, labelled "trash" in
// its messages.
void MakeTrashFolder() { RequireOwnFolder(kTrashFolder, "trash"); }

// The lines of an index file; a damaged (linked) index has none.
std::vector<std::string> IndexLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::string text;
    try {
        // A read refused for a link or a non-regular file is treated as an empty index rather than
        // an error; a missing index also gives no lines, because ReadOwnFile returns an empty
        // string then.
        text = ReadOwnFile(path);
    } catch (const ErrorMessage&) {
        return lines;
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// True when a folder on the way to `path` (relative to the home) is a
// symbolic link.
bool ThroughLink(const std::string& path)
{
    // Absolute paths are not checked. For a relative path each prefix ending before a slash is
    // lstat'ed, e.g. "TRASH/INDEX" checks only "TRASH", so the last component is left to
    // O_NOFOLLOW at open.
    if (path.empty() || path[0] == '/') return false;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        struct stat info {};
        if (::lstat(path.substr(0, slash).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return true;
    }
    return false;
}

}  // namespace

void RequireOwnFolder(const char* folder, const char* what)
{
    // EEXIST lets an existing folder through to the checks below; lstat rather than stat means a
    // link bearing the folder's name is caught instead of followed.
    if (::mkdir(folder, 0777) != 0 && errno != EEXIST) {
        throw SystemError(std::string("Cannot make the ") + what + " folder " + folder + ": ", errno);
    }
    struct stat info {};
    if (::lstat(folder, &info) != 0) throw SystemError(std::string("Cannot read the ") + what + " folder " + folder + ": ", errno);
    if (S_ISLNK(info.st_mode))
        throw ErrorMessage(std::string("The ") + what + " folder " + folder +
                           " cannot be written: it is a symbolic link, and Corvane keeps it only as a folder of "
                           "its own inside the home");
    if (!S_ISDIR(info.st_mode))
        throw ErrorMessage(std::string("The ") + what + " folder " + folder + " cannot be written: it is not a folder");
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    // With lstat, a symbolic link to a regular file counts as not regular.
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadOwnFile(const std::string& path)
{
    // O_NOFOLLOW refuses a link only in the last component, so the folders on the way are checked
    // here first.
    if (ThroughLink(path)) throw ErrorMessage(path + " lies behind a symbolic link; it is not read");
    // O_NONBLOCK: a FIFO planted in its place is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file reads as empty, which callers take as no lines.
        if (errno == ENOENT) return std::string();
        throw SystemError("Cannot read " + path + ": ", errno == ELOOP ? ELOOP : errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ErrorMessage(path + " is not a regular file; it is not read");
    }
    // At most 256 MiB is read; a file that yields fewer bytes than fstat reported ends with what
    // was read.
    constexpr off_t kLargest = 256L * 1024 * 1024;
    std::string text(static_cast<std::size_t>(std::min<off_t>(info.st_size, kLargest)), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}
std::string TimeStamp(std::time_t when)
{
    // Stamps are in UTC through gmtime_r, so they sort and compare the same in any local zone;
    // ParseTimeStamp reverses them with timegm.
    std::tm parts {};
    ::gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &parts);
    return text;
}

std::optional<std::time_t> ParseTimeStamp(const std::string& text)
{
    // Only the first 15 characters are checked, so an item name such as "20260101T120000-1-A.ZIP"
    // parses as its stamp and the rest is ignored; position 8 must be 'T' and every other position
    // a digit.
    if (text.size() < 15 || text[8] != 'T') return std::nullopt;
    for (std::size_t i = 0; i < 15; ++i) {
        if (i != 8 && (text[i] < '0' || text[i] > '9')) return std::nullopt;
    }
    std::tm parts {};
    parts.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(text.substr(4, 2)) - 1;
    parts.tm_mday = std::stoi(text.substr(6, 2));
    parts.tm_hour = std::stoi(text.substr(9, 2));
    parts.tm_min = std::stoi(text.substr(11, 2));
    parts.tm_sec = std::stoi(text.substr(13, 2));
    // The checks are coarse: day 31 passes in a 30-day month and timegm carries it into the next
    // month, and second 60 is allowed for a leap second.
    if (parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 || parts.tm_min > 59 ||
        parts.tm_sec > 60)
        return std::nullopt;
    return ::timegm(&parts);
}

std::string EscapeField(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // '%' itself is escaped so that decoding is unambiguous; each listed byte becomes '%' and
        // two upper-case hex digits, e.g. a tab becomes %09 and '|' becomes %7C.
        if (c == '%' || c == '\t' || c == '\n' || c == '\r' || c == '|' || c == '>') {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> UnescapeField(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Each '%' needs two hex digits after it: "%4" at the end or "%G1" makes the whole field
        // malformed.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

void AppendLine(const std::string& hostPath, const std::string& line)
{
    // Links on the way are checked here and O_NOFOLLOW covers the last part; O_NONBLOCK keeps a
    // FIFO in its place from blocking the open before fstat refuses it.
    if (ThroughLink(hostPath)) throw SystemError("Cannot write " + hostPath + " (it lies behind a symbolic link): ", ELOOP);
    const int fd = ::open(hostPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) throw SystemError("Cannot write " + hostPath + ": ", errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw SystemError("Cannot write " + hostPath + " (not a regular file): ", EINVAL);
    }
    // The line end is added here, so callers pass a line without one; a short write goes on from
    // where it stopped.
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int reason = errno;
            ::close(fd);
            throw SystemError("Cannot write " + hostPath + ": ", reason);
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync comes before close so that the line is on disk before the caller goes on.
    if (::fsync(fd) != 0 || ::close(fd) != 0) throw SystemError("Cannot write " + hostPath + ": ", errno);
}

void RequireWritableFolder(const char* folder, const std::string& label)
{
    // O_TMPFILE makes an unnamed file that vanishes on close. EOPNOTSUPP, EISDIR and EINVAL mean
    // the kernel or file system does not support it, and only then is a named probe tried.
    int fd = ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw SystemError(label + " cannot be written: ", errno);
    std::string probe = std::string(folder) + "/.probe.XXXXXX";
    // mkstemp fills in the XXXXXX and creates the file exclusively; it is unlinked at once.
    fd = ::mkstemp(probe.data());
    if (fd < 0) throw SystemError(label + " cannot be written: ", errno);
    ::unlink(probe.c_str());
    ::close(fd);
}

void CheckTrashWritable()
{
    MakeTrashFolder();
    RequireWritableFolder(kTrashFolder, std::string("The trash folder ") + kTrashFolder);
    // The index must take a line too, as a regular file of the trash.
    const int index = ::open(kTrashIndex, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (index < 0) throw SystemError(std::string("The trash index ") + kTrashIndex + " cannot be written: ", errno);
    struct stat info {};
    const bool regular = ::fstat(index, &info) == 0 && S_ISREG(info.st_mode);
    ::close(index);
    if (!regular) throw ErrorMessage(std::string("The trash index ") + kTrashIndex + " is not a regular file");
}

TrashResult TrashFile(const std::string& path, MessageSink* out)
{
    const std::string host = HostPath(path);
    TrashResult result;
    // Only a file goes into the trash; a folder is not Corvane's to take.
    struct stat info {};
    // With lstat, a symbolic link given as the file is refused with EINVAL rather than followed,
    // and a missing file fails with lstat's errno.
    if (::lstat(host.c_str(), &info) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return result;
    }
    // This throws before any rename, so when the trash cannot be written the file stays in place.
    CheckTrashWritable();
    const std::time_t now = std::time(nullptr);
    const std::string stamp = TimeStamp(now);
    const std::string name = BaseName(host);
    // Each attempt takes a fresh number, e.g. stamp 20260101T120000 and counter 7 give
    // "TRASH/20260101T120000-7-NAME". Only EEXIST from the rename leads to another try, and 10000
    // failed attempts end with EEXIST.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string item =
            std::string(kTrashFolder) + "/" + stamp + "-" + std::to_string(nextItemNumber++) + "-" + name;
        if (RenameFile(host, item) == 0) {
            result.outcome = TrashResult::Outcome::Trashed;
            result.item = item;
            try {
                // The index line holds the item's name without "TRASH/", the stamp and the escaped
                // host path, separated by tabs: the three-field form that TrashedFrom splits.
                AppendLine(kTrashIndex, item.substr(std::strlen(kTrashFolder) + 1) + "\t" + stamp + "\t" +
                                            EscapeField(host));
            } catch (const ErrorMessage&) {
                // The item is in the trash; only its index line is missing,
                // and the journal that asked for it names its old place too.
            }
            return result;
        }
        if (errno == EEXIST) continue;
        // A rename cannot cross file systems, so the file is deleted instead and reported as
        // Removed, with no index line.
        if (errno == EXDEV) {
            if (RemoveFile(host) != kFileDone) {
                result.error = errno;
                return result;
            }
            result.outcome = TrashResult::Outcome::Removed;
            if (out != nullptr) {
                out->Line(host + " is on another file system than the trash; it was deleted, not trashed.");
            }
            return result;
        }
        result.error = errno;
        return result;
    }
    result.error = EEXIST;
    return result;
}

int EmptyTrash(int days, std::time_t now, MessageSink* out)
{
    struct stat info {};
    // A trash folder reached through a link is not emptied: its files are
    // not Corvane's.
    if (::lstat(kTrashFolder, &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
    // E.g. 30 days gives a limit 2,592,000 seconds before now; items stamped at or after the limit
    // stay.
    const std::time_t limit = now - static_cast<std::time_t>(days) * 24 * 60 * 60;
    std::vector<std::string> names;
    std::error_code error;
    // Names are gathered first so that unlinking does not disturb the iteration; an error opening
    // the folder leaves the list empty.
    for (const auto& entry : std::filesystem::directory_iterator(kTrashFolder, error)) {
        names.push_back(entry.path().filename().string());
    }
    int removed = 0;
    for (const std::string& name : names) {
        if (name == "INDEX") continue;
        const auto when = ParseTimeStamp(name);
        // Only the trash's own items: "STAMP-N-NAME".
        if (!when || name.size() < 17 || name[15] != '-' || *when >= limit) continue;
        const std::string path = std::string(kTrashFolder) + "/" + name;
        // Only regular files are unlinked, never a link or folder that bears an item's name.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) {
            ++removed;
        } else if (out != nullptr) {
            out->Line("Cannot remove " + path + " from the trash: " + std::strerror(errno));
        }
    }
    // The index keeps the lines of the items still there; the lines of
    // items gone (emptied now, or put back by a run killed before it could
    // say so) go.
    std::ostringstream kept;
    long stale = 0;
    for (const std::string& line : IndexLines(kTrashIndex)) {
        const std::string item = line.substr(0, line.find('\t'));
        // An index line is kept only when its first field is a plain name and that item is still a
        // regular file in the trash.
        if (IsPlainName(item) && IsRegularFile(std::string(kTrashFolder) + "/" + item))
            kept << line << "\n";
        else
            ++stale;
    }
    // The index is rewritten only when a line went, and not when it is a link or anything but a
    // regular file.
    if (stale > 0 && IsRegularFile(kTrashIndex)) {
        try {
            WriteWholeFile(kTrashIndex, kept.str());
        } catch (const ErrorMessage& problem) {
            if (out != nullptr) out->Line(problem.Message());
        }
    }
    if (removed > 0 && out != nullptr) out->Line("Emptied " + std::to_string(removed) + " old file(s) from the trash.");
    return removed;
}

std::uint64_t InodeOf(const std::string& hostPath)
{
    struct stat info {};
    // stat follows links here, unlike the checks above; 0 also stands for failure.
    if (::stat(hostPath.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_ino);
}

std::vector<std::string> TrashedFrom(const std::string& hostPath)
{
    std::vector<std::string> found;
    const std::string& wanted = hostPath;
    // Each match is inserted at the front, so the result runs newest first, as the index is
    // appended in order.
    for (const std::string& line : IndexLines(kTrashIndex)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        // Lines that do not split into exactly three fields, or whose item is not a plain name,
        // are skipped.
        if (fields.size() != 3 || !IsPlainName(fields[0])) continue;
        const auto place = UnescapeField(fields[2]);
        const std::string item = std::string(kTrashFolder) + "/" + fields[0];
        if (place && *place == wanted && IsRegularFile(item)) found.insert(found.begin(), item);
    }
    return found;
}

bool IsTrashItemPath(const std::string& path)
{
    const std::string prefix = std::string(kTrashFolder) + "/";
    // INDEX is excluded, so the index itself never counts as an item.
    return path.starts_with(prefix) && IsPlainName(path.substr(prefix.size())) && path.substr(prefix.size()) != "INDEX";
}
