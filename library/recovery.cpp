/*
 * Names, creates, finds and reports recovery copies of listings. A slot name is the listing's path
 * with its extension replaced by R<slot>V. KeepAsRecovery renames a working copy and its index
 * into the lowest slot where neither file exists. AllRecoveryCopies scans the host DIRFILES tree;
 * ReportRecoveryCopies removes each copy found that is identical to its listing and reports the
 * rest, and DiscardRecovery moves a copy to the trash.
 */
#include "library/recovery.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>

#include "kelbase/cdxindex.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/listguard.h"
#include "kelbase/platform.h"
#include "library/dialogue.h"
#include "library/paths.h"
#include "library/trash.h"

namespace {

// "R3V" for slot 3: the middle character tells the slots apart, so each
// slot's index (the extension's last character replaced by X) is its own.
std::string SlotExtension(int slot) { return std::string("R") + static_cast<char>('0' + slot) + "V"; }

// Cuts the path at its last dot unless that dot lies in a folder name, so
// "DIRFILES\1\DIR00001.DBF" gives "DIRFILES\1\DIR00001", and a name without an extension is kept
// whole.
std::string ListingBase(const std::string& listingPath)
{
    const std::size_t dot = listingPath.rfind('.');
    const std::size_t slash = listingPath.find_last_of("\\/");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return listingPath;
    return listingPath.substr(0, dot);
}

// An ErrorMessage thrown by the check counts as the file being absent.
bool Exists(const std::string& path)
{
    try {
        return FileExists(path);
    } catch (const ErrorMessage&) {
        return false;
    }
}

}  // namespace

std::string RecoveryName(const std::string& listingPath, int slot)
{
    return ListingBase(listingPath) + "." + SlotExtension(slot);
}

std::string FreeRecoveryName(const std::string& listingPath)
{
    for (int slot = 1; slot <= kRecoverySlots; ++slot) {
        const std::string name = RecoveryName(listingPath, slot);
        // A slot is free only when both the table name and its index name are unused.
        if (!Exists(name) && !Exists(StructuralIndex::PathFor(name))) return name;
    }
    return std::string();
}

std::string KeepAsRecovery(const std::string& workingPath, const std::string& listingPath)
{
    const std::string name = FreeRecoveryName(listingPath);
    // Every slot is taken, so the caller gets workingPath back unchanged.
    if (name.empty()) return workingPath;
    // The index first: a table whose index flag is set is never found
    // without its index.
    const std::string index = StructuralIndex::PathFor(workingPath);
    const bool indexed = Exists(index);
    if (indexed && RenameFile(index, StructuralIndex::PathFor(name)) != 0) return workingPath;
    // If the table rename fails, the index is moved back, so the table and its index keep one
    // name.
    if (RenameFile(workingPath, name) != 0) {
        if (indexed) RenameFile(StructuralIndex::PathFor(name), index);
        return workingPath;
    }
    return name;
}

std::vector<std::string> RecoveryCopiesOf(const std::string& listingPath)
{
    std::vector<std::string> copies;
    for (int slot = 1; slot <= kRecoverySlots; ++slot) {
        const std::string name = RecoveryName(listingPath, slot);
        if (Exists(name)) copies.push_back(name);
    }
    return copies;
}

std::vector<RecoveryCopy> AllRecoveryCopies()
{
    std::vector<RecoveryCopy> copies;
    std::string root;
    try {
        root = HostPath("DIRFILES");
    } catch (const ErrorMessage&) {
        return copies;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> top(::opendir(root.c_str()), ::closedir);
    if (!top) return copies;
    while (const dirent* folder = ::readdir(top.get())) {
        const std::string sub = folder->d_name;
        if (sub == "." || sub == "..") continue;
        struct stat info {};
        // This uses lstat, so symbolic links to folders and anything that is not a directory are
        // skipped.
        if (::lstat((root + "/" + sub).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir((root + "/" + sub).c_str()), ::closedir);
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            const std::size_t dot = name.rfind('.');
            // Only a three-character extension of R, a digit from 1 to 9, then V (letters in
            // either case) counts, e.g. DIR00001.R3V; the RnX index names never match.
            if (dot == std::string::npos || name.size() - dot != 4) continue;
            const char r = static_cast<char>(std::toupper(static_cast<unsigned char>(name[dot + 1])));
            const char digit = name[dot + 2];
            const char v = static_cast<char>(std::toupper(static_cast<unsigned char>(name[dot + 3])));
            if (r != 'R' || digit < '1' || digit > '9' || v != 'V') continue;
            const std::string path = "DIRFILES/" + sub + "/" + name;
            if (::lstat((root + "/" + sub + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            copies.push_back({path, "DIRFILES/" + sub + "/" + name.substr(0, dot) + ".DBF"});
        }
    }
    return copies;
}

int ReportRecoveryCopies(MessageSink& out, bool preview)
{
    int kept = 0;
    for (const RecoveryCopy& copy : AllRecoveryCopies()) {
        // Snapshots are compared only when the listing exists; a copy without a listing, or one
        // that differs from it, is reported.
        if (Exists(copy.listing) && TakeSnapshot(copy.path) == TakeSnapshot(copy.listing)) {
            // The listing as it is, and nothing more: no edit to keep.
            if (!preview) RemoveTableFiles(copy.path);
            continue;
        }
        ++kept;
        out.Line("Unsaved changes of " + copy.listing + " are kept in " + copy.path +
                 "; open the directory in the editor to resume or discard them.");
    }
    return kept;
}

void DiscardRecovery(const std::string& recoveryPath, MessageSink* out)
{
    const std::string index = StructuralIndex::PathFor(recoveryPath);
    // The index is trashed before the table. A failure of either throws a SystemError naming that
    // file, and a failed index leaves the table where it is.
    if (Exists(index)) {
        const TrashResult trashed = TrashFile(index, out);
        if (trashed.outcome == TrashResult::Outcome::Failed)
            throw SystemError(index + " cannot be put into the trash: ", trashed.error);
    }
    const TrashResult trashed = TrashFile(recoveryPath, out);
    if (trashed.outcome == TrashResult::Outcome::Failed)
        throw SystemError(recoveryPath + " cannot be put into the trash: ", trashed.error);
}
