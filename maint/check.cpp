/*
 * Compares one directory's listing with the files found for it and corrects the listing. A Checker
 * reads the file list once, then walks the file entries. It removes each matched file from that
 * list, so what remains afterwards are the files no entry claimed. Entries whose file is missing
 * are deleted and, when content hashes are in use, remembered so they can later be recalled and
 * renamed to a remaining file. Run fixes the order: read the files, settle the hashes, check the
 * entries, rename, add unlisted files (interactive only), then save the hashes.
 */
#include "maint/check.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "editor/listing.h"
#include "kelbase/calendar.h"
#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "kelio/fields.h"
#include "kelio/screen.h"
#include "library/hashcache.h"
#include "library/renames.h"
#include "maint/areawalk.h"
#include "maint/diskfiles.h"
#include "maint/logbox.h"
#include "shell/filedir.h"

namespace {

// Keeps only the last two digits, zero-padded: 1998 gives "98" and 7 gives "07".
std::string TwoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

// "MM/DD/YY HH:MM:SS"; from 2000 on the year is written with four digits,
// as the board's own logs have always shown it.
std::string Timestamp(const LocalDateTime& now)
{
    // Years before 2000 keep two digits and later years keep all of them: 1998 gives "98", and 5
    // March 2024 14:07:09 becomes "03/05/2024 14:07:09".
    std::string year = now.date.year >= 2000 ? std::to_string(now.date.year) : TwoDigits(now.date.year);
    return TwoDigits(now.date.month) + "/" + TwoDigits(now.date.day) + "/" + year + " " + TwoDigits(now.hour) +
           ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
}

std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Holds the state of one check. Run is its only public method, and it sets up files_, hashes_,
// hostFolder_ and ask_ before the private steps read them.
class Checker {
public:
    Checker(FileDirectory& directory, bool automatic, HashCache* hashes)
        : directory_(directory), automatic_(automatic), hashes_(hashes)
    {
    }

    void Run();

private:
    void Header();
    void CheckEntry();
    // Shows a difference and decides whether the field is updated.
    bool ShouldUpdate(const std::string& name, const char* what, const std::string& listed,
                      const std::string& actual);
    void AddUnlisted();
    // Content hashes are used when the library keeps them (CTL/HASHES.JSON
    // exists) and the directory was read from the disk.
    void UseHashes();
    void RecordHash(const std::string& diskName);
    // Entries whose file is missing while an unlisted file has its content
    // are renamed to that file, keeping description, owner and downloads.
    void RenameMovedEntries();
    bool ShouldRename(const RenameMatch& match);
    void PutPrompt(const char* text, int colour);

    FileDirectory& directory_;
    bool automatic_;
    // Either the caller's cache or ownHashes_. It is set to nullptr whenever hashes cannot be
    // used, which switches off both hash recording and renaming.
    HashCache* hashes_;
    // Filled only when no cache was passed in; hashes_ then points into it for the rest of the
    // check.
    std::unique_ptr<HashCache> ownHashes_;
    // The host form of the directory path with a trailing '/', put in front of disk names to build
    // cache paths.
    std::string hostFolder_;
    // Entries deleted because their file was not found, collected only while hashes are in use.
    std::vector<MissingEntry> missing_;
    LogBox box_;
    // The files still unmatched: CheckEntry and the renaming each remove the file they claim.
    DiskFileList files_;
    // True while each correction needs a yes; pressing A in ShouldUpdate clears it for the rest of
    // the check.
    bool ask_ = false;
    // Set when any listed file was missing; it takes part in deciding the final pause.
    bool notFound_ = false;
};

void Checker::Header()
{
    // The log file is set before anything is written, so every header line also reaches the log.
    box_.SetLogFile(kCheckLogName);
    box_.NewLine();
    box_.NewLine();
    box_.Write("AUTO-CLEANING: " + Timestamp(Now()));
    box_.NewLine();
    box_.Write("Directory: " + directory_.AreaName() + " - " + directory_.ListingFileName() + " - " +
               directory_.DirectoryDescription());
    box_.NewLine();
    box_.Write("Disk: " + directory_.DiskName());
}

bool Checker::ShouldUpdate(const std::string& name, const char* what, const std::string& listed,
                           const std::string& actual)
{
    if (listed == actual) return false;
    // Each difference clears the box first, so only the current difference and its question are
    // shown.
    box_.Clear();
    box_.NewLine();
    box_.Write(" " + name + ":  Listed " + what + ": " + listed);
    box_.NewLine();
    // name.size()+3 spaces plus the leading space of " Actual" match the width of " NAME:  ", so
    // Actual lines up under Listed.
    box_.Write(std::string(name.size() + 3, ' ') + " Actual " + what + ": " + actual);
    // In an automatic check, or after Always, the change is accepted without a question.
    if (!ask_) return true;

    box_.NewLine();
    const auto piece = [this](const char* text, int colour) {
        box_.OutputWindow::SetColours(colour, kBlue);
        box_.Write(text);
    };
    piece(" Update Listing?  <", kWhite);
    piece("Y", kYellow);
    piece(">es <", kWhite);
    piece("N", kYellow);
    piece(">o <", kWhite);
    piece("A", kYellow);
    piece(">lways ", kWhite);
    // Only Y, N and A in either case are taken, with N as the default.
    const int key = box_.Input(KeyPrompt("YyNnAa", 'N'));
    switch (std::toupper(key)) {
    case 'Y':
        return true;
    case 'A':
        // Accepts this change and stops asking for the rest of this check.
        ask_ = false;
        return true;
    default:
        return false;
    }
}

void Checker::CheckEntry()
{
    const std::string name = directory_.Field("DOSNAME").AsString(kStripBoth);
    // A file that is not found gets its record deleted at once. With hashes active, the record is
    // also remembered by number so RenameMovedEntries can recall it.
    if (!FindDiskFile(files_, name)) {
        box_.NewLine();
        box_.Write(" " + name + " not found.");
        notFound_ = true;
        if (hashes_ != nullptr) {
            // A listing spells a name without extension with a dot after it.
            const std::string diskName = !name.empty() && name.back() == '.' ? name.substr(0, name.size() - 1) : name;
            // Stores the record number, the listed name, and the host path the cache may know the
            // file by; for example "README." gives hostFolder_ + "README".
            missing_.push_back({directory_.RecNo(), name, hostFolder_ + diskName});
        }
        directory_.DeleteRecord();
        return;
    }
    const DiskFile& file = files_.Current();
    // Passes each found file to the cache under its name as it is on disk; this does nothing when
    // hashes are off.
    RecordHash(file.secondName);

    const long listedSize = directory_.Field("SIZE").AsLong();
    const long actualSize = KilobytesOf(file.size);
    // The comparison uses KilobytesOf, while the stored value is ListedKilobytes of the same byte
    // count.
    if (listedSize != actualSize &&
        ShouldUpdate(name, "Size", std::to_string(listedSize), std::to_string(actualSize)))
        directory_.Field("SIZE").AssignLong(ListedKilobytes(file.size));

    const std::string listedDate = directory_.Field("DATE").AsString(kStripNone);
    // Dates are compared as unstripped text against the disk file's date string.
    if (ShouldUpdate(name, "Date", listedDate, file.dateText)) directory_.Field("DATE").Assign(file.dateText);

    // Removing the matched file leaves only unclaimed files in files_. A second entry with the
    // same name then finds nothing and is deleted as not found.
    RemoveCurrentDiskFile(files_);
}

void Checker::AddUnlisted()
{
    // Runs over the files nothing claimed, after renaming has taken its matches. Each becomes an
    // unlisted-file entry with an uppercased name and a download count of zero.
    for (const DiskFile& file : files_) {
        std::string name = file.secondName;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        directory_.AppendBlank();
        SetEntryKind(directory_, kEntryUnlisted);
        directory_.Field("DOSNAME").Assign(name);
        directory_.Field("SIZE").AssignLong(ListedKilobytes(file.size));
        directory_.Field("DATE").Assign(file.dateText);
        directory_.Field("DLCOUNT").AssignLong(0);
    }
}

void Checker::UseHashes()
{
    // A catalogue list has no host files to hash, so hashes are switched off.
    if (files_.source != DiskFileList::Source::Disk) {
        hashes_ = nullptr;
        return;
    }
    if (hashes_ == nullptr) {
        ownHashes_ = std::make_unique<HashCache>();
        ownHashes_->Load();
        hashes_ = ownHashes_.get();
    }
    // A cache whose file did not exist before loading means the library keeps no hashes, so
    // nothing is recorded or renamed.
    if (!hashes_->Existed()) {
        hashes_ = nullptr;
        return;
    }
    try {
        // A directory path with no host form switches hashes off rather than stopping the check.
        hostFolder_ = HostPath(directory_.DirectoryPath());
    } catch (const ErrorMessage&) {
        hashes_ = nullptr;
        return;
    }
    // For example "/srv/files" becomes "/srv/files/"; an empty result stays empty.
    if (!hostFolder_.empty() && hostFolder_.back() != '/') hostFolder_ += '/';
}

void Checker::RecordHash(const std::string& diskName)
{
    if (hashes_ == nullptr) return;
    const std::string path = hostFolder_ + diskName;
    // Files whose stamp cannot be read are not passed to the cache.
    if (const auto stamp = StampOf(path)) hashes_->HashOf(path, *stamp);
}

void Checker::PutPrompt(const char* text, int colour)
{
    box_.OutputWindow::SetColours(colour, kBlue);
    box_.Write(text);
}

bool Checker::ShouldRename(const RenameMatch& match)
{
    // The automatic check renames every match without asking.
    if (automatic_) return true;
    box_.Clear();
    box_.NewLine();
    // Three short lines: the box is 40 columns wide.
    box_.Write(" " + match.oldName + " not found;");
    box_.NewLine();
    box_.Write(" " + Upper(match.newName) + " has its content.");
    box_.NewLine();
    PutPrompt(" Rename the entry?  <", kWhite);
    PutPrompt("Y", kYellow);
    PutPrompt(">es <", kWhite);
    PutPrompt("N", kYellow);
    PutPrompt(">o ", kWhite);
    return std::toupper(box_.Input(KeyPrompt("YyNn", 'N'))) == 'Y';
}

void Checker::RenameMovedEntries()
{
    if (hashes_ == nullptr || missing_.empty()) return;
    for (MissingEntry& entry : missing_) {
        // The cache knows the file under the name it had on disk, in any case.
        if (const std::string* recorded = hashes_->RecordedPathIgnoringCase(entry.hostPath))
            entry.hostPath = *recorded;
    }
    std::vector<UnlistedFile> unlisted;
    for (const DiskFile& file : files_) {
        const std::string path = hostFolder_ + file.secondName;
        // Only remaining files with a readable stamp become candidates for a rename.
        if (const auto stamp = StampOf(path)) unlisted.push_back({file.secondName, path, *stamp});
    }
    for (const RenameMatch& match : FindRenames(missing_, unlisted, *hashes_)) {
        if (!ShouldRename(match)) continue;
        std::string dotted = match.newName;
        // Gives the listing form, so "README" becomes "README.". FindDiskFile can then match it,
        // and the name is stored with its dot.
        if (dotted.find('.') == std::string::npos) dotted += '.';
        // An earlier match may already have taken this file out of files_; this match is then
        // skipped.
        if (!FindDiskFile(files_, dotted)) continue;
        const DiskFile& file = files_.Current();
        directory_.Go(match.record);
        // Undeletes the record that CheckEntry marked deleted. Its description, owner and
        // downloads stay, and only the name, size and date are replaced.
        directory_.Recall();
        directory_.Field("DOSNAME").Assign(Upper(dotted));
        directory_.Field("SIZE").AssignLong(ListedKilobytes(file.size));
        directory_.Field("DATE").Assign(file.dateText);
        // Removing the file keeps AddUnlisted from adding it again as a new entry.
        RemoveCurrentDiskFile(files_);
        box_.NewLine();
        box_.Write(" " + match.oldName + " renamed to " + Upper(dotted) + " (same content); entry kept.");
    }
}

void Checker::Run()
{
    box_.SetColours(kWhite, kBlue);
    box_.SetTitle("Checking Files  ");
    box_.Open();
    if (automatic_) Header();
    box_.NewLine();
    box_.Write(" Scanning directory...");

    files_ = BuildDiskFileList(directory_);
    if (files_.source == DiskFileList::Source::Missing) {
        // Nothing is compared with a directory that cannot be read: an
        // unmounted drive would otherwise empty the listing.
        box_.NewLine();
        box_.Write(" Directory not found: " + directory_.DirectoryPath());
        if (!files_.problem.empty()) {
            box_.NewLine();
            box_.Write(" " + files_.problem);
        }
        if (!automatic_) {
            box_.NewLine();
            box_.Write(" ");
            box_.PressAnyKey();
        }
        box_.Close();
        return;
    }
    if (files_.skippedNames > 0) {
        box_.NewLine();
        box_.Write(" " + std::to_string(files_.skippedNames) +
                   (files_.skippedNames == 1 ? " file passed over: its name is not a DOS 8.3 name."
                                             : " files passed over: their names are not DOS 8.3 names."));
    }

    // The hashes must be settled before the loop, since CheckEntry records hashes and missing
    // entries only while hashes_ is set.
    UseHashes();
    // An interactive check starts by asking; an automatic one never asks.
    ask_ = !automatic_;
    notFound_ = false;
    for (directory_.Top(); !directory_.Eof(); directory_.Skip(1)) {
        box_.Frame().Spin();
        if (IsFileEntry(directory_)) CheckEntry();
    }
    // Renaming must run before AddUnlisted, which would otherwise list the renamed files as new
    // entries.
    RenameMovedEntries();
    if (!automatic_) AddUnlisted();
    if (hashes_ != nullptr) {
        try {
            hashes_->Save();
        } catch (const ErrorMessage& error) {
            // Only a help: the check itself is done.
            box_.NewLine();
            box_.Write(" Content hashes not kept: " + error.Message());
        }
    }
    // Pauses only in an interactive check where Always was chosen and at least one listed file was
    // missing.
    if (!automatic_ && !ask_ && notFound_) {
        box_.NewLine();
        box_.Write(" ");
        box_.PressAnyKey();
    }
    box_.Close();
}

}  // namespace

void CheckDirectory(FileDirectory& directory, bool automatic, HashCache* hashes)
{
    Checker checker(directory, automatic, hashes);
    checker.Run();
}

void CheckDirectories(FileDirectory& directory, const std::string& area, long n, HashCache* hashes)
{
    // Loads the library's cache once when the caller has none, so every directory of the run
    // shares it. own keeps it alive until ForEachDirectory returns.
    std::unique_ptr<HashCache> own;
    if (hashes == nullptr) {
        own = std::make_unique<HashCache>();
        own->Load();
        hashes = own.get();
    }
    ForEachDirectory(
        directory, area, n, [&directory, hashes] { CheckDirectory(directory, true, hashes); },
        [](const std::string& message) {
            theScreen->NewLine();
            theScreen->Write(message);
        });
}
