/*
 * Holds the run's removal limits as a function-local static and counts a listing's file entries
 * along with the deleted ones. TooManyRemovals tests that count against the limits, and
 * RemovalRefusal writes the refusal.
 */
#include "library/removalguard.h"

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "library/listing.h"

RemovalLimits& theRemovalLimits()
{
    static RemovalLimits limits;
    return limits;
}

RemovalCount CountRemovals(Database& listing)
{
    RemovalCount count;
    for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
        if (!IsFileEntry(listing)) continue;
        ++count.listed;
        if (listing.IsDeleted()) ++count.removed;
    }
    listing.Top();
    return count;
}

// Both limits must be passed, in whole numbers: 12 removed of 20 gives 1200 > 50×20 and 12 > 10,
// which is too many. 8 removed of 10 passes the share but not the count.
bool TooManyRemovals(const RemovalCount& count, const RemovalLimits& limits)
{
    // removed / listed > percent / 100, kept in whole numbers.
    return count.removed > limits.count && count.removed * 100 > limits.percent * count.listed;
}

std::vector<std::string> RemovalRefusal(const RemovalCount& count, const RemovalLimits& limits, const std::string& listingPath)
{
    // The share is rounded down, and it is 0 for a listing with no file entries.
    const long share = count.listed > 0 ? count.removed * 100 / count.listed : 0;
    return {"Not saved: " + listingPath + " would lose " + std::to_string(count.removed) + " of its " +
           std::to_string(count.listed) + " file entries (" + std::to_string(share) +
           " %), more than " + std::to_string(limits.percent) + " % and more than " + std::to_string(limits.count) +
           "; no entry was removed and the listing is left as it is.",
            "Is the directory's disk mounted? To allow the removal, run again with higher limits:",
            "--max-remove-percent 100 --max-remove-count " + std::to_string(count.removed) + " (or more)."};
}
