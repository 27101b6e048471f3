// The X command: the listing as the board's callers see it, written to
// EXPORT\AREA\AREA.N with the columns of the editor's list lines.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/editor.h"
#include "kelbase/database.h"
#include "kelbase/platform.h"
#include "kelio/outwin.h"
#include "library/filedir.h"
#include "library/paths.h"

namespace {

// The entry's head line is its file columns followed by its first description line set to the
// description width.
std::string FileLine(Database& listing)
{
    std::string line = FileColumns(listing);
    return line + Fixed(FirstLine(listing), kLineWidth);
}

}  // namespace

// The path comes from the area name and the directory's position, e.g. position 3 gives
// EXPORT\AREA\AREA.3.
std::string ListingEditor::ExportFileName() const
{
    return ExportPathOf(directory_->AreaName(), directory_->DirectoryPosition());
}

void ListingEditor::ExportListing()
{
    BoxWindow box;
    box.SetColours(kRed, kCyan);
    box.SetTitle("EXPORT");
    box.Open();

    const std::string name = ExportFileName();
    box << NewLine << " Writing file:" << NewLine << " " << name << NewLine;

    const std::filesystem::path path = HostPath(name);
    std::error_code folderError;
    // The area's folder under EXPORT is made on the first export.
    std::filesystem::create_directories(path.parent_path(), folderError);
    // Binary keeps the written "\r\n" as it is, and trunc replaces an earlier export.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string failure;
    if (!out) {
        failure = std::strerror(errno);
    } else {
        Database& listing = *database_;
        listing.Top();
        while (!listing.Eof()) {
            if (IsComment(listing)) {
                out << CommentLine(listing) << "\r\n";
                listing.Skip(1);
            } else if (EntryKind(listing) != kEntryFile) {
                listing.Skip(1);
            } else {
                out << FileLine(listing) << "\r\n";
                // The loop stops on the first record after the entry, which the outer loop then
                // examines without skipping.
                for (listing.Skip(1); !listing.Eof() && IsContinuation(listing); listing.Skip(1))
                    out << ContinuationLine(listing) << "\r\n";
            }
        }
        out.close();
        // Closing flushes the file, so a failed write shows in the stream only now.
        if (!out) failure = std::strerror(errno);
    }

    if (failure.empty())
        box << " Done.  ";
    else
        box << " Cannot write the file: " << failure << NewLine << " ";
    box << PressAnyKey;
    box.Close();
}
