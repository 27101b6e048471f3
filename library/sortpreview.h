// The sort of a batch run: guarded against mass removal, or only previewed.
#pragma once

#include <string>

class FileDirectory;
class MessageSink;
class SaveQuestions;

// Sorts the open directory as SortListing does. When the deletions that go
// with the sort would take out more entries than the removal limits allow,
// nothing is sorted and the directory stays open (its close refuses it). In
// a preview run, reports the order instead (PreviewSort) and leaves the
// directory open for its close to discard.
void SortInBatch(FileDirectory& directory, const std::string& key, bool descending, SaveQuestions& questions,
                 MessageSink& out);

// The order the sort would give the open listing, as a summary: how many
// file entries there are and how many change place, then their names in
// the new order (the first 60 of them). Changes nothing.
void PreviewSort(FileDirectory& directory, const std::string& key, bool descending, MessageSink& out);
