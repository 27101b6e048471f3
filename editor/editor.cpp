/*
 * Runs the listing editor over a FileDirectory's working copy. Run clears tags, tag mode and undo,
 * offers any kept recovery copies, and asks whether to check entries against the disk. It then
 * hands the loop to ListWindow::Run, and the working copy is always discarded when Run returns.
 * Keys reach HandleKey, which records an undo image around the commands that touch a single entry,
 * and EntryCommand dispatches each key. Two command bars take turns on O, and the guard types swap
 * in a temporary bar and put the normal one back. Leave answers whether the editor ends: 1 ends
 * it, 0 keeps editing.
 */
#include "editor/editor.h"

#include <string>

#include "editor/sortmenu.h"
#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "kelio/fields.h"
#include "kelio/keyhelp.h"
#include "kelio/keys.h"
#include "kelio/outwin.h"
#include "library/archiver.h"
#include "library/filedir.h"
#include "library/listedname.h"
#include "library/paths.h"
#include "library/recovery.h"

// Fills both command bars; UseBar(nullptr) then picks the one that secondBar_ names.
ListingEditor::ListingEditor(FileDirectory& directory, EditorServices* services)
    : ListWindow(directory, 0, 0, kListWidth, ListRows()), directory_(&directory), services_(services),
      firstBar_(kWhite, kBlue, kYellow), secondBarMenu_(kWhite, kBlue, kYellow)
{
    firstBar_.Add("CR", " Edit");
    firstBar_.Add("D", "el");
    firstBar_.Add("I", "nvis");
    firstBar_.Add("M", "ovFiles");
    firstBar_.Add("L", "ileMov");
    firstBar_.Add("S", "earch");
    firstBar_.Add("E", "xam");
    firstBar_.Add("H", "elp");
    firstBar_.Add("O", "ther");

    secondBarMenu_.Add("F2", "Owner");
    secondBarMenu_.Add("F5", "InsCmnt");
    secondBarMenu_.Add("F6", "InsDesc");
    secondBarMenu_.Add("R", "ename");
    secondBarMenu_.Add("C", "hange");
    secondBarMenu_.Add("X", "port");
    secondBarMenu_.Add("U", "ndo");
    secondBarMenu_.Add("O", "ther");

    UseBar(nullptr);
}

ListingEditor::~ListingEditor() = default;

// A bar passed in overrides both; nullptr falls back to the second bar when secondBar_ is set,
// else the first.
void ListingEditor::UseBar(MenuBar* bar)
{
    menu_ = bar != nullptr ? bar : secondBar_ ? &secondBarMenu_ : &firstBar_;
}

void ListingEditor::Run()
{
    if (!directory_->IsOpen()) throw ErrorMessage("No directory is open for editing.");
    // Resetting tags, tag mode, undo and bar lets a repeated Run start clean.
    tags_.Clear();
    tagMode_ = false;
    undo_ = {};
    UseBar(nullptr);
    // However the editor ends, errors of the check included, the working
    // copy goes: only the leave prompt's Y or S saves it first.
    struct Discard {
        // The destructor runs on a normal return and when an exception leaves Run, so the working
        // copy goes either way.
        FileDirectory& directory;
        ~Discard() { directory.DiscardWorkingCopy(); }
    } discard{*directory_};
    // A signal now keeps the working copy for the operator instead of
    // removing it; the next run drops it again if it holds no edits.
    directory_->KeepWorkingCopyOnSignal();
    // Recovery comes before the check question; resuming makes the kept copy the working copy that
    // the rest of Run edits.
    OfferRecovery();

    int answer;
    {
        BoxWindow box;
        box.SetColours(kRed, kCyan);
        box.Open();
        box << NewLine << " Check file entries with directory" << NewLine << " information on disk (Y/N)? ";
        answer = box.Input(KeyPrompt("YyNn\r\x1b", kKeyEsc));
        box.Close();
    }
    // Esc at the question ends Run at once; Enter and N skip only the check, and the check also
    // needs services_.
    if (answer != kKeyEsc) {
        if ((answer == 'Y' || answer == 'y') && services_ != nullptr) services_->CheckDirectory(*directory_);

        SetTitle(directory_->AreaName() + " - " + std::to_string(directory_->DirectoryPosition()) + " " +
                 directory_->DirectoryDescription());
        try {
            // An empty listing gets one comment record, so the list has a line to stand on.
            if (database_->RecCount() == 0) {
                database_->AppendBlank();
                SetEntryKind(*database_, kEntryComment);
            }
            const KeyHelp help("listing",
                               {"Up Down PgUp PgDn Home End  move;  Left Right  previous / next entry",
                                "Enter   edit the description or comment line",
                                "D Del   mark / unmark for deletion     I   invisible / visible",
                                "M       move or copy tagged entries to another directory",
                                "L       move the entry within the listing",
                                "S       search (on from the top when the end is reached)",
                                "E       examine the archive or file    H   help file",
                                "O       the other command bar          F2  show owners",
                                "F5      insert a comment line          F6  insert a description line",
                                "R       rename the file                C   change name, size, date, owner",
                                "X       export the listing             Ctrl-L  repaint the screen",
                                "U       undo the last change to an entry (again: redo)",
                                "Esc Q Ctrl-C  leave: save, discard, sort or cancel",
                                "In a field Enter and Esc keep what was typed (U takes it back);",
                                "at a question or in a mode Esc goes back and does nothing."});
            ListWindow::Run();
        } catch (const ErrorMessage& error) {
            // The list's frame stays up under the error box, then goes.
            ShowError(error.Message());
            window_.Close();
            tagMode_ = false;
            tags_.Clear();
            UseBar(nullptr);
        }
    }
}

void ListingEditor::RefreshList()
{
    // A continuation line at the top takes the colour of its head, which
    // may lie above the screen.
    database_->Go(record_ - row_);
    GoToEntryHead(*database_);
    dim_ = IsInvisible(*database_) || IsUnlisted(*database_);
    ListWindow::RefreshList();
    if (tagMode_) DrawTagMarks();
}

void ListingEditor::DrawLine()
{
    Database& listing = *database_;
    const int kind = EntryKind(listing);

    // Continuation lines never show D; a deleted mark takes precedence over the unlisted N.
    if (kind != kEntryContinuation && listing.IsDeleted()) {
        theScreen->SetForeground(kRed);
        theScreen->Write("D ");
    } else if (kind == kEntryUnlisted) {
        theScreen->SetForeground(kGreen);
        theScreen->Write("N ");
    } else {
        theScreen->SetForeground(foreground_);
        theScreen->Write("  ");
    }

    // Only head records change dim_, so continuation lines draw in the colour their head chose.
    if (kind == kEntryUnlisted || kind == kEntryInvisible)
        dim_ = true;
    else if (kind != kEntryContinuation)
        dim_ = false;

    // Comments always use highlight_, whether dim or not.
    theScreen->SetForeground(kind == kEntryComment ? highlight_ : dim_ ? dimColour_ : foreground_);
    std::string text;
    if (kind == kEntryComment) {
        text = CommentLine(listing);
    } else if (kind == kEntryContinuation) {
        text = ContinuationLine(listing);
    } else {
        text = FileColumns(listing);
        // With F2 on, file entries show their owner padded to kOwnerWidth in place of the first
        // description line.
        if (showOwner_ && IsFileEntry(listing))
            text += "Owner: " + Fixed(Owner(listing), kOwnerWidth) + std::string(8, ' ');
        else
            text += Fixed(FirstLine(listing), kLineWidth);
    }
    theScreen->Write(text);
    theScreen->SetForeground(foreground_);
}

namespace {

// Commands that change the entry under the cursor (or, F6, the one above
// it) and nothing else: U can take them back.
bool ChangesOneEntry(int key)
{
    // E is here as well, since the archive viewer can import into the entry.
    switch (key) {
    case kKeyEnter:
    case kKeyDel:
    case 'd': case 'D':
    case 'i': case 'I':
    case 'c': case 'C':
    case 'e': case 'E':
    case kKeyF6: return true;
    default: return false;
    }
}

// Commands that move records or change a file on disk: the entry image
// kept for U no longer stands where it was taken, or would name a file
// that is gone.
bool EndsUndo(int key)
{
    // Clearing undo_ for these keeps U from writing an image back over records that moved.
    switch (key) {
    case kKeyF5:
    case 'l': case 'L':
    case 'm': case 'M':
    case 'r': case 'R': return true;
    default: return false;
    }
}

}  // namespace

int ListingEditor::HandleKey(int key)
{
    if (ChangesOneEntry(key)) {
        // F6 works on the entry above the cursor; on record 1 there is none, and nothing runs.
        const long at = key == kKeyF6 ? record_ - 1 : record_;
        if (at < 1) return 0;
        database_->Go(at);
        GoToEntryHead(*database_);
        // The image is taken at the entry's head and compared there afterwards; only a real change
        // replaces undo_, so a command that changed nothing keeps the earlier undo.
        const EntryImage before = TakeEntryImage(*database_, database_->RecNo());
        const int result = EntryCommand(key);
        if (TakeEntryImage(*database_, before.head) != before) undo_ = before;
        return result;
    }
    // Other keys, U among them, leave undo_ alone; U itself stores the image it replaced, which is
    // how a second U redoes.
    if (EndsUndo(key)) undo_ = {};
    return EntryCommand(key);
}

// Returns Leave's result for q, Q and Esc, and 0 for every other key.
int ListingEditor::EntryCommand(int key)
{
    switch (key) {
    case kKeyEnter: EditLine(); break;
    case kKeyDel:
    case 'd':
    case 'D': ToggleDelete(); break;
    case 'i':
    case 'I': ToggleInvisible(); break;
    case 'm':
    case 'M': MoveFilesMode(); break;
    case 'l':
    case 'L': MoveEntryMode(); break;
    case 's':
    case 'S': SearchListing(); break;
    case 'e':
    case 'E': Exam(); break;
    case 'h':
    case 'H':
        // A missing help file is no reason to lose the listing's changes.
        try {
            helpViewer_.ViewFile(HostPath(kHelpFile));
        } catch (const ErrorMessage& error) {
            ShowError(error.Message());
        }
        break;
    case 'o':
    case 'O':
        secondBar_ = !secondBar_;
        UseBar(nullptr);
        DrawCommandBar();
        break;
    case kKeyF2:
        showOwner_ = !showOwner_;
        RefreshList();
        break;
    case kKeyF5: InsertComment(); break;
    case kKeyF6: InsertDescriptionLine(); break;
    case 'r':
    case 'R': RenameFile(); break;
    case 'c':
    case 'C': ChangeEntry(); break;
    case 'x':
    case 'X': ExportListing(); break;
    case 'u':
    case 'U': Undo(); break;
    case kKeyPaste: PasteIgnored(); break;
    case 'q':
    case 'Q':
    case kKeyEsc: return Leave();
    // Run gives these to NavigationKey; a caller of HandleKey alone gets
    // them done here too.
    case kKeyLeft:
    case kKeyRight: NavigationKey(key); break;
    default: break;
    }
    return 0;
}

bool ListingEditor::NavigationKey(int key)
{
    // Left and Right move a whole entry at a time and are always taken here; other keys go to
    // ListWindow.
    switch (key) {
    case kKeyLeft: PreviousEntry(); return true;
    case kKeyRight: NextEntry(); return true;
    default: return ListWindow::NavigationKey(key);
    }
}

void ListingEditor::Undo()
{
    if (!CanUndo()) {
        ShowError("Nothing to undo: U takes back the last change to an entry (Enter, D, I, C, E, F6).");
        return;
    }
    undo_ = RestoreEntryImage(*database_, undo_);
    // The cursor to the entry's head, on the screen line it has when it is
    // on this page, else at the top.
    const long head = undo_.head;
    const long top = record_ - row_;
    // Example: record_ 50 at row_ 10 puts record 40 on top; with 20 rows, head 45 goes to row 5,
    // while head 30 goes to row 0.
    row_ = head >= top && head < top + rows_ ? static_cast<int>(head - top) : 0;
    record_ = head;
    RefreshList();
}

void ListingEditor::PasteIgnored()
{
    // Pasted text is no command: it goes only into a field being edited.
    ShowError("Pasted text goes into a field being edited (Enter edits the line); here it is ignored.");
}

void ListingEditor::PreviousEntry()
{
    // From an entry's head, one line up lands on the previous entry's last line, and climbing to
    // its head finishes the move.
    LineUp();
    CursorToEntryHead();
}

long ListingEditor::CursorToEntryHead()
{
    // Example: cursor on record 12 whose head is 9 takes three LineUp calls; returns the head.
    const long r = record_;
    database_->Go(r);
    GoToEntryHead(*database_);
    const long head = database_->RecNo();
    for (long n = r - head; n > 0; --n) LineUp();
    return head;
}

void ListingEditor::NextEntry()
{
    const long r = record_;
    // Past the last entry GoToNextEntry reaches Eof; stepping back to the last entry's head then
    // gives a count of 0 or less, so the cursor stays.
    if (r >= database_->RecCount()) return;
    database_->Go(r);
    GoToNextEntry(*database_);
    if (database_->Eof()) {
        database_->Skip(-1);
        GoToEntryHead(*database_);
    }
    for (long n = database_->RecNo() - r; n > 0; --n) LineDown();
}

void ListingEditor::ToggleTag()
{
    // Tags are kept by head record, so any line of an entry toggles the same tag.
    database_->Go(record_);
    GoToEntryHead(*database_);
    const long head = database_->RecNo();
    const bool tagged = !tags_.Contains(head);
    if (tagged)
        tags_.Append(head);
    else
        tags_.Remove(head);
    MarkLine(head, tagged ? "\xFB" : " ", foreground_);
}

void ListingEditor::DrawTagMarks()
{
    for (long head : tags_) MarkLine(head, "\xFB", foreground_);
}

void ListingEditor::MarkLine(long record, const char* mark, int colour)
{
    // Screen line of a record relative to the cursor; records off this page get no mark.
    const long line = record - record_ + row_;
    if (line < 0 || line >= rows_) return;
    ScreenStateGuard state;
    theScreen->SetForeground(colour);
    theScreen->SetBackground(background_);
    theScreen->GotoXY(x_ + 1, y_ + 3 + static_cast<int>(line));
    theScreen->Write(mark);
}

// Shows a bar for the length of a field edit; the destructor restores the normal bar even when the
// edit throws.
ListingEditor::FieldBarGuard::FieldBarGuard(ListingEditor& editor, MenuBar& bar) : editor_(editor)
{
    editor_.UseBar(&bar);
    editor_.DrawCommandBar();
}

ListingEditor::FieldBarGuard::~FieldBarGuard()
{
    editor_.UseBar(nullptr);
    editor_.DrawCommandBar();
}

// Does not draw; MoveFilesMode draws the bar. The destructor drops every tag and leaves tag mode,
// whether the mode ends by key or by exception.
ListingEditor::TagModeGuard::TagModeGuard(ListingEditor& editor, MenuBar& bar) : editor_(editor)
{
    editor_.UseBar(&bar);
    editor_.tagMode_ = true;
}

ListingEditor::TagModeGuard::~TagModeGuard()
{
    editor_.ClearTags();
    editor_.tagMode_ = false;
    editor_.UseBar(nullptr);
}

void ListingEditor::MoveFilesMode()
{
    MenuBar bar(kWhite, kBlue, kYellow);
    bar.Add("CR", " Move Files ");
    bar.Add("SPACE", " Tag Entry ");
    bar.Add("A", " Tag All Entries");
    const KeyHelp help("tagging entries to move or copy",
                       {"Up Down PgUp PgDn Home End Left Right  move", "Space   tag / untag the entry",
                        "A       tag every entry not marked deleted",
                        "Enter   choose the directory to move or copy the tagged entries to",
                        "Esc     back to the listing; the tags go"});

    {
        TagModeGuard mode(*this, bar);
        DrawCommandBar();
        // Navigation keys are tried first; any other key goes to TagModeKey, whose true ends the
        // mode.
        for (bool done = false; !done;) {
            const int key = GetKey();
            if (!NavigationKey(key)) done = TagModeKey(*this, key);
        }
    }
    // Redrawn after the guard is gone, so the tag marks and the tag bar disappear.
    DrawWindow();
}

void ListingEditor::Exam()
{
    try {
        database_->Go(record_);
        GoToEntryHead(*database_);
        // Only file and unlisted entries have a disk file to examine; a known archive goes to the
        // viewer service, anything else is shown as a file through the help viewer.
        if (!IsFileEntry(*database_) && !IsUnlisted(*database_)) return;
        const std::string name = database_->Field(kDosNameField).AsString();
        Database archivers(kArchiverTable);
        archivers.Open();
        if (FindArchiver(archivers, name)) {
            if (services_ != nullptr) {
                // The viewer imports into the record the listing stands on.
                database_->Go(record_);
                GoToEntryHead(*database_);
                services_->ViewArchive(*directory_, archivers, name);
                DrawWindow();
            }
        } else
            helpViewer_.ViewFile(HostPath(directory_->DirectoryPath() + DiskName(name)));
        archivers.Close();
    } catch (const ErrorMessage& error) {
        ShowError(error.Message());
        // What failed may have left the screen half drawn.
        DrawWindow();
    }
}

namespace {

std::string KeptMessage(const std::string& kept)
{
    return " Your changes stay in " + kept + " until it is opened again.";
}

}  // namespace

void ListingEditor::OfferRecovery()
{
    // One prompt per kept copy: R resumes it and stops, D discards it and goes on, L or Esc leaves
    // it for later, and an error stops the offers.
    for (const std::string& copy : RecoveryCopiesOf(directory_->ListingPath())) {
        int answer;
        {
            BoxWindow box(8, 7, 71, 13);
            box.SetColours(kWhite, kRed);
            box.SetTitle("Unsaved Changes");
            box.Open();
            box << " Unsaved changes of this directory are kept in" << NewLine << " " << copy << "." << NewLine
                << " Resume them, discard them, or leave them for later?" << NewLine;
            const char* const choices[3][2] = {{"R", ">esume"}, {"D", ">iscard"}, {"L", ">ater  "}};
            for (const auto& choice : choices) WriteChoice(box, choice[0], choice[1], kRed);
            answer = box.Input(KeyPrompt("RrDdLl\x1b", kKeyEsc));
            box.Close();
        }
        try {
            if (answer == 'R' || answer == 'r') {
                // The kept work becomes the working copy; saving it replaces
                // the listing as it is now (the journal keeps that one).
                directory_->ResumeRecovery(copy);
                return;
            }
            if (answer == 'D' || answer == 'd') DiscardRecovery(copy);
        } catch (const ErrorMessage& error) {
            ShowError(error.Message());
            return;
        }
    }
}

int ListingEditor::Leave()
{
    BoxWindow box;
    box.SetColours(kWhite, kRed);
    box.Open();
    box << " Save Changes:";
    // Y saves; N ends with the changes discarded by Run's Discard; S ends only when SortMenu says
    // so; C or Esc returns 0 and editing goes on.
    const char* const choices[4][2] = {{"Y", ">es"}, {"N", ">o"}, {"S", ">ort on exit"}, {"C", ">ancel  "}};
    for (const auto& choice : choices) WriteChoice(box, choice[0], choice[1], kRed);
    int result = 0;
    // No (and Sort, which leads to more questions) must not be answered by
    // text pasted into a terminal without bracketed paste.
    switch (box.Input(GuardedKeyPrompt("YyNnSsCc\x1b", kKeyEsc))) {
    case 'Y':
    case 'y':
        try {
            directory_->CloseDirectory(saveBox_);
        } catch (const ListingChanged& changed) {
            // Saving would overwrite what the other program wrote; the work
            // stays on disk for the operator instead.
            ShowError(changed.Message() + KeptMessage(directory_->KeepWorkingCopy()));
        } catch (const ChangeNotRecorded& unrecorded) {
            // Nothing was changed: the work stays, as above.
            ShowError(unrecorded.Message() + KeptMessage(directory_->KeepWorkingCopy()));
        }
        // The editor ends even when saving was refused, since the work was kept on disk.
        result = 1;
        break;
    case 'N':
    case 'n': result = 1; break;
    case 'S':
    case 's':
        result = SortMenu(box, *directory_, saveBox_) ? 1 : 0;
        // A sort that did not end the editor may have moved the records.
        if (result == 0) undo_ = {};
        break;
    default: break;
    }
    box.Close();
    return result;
}
