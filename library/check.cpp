#include "library/check.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "kelbase/calendar.h"
#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"
#include "library/diskfiles.h"
#include "library/filedir.h"
#include "library/hashcache.h"
#include "library/layout.h"
#include "library/listing.h"
#include "library/listedname.h"
#include "library/paths.h"
#include "library/preview.h"
#include "library/progress.h"
#include "library/removalguard.h"
#include "library/renames.h"
#include "library/runsummary.h"

namespace {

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
    std::string year = now.date.year >= 2000 ? std::to_string(now.date.year) : TwoDigits(now.date.year);
    return TwoDigits(now.date.month) + "/" + TwoDigits(now.date.day) + "/" + year + " " + TwoDigits(now.hour) +
           ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
}

class Checker {
public:
    Checker(FileDirectory& directory, bool automatic, CheckReport& report, HashCache* hashes)
        : directory_(directory), automatic_(automatic), report_(report), hashes_(hashes)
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
    // The file entries not yet marked deleted.
    long ListedFiles();
    // A directory that holds no files while the listing names some: true
    // when its entries are to be compared all the same.
    bool CompareWithEmptyDirectory(long listed);
    // Content hashes are kept for every directory read from a disk that is
    // no CD-ROM.
    void UseHashes();
    void RecordHash(const std::string& diskName);
    // Entries whose file is missing while an unlisted file has its content
    // are renamed to that file, keeping description, owner and downloads.
    void RenameMovedEntries();
    bool ShouldRename(const RenameMatch& match);
    // Interactive: when the entries marked not found pass the removal
    // limits, asks before they stay marked; N takes the marks back.
    void ConfirmMassRemoval();
    void SaveHashes();

    FileDirectory& directory_;
    bool automatic_;
    CheckReport& report_;
    HashCache* hashes_;
    std::unique_ptr<HashCache> ownHashes_;
    std::string hostFolder_;
    std::vector<MissingEntry> missing_;
    std::set<std::string> found_;   // NameKey of the entries whose file was found
    std::vector<long> notFoundRecords_;
    DiskFileList files_;
    bool ask_ = false;
    bool notFound_ = false;
    // The operator already agreed to mark every entry of an empty folder:
    // the mass-removal question would ask the same again.
    bool removalConfirmed_ = false;
};

void Checker::Header()
{
    report_.Line("");
    report_.Line("AUTO-CLEANING: " + Timestamp(Now()));
    // The name of the copy the run works on; a preview names the one the
    // real run would use, so that both reports read the same.
    report_.Line("Directory: " + directory_.AreaName() + " - " +
                 WithExtension(directory_.ListingFileName(), kWorkingExtension) + " - " +
                 directory_.DirectoryDescription());
    report_.Line("Disk: " + directory_.DiskName());
}

bool Checker::ShouldUpdate(const std::string& name, const char* what, const std::string& listed,
                           const std::string& actual)
{
    if (listed == actual) return false;
    report_.NewPage();
    report_.Line(" " + name + ":  Listed " + what + ": " + listed);
    report_.Line(std::string(name.size() + 3, ' ') + " Actual " + what + ": " + actual);
    if (!ask_) return true;

    switch (report_.AskUpdate()) {
    case Update::Yes:
        return true;
    case Update::Always:
        ask_ = false;
        return true;
    case Update::No:
        break;
    }
    return false;
}

void Checker::CheckEntry()
{
    const std::string name = directory_.Field(kDosNameField).AsString(kStripBoth);
    if (!FindDiskFile(files_, name)) {
        report_.Line(" " + name + " not found.");
        notFound_ = true;
        // A second entry of a file found for an earlier one is a duplicate,
        // not a file that went: it is no candidate for a rename.
        if (hashes_ != nullptr && found_.count(NameKey(name)) == 0)
            missing_.push_back({directory_.RecNo(), name, hostFolder_ + DiskName(name)});
        notFoundRecords_.push_back(directory_.RecNo());
        directory_.NoteNotFound(NameKey(name));
        directory_.DeleteRecord();
        theRunSummary.Removed();
        return;
    }
    const DiskFile& file = files_.Current();
    found_.insert(NameKey(name));
    RecordHash(file.secondName);

    bool updated = false;
    const long listedSize = directory_.Field(kSizeField).AsLong();
    const long actualSize = KilobytesOf(file.size);
    if (listedSize != actualSize &&
        ShouldUpdate(name, "Size", std::to_string(listedSize), std::to_string(actualSize))) {
        directory_.Field(kSizeField).AssignLong(ListedKilobytes(file.size));
        updated = true;
    }

    const std::string listedDate = directory_.Field(kDateField).AsString(kStripNone);
    if (ShouldUpdate(name, "Date", listedDate, file.dateText)) {
        directory_.Field(kDateField).Assign(file.dateText);
        updated = true;
    }
    if (updated) theRunSummary.Updated();

    RemoveCurrentDiskFile(files_);
}

long Checker::ListedFiles()
{
    long listed = 0;
    for (directory_.Top(); !directory_.Eof(); directory_.Skip(1)) {
        if (IsFileEntry(directory_) && !directory_.IsDeleted()) ++listed;
    }
    return listed;
}

bool Checker::CompareWithEmptyDirectory(long listed)
{
    // On Unix an unmounted disk leaves its mount point as an empty folder:
    // comparing with it would take every entry for a file that is gone.
    report_.Line(" Directory holds no files: " + directory_.DirectoryPath());
    if (automatic_) {
        if (theRemovalLimits().allowEmptyFolders) {
            report_.Line(" Compared all the same (--allow-empty).");
            return true;
        }
        report_.Line(" Nothing was removed (is its disk mounted?).");
        NoteRunFailure(directory_.DirectoryPath() + " holds no files while the listing names " + std::to_string(listed) +
                       "; nothing removed (is its disk mounted? if the folder really is empty, run the check "
                       "with --allow-empty)");
        return false;
    }
    report_.Line(" Is its disk mounted? The listing names " + std::to_string(listed) +
                 (listed == 1 ? " file." : " files."));
    return report_.AskYesNo(" Mark them all not found?");
}

void Checker::AddUnlisted()
{
    for (const DiskFile& file : files_) {
        directory_.AppendBlank();
        SetEntryKind(directory_, kEntryUnlisted);
        directory_.Field(kDosNameField).Assign(ListedName(file.secondName));
        directory_.Field(kSizeField).AssignLong(ListedKilobytes(file.size));
        directory_.Field(kDateField).Assign(file.dateText);
        directory_.Field(kDownloadCountField).AssignLong(0);
    }
}

void Checker::UseHashes()
{
    // A CD-ROM's files are never renamed: reading whole discs for their
    // hashes would buy nothing.
    if (files_.source != DiskFileList::Source::Disk || directory_.IsCdRom()) {
        hashes_ = nullptr;
        return;
    }
    if (hashes_ == nullptr) {
        ownHashes_ = std::make_unique<HashCache>();
        ownHashes_->Load();
        hashes_ = ownHashes_.get();
    }
    try {
        hostFolder_ = HostPath(directory_.DirectoryPath());
    } catch (const ErrorMessage&) {
        hashes_ = nullptr;
        return;
    }
    if (!hostFolder_.empty() && hostFolder_.back() != '/') hostFolder_ += '/';
}

void Checker::RecordHash(const std::string& diskName)
{
    if (hashes_ == nullptr) return;
    const std::string path = hostFolder_ + diskName;
    if (const auto stamp = StampOf(path)) hashes_->HashOf(path, *stamp);
}

bool Checker::ShouldRename(const RenameMatch& match)
{
    if (automatic_) return true;
    report_.NewPage();
    // Short lines: the check's box is 40 columns wide.
    report_.Line(" " + match.oldName + " not found;");
    report_.Line(" " + UpperAscii(match.newName) + " has its content.");
    return report_.AskYesNo(" Rename the entry?");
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
        if (const auto stamp = StampOf(path)) unlisted.push_back({file.secondName, path, *stamp});
    }
    for (const RenameMatch& match : FindRenames(missing_, unlisted, *hashes_)) {
        if (!ShouldRename(match)) continue;
        const std::string listed = ListedName(match.newName);
        if (!FindDiskFile(files_, listed)) continue;
        const DiskFile& file = files_.Current();
        directory_.Go(match.record);
        directory_.Recall();
        directory_.Field(kDosNameField).Assign(listed);
        directory_.Field(kSizeField).AssignLong(ListedKilobytes(file.size));
        directory_.Field(kDateField).Assign(file.dateText);
        RemoveCurrentDiskFile(files_);
        // Marked removed when its file was not found; kept after all.
        theRunSummary.Removed(-1);
        theRunSummary.Updated();
        report_.Line(" " + match.oldName + " renamed to " + listed + " (same content); entry kept.");
    }
}

void Checker::ConfirmMassRemoval()
{
    const RemovalCount count = CountRemovals(directory_);
    if (!TooManyRemovals(count, theRemovalLimits())) return;
    report_.NewPage();
    // Short lines: the check's box is 40 columns wide.
    report_.Line(" " + std::to_string(count.removed) + " of the " + std::to_string(count.listed) +
                 " listed files");
    report_.Line(" were not found. Is the disk mounted?");
    if (report_.AskYesNo(" Mark them all for removal?")) return;
    for (const long record : notFoundRecords_) {
        directory_.Go(record);
        directory_.Recall();
    }
    report_.Line(" No entry is marked.");
}

void Checker::SaveHashes()
{
    // A preview keeps no cache: it changes no file of the library.
    if (hashes_ == nullptr || PreviewRun()) return;
    try {
        hashes_->Save();
    } catch (const ErrorMessage& error) {
        // Only a help: the check itself is done.
        report_.Line(" Content hashes not kept: " + error.Message());
    }
}

void Checker::Run()
{
    if (automatic_) Header();
    report_.Line(" Scanning directory...");

    files_ = BuildDiskFileList(directory_);
    if (files_.source == DiskFileList::Source::Missing) {
        // Nothing is compared with a directory that cannot be read: an
        // unmounted drive would otherwise empty the listing.
        report_.Line(" Directory not found: " + directory_.DirectoryPath());
        if (!files_.problem.empty()) report_.Line(" " + files_.problem);
        if (!automatic_) {
            report_.Line(" ");
            report_.Pause();
        } else {
            NoteRunFailure("directory not found: " + directory_.DirectoryPath() +
                           (files_.problem.empty() ? "" : " (" + files_.problem + ")"));
        }
        return;
    }
    if (files_.source == DiskFileList::Source::Disk && files_.Empty() && files_.skippedNames == 0) {
        const long listed = ListedFiles();
        if (listed > 0) {
            if (!CompareWithEmptyDirectory(listed)) return;
            removalConfirmed_ = true;
        }
    }
    if (files_.skippedNames > 0) {
        report_.Line(" " + std::to_string(files_.skippedNames) +
                     (files_.skippedNames == 1 ? " file passed over: its name is not a DOS 8.3 name."
                                               : " files passed over: their names are not DOS 8.3 names."));
    }

    UseHashes();
    ask_ = !automatic_;
    notFound_ = false;
    const long records = directory_.RecCount();
    for (directory_.Top(); !directory_.Eof(); directory_.Skip(1)) {
        report_.Progress();
        progress::Step("records", directory_.RecNo(), records);
        if (IsFileEntry(directory_)) CheckEntry();
    }
    RenameMovedEntries();
    if (!automatic_ && !removalConfirmed_) ConfirmMassRemoval();
    if (!automatic_) AddUnlisted();
    SaveHashes();
    if (!automatic_ && !ask_ && notFound_) {
        report_.Line(" ");
        report_.Pause();
    }
}

}  // namespace

void CheckDirectory(FileDirectory& directory, bool automatic, CheckReport& report, HashCache* hashes)
{
    Checker checker(directory, automatic, report, hashes);
    checker.Run();
}
