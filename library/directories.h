// The library's areas and directories as the jobs that look at more than one
// directory read them: area names, the directories of an area with their
// disks, each directory's listing and disk path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One record of CTL\_DNAMES.DBF.
struct DiskRecord {
    std::string name;
    char driveLetter = ' ';   // ' ': none, DIRPATH is a host path
    bool online = false;
    bool cdRom = false;
    std::int16_t number = 0;
};

// The disk of that name (exact, case-sensitive); throws TableError
// "NAME not a valid disk name." when the table has none.
DiskRecord ReadDisk(const std::string& diskName);

// One directory of an area: the record `number` of AREAS\<area>.DBF.
struct LibraryDirectory {
    std::string area;
    long number = 0;
    std::string dirfile;        // DIRFILE
    std::string path;           // DIRPATH, with "X:" in front when the disk has a drive letter
    std::string description;    // DIRDESC
    DiskRecord disk;

    // "DIRFILES\3\GAME0003.DBF"; empty when DIRFILE is no listing name.
    std::string ListingPath() const;
    // "GAMES 3".
    std::string Label() const;
};

// The areas of CTL\_ANAMES.DBF, in table order, blanks trimmed.
std::vector<std::string> AreaNames();

// The directories of one area, numbered from 1 in table order.
std::vector<LibraryDirectory> DirectoriesOf(const std::string& area);
