// Directory scanning and file information: FileBuffer walks the ordinary
// files of one directory that match a DOS wildcard pattern; DiskFile is the
// record the directory check keeps for each file it saw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelbase/calendar.h"

// Attribute bits as DOS reports them.
inline constexpr int kAttributeReadOnly = 0x01;
inline constexpr int kAttributeHidden = 0x02;
inline constexpr int kAttributeSystem = 0x04;
inline constexpr int kAttributeDirectory = 0x10;
inline constexpr int kAttributeArchive = 0x20;

// What a step of a directory search came to.
enum class Search {
    Found,       // an entry was found; the buffer holds it
    Exhausted,   // no (more) entries: nothing matched, or the folder cannot be read
};

class FileBuffer {
public:
    FileBuffer() = default;

    // Starts a search. `pattern` is a DOS or host path whose last component
    // may hold the wildcards '*' and '?' ("D:\FILES\*.*", "/srv/x/FILE_ID.DIZ").
    // Search::Found when an entry was found (the buffer then holds it),
    // Search::Exhausted when nothing matched or the directory cannot be read.
    //
    // Only ordinary files are returned (a symbolic link counts as the file it
    // points to): no directories, no names starting with '.', no devices,
    // pipes or sockets. Only valid 8.3 names are returned, spelled as on
    // disk; the others are passed over and counted in SkippedNames(). The
    // entries come in name order (ignoring case), so that a scan is the same on every run.
    // The directory is read completely here: deleting the files found while
    // the search goes on is safe.
    Search FindFirst(const std::string& pattern);
    // The next entry of the same search.
    Search FindNext();

    // The current entry; each throws FileBufferError when there is none.
    std::string Name() const;
    std::uint32_t Size() const;       // bytes; larger files show 0xFFFFFFFF
    int Attributes() const;           // 0x20, plus 0x01 when nobody may write
    bool IsDirectory() const;
    CalendarDate Date() const;        // the local modification date
    LocalDateTime Time() const;       // the local modification date and time

    // The packed DOS forms the two above decode (dates before 1980 show as
    // 1 Jan 1980 00:00:00).
    std::uint16_t PackedDate() const;
    std::uint16_t PackedTime() const;

    // Ordinary, visible files that the last FindFirst passed over because
    // their names are not 8.3 names (whatever the pattern).
    int SkippedNames() const { return skipped_; }
    // The entries the last FindFirst found.
    long Count() const { return static_cast<long>(entries_.size()); }

private:
    struct Entry {
        std::string name;
        std::uint32_t size = 0;
        int attributes = 0;
        std::uint16_t date = 0;
        std::uint16_t time = 0;
    };

    const Entry& Current(const char* what) const;

    std::vector<Entry> entries_;
    std::size_t next_ = 0;
    bool valid_ = false;
    int skipped_ = 0;
};

// True when `name` matches the DOS wildcard `pattern`, ignoring case. The
// rules are those of the DOS directory search: name and extension are
// matched separately, '?' matches any one character or none at the end, '*'
// matches the rest of its part, "*.*" matches every name and "*" only names
// without an extension.
bool MatchesDosPattern(const std::string& pattern, const std::string& name);

// One file as the directory check lists it.
struct DiskFile {
    DiskFile(std::string name, std::string secondName, std::int32_t size, std::string timeText,
             std::string dateText);
    // The time as "HH:MM" and the date as "MM/DD/YY".
    DiskFile(std::string name, std::string secondName, std::int32_t size, const LocalDateTime& time,
             const CalendarDate& date);

    std::string name;
    std::string secondName;
    std::int32_t size = 0;
    std::string timeText;
    std::string dateText;
};
