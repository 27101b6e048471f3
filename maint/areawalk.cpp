#include "maint/areawalk.h"

#include "kelbase/database.h"
#include "shell/filedir.h"

namespace {

void WorkOn(FileDirectory& directory, const std::string& area, long n, const std::function<void()>& work,
            const std::function<void(const std::string&)>& skipped)
{
    directory.SelectByNumber(area, n);
    if (!directory.IsOpen()) {
        skipped(directory.InUseMessage());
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
