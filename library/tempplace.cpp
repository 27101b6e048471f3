/*
 * Checks that the temporary folder setting stays clear of the library's own folders. RealPath
 * normalises host paths so that RelationOf can compare them component by component. LibraryFolders
 * reads the area names, each area table and the disk names to rebuild every directory's stored
 * path with its drive letter, then translates it to a host path. CheckTemporaryFolderPlace tests
 * the setting against the root, the home and each of those folders, and throws on the first
 * conflict. A table that cannot be read adds nothing.
 */
#include "library/tempplace.h"

#include <filesystem>
#include <map>
#include <vector>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"
#include "library/paths.h"
#include "library/tables.h"

namespace fs = std::filesystem;

namespace {

// A directory of the library as the check names it.
struct LibraryFolder {
    std::string label;   // "directory 2 of GAMES"
    std::string stored;  // DIRPATH with its drive letter
    std::string host;
};

// If the path cannot be made absolute, the given text is only normalised lexically.
// weakly_canonical resolves the part that exists and normalises the rest. The loop strips a
// trailing separator: "/a/b/" has an empty filename and becomes "/a/b", while "/" has no relative
// path and stays as it is.
fs::path RealPath(const std::string& host)
{
    std::error_code error;
    fs::path path = fs::absolute(host.empty() ? fs::path(".") : fs::path(host), error);
    if (error) return fs::path(host).lexically_normal();
    fs::path real = fs::weakly_canonical(path, error);
    if (error) real = path.lexically_normal();
    while (!real.has_filename() && real.has_relative_path()) real = real.parent_path();
    return real;
}

// Disk names and their drive letters (blank: none).
std::map<std::string, std::string> DriveLetters()
{
    // The drive letter is read unstripped and then trimmed, so a blank letter is stored as an
    // empty string and means no drive.
    std::map<std::string, std::string> drives;
    Database disks(kDiskNamesTable);
    try {
        disks.Open();
        for (disks.Top(); !disks.Eof(); disks.Skip(1))
            drives[disks.Field(kDiskNameField).AsString()] = Trimmed(disks.Field(kDriveLetterField).AsString(kStripNone));
    } catch (const ErrorMessage&) {
    }
    return drives;
}

// Every directory of every area whose folder can be translated.
std::vector<LibraryFolder> LibraryFolders()
{
    const auto drives = DriveLetters();
    std::vector<std::string> areas;
    try {
        Database names(kAreaNamesTable);
        names.Open();
        for (names.Top(); !names.Eof(); names.Skip(1)) areas.push_back(names.Field(kAreaNameField).AsString());
    } catch (const ErrorMessage&) {
    }
    std::vector<LibraryFolder> folders;
    for (const std::string& area : areas) {
        if (area.empty()) continue;
        try {
            Database table(AreaTableOf(area));
            table.Open();
            // n counts every record, blank DIRPATHs included, so a label gives the record's
            // position in the area table.
            long n = 1;
            for (table.Top(); !table.Eof(); table.Skip(1), ++n) {
                std::string stored = table.Field(kDirPathField).AsString();
                // A blank DIRPATH names no folder; the job refuses it.
                if (Trimmed(stored).empty()) continue;
                const auto drive = drives.find(table.Field(kDiskNameField).AsString());
                // Only the first character of the drive letter is used: letter "D" and a stored
                // path "\FILES" give "D:\FILES" before translation.
                if (drive != drives.end() && !drive->second.empty()) stored = drive->second.substr(0, 1) + ":" + stored;
                try {
                    folders.push_back({"directory " + std::to_string(n) + " of " + area, stored, HostPath(stored)});
                } catch (const ErrorMessage&) {
                    // An unmapped drive: the job that uses it says so.
                }
            }
        } catch (const ErrorMessage&) {
            // A missing or damaged area table: the job that opens it says so.
        }
    }
    return folders;
}

}  // namespace

// Walks both paths' components together while they are equal. If both end together, the folders
// are the same. If only `folder` ends, it is a prefix of `other` and lies above it; if only
// `other` ends, `folder` is inside.
FolderRelation RelationOf(const std::string& folder, const std::string& other)
{
    const fs::path a = RealPath(folder);
    const fs::path b = RealPath(other);
    auto ai = a.begin();
    auto bi = b.begin();
    while (ai != a.end() && bi != b.end() && *ai == *bi) {
        ++ai;
        ++bi;
    }
    if (ai == a.end() && bi == b.end()) return FolderRelation::kSame;
    if (ai == a.end()) return FolderRelation::kAbove;
    if (bi == b.end()) return FolderRelation::kInside;
    return FolderRelation::kApart;
}

void CheckTemporaryFolderPlace(const std::string& tempSetting, const std::string& home)
{
    const std::string setting = Trimmed(tempSetting);
    if (setting.empty()) return;
    const std::string host = HostPath(setting);
    const std::string temp = "The temporary folder TEMPDIR \"" + setting + "\" (" + RealPath(host).string() + ") ";
    const std::string advice =
        " Corvane unpacks uploads there; set TEMPDIR in CTL\\_TEMPDIR.DBF to a folder of its own. Nothing was done.";

    // The root is tested first because it lies above every folder and would otherwise be reported
    // as holding the first directory.
    if (RealPath(host) == RealPath("/")) throw ErrorMessage(temp + "is the root folder /." + advice);
    // Only an exact match with the home is refused here; a TEMPDIR inside or above the home is
    // checked only against the directories' folders.
    if (RelationOf(host, home) == FolderRelation::kSame)
        throw ErrorMessage(temp + "is the library's home " + RealPath(home).string() + "." + advice);
    // Only the first conflict, in area and record order, is reported.
    for (const LibraryFolder& folder : LibraryFolders()) {
        const char* how = nullptr;
        switch (RelationOf(host, folder.host)) {
        case FolderRelation::kSame: how = "is the folder of "; break;
        case FolderRelation::kInside: how = "lies inside the folder of "; break;
        case FolderRelation::kAbove: how = "holds the folder of "; break;
        case FolderRelation::kApart: break;
        }
        if (how == nullptr) continue;
        throw ErrorMessage(temp + how + folder.label + ", DIRPATH \"" + folder.stored + "\" (" +
                           RealPath(folder.host).string() + ")." + advice);
    }
}
