// The loop of the batch jobs over the directories of an area: each one is
// selected by number, worked on and closed before the next is selected.
#pragma once

#include <functional>
#include <string>

class FileDirectory;

// n > 0: directory n only; otherwise every directory of the area. `work`
// runs on each open directory, which is then closed (saving the working
// copy). A directory whose working copy another copy of Corvane holds is
// passed to `skipped` with its message and left alone. When `work` throws,
// the working copy is discarded, so the listing stays as it was, and the
// error goes on. A directory whose disk path has a drive letter that the
// drive map lacks (or a drive map that cannot be read) is passed to
// `skipped` too, left as it was, and the run is noted as failed.
void ForEachDirectory(FileDirectory& directory, const std::string& area, long n,
                      const std::function<void()>& work,
                      const std::function<void(const std::string& message)>& skipped);
