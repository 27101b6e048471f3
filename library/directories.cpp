#include "library/directories.h"

#include "kelbase/database.h"
#include "library/paths.h"

namespace {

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
        if (disks.Field("DISKNAME").AsString() == diskName) break;
        if (disks.Eof()) throw TableError(diskName + " not a valid disk name.");
        disks.Skip(1);
    }
    disk.name = diskName;
    const std::string drive = disks.Field("DRIVELETTE").AsString(kStripNone);
    disk.driveLetter = drive.empty() ? ' ' : drive[0];
    disk.online = LogicalMark(disks, "ONLINE");
    disk.cdRom = LogicalMark(disks, "CDROM");
    disk.number = static_cast<std::int16_t>(disks.Field("DISKNUMBER").AsLong());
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
        const std::string name = names.Field("FILEAREA").AsString();
        if (!name.empty()) areas.push_back(name);
    }
    names.Close();
    return areas;
}

std::vector<LibraryDirectory> DirectoriesOf(const std::string& area)
{
    Database table(kAreaTableFolder + area);
    table.Open();
    std::vector<LibraryDirectory> directories;
    for (table.Top(); !table.Eof(); table.Skip(1)) {
        LibraryDirectory directory;
        directory.area = area;
        directory.number = table.RecNo();
        directory.dirfile = table.Field("DIRFILE").AsString();
        directory.path = table.Field("DIRPATH").AsString();
        directory.description = table.Field("DIRDESC").AsString();
        directory.disk.name = table.Field("DISKNAME").AsString();
        directories.push_back(std::move(directory));
    }
    table.Close();
    for (LibraryDirectory& directory : directories) {
        directory.disk = ReadDisk(directory.disk.name);
        if (directory.disk.driveLetter != ' ')
            directory.path = std::string(1, directory.disk.driveLetter) + ":" + directory.path;
    }
    return directories;
}
