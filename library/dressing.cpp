/*
 * Turns an uploaded file in a listing folder into a "dressed" zip: other archives can be repacked
 * as a zip, and a zip can get a banner file and a zip comment. DressUpload decides from the
 * settings and the archiver table what applies, and in a preview run only reports it. Otherwise it
 * builds the new zip in the work folder with external zip/unzip commands run through Step, tests
 * it, puts the original in the trash and moves the new zip into the folder. Any failed step leaves
 * the upload as it was and returns its old name.
 */
#include "library/dressing.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/archiver.h"
#include "library/dialogue.h"
#include "library/filedir.h"
#include "library/inflow.h"
#include "library/listedname.h"
#include "library/paths.h"
#include "library/preview.h"
#include "library/tables.h"
#include "library/trash.h"
#include "library/workfolder.h"

namespace fs = std::filesystem;

namespace {

// Inside the work folder: what the archive unpacks to, and the new zip.
constexpr const char* kUnpacked = "unpacked/";
constexpr const char* kDressed = "dressed.zip";

// A file of the settings (relative to the home or absolute), when it is a
// plain file; else empty, and `out` is told why it is passed over.
std::string SettingFile(const std::string& setting, const char* what, MessageSink& out)
{
    // An empty setting means the feature is off, so nothing is said.
    if (setting.empty()) return {};
    const std::string host = InflowFolderHost(setting);
    std::error_code error;
    // symlink_status does not follow links, so a link is passed over even when it points at a
    // file; a failed lookup likewise counts as not a file.
    if (!fs::is_regular_file(fs::symlink_status(host, error))) {
        out.Line(std::string("The ") + what + " " + setting + " is not a file; it is not used.");
        return {};
    }
    return host;
}

// Runs one step of the dressing; false (and the reason said) when it fails.
bool Step(const std::string& command, const std::string& name, const std::string& what, MessageSink& out,
          bool inputFromNull = true)
{
    CommandLimits limits;
    limits.inputFromNull = inputFromNull;
    // Nothing an upload unpacks to may fill the disk.
    limits.largestFile = 1ULL << 30;
    int status = 0;
    try {
        // All output of the command is discarded; only a timeout or the exit status is reported.
        status = RunCommand(command + " > /dev/null 2>&1", limits);
    } catch (const CommandTimedOut& timeout) {
        out.Line(name + " is left as it is: " + what + " did not end within " + std::to_string(timeout.Seconds()) +
                 " seconds.");
        return false;
    }
    if (status != 0) {
        out.Line(name + " is left as it is: " + what + " failed (exit status " + std::to_string(status) + ").");
        return false;
    }
    return true;
}

// False when either path cannot be stat'ed, so a missing trash folder counts as another file
// system.
bool SameFileSystem(const std::string& a, const std::string& b)
{
    struct stat one {}, two {};
    return ::stat(a.c_str(), &one) == 0 && ::stat(b.c_str(), &two) == 0 && one.st_dev == two.st_dev;
}

// NAME.ARJ -> NAME.ZIP, keeping the case the extension was written in.
std::string ZipNameOf(const std::string& name)
{
    // Only the first character after the last dot sets the case: "game.arj" gives "game.zip",
    // "GAME.Arj" gives "GAME.ZIP", and "README" or "a." gives "README.ZIP" or "a.ZIP".
    const auto dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const bool lower = dot != std::string::npos && name.size() > dot + 1 &&
                       std::islower(static_cast<unsigned char>(name[dot + 1]));
    return base + (lower ? ".zip" : ".ZIP");
}

}  // namespace

bool DressingAsked(const InflowSettings& settings)
{
    return settings.repack || !settings.banner.empty() || !settings.zipComment.empty();
}

// Returns the name the upload has afterwards: the old name whenever nothing was changed, the zip
// name after a repack. Throws only once the original is being moved into the trash.
std::string DressUpload(FileDirectory& directory, const InflowSettings& settings, const WorkFolder& work,
                        const std::string& folderHost, const std::string& name, MessageSink& out,
                        const std::function<bool(const std::string&)>& taken)
{
    if (!DressingAsked(settings)) return name;
    const std::string extension = NameExtension(name);
    bool repack = false;
    std::string unpack;
    // A zip is never repacked, and a file no archiver entry matches keeps repack false.
    if (settings.repack && extension != "ZIP") {
        Database archivers(kArchiverTable);
        archivers.Open();
        if (FindArchiver(archivers, name)) {
            unpack = FillCommand(ArchiverTemplate(archivers.Field(kCommandField).AsString(kStripBoth)),
                                 folderHost + name, work.Path() + kUnpacked, "*.*");
            repack = true;
        }
        archivers.Close();
    }
    const std::string newName = repack ? ZipNameOf(name) : name;
    // A repack that would land on a name already in use is dropped, but a banner or comment may
    // still apply below if the upload is itself a zip.
    if (repack && taken(newName)) {
        out.Line("Not repacked " + name + ": " + ListedName(newName) + " is already in the folder or the listing.");
        repack = false;
    }
    // A banner and a comment apply only to a zip, so a non-zip that is not repacked returns here
    // before its settings files are checked or reported.
    if (!repack && extension != "ZIP") return name;
    const std::string banner = SettingFile(settings.banner, "banner", out);
    const std::string comment = SettingFile(settings.zipComment, "zip comment", out);
    if (!repack && banner.empty() && comment.empty()) return name;

    // A preview says what would happen but changes nothing and keeps the old name.
    if (PreviewRun()) {
        if (repack) out.Line("Would repack " + name + " as " + ListedName(newName) + ".");
        if (!banner.empty()) out.Line("Would add the banner " + settings.banner + " to " + ListedName(newName) + ".");
        if (!comment.empty()) out.Line("Would set the zip comment of " + ListedName(newName) + ".");
        return name;
    }

    // The original goes into the trash, never deleted: only a trash on the
    // file system of the folder keeps it.
    const std::string original = folderHost + name;
    CheckTrashWritable();
    if (!SameFileSystem(original, HostPath(kTrashFolder))) {
        out.Line(name + " is left as it is: the trash is on another file system, where the original could not be "
                        "kept.");
        return name;
    }

    const std::string dressed = work.Path() + kDressed;
    // Cleared first so the build starts from an empty folder; the guard below clears it again on
    // every return and on any exception.
    work.Clear();
    struct WorkCleared {
        const WorkFolder& work;
        ~WorkCleared()
        {
            try {
                work.Clear();
            } catch (const ErrorMessage&) {
                // Left for the folder's removal when the run ends.
            }
        }
    } cleared {work};
    if (repack) {
        std::error_code error;
        fs::create_directory(work.Path() + kUnpacked, error);
        if (error) {
            out.Line(name + " is left as it is: " + error.message());
            return name;
        }
        // Links are stored as links: a member must not pull in a file of the
        // system it points to.
        if (!Step(unpack, name, "unpacking it", out) ||
            !Step("cd " + ShellQuote(work.Path() + kUnpacked) + " && zip -q -r -X -y " + ShellQuote(dressed) + " .",
                  name, "packing it as a zip", out))
            return name;
    } else {
        std::error_code error;
        // A copy, so the original stays untouched until the new zip has passed its test.
        fs::copy_file(original, dressed, error);
        if (error) {
            out.Line(name + " is left as it is: " + error.message());
            return name;
        }
    }
    // -j stores the banner without its directory path.
    if (!banner.empty() &&
        !Step("zip -q -j " + ShellQuote(dressed) + " " + ShellQuote(banner), name, "adding the banner", out))
        return name;
    // The comment is fed on standard input from the file, so this step must not read from
    // /dev/null.
    if (!comment.empty() && !Step("zip -q -z " + ShellQuote(dressed) + " < " + ShellQuote(comment), name,
                                  "setting the zip comment", out, false))
        return name;
    // The zip is tested before the original is touched; a bad zip leaves everything as it was.
    if (!Step("unzip -tqq " + ShellQuote(dressed), name, "the test of the new zip", out)) return name;

    const TrashResult trashed = TrashFile(original, &out);
    if (trashed.outcome != TrashResult::Outcome::Trashed)
        throw SystemError("Cannot put " + original + " into the trash: ", trashed.error);
    directory.NoteFileMove({original, trashed.item});
    const std::string target = folderHost + newName;
    if (MoveFile(dressed, target) != kFileDone) {
        // errno is kept before RenameFile can overwrite it.
        const int why = errno;
        // The original comes back: nothing changed.
        RenameFile(trashed.item, original);
        throw SystemError("Cannot put the new " + newName + " in place: ", why);
    }
    // An empty source records a file that appeared in the folder rather than one that moved.
    directory.NoteFileMove({"", target});
    if (repack) out.Line("Repacked " + name + " as " + ListedName(newName) + " (the original is in the trash).");
    if (!banner.empty()) out.Line("Added the banner " + settings.banner + " to " + ListedName(newName) + ".");
    if (!comment.empty()) out.Line("Set the zip comment of " + ListedName(newName) + ".");
    return newName;
}
