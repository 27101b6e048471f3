/*
 * Finds two kinds of duplicates across the library: a name, by NameKey, listed in more than one
 * directory, and files on disk with the same content under any names. FindDuplicates walks each
 * directory once, reading its listing and then scanning its folder. Whatever it cannot look at
 * becomes a note and a problem, and the walk goes on. Only size groups of two or more files are
 * hashed, so a file of unique size is never read.
 */
#include "library/dupes.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/filebuf.h"
#include "kelbase/platform.h"
#include "library/hashcache.h"
#include "library/listedname.h"
#include "library/listing.h"
#include "library/progress.h"

namespace {

// A file found on disk, held until its size group is hashed: area and number tie a read failure
// back to its directory, and hostPath with stamp is what the hash cache is asked about.
struct DiskEntry {
    DupeHolder holder;
    std::string area;
    long number = 0;
    std::string hostPath;
    FileStamp stamp;
};

// The listed file entries of a directory (kinds 1 and -1, not deleted).
std::vector<DupeHolder> ListedNames(const LibraryDirectory& directory)
{
    std::vector<DupeHolder> names;
    const std::string path = directory.ListingPath();
    // The empty path becomes an ErrorMessage, which FindDuplicates catches and records as a
    // problem of this directory.
    if (path.empty()) throw ErrorMessage("DIRFILE \"" + directory.dirfile + "\" is no listing name");
    Database listing(path);
    listing.Open();
    try {
        for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
            if (listing.IsDeleted() || !IsFileEntry(listing)) continue;
            DupeHolder holder;
            holder.directory = directory.Label();
            holder.description = directory.description;
            holder.name = listing.Field("DOSNAME").AsString();
            // Listed SIZE is in kilobytes, so a listed 12 becomes 12288 bytes; DupesReportLines
            // divides by 1024 again, and these figures are never compared with sizes on disk.
            holder.bytes = static_cast<std::int64_t>(listing.Field("SIZE").AsLong()) * 1024;
            holder.listed = true;
            names.push_back(std::move(holder));
        }
    } catch (...) {
        listing.Close();
        throw;
    }
    listing.Close();
    return names;
}

std::string Thousands(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    // Commas go in every three digits from the right: for "1234567" the positions are 4 then 1,
    // giving "1,234,567"; three digits or fewer start at zero or below and get none.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string Column(std::string text, std::size_t width)
{
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

}  // namespace

DupesReport FindDuplicates(const std::string& area, HashCache& cache)
{
    DupesReport report;
    const auto failed = [&report](const LibraryDirectory& directory, const std::string& note) {
        report.notes.push_back(directory.Label() + ": " + note);
        report.problems.push_back({directory.area, directory.number, note});
    };
    report.scope = area.empty() ? "the whole library" : "the area " + area;
    const std::vector<std::string> areas = area.empty() ? AreaNames() : std::vector<std::string>{area};

    std::map<std::string, std::vector<DupeHolder>> byName;
    std::map<std::int64_t, std::vector<DiskEntry>> bySize;
    std::set<std::pair<dev_t, ino_t>> seenFiles;   // a folder shared by two directories, hard links
    // The name keys the current directory lists, cleared for each directory, so a file on disk
    // counts as listed only by its own directory's listing.
    std::set<std::string> listedHere;

    for (const std::string& areaName : areas) {
        progress::Area(areaName);
        for (const LibraryDirectory& directory : DirectoriesOf(areaName)) {
            progress::Directory(directory.number);
            ++report.directories;
            listedHere.clear();
            try {
                for (DupeHolder& holder : ListedNames(directory)) {
                    const std::string key = NameKey(holder.name);
                    listedHere.insert(key);
                    // Directories are walked one at a time and push their names in a row, so
                    // comparing with the last holder alone catches a name listed twice by the same
                    // directory.
                    std::vector<DupeHolder>& holders = byName[key];
                    // One directory counts once, however often it lists the name.
                    if (!holders.empty() && holders.back().directory == holder.directory) continue;
                    holders.push_back(std::move(holder));
                }
            } catch (const ErrorMessage& error) {
                // A listing that cannot be read does not stop the folder scan; its files are still
                // compared, and those whose names were not read before the failure show as not
                // listed.
                failed(directory, "listing not read: " + error.Message());
            }

            if (!directory.disk.online) {
                const std::string reason = "files not looked at, the disk " + directory.disk.name + " is off-line";
                report.notes.push_back(directory.Label() + ": " + reason);
                // Recorded with failed false: passed over on purpose, not a fault.
                report.problems.push_back({directory.area, directory.number, reason, false});
                continue;
            }
            std::string host;
            try {
                host = HostPath(directory.path);
            } catch (const ErrorMessage& error) {
                failed(directory, "files not looked at: " + error.Message());
                continue;
            }
            struct stat folder {};
            if (::stat(host.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
                failed(directory, "files not looked at, no folder " + directory.path);
                continue;
            }
            if (!host.empty() && host.back() != '/') host += '/';
            FileBuffer scan;
            for (Search step = scan.FindFirst(host + "*.*"); step == Search::Found; step = scan.FindNext()) {
                DiskEntry entry;
                entry.hostPath = host + scan.Name();
                struct stat info {};
                if (::stat(entry.hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
                // A file reached a second time through the same device and inode is neither
                // counted nor hashed again; the first directory that reaches it keeps it.
                if (!seenFiles.insert({info.st_dev, info.st_ino}).second) continue;
                // Counted before the empty-file check, so files of zero bytes count as on disk
                // though they are never compared.
                ++report.filesOnDisk;
                entry.stamp = {static_cast<std::int64_t>(info.st_size),
                               static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
                // Empty files are all alike and cost nothing.
                if (entry.stamp.size == 0) continue;
                entry.area = directory.area;
                entry.number = directory.number;
                entry.holder.directory = directory.Label();
                entry.holder.description = directory.description;
                entry.holder.name = scan.Name();
                entry.holder.bytes = entry.stamp.size;
                entry.holder.listed = listedHere.count(NameKey(scan.Name())) > 0;
                bySize[entry.stamp.size].push_back(std::move(entry));
            }
        }
    }

    for (auto& [key, holders] : byName) {
        if (holders.size() < 2) continue;
        report.names.push_back({holders.front().name, std::move(holders)});
    }

    long toCompare = 0;
    // The progress total covers only files in size groups of two or more, the same ones the loop
    // below hashes.
    for (const auto& [size, entries] : bySize)
        if (entries.size() >= 2) toCompare += static_cast<long>(entries.size());
    progress::Area("");
    for (auto& [size, entries] : bySize) {
        if (entries.size() < 2) continue;
        std::map<std::string, std::vector<DupeHolder>> byHash;
        for (DiskEntry& entry : entries) {
            ++report.hashedFiles;
            progress::Step("files compared", static_cast<long>(report.hashedFiles), toCompare);
            const auto hash = cache.HashOf(entry.hostPath, entry.stamp);
            // A file whose hash cannot be had is noted against its directory and left out of the
            // groups, so in a group of two the other file then matches nothing.
            if (!hash) {
                report.notes.push_back(entry.holder.directory + ": " + entry.holder.name + " could not be read");
                report.problems.push_back({entry.area, entry.number, entry.holder.name + " could not be read"});
                continue;
            }
            // Within one size group, files with the same hash form a set; a hash held by one file
            // alone is dropped below.
            byHash[*hash].push_back(std::move(entry.holder));
        }
        for (auto& [hash, holders] : byHash) {
            if (holders.size() < 2) continue;
            report.contents.push_back({size, hash, std::move(holders)});
        }
    }
    // The largest waste first.
    std::stable_sort(report.contents.begin(), report.contents.end(),
                     [](const ContentDuplicate& a, const ContentDuplicate& b) {
                         // Waste is bytes times the extra copies: 1,000,000 bytes in 3 copies
                         // (2,000,000) comes before 1,500,000 bytes in 2 copies (1,500,000); sets
                         // of equal waste keep the maps' order, by size and then hash.
                         return a.bytes * static_cast<std::int64_t>(a.holders.size() - 1) >
                                b.bytes * static_cast<std::int64_t>(b.holders.size() - 1);
                     });
    return report;
}

std::vector<std::string> DupesReportLines(const DupesReport& report)
{
    std::vector<std::string> lines;
    lines.push_back("Duplicates in " + report.scope + ": " + std::to_string(report.directories) + " directories, " +
                    Thousands(static_cast<std::uint64_t>(report.filesOnDisk)) + " files on disk.");
    for (const std::string& note : report.notes) lines.push_back(" " + note);

    lines.emplace_back();
    lines.push_back(report.names.empty() ? "No name is listed in more than one directory."
                                         : "Listed in more than one directory:");
    for (const NameDuplicate& name : report.names) {
        lines.push_back(" " + name.name);
        for (const DupeHolder& holder : name.holders)
            lines.push_back("   " + Column(holder.directory, 12) + Column(std::to_string(holder.bytes / 1024) + "k", 8) +
                            holder.description);
    }

    lines.emplace_back();
    lines.push_back(report.contents.empty() ? "No two files have the same content."
                                            : "Same content under any name:");
    std::uint64_t extraCopies = 0;
    std::uint64_t extraBytes = 0;
    for (const ContentDuplicate& content : report.contents) {
        const auto copies = content.holders.size();
        // A set of n copies adds n - 1 extra copies and n - 1 times its size: 3 copies of 500
        // bytes add 2 and 1000.
        extraCopies += copies - 1;
        extraBytes += static_cast<std::uint64_t>(content.bytes) * (copies - 1);
        lines.push_back(" " + Thousands(static_cast<std::uint64_t>(content.bytes)) + " bytes, " +
                        std::to_string(copies) + " copies (SHA-256 " + content.hash.substr(0, 16) + ")");
        for (const DupeHolder& holder : content.holders)
            lines.push_back("   " + Column(holder.directory, 12) + Column(holder.name, 14) +
                            (holder.listed ? holder.description : "(not listed)"));
    }

    lines.emplace_back();
    lines.push_back("Totals: " + std::to_string(report.names.size()) + " name(s) in more than one directory; " +
                    std::to_string(report.contents.size()) + " set(s) of identical files with " +
                    Thousands(extraCopies) + " extra cop" + (extraCopies == 1 ? "y" : "ies") + ", " +
                    Thousands(extraBytes) + " bytes in the extra copies.");
    return lines;
}
