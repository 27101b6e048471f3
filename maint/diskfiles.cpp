#include "maint/diskfiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "shell/config.h"
#include "shell/filedir.h"

namespace {

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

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
        while (!catalogue.Locate("PATH", wanted, true)) {
            const DataField& size = catalogue.Field("SIZE");
            const long bytes = size.Type() == 'L' ? (size.AsLogical() ? 1 : 0) : static_cast<long>(size.AsDouble());
            const std::string name = catalogue.Field("FILENAME").AsString(kStripBoth);
            const std::string date = catalogue.Field("DATE").AsString(kStripBoth);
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
    Database index(zuvPath + "CTL\\_MDC.DBF");
    index.Open();
    std::string name;
    try {
        for (; !index.Eof(); index.Skip(1)) {
            const std::string drive = index.Field("DRIVELTR").AsString(kStripNone);
            if (drive.empty() || drive[0] != directory.DriveLetter()) continue;
            if (static_cast<std::int16_t>(index.Field("DISKNUM").AsLong()) != directory.DiskNumber()) continue;
            std::string file = index.Field("NDXFILE").AsString(kStripBoth);
            // The extension rule of table names looks at the whole path, and a
            // ZUVPATH with a dot in a folder name would defeat it.
            if (file.find('.') == std::string::npos) file += ".DBF";
            name = zuvPath + "DISKINFO\\" + file;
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
    for (bool done = scan.FindFirst(path + "*.*"); !done; done = scan.FindNext()) {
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

bool FindDiskFile(DiskFileList& list, const std::string& name)
{
    for (auto it = list.files_.begin(); it != list.files_.end(); ++it) {
        std::string candidate = it->secondName;
        if (candidate.find('.') == std::string::npos) candidate += '.';
        if (EqualIgnoringCase(candidate, name)) {
            list.current_ = it;
            return true;
        }
    }
    return false;
}

void RemoveCurrentDiskFile(DiskFileList& list)
{
    if (list.current_ == list.files_.end()) return;
    list.files_.erase(list.current_);
    list.current_ = list.files_.end();
}
