// Tag mode of the M command and the transfer of tagged entries, with their
// files, to a directory of any area.
#include "editor/transfer.h"

#include "editor/editor.h"
#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelio/fields.h"
#include "kelio/keys.h"
#include "kelio/outwin.h"
#include "library/filedir.h"
#include "library/layout.h"
#include "library/listing.h"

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

// Lets the operator pick the target; false when the command ends.
bool ChooseTarget(EditorServices& chooser, FileDirectory& target, const FileDirectory& source)
{
    for (;;) {
        if (chooser.ChooseArea(target) != Pick::Chosen) return false;
        const Pick pick = chooser.ChooseDirectory(target);
        if (pick == Pick::Chosen) return true;
        if (pick == Pick::InUse) {
            // The source's own working copy is locked by this editor.
            if (target.ListingPath() == source.ListingPath()) return false;
            ShowError(target.InUseMessage());
        }
    }
}

}  // namespace

void TransferWindow::NewPage()
{
    window_.Clear();
    pageEmpty_ = true;
}

void TransferWindow::Line(const std::string& text)
{
    if (!pageEmpty_) window_ << NewLine;
    window_ << text;
    pageEmpty_ = false;
}

KeepEntry TransferWindow::AskKeep(const std::string& name, const std::string& ours, const std::string& theirs)
{
    window_.Clear();
    window_ << " An entry for " << name << " already exists." << NewLine << " (1) " << ours << NewLine << " (2) "
            << theirs << NewLine << " Keep ";
    HotKey(window_, "1");
    window_ << ", ";
    HotKey(window_, "2");
    window_ << ", or ";
    HotKey(window_, "B");
    window_ << "oth: ";
    const int answer = window_.Input(KeyPrompt("12Bb", '2'));
    pageEmpty_ = false;
    switch (answer) {
    case '1': return KeepEntry::Ours;
    case '2': return KeepEntry::Theirs;
    default: return KeepEntry::Both;
    }
}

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

void MoveFiles(ListingEditor& editor)
{
    // Without the pick lists there is no target to choose.
    if (editor.Services() == nullptr) return;
    FileDirectory& source = editor.Directory();
    FileDirectory target;
    try {
        if (ChooseTarget(*editor.Services(), target, source) && target.ListingPath() != source.ListingPath() &&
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
                    const int answer = window.Input(GuardedKeyPrompt("YNyn", 'N'));
                    if (answer == 'Y' || answer == 'y') {
                        window.SetTitle("Moving Files");
                        window.Frame().Draw();
                        move = true;
                    }
                }
                TransferWindow report(window);
                // The file entries whose files the move took away.
                std::vector<std::string> movedAway;
                {
                    TableBatch batch(target.Handle());   // the target's appends as one
                    for (const long head : editor.Tags()) {
                        try {
                            source.Go(head);
                            const bool file = IsFileEntry(source) || IsUnlisted(source);
                            const std::string name = source.Field(kDosNameField).AsString(kStripBoth);
                            TransferEntry(source, target, head, report, move);
                            if (move && file) movedAway.push_back(name);
                        } catch (const ErrorMessage& error) {
                            ShowError(error.Message());
                        }
                    }
                    batch.Finish();
                }
                try {
                    const JournalJob job(move ? "transfer move" : "transfer copy");
                    target.CloseDirectory(editor.Questions());
                } catch (const ListingChanged& changed) {
                    // The files are in the target's folder already: their
                    // entries stay in the target's working copy.
                    const std::string kept = target.KeepWorkingCopy();
                    ShowError(changed.Message() + " The moved entries are kept in " + kept +
                              " until it is opened again.");
                }
                // The files are gone from the source: their entries leave
                // the source listing now, whatever becomes of the other
                // edits of the source (left with N, they are not saved).
                try {
                    const JournalJob job("transfer move");
                    source.SaveEntriesRemoval(movedAway);
                } catch (const ErrorMessage& error) {
                    ShowError(error.Message() + " The entries of the moved files stay in " + source.ListingPath() +
                              " until the directory is saved.");
                }
            }
            window.Close();
        }
    } catch (const ErrorMessage& error) {
        ShowError(error.Message());
    }
    if (target.IsOpen()) target.DiscardWorkingCopy();
}
