// The library's trash: a file that Corvane deletes (the file of a deleted
// entry, the file a move leaves behind, a file a transfer replaces) is
// renamed into TRASH/ under the library's home instead of being unlinked,
// so that an undo can put it back. Each item is named
// "YYYYMMDDTHHMMSS-N-NAME" (the time it was trashed, a number that keeps
// names apart, its old name), and TRASH/INDEX has a line per item: the
// item's name, the time and the file's old place. Items older than the
// settable age are removed at the start of each run.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

class MessageSink;

// The trash folder and its index, relative to the library's home.
inline constexpr const char* kTrashFolder = "TRASH";
inline constexpr const char* kTrashIndex = "TRASH/INDEX";

// What became of a file given to TrashFile.
struct TrashResult {
    enum class Outcome {
        Trashed,   // renamed into the trash: `item` names it
        Removed,   // the trash is on another file system: deleted as before
        Failed,    // neither: `error` is the errno
    };
    Outcome outcome = Outcome::Failed;
    std::string item;   // "TRASH/20260101T120000-1-NAME.ZIP"
    int error = 0;
};

// Moves the file `path` (a stored DOS path or a host path) into the trash
// and records its old place. When no rename into the trash is possible
// (EXDEV) the file is deleted and `out`, when given, is told so. Throws
// ErrorMessage when the trash folder cannot be made or written: the file
// then stays where it is.
TrashResult TrashFile(const std::string& path, MessageSink* out = nullptr);

// Throws ErrorMessage unless the trash folder exists (it is made when
// missing) and a file can be made in it.
void CheckTrashWritable();

// Removes the items trashed more than `days` days before `now` and their
// index lines. Files in TRASH/ that are not named as items are left alone.
// Returns how many items went.
int EmptyTrash(int days, std::time_t now, MessageSink* out = nullptr);

// The items still in the trash whose old place was `hostPath`, newest first.
std::vector<std::string> TrashedFrom(const std::string& hostPath);

// The inode number of a file, 0 when it cannot be had: the file's identity
// across renames, by which an undo tells the file a change moved from
// another one that took its name since.
std::uint64_t InodeOf(const std::string& hostPath);

// True for "TRASH/" followed by an item name (no folder, no "..").
bool IsTrashItemPath(const std::string& path);

// The time stamp used in item names and journal lines: "20260101T120000".
std::string TimeStamp(std::time_t when);
// Parses TimeStamp's form; nullopt when `text` does not begin with one.
std::optional<std::time_t> ParseTimeStamp(const std::string& text);

// A path as the trash index and the journal write it: '%', tab, line ends,
// '|' and '>' as %XX, so that a line splits back into its fields.
std::string EscapeField(const std::string& text);
// The reverse; nullopt for a malformed escape.
std::optional<std::string> UnescapeField(const std::string& text);

// Appends `line` and a line end to the file `hostPath` (made when missing)
// in one write. Throws SystemError when it cannot, or when the path is a
// symbolic link or anything but a regular file.
void AppendLine(const std::string& hostPath, const std::string& line);

// The journal and the trash live only in folders of their own inside the
// home, never reached through a symbolic link: a planted link would make
// Corvane write, delete or serve a file elsewhere.
// Makes `folder` when missing; throws ErrorMessage unless it is then a
// folder (not a link to one).
void RequireOwnFolder(const char* folder, const char* what);
// Throws SystemError naming `label` unless a file can be made in `folder`.
// The probe file has no name where the file system allows it (O_TMPFILE),
// so a run killed meanwhile leaves nothing behind; elsewhere it is a
// ".probe.XXXXXX" removed at once.
void RequireWritableFolder(const char* folder, const std::string& label);
// True when `path` is a regular file (not a link, FIFO or device).
bool IsRegularFile(const std::string& path);
// The content of an index file, read only when it is a regular file
// reached without a link (bounded); empty when missing. Throws
// ErrorMessage when the path is a link or not a regular file.
std::string ReadOwnFile(const std::string& path);
