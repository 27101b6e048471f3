// The commands that change entries in place: editing a comment line or a
// description, inserting comment and description lines, the deletion mark,
// invisibility, renaming a file and changing an entry's fields.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/listing.h"
#include "kelbase/database.h"
#include "kelbase/platform.h"
#include "kelio/fields.h"
#include "kelio/form.h"
#include "kelio/keyboard.h"
#include "kelio/keyhelp.h"
#include "kelio/keys.h"
#include "kelio/outwin.h"
#include "kelio/screen.h"
#include "library/entries.h"
#include "library/description.h"
#include "library/entryrules.h"
#include "library/filedir.h"
#include "library/listedname.h"

namespace {

// Screen columns of a list line (relative to the window's left edge).
constexpr int kTextColumn = 3;          // comment text, file name
constexpr int kSizeColumn = 17;
constexpr int kDateColumn = 24;
constexpr int kDescriptionColumn = 34;  // description lines, "Owner: "
constexpr int kOwnerFieldColumn = 41;

constexpr int kNameWidth = 12;
constexpr int kOwnerInputWidth = 38;
constexpr int kLastLinePosition = static_cast<int>(kLineWidth) - 1;
// A word after a blank at this 0-based position or later moves to the new
// line when a description's last line is typed full.
constexpr std::size_t kWrapBlank = 31;

// Sets one keyboard flag for a command's duration.
class FlagSetting {
public:
    FlagSetting(bool Keyboard::Flags::*flag, bool value)
        : flag_(flag), saved_(theKeyboard->flags.*flag)
    {
        theKeyboard->flags.*flag_ = value;
    }
    ~FlagSetting() { theKeyboard->flags.*flag_ = saved_; }
    FlagSetting(const FlagSetting&) = delete;
    FlagSetting& operator=(const FlagSetting&) = delete;

private:
    bool Keyboard::Flags::*flag_;
    bool saved_;
};

// Edits a field the way a labelled field with an empty label does: the
// input area blanked in red on light grey. The description editor moves its
// one field from row to row, which a labelled field cannot do.
int EditAt(InputField& field, int x, int y)
{
    ScreenStateGuard state;
    theScreen->SetForeground(kRed);
    theScreen->SetBackground(kLightGrey);
    theScreen->GotoXY(x, y);
    theScreen->Write(std::string(static_cast<std::size_t>(field.MaxLength()), ' '));
    theScreen->GotoXY(x, y);
    return field.Edit(*theKeyboard);
}

// The command bar while a field of an entry is edited: what ends the
// field and that what was typed stays either way.
void FieldBar(MenuBar& bar, const char* enter)
{
    bar.Add("Enter", enter);
    bar.Add("Esc", " done, the typing stays");
    bar.Add("U", " later: undo");
    bar.Add("F1", " keys");
}

}  // namespace

void ListingEditor::EditLine()
{
    Database& db = Listing();
    const long r = record_;
    db.Go(r);
    if (EntryKind(db) == kEntryComment) {
        EditComment();
    } else {
        GoToEntryHead(db);
        int head = EntryKind(db);
        if (head == kEntryUnlisted) {
            // Describing an unlisted file makes it a file entry.
            SetEntryKind(db, kEntryFile);
            RefreshList();
            db.Go(r);
            GoToEntryHead(db);
            head = kEntryFile;
        }
        if (head == kEntryFile || head == kEntryInvisible) {
            EditDescription();
        } else {
            // A line that belongs to no file entry becomes a comment line.
            db.Go(r);
            SetEntryKind(db, kEntryComment);
            EditComment();
        }
    }
    RefreshList();
}

void ListingEditor::EditComment()
{
    Database& db = Listing();
    FlagSetting replace(&Keyboard::Flags::replaceOnFirstKey, false);
    std::string buffer = db.Field(kDescriptionField).AsString(kStripBoth);
    MenuBar bar(kWhite, kBlue, kYellow);
    FieldBar(bar, " done");
    const FieldBarGuard shown(*this, bar);
    const KeyHelp help("comment line", {"Left Right Home End  move;  Ins  insert / overwrite",
                                        "Del Backspace  delete;  Ctrl-Y  clear the line",
                                        "Enter Esc Ctrl-C  done; what was typed stays",
                                        "U (in the listing afterwards)  the line as it was"});
    LabeledField field(std::make_unique<StringField>(buffer, static_cast<int>(kCommentWidth)), "", x_ + kTextColumn,
                       y_ + 3 + row_);
    field.Edit();
    // Every way out keeps what was typed, Esc included.
    db.Field(kDescriptionField).Assign(buffer);
}

void ListingEditor::EditDescription()
{
    Database& db = Listing();
    LineExitKeys exitKeys;
    // A paste ends the field, so that its lines can go into the lines below.
    theKeyboard->AddExitKey(kKeyPaste);
    struct PasteExit {
        ~PasteExit() { theKeyboard->RemoveLastExitKey(kKeyPaste); }
    } pasteExit;
    const KeyHelp help("description",
                       {"Enter          next line; on the last line, done",
                        "Up Down PgUp PgDn  the line above / below",
                        "Left Right     past the edges: the line before / after",
                        "Home           start of the line;  End  the next word",
                        "Ins            insert / overwrite; in insert mode a full line",
                        "               passes its last words on to the next line",
                        "Del Backspace  delete;  Ctrl-Y  clear the line",
                        "Paste          the text goes into new lines below",
                        "Esc Ctrl-C     done; what was typed stays",
                        "U (in the listing afterwards)  the entry as it was before"});
    MenuBar bar(kWhite, kBlue, kYellow);
    FieldBar(bar, " next line");
    const FieldBarGuard shown(*this, bar);
    RecordList list;
    const long head = db.RecNo();
    CollectEntryRecords(db, list);
    DrawEntryLines(list);
    db.Go(record_);
    std::string buffer = FirstLine(db);

    FlagSetting edgeExit(&Keyboard::Flags::edgeExit, true);
    FlagSetting replace(&Keyboard::Flags::replaceOnFirstKey, false);
    StringField field(buffer, static_cast<int>(kLineWidth));
    field.SetOverflowExit(true);
    field.SetPosition(0);

    // Stores the line and goes to the line above or below it.
    const auto moveLine = [&](bool down) {
        WriteFirstLine(db, buffer);
        if (down)
            LineDown();
        else
            LineUp();
        DrawEntryLines(list);
        db.Go(record_);
        buffer = FirstLine(db);
    };
    // Lines were inserted into the entry: its records and the list anew.
    const auto entryGrew = [&]() {
        db.Go(head);
        list.Clear();
        CollectEntryRecords(db, list);
    };
    // A new blank continuation line after record `after`.
    const auto insertAfter = [&](long after) {
        db.Go(after);
        db.Skip(1);
        InsertLine(db, kEntryContinuation);
        entryGrew();
        db.Go(after + 1);
    };
    // Puts `rest` in front of the entry's lines after record `r`, each line
    // that grows too long broken by the description rule and its own rest
    // carried on; lines are added at the entry's end while a rest remains.
    const auto carryDown = [&](long r, std::string rest) {
        for (long at = r; !rest.empty(); ++at) {
            if (list.IsLast(at)) {
                insertAfter(at);
                std::string text = rest;
                rest = BreakDescriptionLine(text);
                WriteFirstLine(db, text);
            } else {
                db.Go(at + 1);
                std::string line = FirstLine(db);
                line.erase(line.find_last_not_of(' ') + 1);
                std::string text = line.empty() ? rest : rest + " " + line;
                rest = BreakDescriptionLine(text);
                WriteFirstLine(db, text);
            }
        }
    };
    // Shows the entry again after lines were added, the cursor moved
    // `down` lines to `position`.
    const auto showMoved = [&](int down, int position) {
        RefreshList();
        for (int n = 0; n < down; ++n) LineDown();
        DrawEntryLines(list);
        db.Go(record_);
        buffer = FirstLine(db);
        field.SetPosition(std::min(std::max(position, 0), kLastLinePosition));
    };

    for (bool done = false; !done;) {
        const int key = EditAt(field, x_ + kDescriptionColumn, y_ + 3 + row_);
        const long r = record_;
        db.Go(r);
        if (key == kKeyPaste) {
            // The pasted text goes in at the cursor; the line and the
            // pasted lines are re-flowed into this and new lines below.
            const std::size_t at = static_cast<std::size_t>(field.Position());
            std::string before = buffer.substr(0, std::min(at, buffer.size()));
            before.resize(at, ' ');
            std::string after = at < buffer.size() ? buffer.substr(at) : std::string();
            after.erase(after.find_last_not_of(' ') + 1);
            std::istringstream text(before + theKeyboard->PastedText() + after);
            std::vector<std::string> lines = FlowDescription(text);
            if (lines.empty()) lines.emplace_back();
            buffer = lines.front();
            WriteFirstLine(db, buffer);
            for (std::size_t i = 1; i < lines.size(); ++i) {
                insertAfter(r + static_cast<long>(i) - 1);
                WriteFirstLine(db, lines[i]);
            }
            showMoved(static_cast<int>(lines.size()) - 1,
                      static_cast<int>(lines.back().size()) - static_cast<int>(after.size()));
            continue;
        }
        if (field.Overflowed()) {
            // Insert mode on a full line: the character goes in and the
            // words that no longer fit move on to the next line.
            const std::size_t at = static_cast<std::size_t>(field.Position());
            std::string text = buffer;
            if (text.size() < at) text.resize(at, ' ');
            text.insert(at, 1, static_cast<char>(key));
            const std::string whole = text;
            std::string rest = BreakDescriptionLine(text);
            buffer = text;
            WriteFirstLine(db, buffer);
            carryDown(r, rest);
            const std::size_t kept = text.size();
            const int next = static_cast<int>(at) + 1;
            if (next < static_cast<int>(kLineWidth) && next <= static_cast<int>(kept)) {
                showMoved(0, next);
            } else {
                const std::size_t restStart = whole.find_first_not_of(' ', kept);
                const int skipped = static_cast<int>((restStart == std::string::npos ? whole.size() : restStart) - kept);
                showMoved(1, next - static_cast<int>(kept) - skipped);
            }
            continue;
        }
        switch (key) {
        case kKeyEnter:
            if (list.IsLast(r)) {
                WriteFirstLine(db, buffer);
                done = true;
            } else {
                moveLine(true);
                field.SetPosition(0);
            }
            break;
        case kKeyEsc:
            WriteFirstLine(db, buffer);
            done = true;
            break;
        case kKeyUp:
        case kKeyPgUp:
        case kKeyLeft:
            if (list.IsFirst(r)) break;
            moveLine(false);
            if (key == kKeyLeft) field.SetPosition(kLastLinePosition);
            break;
        case kKeyDown:
        case kKeyPgDn:
        case kKeyRight:
            if (list.IsLast(r)) break;
            moveLine(true);
            if (key == kKeyRight) field.SetPosition(0);
            break;
        default:
            if (key < 32 || key > 255) break;
            // The line was typed full.
            if (!list.IsLast(r)) {
                moveLine(true);
                field.SetPosition(0);
                break;
            }
            // On the last line the entry grows by a line, taking the last
            // word along when it starts late enough in the line.
            std::string carried;
            const std::size_t blank = buffer.rfind(' ');
            if (blank != std::string::npos && blank >= kWrapBlank && blank + 1 < buffer.size()) {
                carried = buffer.substr(blank + 1);
                buffer.erase(blank);
            }
            WriteFirstLine(db, buffer);
            db.Go(r);
            db.Skip(1);
            InsertLine(db, kEntryContinuation);
            const int oldRow = row_;
            LineDown();
            list.Append(record_);
            // LineDown redraws only when it scrolled; otherwise the lines
            // below the new one still show what was there before.
            if (row_ != oldRow) RefreshList();
            DrawEntryLines(list);
            db.Go(record_);
            buffer = carried;
            field.SetPosition(std::min(static_cast<int>(carried.size()), kLastLinePosition));
            break;
        }
    }
    RemoveEmptyLines();
}

void ListingEditor::DrawEntryLines(const RecordList& list)
{
    Database& db = Listing();
    ScreenStateGuard state;
    theScreen->SetForeground(kRed);
    theScreen->SetBackground(kLightGrey);
    for (long m : list) {
        const long line = m - record_ + row_;
        if (line < 0 || line >= rows_) continue;
        db.Go(m);
        theScreen->GotoXY(x_ + kDescriptionColumn, y_ + 3 + static_cast<int>(line));
        theScreen->Write(FirstLine(db));
    }
}

void ListingEditor::RemoveEmptyLines()
{
    Database& db = Listing();
    GoToEntryHead(db);
    db.Skip(1);
    while (!db.Eof() && IsContinuation(db)) {
        if (!db.Field(kDescriptionField).AsString(kStripBoth).empty()) {
            db.Skip(1);
            continue;
        }
        BoxWindow box;
        box.SetColours(kWhite, kGreen);
        box.Open();
        box << " Removing empty description.";
        // The records below move up; the record now here is tested next.
        RemoveLine(db);
        box.Close();
    }
}

void ListingEditor::InsertComment()
{
    Database& db = Listing();
    for (db.Go(record_); IsContinuation(db) && record_ != 1; db.Go(record_)) LineUp();
    InsertLine(db, kEntryComment);
    RefreshList();
}

void ListingEditor::InsertDescriptionLine()
{
    if (record_ == 1) return;
    Database& db = Listing();
    db.Go(record_ - 1);
    // A comment line carries no description lines.
    if (IsComment(db)) return;
    db.Skip(1);
    InsertLine(db, kEntryContinuation);
    RefreshList();
}

void ListingEditor::ToggleDelete()
{
    Database& db = Listing();
    db.Go(record_);
    GoToEntryHead(db);
    const long head = db.RecNo();
    if (db.IsDeleted())
        db.Recall();
    else
        db.DeleteRecord();
    MarkLine(head, db.IsDeleted() ? "D" : " ", db.IsDeleted() ? kRed : foreground_);
    ScreenStateGuard state;
    DrawMarker();
}

void ListingEditor::ToggleInvisible()
{
    Database& db = Listing();
    db.Go(record_);
    GoToEntryHead(db);
    if (IsFileEntry(db)) SetEntryKind(db, IsInvisible(db) ? kEntryFile : kEntryInvisible);
    RefreshList();
}

void ListingEditor::RenameFile()
{
    Database& db = Listing();
    const long head = CursorToEntryHead();
    db.Go(head);
    if (!IsFileEntry(db)) return;

    FlagSetting replace(&Keyboard::Flags::replaceOnFirstKey, false);
    const std::string oldName = db.Field(kDosNameField).AsString(kStripBoth);
    const std::string folder = directory_->DirectoryPath();
    if (!IsRenamableFile(folder, oldName)) return;

    std::string typed = oldName;
    // The rename is done on disk at once: Esc, which never starts anything,
    // leaves the name as it was.
    MenuBar bar(kWhite, kBlue, kYellow);
    bar.Add("Enter", " rename the file");
    bar.Add("Esc", " leave the name as it was");
    bar.Add("F1", " keys");
    const FieldBarGuard shown(*this, bar);
    const KeyHelp help("rename", {"Enter          rename the file on disk to the name typed",
                                  "Esc Ctrl-C     leave the name as it was",
                                  "Ctrl-Y         clear;  Del Backspace  delete"});
    const int key = [&] {
        LabeledField field(std::make_unique<StringField>(typed, kNameWidth), "", x_ + kTextColumn,
                           y_ + 3 + row_);
        return field.Edit();
    }();
    if (key != kKeyEsc) {
        db.Go(head);
        std::string newName;
        switch (RenameEntryFile(db, folder, typed, newName)) {
        case RenameResult::InvalidName: ShowError(newName + " is not a valid file name."); break;
        case RenameResult::NameTaken: ShowError(newName + " already exists."); break;
        // A failed rename changes nothing and is not reported.
        case RenameResult::Failed:
        case RenameResult::NothingTyped: break;
        case RenameResult::Renamed:
            // The file was renamed on disk at once: the save records it, so
            // that an undo of the save gives the file its old name back too.
            if (NameKey(oldName) != NameKey(newName))
                directory_->NoteFileMove(
                    {HostPath(folder + DiskName(oldName)), HostPath(folder + DiskName(newName))});
            break;
        }
    }
    RefreshList();
}

void ListingEditor::ChangeEntry()
{
    Database& db = Listing();
    const long head = CursorToEntryHead();
    db.Go(head);
    if (!IsFileEntry(db)) return;

    FlagSetting replace(&Keyboard::Flags::replaceOnFirstKey, false);
    const int line = y_ + 3 + row_;
    std::string owner = Owner(db);
    MenuBar bar(kWhite, kBlue, kYellow);
    FieldBar(bar, " next field");
    const FieldBarGuard shown(*this, bar);
    const KeyHelp help("change", {"Enter Up Down  the next / previous field (name, size, date, owner)",
                                  "Esc Ctrl-C     done; what was typed stays",
                                  "Ctrl-Y         clear the field",
                                  "U (in the listing afterwards)  the entry as it was before"});
    {
        RecordForm form(db, kRed, kLightGrey);
        // Each label is the single blank the form puts after an empty
        // label, so that every field starts where the list line shows it.
        LabeledField& name = form.AddField(kDosNameField, "", x_ + kTextColumn - 1, line);
        // The name must be one the check can find the file under again, as
        // Rename demands; a stored name the operator leaves alone passes.
        const std::string storedName = db.Field(kDosNameField).AsString(kStripBoth);
        name.Field().SetValidator([&storedName](InputField& field) {
            const std::string typed = ListedName(field.Text());
            if (typed == ListedName(storedName)) return Validity::Accept;
            const std::string problem = DosNameProblem(typed);
            if (problem.empty()) return Validity::Accept;
            ShowError(problem);
            return Validity::Reject;
        });
        form.AddField(kSizeField, "", x_ + kSizeColumn - 1, line);
        LabeledField& date = form.AddField(kDateField, "", x_ + kDateColumn - 1, line);
        // The date must be a real one or blank, else the table would get
        // bytes that no reader takes for a date.
        date.Field().SetValidator([](InputField& field) {
            const std::string text = field.Text().substr(0, 8);
            if (IsBlankDate(text) || IsValidDate(text)) return Validity::Accept;
            ShowError(text + " is not a date: MM/DD/YY, a month and day that exist.");
            return Validity::Reject;
        });
        form.Form::AddField(std::make_unique<StringField>(owner, kOwnerInputWidth), "", x_ + kOwnerFieldColumn - 1,
                      line);
        {
            ScreenStateGuard state;
            theScreen->SetForeground(foreground_);
            theScreen->SetBackground(background_);
            theScreen->GotoXY(x_ + kDescriptionColumn, line);
            theScreen->Write("Owner: ");
        }
        // Esc keeps what was typed as Enter does.
        form.Run();
        {
            db.Go(head);
            const std::string storedDate = db.Field(kDateField).AsString(kStripNone);
            form.StoreValues();
            // A refused value left with Esc: the field keeps what it held.
            if (form.Refused() == &name) db.Field(kDosNameField).Assign(storedName);
            if (form.Refused() == &date) db.Field(kDateField).Assign(IsBlankDate(storedDate) ? "" : storedDate);
            // The text binding writes a blank date back as "  /  /";
            // store it as the blank date the table format knows.
            const std::string dateText = date.Field().Text().substr(0, 8);
            if (IsBlankDate(dateText)) db.Field(kDateField).Assign("");
            // The name in the form the check finds its file under.
            // (A stored name that is no DOS name and was left alone stays.)
            const std::string typed = ListedName(db.Field(kDosNameField).AsString(kStripBoth));
            if (DosNameProblem(typed).empty()) db.Field(kDosNameField).Assign(typed);
            WriteOwner(db, owner);
        }
    }
    RefreshList();
}
