// The files a directory check compares a listing with: read from the disk
// path, or from the board's CD-ROM catalogue for a catalogued disc.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelbase/filebuf.h"
#include "library/layout.h"

class FileDirectory;

class DiskFileList {
public:
    enum class Source { Disk, Catalogue, Missing };

    DiskFileList() = default;
    // A moved list has no current file: a std::list iterator to the end
    // belongs to the list object it came from.
    // The index is made again at the next lookup.
    DiskFileList(DiskFileList&& other) noexcept
        : source(other.source), skippedNames(other.skippedNames), problem(std::move(other.problem)),
          files_(std::move(other.files_))
    {
    }
    DiskFileList& operator=(DiskFileList&& other) noexcept
    {
        source = other.source;
        skippedNames = other.skippedNames;
        problem = std::move(other.problem);
        files_ = std::move(other.files_);
        current_ = files_.end();
        index_.clear();
        indexed_ = false;
        return *this;
    }
    DiskFileList(const DiskFileList&) = delete;
    DiskFileList& operator=(const DiskFileList&) = delete;

    void Append(DiskFile file);
    bool Empty() const { return files_.empty(); }
    std::size_t Size() const { return files_.size(); }
    // The file FindDiskFile stopped on.
    const DiskFile& Current() const { return *current_; }

    std::list<DiskFile>::const_iterator begin() const { return files_.begin(); }
    std::list<DiskFile>::const_iterator end() const { return files_.end(); }

    // Where the files came from; Missing when the directory could not be
    // read, so that nobody takes an unmounted drive for an empty directory.
    Source source = Source::Disk;
    // Files of the directory passed over because their names are not 8.3.
    int skippedNames = 0;
    // Why the directory could not be read (Missing only).
    std::string problem;

private:
    friend bool FindDiskFile(DiskFileList& list, const std::string& name);
    friend void RemoveCurrentDiskFile(DiskFileList& list);

    using Position = std::list<DiskFile>::iterator;
    // Every file under the name it answers to (upper case, "." added to a
    // name without one), the files of one name in list order: one lookup
    // per entry instead of a walk over the list. Made at the first lookup.
    void Index(Position file);

    std::list<DiskFile> files_;
    Position current_ = files_.end();
    std::unordered_map<std::string, std::vector<Position>> index_;
    bool indexed_ = false;
};

// The files of the open directory: its catalogue when the board is a server
// and the directory lies on a catalogued CD-ROM, otherwise its disk path.
DiskFileList BuildDiskFileList(FileDirectory& directory);

// The scan of one disk path (with or without a trailing separator).
DiskFileList ScanDiskPath(const std::string& directoryPath);

// Looks for `name` ignoring case; a file without extension answers to the
// name with a dot after it (README.). On success the file is the current one:
// the first such file in list order.
bool FindDiskFile(DiskFileList& list, const std::string& name);

// Unlinks and forgets the current file.
void RemoveCurrentDiskFile(DiskFileList& list);
