/*
 * Reads one directory in FindFirst into a sorted list of matching entries, which FindNext then
 * steps through; every accessor goes through Current, which throws unless the last step found an
 * entry. `next_` always points one past the current entry, and `valid_` says whether there is one.
 * DOS name matching compares fixed 11-character forms, and modification times are packed into the
 * DOS date and time words and decoded back from them. DiskFile turns a decoded time and date into
 * its two texts.
 */
#include "kelbase/filebuf.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>

#include "kelbase/errors.h"
#include "kelbase/platform.h"

namespace {

// Deleter for the unique_ptr in FindFirst, so the directory is closed on every return.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The 11-character blank-padded form in which DOS compares names: eight
// characters of name, three of extension; in a pattern '*' becomes '?' up to
// the end of its part, and characters beyond a part's length are dropped.
std::array<char, 11> DirectoryForm(const std::string& text)
{
    std::array<char, 11> form;
    // Blank padding makes a short part compare equal only to an equally short one.
    form.fill(' ');
    // Only the first dot splits the name; without a dot the extension stays blank, so "*" then
    // matches only names without an extension.
    const auto dot = text.find('.');
    const auto fill = [&](const std::string& part, std::size_t offset, std::size_t width) {
        for (std::size_t i = 0, pos = 0; i < part.size() && pos < width; ++i) {
            if (part[i] == '*') {
                while (pos < width) form[offset + pos++] = '?';
            } else {
                form[offset + pos++] = UpperAscii(part[i]);
            }
        }
    };
    fill(text.substr(0, dot), 0, 8);
    if (dot != std::string::npos) fill(text.substr(dot + 1), 8, 3);
    return form;
}

// Packs a modification time as DOS stores it. The DOS forms cover
// 1980-2107 in two-second steps; times outside are clamped to the ends.
void PackTime(std::time_t when, std::uint16_t& date, std::uint16_t& time)
{
    std::tm local{};
    // A failed conversion or a year before 1980 gives year offset 0, month 1, day 1, time zero.
    if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
        date = static_cast<std::uint16_t>((1 << 5) | 1);   // 1 Jan 1980
        time = 0;
        return;
    }
    // Years past 2107 cannot fit the 7-bit year offset; this is the last day at 23:59:58.
    if (local.tm_year > 207) {
        date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    // A leap second of 60 would round to 30 two-second units, and 30 is out of range for the
    // field.
    const int seconds = std::min(local.tm_sec, 59);
    date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // For example, 13:45:31 packs as (13<<11)|(45<<5)|15 and decodes back as 13:45:30.
    time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
}

CalendarDate DecodeDate(std::uint16_t date)
{
    // Bits 9 to 15 hold the year since 1980, bits 5 to 8 the month and bits 0 to 4 the day.
    return {(date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F};
}

} // namespace

bool MatchesDosPattern(const std::string& pattern, const std::string& name)
{
    const auto wanted = DirectoryForm(pattern);
    const auto actual = DirectoryForm(name);
    // A '?' also matches a blank pad, which is how it matches no character at the end of a part.
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i] != '?' && wanted[i] != actual[i]) return false;
    return true;
}

Search FileBuffer::FindFirst(const std::string& pattern)
{
    // Entries from an earlier search are dropped before anything can return.
    entries_.clear();
    next_ = 0;
    valid_ = false;
    skipped_ = 0;

    // Split into the folder and the wildcard: "D:\FILES\*.*", "C:*.*", "*.ZIP".
    const auto cut = pattern.find_last_of("/\\");
    std::string folder;
    std::string wildcard;
    if (cut != std::string::npos) {
        folder = pattern.substr(0, cut + 1);
        wildcard = pattern.substr(cut + 1);
    } else if (pattern.size() >= 2 && pattern[1] == ':') {
        folder = pattern.substr(0, 2);
        wildcard = pattern.substr(2);
    } else {
        wildcard = pattern;
    }
    // A pattern that ends in a separator names no files at all.
    if (wildcard.empty()) return Search::Exhausted;

    // An unmapped drive is a configuration fault and is reported, not
    // treated as an empty folder.
    std::string directory = folder.empty() ? "." : HostPath(folder);
    if (directory.empty()) directory = ".";
    // The trailing slash lets `directory + name` form a path.
    if (directory.back() != '/') directory += '/';

    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    // An unreadable folder looks the same as an empty match.
    if (!dir) return Search::Exhausted;
    while (const dirent* found = ::readdir(dir.get())) {
        const std::string name = found->d_name;
        // This also skips "." and "..".
        if (name.empty() || name.front() == '.') continue;
        // Where d_type is unknown, stat decides; stat follows links, so a link to an ordinary file
        // is kept.
        if (found->d_type == DT_DIR) continue;   // saves a stat where the type is known
        struct stat info;
        if (::stat((directory + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // Counted before the pattern test, so SkippedNames ignores the pattern.
        if (!IsDosName(name)) {
            ++skipped_;
            continue;
        }
        if (!MatchesDosPattern(wildcard, name)) continue;

        Entry entry;
        entry.name = name;
        entry.size = info.st_size > static_cast<off_t>(std::numeric_limits<std::uint32_t>::max())
                         ? std::numeric_limits<std::uint32_t>::max()
                         : static_cast<std::uint32_t>(info.st_size);
        entry.attributes = kAttributeArchive | ((info.st_mode & 0222) == 0 ? kAttributeReadOnly : 0);
        PackTime(info.st_mtime, entry.date, entry.time);
        entries_.push_back(std::move(entry));
    }
    // The directory is closed before sorting, since everything needed has been read.
    dir.reset();

    // Name order ignoring case, as a listing is sorted; case only breaks ties.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        const auto less = [](char x, char y) { return UpperAscii(x) < UpperAscii(y); };
        if (std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(), less))
            return true;
        if (std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(), a.name.end(), less))
            return false;
        return a.name < b.name;
    });
    // Makes the first sorted entry current, or reports Exhausted when the list is empty.
    return FindNext();
}

Search FileBuffer::FindNext()
{
    // Past the end, `valid_` is cleared so later accessor calls throw.
    if (next_ >= entries_.size()) {
        valid_ = false;
        return Search::Exhausted;
    }
    ++next_;
    valid_ = true;
    return Search::Found;
}

const FileBuffer::Entry& FileBuffer::Current(const char* what) const
{
    if (!valid_)
        throw FileBufferError(std::string("Attempt to read ") + what + " from invalid file buffer.");
    return entries_[next_ - 1];
}

std::string FileBuffer::Name() const
{
    return Current("name").name;
}

std::uint32_t FileBuffer::Size() const
{
    return Current("size").size;
}

int FileBuffer::Attributes() const
{
    return Current("attribute").attributes;
}

bool FileBuffer::IsDirectory() const
{
    return (Current("attribute").attributes & kAttributeDirectory) != 0;
}

std::uint16_t FileBuffer::PackedDate() const
{
    return Current("date").date;
}

std::uint16_t FileBuffer::PackedTime() const
{
    return Current("time").time;
}

CalendarDate FileBuffer::Date() const
{
    return DecodeDate(Current("date").date);
}

LocalDateTime FileBuffer::Time() const
{
    const Entry& entry = Current("time");
    LocalDateTime result;
    result.date = DecodeDate(entry.date);
    // Bits 11 to 15 hold the hour, 5 to 10 the minute and 0 to 4 the two-second units.
    result.hour = entry.time >> 11;
    result.minute = (entry.time >> 5) & 0x3F;
    result.second = (entry.time & 0x1F) * 2;
    return result;
}

DiskFile::DiskFile(std::string name_, std::string secondName_, std::int32_t size_, std::string timeText_,
                   std::string dateText_)
    : name(std::move(name_)),
      secondName(std::move(secondName_)),
      size(size_),
      timeText(std::move(timeText_)),
      dateText(std::move(dateText_))
{
}

namespace {

std::string TwoDigits(int value)
{
    char text[4];
    // Only the last two digits are kept, even for negatives: 2024 gives "24" and -5 gives "95".
    std::snprintf(text, sizeof text, "%02d", ((value % 100) + 100) % 100);
    return text;
}

} // namespace

DiskFile::DiskFile(std::string name_, std::string secondName_, std::int32_t size_, const LocalDateTime& time,
                   const CalendarDate& date)
    : DiskFile(std::move(name_), std::move(secondName_), size_,
               TwoDigits(time.hour) + ":" + TwoDigits(time.minute),
               TwoDigits(date.month) + "/" + TwoDigits(date.day) + "/" + TwoDigits(date.year))
{
}
