/*
 * Runs the batch form of a sort. SortInBatch previews the order in a preview run, stops when the
 * removal limits are exceeded, and otherwise hands over to SortListing. PreviewSort reads the open
 * listing once and builds each kept file entry's key the way the sort compares it. It then orders
 * a copy stably and reports how many entries move and the first names in the new order.
 */
#include "library/sortpreview.h"

#include <algorithm>
#include <vector>

#include "library/dialogue.h"
#include "library/filedir.h"
#include "library/layout.h"
#include "library/listing.h"
#include "library/preview.h"
#include "library/removalguard.h"
#include "library/sort.h"

namespace {

constexpr std::size_t kNamesShown = 60;
constexpr std::size_t kNamesPerLine = 6;

// position is the entry's index in listing order; after sorting, an entry at a different index
// from its position has moved.
struct Entry {
    std::string key;
    std::string name;
    std::size_t position;
};

// The key as the sort compares it: the stored bytes, cut or blank-padded
// to the width of the order's key.
std::string StoredKey(FileDirectory& directory, const std::string& field)
{
    // Widths match the sort's keys: eight bytes for DATE and twelve for any other field.
    const std::size_t width = field == kDateField ? 8 : 12;
    const DataField& stored = directory.Field(field);
    std::string key(stored.RawText(), std::min(width, static_cast<std::size_t>(stored.Length())));
    key.resize(width, ' ');
    return key;
}

}  // namespace

void SortInBatch(FileDirectory& directory, const std::string& key, bool descending, SaveQuestions& questions,
                 MessageSink& out)
{
    // A preview run checks no removal limits and deletes nothing.
    if (PreviewRun()) {
        PreviewSort(directory, key, descending, out);
        return;
    }
    // When the limits are exceeded, nothing is sorted and the directory is left open.
    if (TooManyRemovals(CountRemovals(directory), theRemovalLimits())) return;
    SortListing(directory, key, descending, questions);
}

void PreviewSort(FileDirectory& directory, const std::string& key, bool descending, MessageSink& out)
{
    // The entries the sort keeps (the deleted ones go before it sorts), in
    // the listing's order.
    std::vector<Entry> entries;
    for (directory.Top(); !directory.Eof(); directory.Skip(1)) {
        if (!IsFileEntry(directory) || directory.IsDeleted()) continue;
        entries.push_back({StoredKey(directory, key), directory.Field(kDosNameField).AsString(kStripBoth),
                           entries.size()});
    }
    std::vector<Entry> sorted = entries;
    // stable_sort keeps entries with equal keys in listing order, matching the sort's
    // record-number tie-break. Example: keys B, A, A ascending give A, A, B with positions 1, 2,
    // 0, so all three count as moved.
    std::stable_sort(sorted.begin(), sorted.end(), [descending](const Entry& a, const Entry& b) {
        return descending ? a.key > b.key : a.key < b.key;
    });
    std::size_t moved = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i].position != i) ++moved;

    const std::string order = key == kDateField ? (descending ? "newest first" : "oldest first") : "by name";
    out.Line("Dry run: " + std::to_string(sorted.size()) + " file entries would be sorted " + order + "; " +
             std::to_string(moved) + " would change place.");
    std::string line;
    std::size_t onLine = 0;
    // Names go six to a line, at most sixty in all; 14 entries give lines of 6, 6 and 2 names.
    for (std::size_t i = 0; i < sorted.size() && i < kNamesShown; ++i) {
        line += (onLine == 0 ? " Order: " : " ") + sorted[i].name;
        if (++onLine == kNamesPerLine) {
            out.Line(line);
            line.clear();
            onLine = 0;
        }
    }
    if (!line.empty()) out.Line(line);
    // Counts the names left out: 75 entries end with "... and 15 more."
    if (sorted.size() > kNamesShown)
        out.Line(" ... and " + std::to_string(sorted.size() - kNamesShown) + " more.");
}
