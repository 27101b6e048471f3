#include "library/diskfiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "library/config.h"
#include "library/filedir.h"
#include "library/paths.h"
#include "library/tables.h"

namespace {

bool EndsWithSeparator(const std::string& path)
{
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// Reads the files of one catalogued folder: every record whose PATH is
// `wanted` (case ignored), in table order.
void ReadCatalogue(const std::string& catalogueName, const std::string& wanted, DiskFileList& list)
{
    Database catalogue(catalogueName);
    catalogue.Open();
    try {
        while (catalogue.Locate(kCatalogPathField, wanted, true)) {
            const DataField& size = catalogue.Field(kSizeField);
            const long bytes = size.Type() == 'L' ? (size.AsLogical() ? 1 : 0) : static_cast<long>(size.AsDouble());
            const std::string name = catalogue.Field(kCatalogFileField).AsString(kStripBoth);
            const std::string date = catalogue.Field(kDateField).AsString(kStripBoth);
            const auto clamped = static_cast<std::int32_t>(
                std::clamp<long>(bytes, 0, std::numeric_limits<std::int32_t>::max()));
            list.Append(DiskFile("", name, clamped, "", date));
            catalogue.Skip(1);
        }
    } catch (...) {
        catalogue.Close();
        throw;
    }
    catalogue.Close();
}

// The catalogue of the directory's disc, or an empty name when the index
// has no record for its drive letter and disk number.
std::string FindCatalogue(const FileDirectory& directory)
{
    const std::string zuvPath = theConfig.ZuvPath();
    Database index(zuvPath + kCatalogIndexTable);
    index.Open();
    std::string name;
    try {
        for (; !index.Eof(); index.Skip(1)) {
            const std::string drive = index.Field(kCatalogDriveField).AsString(kStripNone);
            if (drive.empty() || drive[0] != directory.DriveLetter()) continue;
            if (static_cast<std::int16_t>(index.Field(kCatalogDiskField).AsLong()) != directory.DiskNumber()) continue;
            std::string file = index.Field(kCatalogTableField).AsString(kStripBoth);
            // The extension rule of table names looks at the whole path, and a
            // ZUVPATH with a dot in a folder name would defeat it.
            if (file.find('.') == std::string::npos) file += ".DBF";
            name = zuvPath + kCatalogFolder + file;
            break;
        }
    } catch (...) {
        index.Close();
        throw;
    }
    index.Close();
    return name;
}

}  // namespace

DiskFileList ScanDiskPath(const std::string& directoryPath)
{
    DiskFileList list;
    if (directoryPath.find_first_not_of(' ') == std::string::npos) {
        // A blank DIRPATH names no folder; taken as one it would be the
        // current folder or the root, and every entry would look missing.
        list.source = DiskFileList::Source::Missing;
        list.problem = "Its DIRPATH in the area table is blank.";
        return list;
    }
    std::string path = directoryPath;
    if (!EndsWithSeparator(path)) path += '\\';

    // A drive that is not mounted, or a wrong DIRPATH, must not look like
    // an empty directory: that would mark every entry deleted.
    std::string host;
    try {
        host = HostPath(path);
    } catch (const ErrorMessage& error) {
        list.source = DiskFileList::Source::Missing;
        list.problem = error.Message();
        return list;
    }
    struct stat info {};
    std::unique_ptr<DIR, int (*)(DIR*)> probe(::opendir(host.c_str()), ::closedir);
    if (::stat(host.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !probe) {
        list.source = DiskFileList::Source::Missing;
        return list;
    }
    probe.reset();

    FileBuffer scan;
    for (Search step = scan.FindFirst(path + "*.*"); step == Search::Found; step = scan.FindNext()) {
        const std::uint32_t bytes = scan.Size();
        const auto size = static_cast<std::int32_t>(
            std::min<std::uint32_t>(bytes, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
        list.Append(DiskFile("", scan.Name(), size, scan.Time(), scan.Date()));
    }
    list.skippedNames = scan.SkippedNames();
    return list;
}

DiskFileList BuildDiskFileList(FileDirectory& directory)
{
    const std::string& path = directory.DirectoryPath();
    // A catalogue holds DOS paths from the first backslash on; a path
    // without one cannot be looked up there, so such a directory is
    // checked against the drive rather than against nothing.
    const auto slash = path.find('\\');
    if (theConfig.IsServer() && directory.IsCdRom() && slash != std::string::npos) {
        const std::string catalogue = FindCatalogue(directory);
        if (!catalogue.empty()) {
            DiskFileList list;
            list.source = DiskFileList::Source::Catalogue;
            ReadCatalogue(catalogue, path.substr(slash), list);
            return list;
        }
    }
    return ScanDiskPath(path);
}

namespace {

// The name a file answers to, as compared: upper case (as the lookup always
// did it, through std::toupper), a "." added to a name without one.
std::string LookupName(std::string name, bool addDot)
{
    if (addDot && name.find('.') == std::string::npos) name += '.';
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

void DiskFileList::Append(DiskFile file)
{
    files_.push_back(std::move(file));
    if (indexed_) Index(std::prev(files_.end()));
}

void DiskFileList::Index(Position file)
{
    index_[LookupName(file->secondName, true)].push_back(file);
}

bool FindDiskFile(DiskFileList& list, const std::string& name)
{
    if (!list.indexed_) {
        list.index_.clear();
        for (auto it = list.files_.begin(); it != list.files_.end(); ++it) list.Index(it);
        list.indexed_ = true;
    }
    const auto found = list.index_.find(LookupName(name, false));
    if (found == list.index_.end() || found->second.empty()) return false;
    list.current_ = found->second.front();
    return true;
}

void RemoveCurrentDiskFile(DiskFileList& list)
{
    if (list.current_ == list.files_.end()) return;
    if (list.indexed_) {
        auto& same = list.index_[LookupName(list.current_->secondName, true)];
        const auto at = std::find(same.begin(), same.end(), list.current_);
        if (at != same.end()) same.erase(at);
    }
    list.files_.erase(list.current_);
    list.current_ = list.files_.end();
}
