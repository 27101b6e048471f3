// The L command: one entry, with its continuation records, moved to another
// place in the same listing.
#include "editor/editor.h"
#include "kelbase/database.h"
#include "kelio/fields.h"
#include "kelio/keyhelp.h"
#include "kelio/keys.h"
#include "kelio/outwin.h"
#include "library/entries.h"

void ListingEditor::MoveEntryMode()
{
    MenuBar bar(kWhite, kBlue, kYellow);
    bar.Add("CR", " Insert File Entry at Current Location ");
    bar.Add("ESC", " Abort");

    const KeyHelp help("moving an entry", {"Up Down PgUp PgDn Home End Left Right  go to where it belongs",
                                           "Enter   put the entry there", "Esc     leave it where it was"});
    {
        TagModeGuard mode(*this, bar);
        // Toggles the cursor's record in the tag list; MoveTaggedEntry later moves the entry at
        // the list's first number.
        ToggleTag();
        DrawTagMarks();
        DrawCommandBar();
        for (bool done = false; !done;) {
            const int key = GetKey();
            // Navigation keys only move the cursor towards the destination, and the loop goes on.
            if (NavigationKey(key)) continue;
            if (key == kKeyEnter) MoveTaggedEntry();
            // Both Enter and Esc end the mode; only Enter moves the entry.
            done = key == kKeyEnter || key == kKeyEsc;
        }
    }
    // The window is redrawn only after the guard's scope has closed.
    DrawWindow();
}

void ListingEditor::MoveTaggedEntry()
{
    if (tags_.Empty()) return;
    Database& listing = *database_;

    BoxWindow box;
    box.SetColours(kWhite, kGreen);
    box.SetTitle("Please Wait");
    box.Open();
    box << " Moving File Entry.";

    // The destination is RecNo after GoToEntryHead from the cursor's record; the source is the
    // first tagged number.
    listing.Go(record_);
    GoToEntryHead(listing);
    MoveEntry(listing, tags_.First(), listing.RecNo());
    box.Close();
}
