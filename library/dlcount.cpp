#include "library/dlcount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "library/dialogue.h"
#include "library/layout.h"
#include "library/paths.h"
#include "library/tables.h"

namespace {

// Keeps a file's modification time across a change, so that the board's
// "new files" scan does not take a download for an upload.
class FileTimeKeeper {
public:
    FileTimeKeeper(const std::string& hostName, MessageSink& out) : hostName_(hostName), out_(out)
    {
        struct stat info {};
        known_ = ::stat(hostName_.c_str(), &info) == 0;
        if (known_)
            times_[1] = info.st_mtim;
        else
            out_.Line("Error retrieving file time.");
        times_[0].tv_nsec = UTIME_OMIT;
    }

    void Restore() const
    {
        const int fd = ::open(hostName_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            out_.Line("Error opening file.");
            return;
        }
        if (known_ && ::futimens(fd, times_) != 0) out_.Line("Error setting file time.");
        ::close(fd);
    }

private:
    std::string hostName_;
    MessageSink& out_;
    bool known_ = false;
    struct timespec times_[2] {};
};

// The listing table a queue record names: the folder is chosen by the 8th
// character of the listing's name.
std::string ListingTableName(const std::string& dfile)
{
    return ListingFolderOf(dfile) + dfile;
}

void CountOne(const std::string& dfile, const std::string& file, MessageSink& out)
{
    Database listing(ListingTableName(dfile));
    listing.Open();
    try {
        out.Line("Updating: " + listing.FileName() + "  File: " + file);
        const FileTimeKeeper time(listing.Handle()->HostName(), out);
        if (!listing.Locate(kDosNameField, file, false)) {
            DataField& count = listing.Field(kDownloadCountField);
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
    const std::string working = ListingTableName(WithExtension(dfile, kWorkingExtension));
    if (!FileExists(working)) return false;
    TableEngine engine;   // one attempt: a held lock means in use
    std::unique_ptr<Table> table;
    try {
        table = engine.Open(working);
    } catch (const ErrorMessage&) {
        return false;   // a damaged leftover is nobody's working copy
    }
    return table && table->LockFile() == kTableLocked;
}

}  // namespace

void UpdateDownloadCounts(MessageSink& out)
{
    Database queue(kDownloadQueue);
    queue.Open();
    out.Line("Opening: " + queue.FileName());
    if (queue.LockFile() != kTableOk) {
        queue.Close();
        throw ErrorMessage(queue.FileName() + " is in use by another program; the download counts were not updated.");
    }

    // Counted records are marked deleted and packed away at the end (or
    // when an error stops the run), so no download is lost or counted twice.
    try {
        for (queue.Top(); !queue.Eof(); queue.Skip(1)) {
            const std::string dfile = queue.Field(kQueueListingField).AsString(kStripBoth);
            const std::string file = queue.Field(kDosNameField).AsString(kStripBoth);
            if (dfile.size() < 8) {
                // No 8th character, so no listing folder: such a record
                // can never be counted.
                out.Line("Invalid listing name: \"" + dfile + "\"  File: " + file);
            } else if (ListingInUse(dfile)) {
                out.Line("In use: " + ListingTableName(dfile) + "  File: " + file + " (counted next time)");
                continue;
            } else {
                CountOne(dfile, file, out);
            }
            queue.DeleteRecord();
        }
    } catch (...) {
        queue.Pack();
        queue.Close();
        throw;
    }

    out.Line("Purging: " + queue.FileName());
    queue.Pack();
    queue.UnlockFile();
    queue.Close();
}
