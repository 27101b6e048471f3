#include "kelbase/listguard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "kelbase/engine.h"
#include "kelbase/cdxindex.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"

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
    // FNV-1a over the bytes: a change of any byte changes the hash.
    ListingSnapshot snapshot;
    snapshot.hash = 0xcbf29ce484222325ULL;
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw SystemError("Cannot read " + path + ": ", errno);
        }
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            snapshot.hash ^= buffer[static_cast<std::size_t>(i)];
            snapshot.hash *= 0x100000001b3ULL;
        }
        snapshot.size += got;
    }
    snapshot.taken = true;
    return snapshot;
}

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
    if (!snapshot.taken || TakeSnapshot(listingPath) != snapshot) {
        throw ListingChanged(listingPath + " was changed by another program meanwhile; it was not replaced.");
    }
    // The replacement's structural index (if any) first, then the table.
    ReplaceTableFiles(replacement, listingPath);
}
