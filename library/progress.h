// How far a long batch job has got, for a display that shows it in place
// on a terminal. The jobs report as they go; without a display (the output
// is not a terminal) every report is a single test and nothing is written.
#pragma once

#include <string>

// What is being worked on.
struct ProgressState {
    std::string job;            // "Checking", "Importing", ...; empty: nothing
    std::string area;           // the area, empty outside one
    int areaIndex = 0;          // with every area: 1.., of areaCount
    int areaCount = 0;
    long directory = 0;         // directory number, 0 outside one
    long directoryCount = 0;    // directories of the area, 0 when not known
    const char* unit = nullptr; // what the step counts ("records"); null: no step
    long done = 0;              // steps done of `total` (0: not known)
    long total = 0;
};

// Shows the state. Update is called at every report: the display decides
// whether to draw now (a few times a second at most); Clear takes it off
// for good, until the next Update.
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    virtual void Update(const ProgressState& state) = 0;
    virtual void Clear() = 0;
};

// The display of the run; null (the default) for none. Not owned.
void InstallProgressDisplay(ProgressDisplay* display);

namespace progress {

// A job starts (its name shown first); the area, directory and step go.
void Job(const std::string& name);
// Work moves to an area (index and count 0 when only one is worked on).
void Area(const std::string& name, int index = 0, int count = 0);
// The number of directories of the area being walked.
void DirectoryCount(long count);
// Work moves to directory n; the step goes.
void Directory(long n);
// `done` of `total` (0: not known) `unit` of the current directory.
void Step(const char* unit, long done, long total);
// The job ended: the display is taken off and the state cleared.
void End();

}  // namespace progress
