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

// Renames `replacement` over the listing in one step once the listing is
// found to hold what `snapshot` saw, while no other program has it open for
// writing (a read lease) or, where leases are not granted, holding the
// listing's gate, its header lock and its whole-file lock. Throws ListingChanged when it does not and
// ListingBusy when a lock cannot be had (both files then stay as they are),
// SystemError when the listing cannot be read or the rename fails.
void ReplaceListing(const std::string& replacement, const std::string& listingPath,
                    const ListingSnapshot& snapshot);
