#include "maint/areawalk.h"

#include "kelbase/database.h"
#include "kelbase/platform.h"
#include "shell/filedir.h"
#include "shell/runstatus.h"

namespace {

// Why the directory's disk path cannot be reached at all (a drive letter
// that the drive map lacks, or a drive map that cannot be read); empty
// when it can be tried.
std::string DriveProblem(const FileDirectory& directory)
{
    try {
        HostPath(directory.DirectoryPath());
    } catch (const ErrorMessage& error) {
        return error.Message();
    }
    return {};
}

void WorkOn(FileDirectory& directory, const std::string& area, long n, const std::function<void()>& work,
            const std::function<void(const std::string&)>& skipped)
{
    directory.SelectByNumber(area, n);
    if (!directory.IsOpen()) {
        skipped(directory.InUseMessage());
        return;
    }
    // Nothing of such a directory can be checked or imported: it is left
    // as it was, and the run ends as failed once the others are done.
    const std::string problem = DriveProblem(directory);
    if (!problem.empty()) {
        directory.DiscardWorkingCopy();
        skipped("Directory " + std::to_string(n) + " of " + area + " (" + directory.DirectoryPath() +
                ") skipped: " + problem);
        NoteRunFailure();
        return;
    }
    try {
        work();
    } catch (...) {
        directory.DiscardWorkingCopy();
        throw;
    }
    directory.CloseDirectory();
}

}  // namespace

void ForEachDirectory(FileDirectory& directory, const std::string& area, long n,
                      const std::function<void()>& work,
                      const std::function<void(const std::string& message)>& skipped)
{
    if (n > 0) {
        WorkOn(directory, area, n, work, skipped);
        return;
    }
    Database areaTable(directory.AreaTablePrefix() + area);
    areaTable.Open();
    const long count = areaTable.RecCount();
    areaTable.Close();
    for (long i = 1; i <= count; ++i) WorkOn(directory, area, i, work, skipped);
}
