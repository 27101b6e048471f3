// Sorting a listing by file name or date. Entries move whole: a file entry
// takes along the records after it up to the next file entry, and the
// header (the records before the first file entry) stays in front.
#pragma once

#include <string>

class FileDirectory;
class SaveQuestions;

// Applies the deletions, writes the sorted listing in place of the
// directory's table and deletes the working copy. `key` is kDosNameField or
// kDateField; `descending` only for the newest-first date order. The
// deletions ask `questions` about the files of deleted entries. The sorted
// listing is written under a temporary name and renamed over the listing,
// so a failure leaves the old listing, and the working copy stays open. A
// listing that another program changed after the working copy was taken is
// not replaced (ListingChanged).
void SortListing(FileDirectory& directory, const std::string& key, bool descending, SaveQuestions& questions);
