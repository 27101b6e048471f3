#include "library/allareas.h"

#include <vector>

#include "kelbase/errors.h"
#include "library/dialogue.h"
#include "library/directories.h"
#include "library/progress.h"
#include "library/runsummary.h"

namespace {

// Keeps going past errors for the time of the walk over every area.
class KeepGoingScope {
public:
    KeepGoingScope() : before_(theRunSummary.KeepGoing()) { theRunSummary.SetKeepGoing(true); }
    ~KeepGoingScope() { theRunSummary.SetKeepGoing(before_); }
    KeepGoingScope(const KeepGoingScope&) = delete;
    KeepGoingScope& operator=(const KeepGoingScope&) = delete;

private:
    bool before_;
};

}  // namespace

void ForEachArea(const std::string& area, MessageSink& out, const std::function<void(const std::string&)>& job)
{
    if (area != kAllAreas) {
        progress::Area(area);
        job(area);
        return;
    }
    // The list of areas itself cannot be passed over: without it there is
    // nothing to go on with.
    const std::vector<std::string> areas = AreaNames();
    const KeepGoingScope keepGoing;
    int index = 0;
    for (const std::string& name : areas) {
        progress::Area(name, ++index, static_cast<int>(areas.size()));
        try {
            job(name);
        } catch (const ErrorMessage& error) {
            // An error of the area as a whole (its table cannot be read):
            // errors of single directories are taken care of by the walk.
            out.Line("Area " + name + " failed: " + OneLineText(error.Message()));
            theRunSummary.DirectoryFailed(name, 0, error.Message());
        }
    }
}
