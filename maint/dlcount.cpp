#include "maint/dlcount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelio/screen.h"

namespace {

void Say(const std::string& text)
{
    theScreen->NewLine();
    theScreen->Write(text);
}

// Keeps a file's modification time across a change, so that the board's
// "new files" scan does not take a download for an upload.
class FileTimeKeeper {
public:
    explicit FileTimeKeeper(const std::string& hostName) : hostName_(hostName)
    {
        struct stat info {};
        known_ = ::stat(hostName_.c_str(), &info) == 0;
        if (known_)
            times_[1] = info.st_mtim;
        else
            Say("Error retrieving file time.");
        times_[0].tv_nsec = UTIME_OMIT;
    }

    void Restore() const
    {
        const int fd = ::open(hostName_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            Say("Error opening file.");
            return;
        }
        if (known_ && ::futimens(fd, times_) != 0) Say("Error setting file time.");
        ::close(fd);
    }

private:
    std::string hostName_;
    bool known_ = false;
    struct timespec times_[2] {};
};

// The listing table a queue record names: the folder is chosen by the 8th
// character of the listing's name.
std::string ListingTableName(const std::string& dfile)
{
    return "DIRFILES\\" + std::string(1, dfile[7]) + "\\" + dfile;
}

void CountOne(const std::string& dfile, const std::string& file)
{
    Database listing(ListingTableName(dfile));
    listing.Open();
    try {
        Say("Updating: " + listing.FileName());
        theScreen->Write("  File: " + file);
        const FileTimeKeeper time(listing.Handle()->HostName());
        if (!listing.Locate("DOSNAME", file, false)) {
            DataField& count = listing.Field("DLCOUNT");
            count.AssignLong(count.AsLong() + 1);
        }
        listing.Close();
        time.Restore();
    } catch (...) {
        listing.Close();
        throw;
    }
}

// True while another copy of Corvane has the listing open: its working copy
// is locked, and saving that copy later would overwrite a count made now.
bool ListingInUse(const std::string& dfile)
{
    if (dfile.size() < 9 || dfile[8] != '.') return false;
    const std::string working = ListingTableName(dfile.substr(0, 9) + "$$$");
    if (!FileExists(working)) return false;
    TableEngine engine;   // one attempt: a held lock means in use
    engine.openProductionIndex = false;   // the lock is all that is asked
    std::unique_ptr<Table> table;
    try {
        table = engine.Open(working);
    } catch (const ErrorMessage&) {
        return false;   // a damaged leftover is nobody's working copy
    }
    return table && table->LockFile() == kTableLocked;
}

}  // namespace

void UpdateDownloadCounts()
{
    Database queue(kDownloadQueue);
    queue.Open();
    Say("Opening: " + queue.FileName());
    if (queue.LockFile() != kTableOk) {
        queue.Close();
        throw ErrorMessage(queue.FileName() + " is in use by another program; the download counts were not updated.");
    }

    // Counted records are marked deleted and packed away at the end (or
    // when an error stops the run), so no download is lost or counted twice.
    try {
        for (queue.Top(); !queue.Eof(); queue.Skip(1)) {
            const std::string dfile = queue.Field("DFILE").AsString(kStripBoth);
            const std::string file = queue.Field("DOSNAME").AsString(kStripBoth);
            if (dfile.size() < 8) {
                // No 8th character, so no listing folder: such a record
                // can never be counted.
                Say("Invalid listing name: \"" + dfile + "\"  File: " + file);
            } else if (ListingInUse(dfile)) {
                Say("In use: " + ListingTableName(dfile) + "  File: " + file + " (counted next time)");
                continue;
            } else {
                CountOne(dfile, file);
            }
            queue.DeleteRecord();
        }
    } catch (...) {
        queue.Pack();
        queue.Close();
        throw;
    }

    Say("Purging: " + queue.FileName());
    queue.Pack();
    queue.UnlockFile();
    queue.Close();
}
