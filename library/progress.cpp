/*
 * Holds one shared ProgressState and the installed display. Each report in the progress namespace
 * sets the fields of its own level (job, area, directory, step), resets the levels below it and
 * hands the state to the display. Without a display every report returns at once and leaves the
 * state untouched.
 */
#include "library/progress.h"

namespace {

ProgressDisplay* display = nullptr;
ProgressState state;

void Show()
{
    if (display != nullptr) display->Update(state);
}

}  // namespace

void InstallProgressDisplay(ProgressDisplay* newDisplay)
{
    // The old display is cleared before it is replaced, so nothing it drew stays on the terminal.
    if (display != nullptr) display->Clear();
    display = newDisplay;
}

namespace progress {

void Job(const std::string& name)
{
    if (display == nullptr) return;
    state = ProgressState{};
    state.job = name;
    Show();
}

void Area(const std::string& name, int index, int count)
{
    if (display == nullptr) return;
    state.area = name;
    state.areaIndex = index;
    state.areaCount = count;
    state.directory = 0;
    state.directoryCount = 0;
    state.unit = nullptr;
    Show();
}

void DirectoryCount(long count)
{
    if (display == nullptr) return;
    state.directoryCount = count;
}

void Directory(long n)
{
    if (display == nullptr) return;
    state.directory = n;
    state.unit = nullptr;
    state.done = state.total = 0;
    Show();
}

void Step(const char* unit, long done, long total)
{
    if (display == nullptr) return;
    state.unit = unit;
    state.done = done;
    state.total = total;
    Show();
}

void End()
{
    if (display == nullptr) return;
    state = ProgressState{};
    display->Clear();
}

}  // namespace progress
