// The guard on mass removal: a batch run that would take more than a set
// share and more than a set number of one listing's file entries out of it
// (an unmounted disk, a folder renamed on the server) leaves that listing
// as it is and fails the run, so the operator can look before the entries
// and their descriptions are gone. An interactive check asks instead.
#pragma once

#include <string>
#include <vector>

class Database;

struct RemovalLimits {
    long percent = 50;   // more than this share of the file entries ...
    long count = 10;     // ... and more than this many are too many
    // A batch check compares a listing with a folder that holds no files
    // only when told to: an unmounted disk leaves such a folder.
    bool allowEmptyFolders = false;
};

// The limits of this run (--max-remove-percent, --max-remove-count,
// --allow-empty).
RemovalLimits& theRemovalLimits();

// The file entries of a listing (visible and invisible) and how many of
// them are marked deleted, i.e. would go when the listing is saved.
struct RemovalCount {
    long listed = 0;
    long removed = 0;
};

// Counts the open listing; leaves it at its top.
RemovalCount CountRemovals(Database& listing);

// True when the removals pass both limits.
bool TooManyRemovals(const RemovalCount& count, const RemovalLimits& limits);

// The lines a batch run writes when it leaves `listingPath` whole: why,
// and how to allow the removal.
std::vector<std::string> RemovalRefusal(const RemovalCount& count, const RemovalLimits& limits, const std::string& listingPath);
