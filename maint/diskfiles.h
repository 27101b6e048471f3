// The files a directory check compares a listing with: read from the disk
// path, or from the board's CD-ROM catalogue for a catalogued disc.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "kelbase/filebuf.h"
#include "library/layout.h"

class FileDirectory;

class DiskFileList {
public:
    enum class Source { Disk, Catalogue, Missing };

    DiskFileList() = default;
    // A moved list has no current file: a std::list iterator to the end
    // belongs to the list object it came from.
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
        return *this;
    }
    DiskFileList(const DiskFileList&) = delete;
    DiskFileList& operator=(const DiskFileList&) = delete;

    void Append(DiskFile file) { files_.push_back(std::move(file)); }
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

    std::list<DiskFile> files_;
    std::list<DiskFile>::iterator current_ = files_.end();
};

// The files of the open directory: its catalogue when the board is a server
// and the directory lies on a catalogued CD-ROM, otherwise its disk path.
DiskFileList BuildDiskFileList(FileDirectory& directory);

// The scan of one disk path (with or without a trailing separator).
DiskFileList ScanDiskPath(const std::string& directoryPath);

// Looks for `name` ignoring case; a file without extension answers to the
// name with a dot after it (README.). On success the file is the current one.
bool FindDiskFile(DiskFileList& list, const std::string& name);

// Unlinks and forgets the current file.
void RemoveCurrentDiskFile(DiskFileList& list);
