// The journal of listing saves: before a listing is replaced (a save of
// the editor, a batch job, a transfer, an undo) or counted into (/R), the
// listing as it was is copied into JOURNAL/ under the library's home, and
// once the new listing is in place a line is appended to JOURNAL/INDEX:
// when, which job, which listing, the image's name, hashes of the listing
// before and after, how many entries were removed, added and changed, and
// the files the change moved (into the trash or elsewhere). docs/tables.md
// describes the line. An undo (library/undo.h) reads it back.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "kelbase/errors.h"
#include "kelbase/listguard.h"

class MessageSink;

inline constexpr const char* kJournalFolder = "JOURNAL";
inline constexpr const char* kJournalIndex = "JOURNAL/INDEX";

// How long the journal and the trash keep what they hold.
// An image goes only when it is beyond the number kept of its listing and
// older than the days kept; an image of an undo or of a change already
// undone counts toward neither (no undo can use it), and goes with age.
struct JournalSettings {
    int keep = 20;        // images kept per listing of changes that can be undone
    int days = 7;         // no image younger than this many days goes
    int trashDays = 30;   // days a trashed file is kept
};
JournalSettings& TheJournalSettings();

// The job under which the saves made while it lives are recorded ("/S",
// "/I", "editor", ...); the previous one is current again afterwards.
class JournalJob {
public:
    explicit JournalJob(std::string name);
    ~JournalJob();
    JournalJob(const JournalJob&) = delete;
    JournalJob& operator=(const JournalJob&) = delete;
    static const std::string& Current();

private:
    std::string previous_;
};

// A file that a change moved: from `from` to `to` (host paths, relative to
// the home or absolute). An empty `from` is a file the change added at
// `to`; `to` in TRASH/ is a file it deleted.
// `inode` is the file's inode number at `to` (0: not known).
struct FileMove {
    std::string from;
    std::string to;
    std::uint64_t inode = 0;
    bool operator==(const FileMove&) const = default;
};

// Entries (a head record with its continuation lines; file entries known
// by name) that a change removed, added and changed.
struct ChangeCounts {
    long removed = 0;
    long added = 0;
    long changed = 0;
    bool operator==(const ChangeCounts&) const = default;
};
// Compares two listing files (host paths) entry by entry.
ChangeCounts CompareListings(const std::string& beforeHost, const std::string& afterHost);

// One line of JOURNAL/INDEX.
struct JournalLine {
    long number = 0;        // line number in the index, from 1
    std::string time;       // "20260101T120000" (UTC)
    std::string job;
    std::string listing;    // "DIRFILES\1\DIR00001.DBF", relative to the home
    std::string image;      // file name in JOURNAL/
    ListingSnapshot before;
    ListingSnapshot after;
    ChangeCounts counts;
    std::string undoes;     // for an undo: the image of the change it undid
    std::vector<FileMove> files;
};

// The line as the index holds it, and back. ParseJournalLine throws
// ErrorMessage naming what is wrong with a damaged line.
std::string FormatJournalLine(const JournalLine& line);
JournalLine ParseJournalLine(const std::string& text);

// Every readable line of the index, oldest first; a damaged line is
// reported to `out` with its number and skipped.
std::vector<JournalLine> ReadJournal(MessageSink& out);

// A change that could not be recorded (the journal or the trash cannot be
// written) and therefore was not begun.
class ChangeNotRecorded : public ErrorMessage {
public:
    using ErrorMessage::ErrorMessage;
};

// Throws ChangeNotRecorded unless the journal and trash folders exist (they are
// made when missing) and can be written, so that a change that could not
// be recorded is never begun.
void CheckJournalWritable();

// The record of one change of one listing. Made just before the change: it
// copies the listing into the journal (throwing ChangeNotRecorded when it
// cannot, so the change is not made). Commit, once the listing holds the
// new content, appends the line and drops the oldest images of the listing
// beyond the number kept. Destroyed without Commit, the image goes again.
class JournalRecord {
public:
    // `listingPath` as FileDirectory::ListingPath gives it. `known`, when
    // given, is what the listing is known to hold (the snapshot a replace
    // checks it against), recorded as "before" without reading the image
    // again; an image that differs from it makes the line's undo refuse.
    // Given, the listing is about to be replaced by a rename, and the image
    // is a second name of it where the file system allows.
    explicit JournalRecord(const std::string& listingPath, const ListingSnapshot* known = nullptr);
    ~JournalRecord();
    JournalRecord(const JournalRecord&) = delete;
    JournalRecord& operator=(const JournalRecord&) = delete;

    // `written` is the snapshot of the file that replaced the listing, taken
    // before the rename, so that what another program appends afterwards
    // is never counted as part of the change (an undo would drop it).
    void Commit(const ListingSnapshot& written, const std::vector<FileMove>& files,
                const std::string& undoes = std::string());
    // For a change written into the listing itself (/R): the number of
    // changed entries, and the listing's size just after the last of them;
    // when its size is another now, another program wrote meanwhile and
    // the line gets an "after" that no listing matches, so no undo can
    // take that program's records away.
    // `queueRecords` are the download queue's records that were counted
    // (their bytes after the deletion mark), kept beside the image so that
    // an undo puts them back into the queue.
    void Commit(long changedEntries, long long sizeAfterLastChange,
                const std::vector<std::string>& queueRecords = {});

    // The entries the change removed, added and changed, when the job knows
    // them; Commit then records them instead of comparing the image with
    // the new listing.
    void SetKnownCounts(const ChangeCounts& counts)
    {
        known_ = counts;
        countsKnown_ = true;
    }

    const std::string& ImageName() const { return image_; }

private:
    void Append(JournalLine line, const ListingSnapshot& after);

    std::string listingPath_;
    std::string image_;
    std::string time_;
    ListingSnapshot before_;
    ChangeCounts known_;
    bool countsKnown_ = false;
    bool committed_ = false;
};

// The host path of a journal image.
std::string JournalImagePath(const std::string& image);

// The file beside an image that keeps the queue records a /R change
// counted ("JOURNAL/DIR00001-...-1.QUE"), and its records; nullopt when
// there is none or it is damaged.
std::string QueueRecordsPath(const std::string& image);
std::optional<std::vector<std::string>> ReadQueueRecords(const std::string& image);

// Removes an image and what is kept beside it.
void DropImage(const std::string& image);

// Drops the images of `listingPath` beyond those kept (JournalSettings),
// judging their age at `now`.
void PruneImages(const std::string& listingPath, std::time_t now);

// The images in JOURNAL/ and the bytes they take on disk.
struct JournalUsage {
    long images = 0;
    long long bytes = 0;
};
JournalUsage MeasureJournal();
