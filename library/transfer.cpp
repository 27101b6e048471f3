#include "library/transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/filedir.h"
#include "library/listing.h"

namespace {

std::optional<struct stat> FileInfo(const std::string& path)
{
    struct stat info {};
    if (::stat(HostPath(path).c_str(), &info) != 0) return std::nullopt;
    return info;
}

[[noreturn]] void CannotCopy(const std::string& destination)
{
    throw ErrorMessage("Cannot copy to file: \r\n " + destination);
}

// Puts the source's file at the destination. A move renames within one file
// system; otherwise, and when the operator chose to replace an existing
// file, the file is copied, and a moved source goes only once the copy is
// there with the source's size. A failure changes nothing and throws.
void SendFile(const std::string& source, const std::string& destination, bool move)
{
    const auto from = FileInfo(source);
    if (!from || !S_ISREG(from->st_mode)) CannotCopy(destination);
    const auto existing = FileInfo(destination);
    if (existing && existing->st_dev == from->st_dev && existing->st_ino == from->st_ino) {
        // Two spellings of one folder: copying the file onto itself and then
        // removing the "original" would lose it.
        throw ErrorMessage("Source and destination are the same file: \r\n " + destination);
    }
    if (move && !existing && RenameFile(source, destination) == 0) return;
    if (CopyFile(source, destination, 1) != kFileDone) CannotCopy(destination);
    const auto copied = FileInfo(destination);
    if (!copied || !S_ISREG(copied->st_mode) || copied->st_size != from->st_size) CannotCopy(destination);
    if (move && FileExists(source)) RemoveFile(source);
}

// True when both tables have the same fields at the same places, so that a
// record image of one is a record of the other.
bool SameLayout(Database& a, Database& b)
{
    const auto& fa = a.Handle()->Fields();
    const auto& fb = b.Handle()->Fields();
    if (a.RecordWidth() != b.RecordWidth() || fa.size() != fb.size()) return false;
    for (std::size_t i = 0; i < fa.size(); ++i) {
        if (fa[i].name != fb[i].name || fa[i].type != fb[i].type || fa[i].length != fb[i].length ||
            fa[i].decimals != fb[i].decimals || fa[i].offset != fb[i].offset)
            return false;
    }
    return true;
}

// Copies the source's current record over the target's current record and
// clears its deletion mark. Listings made by another tool may differ in a
// field's width; then the fields they share are copied by name.
void CopyRecord(Database& source, Database& target, bool sameLayout)
{
    if (sameLayout) {
        std::memcpy(target.RecordBuffer(), source.RecordBuffer(), static_cast<std::size_t>(source.RecordWidth()));
        target.Changed();
    } else {
        target.Blank();
        for (const FieldDesc& field : source.Handle()->Fields()) {
            if (target.Handle()->FieldByName(field.name) == nullptr) continue;
            const std::string value = source.Field(field.name).AsString(kStripBoth);
            if (field.type == 'D') {
                const std::string stored(reinterpret_cast<const char*>(source.RecordBuffer()) + field.offset,
                                         static_cast<std::size_t>(field.length));
                target.Field(field.name).Assign(stored.data(), stored.size());
            } else {
                target.Field(field.name).Assign(value);
            }
        }
    }
    target.Recall();
}

std::string Columns1To45(Database& listing)
{
    return listing.Field(kDescriptionField).AsString(kStripNone).substr(0, kLineWidth);
}

}  // namespace

void TransferEntry(FileDirectory& source, FileDirectory& target, long headRecord, TransferReport& report, bool move)
{
    KeepEntry choice = KeepEntry::Both;
    source.Go(headRecord);
    if (IsFileEntry(source) || IsUnlisted(source)) {
        const std::string name = source.Field(kDosNameField).AsString(kStripBoth);
        report.NewPage();
        report.Line(" File: " + name);
        report.Line(" Path: " + target.DirectoryPath());
        const std::string sourcePath = source.DirectoryPath() + name;
        const std::string destination = target.DirectoryPath() + name;

        // The question comes before any file is touched: a file that another
        // entry owns is replaced only when the operator keeps the moved entry.
        target.Top();
        if (!target.Locate(kDosNameField, name, false)) {
            const std::string ours = Columns1To45(source);
            choice = report.AskKeep(name, ours, Columns1To45(target));
            source.Go(headRecord);
        }
        if (choice != KeepEntry::Ours && FileExists(destination)) {
            throw ErrorMessage("File already exists, not replaced: \r\n " + destination);
        }
        SendFile(sourcePath, destination, move);
    }
    source.Go(headRecord);
    if (move) source.DeleteRecord();
    report.Line(" Moving description...");

    const bool sameLayout = SameLayout(source, target);
    for (;;) {
        if (choice == KeepEntry::Both) target.AppendBlank();
        if (choice != KeepEntry::Theirs) CopyRecord(source, target, sameLayout);
        source.Skip(1);
        if (source.Eof() || !IsContinuation(source)) break;
        if (choice == KeepEntry::Ours) {
            target.Skip(1);
            if (target.Eof() || !IsContinuation(target)) target.InsertBlankRecord();
        }
    }
    if (choice == KeepEntry::Ours) {
        // The target entry's lines beyond the moved entry's length go when
        // the target is closed.
        for (target.Skip(1); !target.Eof() && IsContinuation(target); target.Skip(1)) target.DeleteRecord();
    }
}
