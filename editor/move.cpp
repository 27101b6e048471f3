// The L command: one entry, with its continuation records, moved to another
// place in the same listing by shifting record images.
#include <cstring>
#include <vector>

#include "editor/editor.h"
#include "kelbase/database.h"
#include "kelio/fields.h"
#include "kelio/keys.h"
#include "kelio/outwin.h"

namespace {

using RecordImage = std::vector<unsigned char>;

// The whole record, deletion mark included.
RecordImage ReadImage(Database& listing)
{
    const unsigned char* data = listing.RecordBuffer();
    return RecordImage(data, data + listing.RecordWidth());
}

void WriteImage(Database& listing, const RecordImage& image)
{
    std::memcpy(listing.RecordBuffer(), image.data(), image.size());
    listing.Changed();
}

}  // namespace

void ListingEditor::MoveEntryMode()
{
    MenuBar bar(kWhite, kBlue, kYellow);
    bar.Add("CR", " Insert File Entry at Current Location ");
    bar.Add("ESC", " Abort");

    {
        TagModeGuard mode(*this, bar);
        ToggleTag();
        DrawTagMarks();
        DrawCommandBar();
        for (bool done = false; !done;) {
            const int key = GetKey();
            if (NavigationKey(key)) continue;
            if (key == kKeyEnter) MoveTaggedEntry();
            done = key == kKeyEnter || key == kKeyEsc;
        }
    }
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

    listing.Go(record_);
    GoToEntryHead(listing);
    const long target = listing.RecNo();

    const long source = tags_.First();
    listing.Go(source);
    std::vector<RecordImage> entry;
    do {
        entry.push_back(ReadImage(listing));
        listing.Skip(1);
    } while (!listing.Eof() && IsContinuation(listing));
    const long n = static_cast<long>(entry.size());

    if (source < target) {
        // Down: the records from after the entry to the end of the target
        // entry move up by n.
        for (;;) {
            const long k = listing.RecNo();
            if (k > target && (listing.Eof() || !IsContinuation(listing))) break;
            const RecordImage buffer = ReadImage(listing);
            listing.Skip(-n);
            WriteImage(listing, buffer);
            listing.Skip(n + 1);
        }
    } else {
        // Up (or onto itself): the records from the target to the entry move
        // down by n, the lowest last.
        for (long f = listing.RecNo() - n - 1; f >= target; f = listing.RecNo() - n - 1) {
            listing.Go(f);
            const RecordImage buffer = ReadImage(listing);
            listing.Skip(n);
            WriteImage(listing, buffer);
        }
    }
    listing.Skip(-n);
    for (const RecordImage& image : entry) {
        WriteImage(listing, image);
        listing.Skip(1);
    }
    box.Close();
}
