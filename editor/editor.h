// The listing editor: the open directory's working copy shown one record a
// line in a framed list, with two command bars and the commands that edit,
// move, search and export entries. One editor serves every directory of an
// interactive run; Run() edits the directory that is open at the time.
#pragma once

#include <string>

#include "editor/listing.h"
#include "editor/savebox.h"
#include "kelio/listwin.h"
#include "kelio/menubar.h"
#include "kelio/screen.h"
#include "kelio/viewer.h"
#include "library/entries.h"
#include "library/filedir.h"

class Database;

// The screens of the rest of the program that the editor opens: the check
// against the disk and the archive viewer of the maintenance screens, and
// the pick lists of the shell that choose the M command's target. The
// shell hands them to the editor; an editor without them leaves those
// commands undone.
class EditorServices {
public:
    virtual ~EditorServices() = default;
    // The interactive check of the open directory against the disk.
    virtual void CheckDirectory(FileDirectory& directory) = 0;
    // The archive `name` of the directory, the archiver table standing on
    // its archiver; an import goes into the entry the listing stands on.
    virtual void ViewArchive(FileDirectory& directory, Database& archivers, const std::string& name) = 0;
    virtual Pick ChooseArea(FileDirectory& directory) = 0;
    virtual Pick ChooseDirectory(FileDirectory& directory) = 0;
};

class ListingEditor : public ListWindow {
public:
    // Columns 0-79, every row but the desktop's last: 78 columns and the
    // list lines that leave room for the frame, the command bar and the
    // separator (20 on a screen of 25 rows, 19 on 24, 45 on 50).
    static constexpr int kListRows = kScreenRows - 5;
    static int ListRows() { return ScreenRows() - 5; }
    static constexpr int kListWidth = 78;

    explicit ListingEditor(FileDirectory& directory, EditorServices* services = nullptr);
    ~ListingEditor() override;

    // Offers the kept unsaved work of the directory (resume, discard or
    // later), asks about the check, edits the listing until the operator leaves,
    // and returns with the listing closed and the working copy gone (saved,
    // sorted or discarded).
    void Run() override;
    void RefreshList() override;
    // Left and Right go to the previous / next entry.
    bool NavigationKey(int key) override;
    // Non-zero when the operator left the editor. Keeps the entry's image
    // for U around the commands that change one entry.
    int HandleKey(int key) override;
    // The command of a key, without the undo bookkeeping.
    int EntryCommand(int key);
    void DrawLine() override;

    FileDirectory& Directory() { return *directory_; }
    Database& Listing() { return *database_; }
    // What saving asks (the delete question, the retry window).
    SaveQuestions& Questions() { return saveBox_; }
    // Null when the editor was made without the other screens.
    EditorServices* Services() const { return services_; }

    // Tag list of entry heads (L and M commands).
    RecordList& Tags() { return tags_; }
    bool TagMode() const { return tagMode_; }
    bool ShowsOwner() const { return showOwner_; }
    bool SecondBarShown() const { return secondBar_; }
    const std::string& SearchText() const { return searchText_; }

    // Tags or untags the head of the entry under the cursor.
    void ToggleTag();
    // The tag mark (251) at column 1 of every visible tagged head.
    void DrawTagMarks();
    void ClearTags() { tags_.Clear(); }

    // Cursor to the head of the previous / next entry (Left, Right).
    void PreviousEntry();
    void NextEntry();
    // Cursor up to the head of the entry under it; the head's record number.
    long CursorToEntryHead();

    // Entry editing commands (entryedit.cpp).
    void EditLine();
    void EditComment();
    void EditDescription();
    void DrawEntryLines(const RecordList& list);
    void RemoveEmptyLines();
    void InsertComment();
    void InsertDescriptionLine();
    void ToggleDelete();
    void ToggleInvisible();
    void RenameFile();
    void ChangeEntry();

    // Moving one entry inside the listing (move.cpp).
    void MoveEntryMode();
    void MoveTaggedEntry();

    // Search and export (search.cpp, export.cpp).
    void SearchListing();
    void ExportListing();
    // "EXPORT\AREA\AREA.N" of the open directory.
    std::string ExportFileName() const;

    // Exam: the entry's archive contents, or the file itself as text.
    void Exam();
    // Tag mode of the M command; keys NavigationKey does not take go to TagModeKey.
    void MoveFilesMode();
    // Resume, discard or keep each recovery copy of the listing.
    void OfferRecovery();
    // Leave prompt: Yes, No, Sort on exit, Cancel. Non-zero ends the editor.
    int Leave();

    // U: the entry the last entry command changed goes back to what it was
    // before; a second U brings the change back. Moving entries or lines
    // (F5, L, M) and renaming a file (R, done on disk at once) leave
    // nothing to undo.
    void Undo();
    // A paste outside a field: said to be ignored.
    void PasteIgnored();
    bool CanUndo() const { return undo_.head != 0; }

protected:
    // A tag mode of the L or M command for as long as it lives: the mode's
    // bar current and tag marks shown. However the mode ends, the tags go
    // and the editor's own bar is current again.
    class TagModeGuard {
    public:
        TagModeGuard(ListingEditor& editor, MenuBar& bar);
        ~TagModeGuard();
        TagModeGuard(const TagModeGuard&) = delete;
        TagModeGuard& operator=(const TagModeGuard&) = delete;

    private:
        ListingEditor& editor_;
    };

    // Another bar on the command line while an entry's field is edited,
    // saying what Enter and Esc do there; the editor's bar again after.
    class FieldBarGuard {
    public:
        FieldBarGuard(ListingEditor& editor, MenuBar& bar);
        ~FieldBarGuard();
        FieldBarGuard(const FieldBarGuard&) = delete;
        FieldBarGuard& operator=(const FieldBarGuard&) = delete;

    private:
        ListingEditor& editor_;
    };

    // Writes `mark` in `colour` in column 1 of the record's list line when
    // that line is on screen.
    void MarkLine(long record, const char* mark, int colour);
    // Makes the given bar current (nullptr: the first or second editor bar,
    // whichever the operator chose).
    void UseBar(MenuBar* bar);

    FileDirectory* directory_;
    EditorServices* services_;
    SaveBox saveBox_;
    bool tagMode_ = false;
    bool secondBar_ = false;
    bool dim_ = false;
    bool showOwner_ = false;
    int dimColour_ = kLightGrey;
    RecordList tags_;
    MenuBar firstBar_;
    MenuBar secondBarMenu_;
    TextViewer helpViewer_;
    // What was last entered at the search prompt; kept for the whole run.
    std::string searchText_;
    // The entry as it was before the last entry command changed it.
    EntryImage undo_;
};

// Tag mode of the M command: moving and copying tagged entries with their
// files to another directory (transfer.cpp).
// The handler of every key that does not move the cursor; true ends the mode.
bool TagModeKey(ListingEditor& editor, int key);
// Tags every head that is not marked deleted.
void TagAll(ListingEditor& editor);
// Chooses the target directory and transfers every tagged entry.
void MoveFiles(ListingEditor& editor);
