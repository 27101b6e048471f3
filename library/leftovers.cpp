/*
 * Finds and removes files that stopped runs left behind: second names of listings in each DIRFILES
 * sub-folder, unfinished journal copies, and journal images or queue records that no index line
 * names. FindLeftovers marks a file removable only when the process number in its name is known to
 * be gone, and RemoveLeftovers unlinks just those, counting successes. The journal is checked only
 * when JOURNAL is a folder and every index line parses, so an unreadable or damaged index leaves
 * its images unlisted.
 */
#include "library/leftovers.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>

#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/dialogue.h"
#include "library/journal.h"
#include "library/trash.h"

namespace {

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    // A folder that cannot be opened (missing, or a plain file) gives no names, so callers treat
    // it as empty.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

bool AllDigits(const std::string& text)
{
    // Fewer than ten digits keeps atol within range; "" and "12a" fail.
    return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// True when no process has that number (another user's counts as alive).
bool Ended(const std::string& pid)
{
    const long number = std::atol(pid.c_str());
    // Signal 0 only probes. EPERM (another user's process) leaves errno other than ESRCH, so that
    // process counts as alive; this run's own number and 0 never count as ended.
    return number > 0 && number != ::getpid() && ::kill(static_cast<pid_t>(number), 0) != 0 && errno == ESRCH;
}

bool IsRegularFile(const std::string& folder, const std::string& name)
{
    struct stat info {};
    // lstat does not follow links, so a symbolic link with a leftover's name is never taken.
    return ::lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::vector<Leftover> FindLeftovers()
{
    std::vector<Leftover> found;
    std::string root;
    try {
        root = HostPath("DIRFILES");
    } catch (const ErrorMessage&) {
        // Without a DIRFILES path only the listing scan is skipped; the journal scan still runs.
        root.clear();
    }
    const std::string prefix = ".corvane-previous-";
    for (const std::string& sub : root.empty() ? std::vector<std::string>() : Names(root)) {
        const std::string folder = root + "/" + sub;
        for (const std::string& name : Names(folder)) {
            if (!name.starts_with(prefix) || !AllDigits(name.substr(prefix.size())) || !IsRegularFile(folder, name))
                continue;
            // For ".corvane-previous-4711" the number tested is 4711.
            found.push_back({"DIRFILES/" + sub + "/" + name, Ended(name.substr(prefix.size())),
                             "second name of a listing that a stopped run was replacing"});
        }
    }

    // Journal images and queue records that no index line names.
    struct stat info {};
    if (::lstat(kJournalFolder, &info) != 0 || !S_ISDIR(info.st_mode)) return found;
    // An image copied into the journal by a run killed before the copy was
    // whole: the copy's temporary file, which no running copy holds locked.
    for (const std::string& name : StaleCopies(kJournalFolder)) {
        // Taken as removable outright, since StaleCopies reports only copies that no running copy
        // holds.
        found.push_back({std::string(kJournalFolder) + "/" + name, true,
                         "unfinished copy of a journal image left by a run that was stopped"});
    }
    std::set<std::string> named;
    std::string index;
    try {
        index = ReadOwnFile(kJournalIndex);
    } catch (const ErrorMessage&) {
        return found;   // without a readable index nothing is known to be unnamed
    }
    std::istringstream lines(index);
    for (std::string text; std::getline(lines, text);) {
        try {
            const JournalLine line = ParseJournalLine(text);
            // Keyed without the extension, so a line naming X.DBF also covers X.QUE; an image name
            // without a dot is kept whole.
            named.insert(line.image.substr(0, line.image.rfind('.')));
        } catch (const ErrorMessage&) {
            // A damaged line: its image cannot be told, so none is removed
            // on the strength of it missing.
            return found;
        }
    }
    for (const std::string& name : Names(kJournalFolder)) {
        if (!(name.ends_with(".DBF") || name.ends_with(".QUE")) || !IsRegularFile(kJournalFolder, name)) continue;
        const std::string base = name.substr(0, name.size() - 4);
        if (named.count(base) > 0) continue;
        const std::size_t mark = base.rfind("-P");
        // For base "DIR00001-P4711" the digits after the last "-P" are 4711; a base without such
        // digits is never removable.
        const bool pid = mark != std::string::npos && AllDigits(base.substr(mark + 2));
        found.push_back({std::string(kJournalFolder) + "/" + name, pid && Ended(base.substr(mark + 2)),
                         "journal image that no line of " + std::string(kJournalIndex) + " names"});
    }
    return found;
}

void RemoveLeftovers(MessageSink& out, bool preview)
{
    int removed = 0;
    for (const Leftover& leftover : FindLeftovers()) {
        if (!leftover.removable || preview) continue;
        try {
            // Paths are relative to the home; a failed HostPath or unlink is passed over and not
            // counted.
            if (::unlink(HostPath(leftover.path).c_str()) == 0) ++removed;
        } catch (const ErrorMessage&) {
        }
    }
    // Nothing is printed in preview or when no file went.
    if (removed > 0) out.Line("Removed " + std::to_string(removed) + " file(s) left behind by stopped runs.");
}
