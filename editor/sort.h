// Sorting a listing by file name or date. Entries move whole: a file entry
// takes along the records after it up to the next file entry, and the
// header (the records before the first file entry) stays in front.
#pragma once

#include <string>

class BoxWindow;
class FileDirectory;

// Applies the deletions, writes the sorted listing in place of the
// directory's table and deletes the working copy. `key` is "DOSNAME" or
// "DATE"; `descending` only for the newest-first date order. The sorted
// listing is written under a temporary name and renamed over the listing,
// so a failure leaves the old listing, and the working copy stays open. A
// listing that another program changed after the working copy was taken is
// not replaced (ListingChanged).
void SortListing(FileDirectory& directory, const std::string& key, bool descending);

// The editor's sort dialog inside the leave prompt's box. True when the
// editor is to end (sorted, or changes abandoned after a failed sort).
bool SortMenu(BoxWindow& box);
