// How runs of Corvane, and the programs that share the listings with it,
// keep out of each other's way on a listing:
// - the gate: one byte of the listing that every step of Corvane which
//   writes the listing, or copies it to work on, holds for that step, so
//   those steps of different runs never interleave;
// - the working copy ("$$$"), locked as a whole while a run works on it;
//   a run that finds it locked leaves the listing alone;
// - the snapshot: what the listing held when its working copy was taken.
//   A working copy replaces the listing only while the listing still holds
//   exactly that, under the listing's FoxPro header and file locks, so a
//   change that another program made meanwhile is never overwritten.
#pragma once

#include <cstdint>
#include <string>

#include "kelbase/bytelock.h"
#include "kelbase/errors.h"
#include "kelbase/openers.h"

// Below every byte the FoxPro lock schemes use, so FoxPro programs never
// meet it.
inline constexpr long long kListingGateOffset = 0x3FFFFFFFLL;

class ListingGate : public ByteLock {
public:
    // Waits up to `patience` (the steps it guards are short); Busy() when
    // another run of Corvane held it throughout.
    explicit ListingGate(const std::string& listingPath,
                         std::chrono::milliseconds patience = std::chrono::seconds(3));
};

// True while another run of Corvane holds the working copy `workingPath`
// of a listing locked (a copy nobody locks is a leftover, not work in
// progress).
bool WorkingCopyHeld(const std::string& workingPath);

// The size and a hash of every byte of a file.
struct ListingSnapshot {
    bool taken = false;
    long long size = 0;
    std::uint64_t hash = 0;
    bool operator==(const ListingSnapshot&) const = default;
};

// Reads the whole file; SystemError with the reason when it cannot.
ListingSnapshot TakeSnapshot(const std::string& path);

// The listing no longer holds what its snapshot saw: another program
// changed it after the working copy was taken.
class ListingChanged : public ErrorMessage {
public:
    using ErrorMessage::ErrorMessage;
};

// Another program holds a lock of the listing (a record it is writing, or
// the whole file), or another run of Corvane its gate: the replace waits.
class ListingBusy : public ErrorMessage {
public:
    using ErrorMessage::ErrorMessage;
};

// Another program has the listing open for writing (the board keeps its
// tables open), or nothing can tell whether one has: the listing is not
// renamed over, since that program would go on writing into a file nobody
// reads again. What was found says who holds it, or why nobody can tell.
class ListingHeld : public ErrorMessage {
public:
    ListingHeld(const std::string& listingPath, WritersFound found);
    const WritersFound& Found() const { return found_; }

private:
    WritersFound found_;
};

// The message of ListingHeld: who holds the listing, or why it cannot be
// told and how to allow the change.
std::string HeldText(const std::string& listingPath, const WritersFound& found);

// Renames `replacement` over the listing in one step once the listing is
// found to hold what `snapshot` saw, while no other program has it open for
// writing (a read lease) or, where leases are not granted, holding the
// listing's gate, its header lock and its whole-file lock, once /proc shows no
// other program with it open for writing (or the operator stated that the
// board is down, TheBoardSettings().boardDown). Throws ListingHeld when
// another program has it open or nothing can tell, ListingChanged when it
// does not hold what was copied and
// ListingBusy when a lock cannot be had (both files then stay as they are),
// SystemError when the listing cannot be read or the rename fails.
void ReplaceListing(const std::string& replacement, const std::string& listingPath,
                    const ListingSnapshot& snapshot);
