#include "library/transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/entries.h"
#include "library/filedir.h"
#include "library/listing.h"
#include "library/listedname.h"
#include "library/trash.h"

namespace {

std::optional<struct stat> FileInfo(const std::string& path)
{
    struct stat info {};
    if (::stat(HostPath(path).c_str(), &info) != 0) return std::nullopt;
    return info;
}

[[noreturn]] void CannotCopy(const std::string& destination, int why)
{
    throw ErrorMessage("Cannot copy to file: \r\n " + destination + ": " + std::strerror(why));
}

// Puts the source's file at the destination. A move renames within one file
// system; otherwise, and when the operator chose to replace an existing
// file, the file is copied, and a moved source goes (into the trash) only
// once the copy is there with the source's size. A replaced destination
// goes into the trash first. A failure changes nothing and throws. Every
// file moved is noted on the directory whose save records it.
void SendFile(FileDirectory& sourceDirectory, FileDirectory& targetDirectory, const std::string& source,
              const std::string& destination, bool move)
{
    const auto from = FileInfo(source);
    if (!from) CannotCopy(destination, errno);
    if (!S_ISREG(from->st_mode)) CannotCopy(destination, S_ISDIR(from->st_mode) ? EISDIR : EINVAL);
    const auto existing = FileInfo(destination);
    if (existing && existing->st_dev == from->st_dev && existing->st_ino == from->st_ino) {
        // Two spellings of one folder: copying the file onto itself and then
        // removing the "original" would lose it.
        throw ErrorMessage("Source and destination are the same file: \r\n " + destination);
    }
    const std::string sourceHost = HostPath(source);
    const std::string destinationHost = HostPath(destination);
    std::optional<FileMove> replaced;
    if (existing) {
        const TrashResult trashed = TrashFile(destination);
        if (trashed.outcome == TrashResult::Outcome::Failed) CannotCopy(destination, trashed.error);
        if (trashed.outcome == TrashResult::Outcome::Trashed) replaced = FileMove{destinationHost, trashed.item};
    }
    // Puts a replaced file back when the new one could not take its place.
    auto fail = [&](int why) {
        if (replaced) RenameFile(replaced->to, replaced->from);
        CannotCopy(destination, why);
    };
    if (move && RenameFile(source, destination) == 0) {
        if (replaced) targetDirectory.NoteFileMove(*replaced);
        sourceDirectory.NoteFileMove({sourceHost, destinationHost});
        targetDirectory.NoteFileMove({std::string(), destinationHost});
        return;
    }
    if (CopyFile(source, destination, 1) != kFileDone) fail(errno);
    const auto copied = FileInfo(destination);
    if (!copied) fail(errno);
    if (!S_ISREG(copied->st_mode) || copied->st_size != from->st_size) fail(EIO);
    if (replaced) targetDirectory.NoteFileMove(*replaced);
    targetDirectory.NoteFileMove({std::string(), destinationHost});
    if (move && FileExists(source)) {
        const TrashResult trashed = TrashFile(source);
        if (trashed.outcome == TrashResult::Outcome::Trashed) sourceDirectory.NoteFileMove({sourceHost, trashed.item});
    }
}

std::string Columns1To45(Database& listing)
{
    return listing.Field(kDescriptionField).AsString(kStripNone).substr(0, kLineWidth);
}

}  // namespace

void TransferEntry(FileDirectory& source, FileDirectory& target, long headRecord, TransferReport& report, bool move)
{
    KeepEntry choice = KeepEntry::Both;
    // Both listings' saves must be recordable, and the trash writable,
    // before any file moves.
    CheckJournalWritable();
    source.Go(headRecord);
    if (IsFileEntry(source) || IsUnlisted(source)) {
        const std::string name = source.Field(kDosNameField).AsString(kStripBoth);
        report.NewPage();
        report.Line(" File: " + name);
        report.Line(" Path: " + target.DirectoryPath());
        const std::string sourcePath = source.DirectoryPath() + DiskName(name);
        const std::string destination = target.DirectoryPath() + DiskName(name);

        // The question comes before any file is touched: a file that another
        // entry owns is replaced only when the operator keeps the moved entry.
        target.Top();
        if (target.Locate(kDosNameField, name, false)) {
            const std::string ours = Columns1To45(source);
            choice = report.AskKeep(name, ours, Columns1To45(target));
            source.Go(headRecord);
        }
        if (choice != KeepEntry::Ours && FileExists(destination)) {
            throw ErrorMessage("File already exists, not replaced: \r\n " + destination);
        }
        SendFile(source, target, sourcePath, destination, move);
    }
    source.Go(headRecord);
    if (move) source.DeleteRecord();
    report.Line(" Moving description...");

    // The target's entry stays as it is when the operator keeps it.
    if (choice == KeepEntry::Theirs) return;
    CopyEntry(source, headRecord, target, choice == KeepEntry::Ours ? CopyPlace::OverCurrent : CopyPlace::AtEnd);
}
