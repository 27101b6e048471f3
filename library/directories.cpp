/*
 * Reads the library's layout from its control tables: the area names, and for one area each
 * directory record joined with its disk record. DirectoriesOf first copies every directory record
 * and closes the area table, then looks up each disk through ReadDisk, which opens the disk-names
 * table once per directory. A directory's path gets the disk's drive letter and a colon in front,
 * so "GAMES" on drive D becomes "D:GAMES".
 */
#include "library/directories.h"

#include "kelbase/database.h"
#include "library/paths.h"
#include "library/tables.h"

namespace {

// True only when the unstripped text starts with Y, y, T or t; an empty field counts as false.
bool LogicalMark(Database& table, const char* field)
{
    const std::string text = table.Field(field).AsString(kStripNone);
    return !text.empty() && (text[0] == 'Y' || text[0] == 'y' || text[0] == 'T' || text[0] == 't');
}

}  // namespace

DiskRecord ReadDisk(const std::string& diskName)
{
    Database disks(kDiskNamesTable);
    disks.Open();
    DiskRecord disk;
    // The end-of-table record reads blank, so a blank disk name matches there.
    for (;;) {
        if (disks.Field(kDiskNameField).AsString() == diskName) break;
        // Eof is checked only after the current record was compared, so the end-of-table record is
        // still tried once.
        if (disks.Eof()) throw TableError(diskName + " not a valid disk name.");
        disks.Skip(1);
    }
    disk.name = diskName;
    const std::string drive = disks.Field(kDriveLetterField).AsString(kStripNone);
    // A blank drive field becomes ' ', which DirectoriesOf takes as no drive letter.
    disk.driveLetter = drive.empty() ? ' ' : drive[0];
    disk.online = LogicalMark(disks, kOnlineField);
    disk.cdRom = LogicalMark(disks, kCdRomField);
    disk.number = static_cast<std::int16_t>(disks.Field(kDiskNumberField).AsLong());
    disks.Close();
    return disk;
}

std::string LibraryDirectory::ListingPath() const
{
    return IsListingName(dirfile) ? ListingPathOf(dirfile) : std::string();
}

std::string LibraryDirectory::Label() const { return area + " " + std::to_string(number); }

std::vector<std::string> AreaNames()
{
    Database names(kAreaNamesTable);
    names.Open();
    std::vector<std::string> areas;
    for (names.Top(); !names.Eof(); names.Skip(1)) {
        const std::string name = names.Field(kAreaNameField).AsString();
        if (!name.empty()) areas.push_back(name);
    }
    names.Close();
    return areas;
}

std::vector<LibraryDirectory> DirectoriesOf(const std::string& area)
{
    Database table(AreaTableOf(area));
    table.Open();
    std::vector<LibraryDirectory> directories;
    for (table.Top(); !table.Eof(); table.Skip(1)) {
        LibraryDirectory directory;
        directory.area = area;
        // The record number, so directories are numbered from 1 in table order.
        directory.number = table.RecNo();
        directory.dirfile = table.Field(kDirFileField).AsString();
        directory.path = table.Field(kDirPathField).AsString();
        directory.description = table.Field(kDirDescriptionField).AsString();
        directory.disk.name = table.Field(kDiskNameField).AsString();
        directories.push_back(std::move(directory));
    }
    table.Close();
    for (LibraryDirectory& directory : directories) {
        // ReadDisk throws for an unknown disk name, so one bad record fails the whole list.
        directory.disk = ReadDisk(directory.disk.name);
        if (directory.disk.driveLetter != ' ')
            directory.path = std::string(1, directory.disk.driveLetter) + ":" + directory.path;
    }
    return directories;
}
