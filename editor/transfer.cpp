// Tag mode of the M command and the transfer of tagged entries, with their
// files, to a directory of any area.
#include "editor/transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "editor/editor.h"
#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "kelio/fields.h"
#include "kelio/keys.h"
#include "kelio/outwin.h"
#include "shell/filedir.h"

namespace {

// Text of a question's hot key: "<" + key in yellow + ">".
void HotKey(BoxWindow& window, const char* key)
{
    window << "<";
    window.OutputWindow::SetColours(kYellow, kGreen);
    window << key;
    window.OutputWindow::SetColours(kWhite, kGreen);
    window << ">";
}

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
// file, the file is copied, and a moved source goes only once the copy is
// there with the source's size. A failure changes nothing and throws.
void SendFile(const std::string& source, const std::string& destination, bool move)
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
    if (move && !existing && RenameFile(source, destination) == 0) return;
    if (CopyFile(source, destination, 1) != kFileDone) CannotCopy(destination, errno);
    const auto copied = FileInfo(destination);
    if (!copied) CannotCopy(destination, errno);
    if (!S_ISREG(copied->st_mode) || copied->st_size != from->st_size) CannotCopy(destination, EIO);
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
    return listing.Field("DESCRIPTIO").AsString(kStripNone).substr(0, 45);
}

// Lets the operator pick the target; false when the command ends.
bool ChooseTarget(FileDirectory& target, const FileDirectory& source)
{
    for (;;) {
        if (target.ChooseArea()) return false;
        if (!target.ChooseDirectory()) return true;
        if (target.InUseElsewhere()) {
            // The source's own working copy is locked by this editor.
            if (target.ListingPath() == source.ListingPath()) return false;
            ShowError(target.InUseMessage());
        }
    }
}

}  // namespace

bool TagModeKey(ListingEditor& editor, int key)
{
    switch (key) {
    case kKeyEnter:
        if (!editor.Tags().Empty()) MoveFiles(editor);
        return true;
    case kKeyEsc: return true;
    case kKeySpace: editor.ToggleTag(); return false;
    case 'a':
    case 'A':
        TagAll(editor);
        editor.DrawTagMarks();
        return false;
    default: return false;
    }
}

void TagAll(ListingEditor& editor)
{
    editor.ClearTags();
    Database& listing = editor.Listing();
    for (listing.Top(); !listing.Eof(); GoToNextEntry(listing)) {
        if (!listing.IsDeleted()) editor.Tags().Append(listing.RecNo());
    }
}

void TransferEntry(ListingEditor& editor, FileDirectory& target, long headRecord, BoxWindow& window, bool move)
{
    Database& source = editor.Listing();
    FileDirectory& from = editor.Directory();
    char choice = 'B';
    source.Go(headRecord);
    if (IsFileEntry(source) || IsUnlisted(source)) {
        const std::string name = source.Field("DOSNAME").AsString(kStripBoth);
        window.Clear();
        window << " File: " << name << NewLine << " Path: " << target.DirectoryPath();
        const std::string sourcePath = from.DirectoryPath() + name;
        const std::string destination = target.DirectoryPath() + name;

        // The question comes before any file is touched: a file that another
        // entry owns is replaced only when the operator keeps the moved entry.
        target.Top();
        if (!target.Locate("DOSNAME", name, false)) {
            const std::string ours = Columns1To45(source);
            window.Clear();
            window << " An entry for " << name << " already exists." << NewLine << " (1) " << ours << NewLine
                   << " (2) " << Columns1To45(target) << NewLine << " Keep ";
            HotKey(window, "1");
            window << ", ";
            HotKey(window, "2");
            window << ", or ";
            HotKey(window, "B");
            window << "oth: ";
            const int answer = window.Input(KeyPrompt("12Bb", '2'));
            choice = answer == 'b' ? 'B' : static_cast<char>(answer);
            source.Go(headRecord);
        }
        if (choice != '1' && FileExists(destination)) {
            throw ErrorMessage("File already exists, not replaced: \r\n " + destination);
        }
        SendFile(sourcePath, destination, move);
    }
    source.Go(headRecord);
    if (move) source.DeleteRecord();
    window << NewLine << " Moving description...";

    const bool sameLayout = SameLayout(source, target);
    for (;;) {
        if (choice == 'B') target.AppendBlank();
        if (choice != '2') CopyRecord(source, target, sameLayout);
        source.Skip(1);
        if (source.Eof() || !IsContinuation(source)) break;
        if (choice == '1') {
            target.Skip(1);
            if (target.Eof() || !IsContinuation(target)) target.InsertBlankRecord();
        }
    }
    if (choice == '1') {
        // The target entry's lines beyond the moved entry's length go when
        // the target is closed.
        for (target.Skip(1); !target.Eof() && IsContinuation(target); target.Skip(1)) target.DeleteRecord();
    }
}

void MoveFiles(ListingEditor& editor)
{
    FileDirectory& source = editor.Directory();
    FileDirectory target;
    try {
        if (ChooseTarget(target, source) && target.ListingPath() != source.ListingPath() &&
            target.DirectoryPath() != source.DirectoryPath()) {
            BoxWindow window(10, 9, 69, 14);
            window.SetColours(kWhite, kGreen);
            window.SetTitle("Copying Files");
            window.Open();
            if (!target.IsOnline() || target.IsCdRom()) {
                window << NewLine
                       << (!target.IsOnline() ? " Cannot copy to OFFLINE directory:" : " Cannot copy to CD-ROM directory:")
                       << NewLine << " " << target.DirectoryDescription() << NewLine << " " << PressAnyKey;
            } else {
                bool move = false;
                if (!source.IsCdRom()) {
                    window << NewLine << " Delete original files (Y/N)? ";
                    const int answer = window.Input(KeyPrompt("YNyn", 'N'));
                    if (answer == 'Y' || answer == 'y') {
                        window.SetTitle("Moving Files");
                        window.Frame().Draw();
                        move = true;
                    }
                }
                {
                    TableBatch batch(target.Handle());   // the target's appends as one
                    for (const long head : editor.Tags()) {
                        try {
                            TransferEntry(editor, target, head, window, move);
                        } catch (const ErrorMessage& error) {
                            ShowError(error.Message());
                        }
                    }
                    batch.Finish();
                }
                try {
                    target.CloseDirectory();
                } catch (const ListingChanged& changed) {
                    // The files are in the target's folder already: their
                    // entries stay in the target's working copy.
                    const std::string kept = target.FileName();
                    target.KeepWorkingCopy();
                    ShowError(changed.Message() + " The moved entries stay in " + kept + " until it is opened again.");
                }
            }
            window.Close();
        }
    } catch (const ErrorMessage& error) {
        ShowError(error.Message());
    }
    if (target.IsOpen()) target.DiscardWorkingCopy();
}
