/*
 * Keeps the run-wide preview flag and ends a previewed directory by counting the entries a save
 * would remove, then discarding the working copy instead of saving it.
 */
#include "library/preview.h"

#include "library/dialogue.h"
#include "library/filedir.h"
#include "library/layout.h"
#include "library/listing.h"

namespace {

// This file-scoped flag is read by every PreviewRun call and stays false until SetPreviewRun
// changes it.
bool previewRun = false;

}  // namespace

bool PreviewRun() { return previewRun; }

void SetPreviewRun(bool preview) { previewRun = preview; }

std::string PreviewLeftAsItIs(const std::string& listingPath)
{
    return "Dry run: " + listingPath + " is left as it is.";
}

void PreviewClose(FileDirectory& directory, MessageSink& out)
{
    if (!directory.IsOpen()) return;
    const std::string listingPath = directory.ListingPath();
    long removed = 0;
    for (directory.Top(); !directory.Eof(); directory.Skip(1)) {
        if (IsFileEntry(directory) && directory.IsDeleted()) {
            out.Line(" Would remove the entry " + directory.Field(kDosNameField).AsString(kStripBoth) + ".");
            ++removed;
        }
    }
    out.Line(PreviewLeftAsItIs(listingPath) + " (" + std::to_string(removed) +
             (removed == 1 ? " entry" : " entries") + " would be removed)");
    // The copy is discarded rather than saved, so the deleted-marked entries counted above stay in
    // the listing.
    directory.DiscardWorkingCopy();
}
