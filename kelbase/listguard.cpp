#include "kelbase/listguard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include <xxhash.h>

#include "kelbase/engine.h"
#include "kelbase/cdxindex.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "kelbase/readlease.h"

ListingGate::ListingGate(const std::string& listingPath, std::chrono::milliseconds patience)
    : ByteLock(listingPath, kListingGateOffset, patience)
{
}

bool WorkingCopyHeld(const std::string& working)
{
    if (!FileExists(working)) return false;
    TableEngine engine;   // one attempt: a lock held now means in use
    engine.openProductionIndex = false;   // the lock is all that is asked
    std::unique_ptr<Table> table;
    try {
        table = engine.Open(working);
    } catch (const ErrorMessage&) {
        return false;   // a damaged leftover is nobody's working copy
    }
    return table && table->LockFile() == kTableLocked;
}

ListingSnapshot TakeSnapshot(const std::string& path)
{
    const std::string host = HostPath(path);
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw SystemError("Cannot read " + path + ": ", errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // XXH3 over the bytes (64 bits: a changed listing keeps its hash by a
    // chance of one in 2^64), at memory speed on listings of many megabytes.
    const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) throw SystemError("Cannot read " + path + ": ", ENOMEM);
    ListingSnapshot snapshot;
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw SystemError("Cannot read " + path + ": ", errno);
        }
        if (got == 0) break;
        XXH3_64bits_update(state.get(), buffer.data(), static_cast<std::size_t>(got));
        snapshot.size += got;
    }
    snapshot.hash = XXH3_64bits_digest(state.get());
    snapshot.taken = true;
    return snapshot;
}

ListingHeld::ListingHeld(const std::string& listingPath, WritersFound found)
    : ErrorMessage(HeldText(listingPath, found)), found_(std::move(found))
{
}

std::string HeldText(const std::string& listingPath, const WritersFound& found)
{
    if (found.state == WritersFound::State::Unknown) {
        return "Cannot tell whether another program has " + listingPath + " open: " + found.how +
               ". Records are moved only while no other program has the listing open; run Corvane as the "
               "listing's owner or as root, or give --board-down when the board is not running.";
    }
    return listingPath + " is open for writing in " + found.HoldersText() +
           "; records are moved only while no other program has the listing open.";
}

namespace {

void CheckSnapshot(const std::string& listingPath, const ListingSnapshot& snapshot)
{
    if (!snapshot.taken || TakeSnapshot(listingPath) != snapshot) {
        throw ListingChanged(listingPath + " was changed by another program meanwhile; it was not replaced.");
    }
}

// How long a program that looked the listing's name up just before the
// rename takes to reach its open of the old file.
constexpr auto kOpenGrace = std::chrono::milliseconds(5);

// Replaces the listing while the old file keeps a second name for a moment:
// a program that looked the listing's name up just before the rename opens
// the old file after it and would append into a file nobody reads again.
// When `openedMeanwhile` (given the second name) says such a program came,
// the two files are swapped back (RENAME_EXCHANGE) and that program writes
// into the listing after all. A table with an index is not swapped back
// (its index would no longer match it), nor is anything when `direct`.
template <typename OpenedMeanwhile>
void ReplaceKeepingTheOld(const std::string& replacement, const std::string& listingPath, bool direct,
                          OpenedMeanwhile openedMeanwhile)
{
    const bool indexed = FileExists(StructuralIndex::PathFor(replacement)) ||
                         FileExists(StructuralIndex::PathFor(listingPath));
    const std::string host = HostPath(listingPath);
    const std::size_t slash = host.find_last_of('/');
    const std::string previous = (slash == std::string::npos ? std::string() : host.substr(0, slash + 1)) +
                                 ".corvane-previous-" + std::to_string(::getpid());
    ::unlink(previous.c_str());   // a leftover of a run of this process number that was killed
    if (direct || indexed || ::link(host.c_str(), previous.c_str()) != 0) {
        ReplaceTableFiles(replacement, listingPath);
        return;
    }
    struct Unlinker {
        const std::string& path;
        ~Unlinker() { ::unlink(path.c_str()); }
    } unlinker{previous};
    ReplaceTableFiles(replacement, listingPath);
    std::this_thread::sleep_for(kOpenGrace);
    if (openedMeanwhile(previous) && ExchangeFiles(previous, host)) {
        throw ListingBusy(listingPath + " was opened for writing by another program as it was replaced; it was put back "
                                        "as it was.");
    }
}

// The rename, while the lease is held: a late open waits on the lease,
// which shows it.
void ReplaceUnderLease(const std::string& replacement, const std::string& listingPath, const ReadLease& lease)
{
    ReplaceKeepingTheOld(replacement, listingPath, false, [&lease](const std::string&) { return lease.Broken(); });
}

// The rename where no lease is granted: /proc is looked at once more after
// it for a program that opened the old file.
void ReplaceWatchingProc(const std::string& replacement, const std::string& listingPath)
{
    ReplaceKeepingTheOld(replacement, listingPath, TheBoardSettings().boardDown, [](const std::string& previous) {
        bool complete = true;
        std::string problem;
        return !ScanProcForWriters(previous, complete, problem).empty();
    });
}

}  // namespace

void ReplaceListing(const std::string& replacement, const std::string& listingPath,
                    const ListingSnapshot& snapshot)
{
    // The new file's data reaches the disk before any lock is taken, so the
    // locks are held only for the check and the rename.
    {
        const int fd = ::open(HostPath(replacement).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    // Where the system grants a read lease, it shows that no other program
    // has the listing open for writing (another run of Corvane inside its
    // gate, or a board appending); a program that starts to open it during
    // the check waits and is noticed. Otherwise the gate and FoxPro's locks
    // keep the writers that follow the lock scheme out.
    // A short patience: another run of Corvane counting into the listing
    // holds it open for a moment only; a board keeps it open for hours.
    const ReadLease lease(listingPath, std::chrono::milliseconds(300));
    if (lease.Result() == ReadLease::State::Busy) {
        WritersFound found;
        found.state = WritersFound::State::Open;
        found.how = "lease";
        bool complete = true;
        std::string problem;
        found.holders = ScanProcForWriters(HostPath(listingPath), complete, problem);
        throw ListingHeld(listingPath, std::move(found));
    }
    if (lease.Result() == ReadLease::State::Held) {
        CheckSnapshot(listingPath, snapshot);
        if (lease.Broken()) {
            throw ListingBusy(listingPath + " is being opened for writing by another program; it was not replaced.");
        }
        ReplaceUnderLease(replacement, listingPath, lease);
        return;
    }
    // No lease: /proc tells who has the listing open for writing, where it
    // can be read; where nothing can tell, only the operator's word that
    // the board is down allows the rename.
    if (!TheBoardSettings().boardDown) {
        const WritersFound found = FindWriters(listingPath);
        if (found.state != WritersFound::State::None) throw ListingHeld(listingPath, found);
    }
    const ListingGate gate(listingPath);
    if (gate.Busy()) {
        throw ListingBusy(listingPath + " is being opened or counted by another run of Corvane; it was not replaced.");
    }
    // The FoxPro locks: the header lock keeps appends out, the whole-file
    // lock waits for every record another program is writing.
    TableEngine engine;
    engine.lockAttempts = 3;
    std::unique_ptr<Table> listing;
    try {
        listing = engine.Open(listingPath);
    } catch (const ErrorMessage&) {
        // Not readable as a table: the snapshot below tells whether it is
        // still what was copied.
    }
    if (listing && !listing->IsReadOnly()) {
        if (!listing->LockHeader() || listing->LockFile() != kTableOk) {
            throw ListingBusy(listingPath +
                              " is locked by another program (a record or the whole table); it was not replaced.");
        }
    }
    CheckSnapshot(listingPath, snapshot);
    // The listing's locks stay held until the look after the rename is done.
    ReplaceWatchingProc(replacement, listingPath);
}
