// A folder of Corvane's own inside the temporary folder, made for one import
// run or one look into an archive and removed with everything in it at the
// end. Archives are unpacked only there, so a clean-up never reaches a file
// that Corvane did not make, whatever else TEMPDIR holds.
#pragma once

#include <string>

class WorkFolder {
public:
    // Makes "corvane-XXXXXX" (a fresh name, mode 0700) inside the folder
    // that TEMPDIR (`tempSetting`, as stored) names. An empty setting or a
    // folder that cannot be made throws ErrorMessage. The folder is locked
    // (flock) while this object lives; folders of that name that no
    // running copy locks (left by a killed run) are removed first.
    explicit WorkFolder(const std::string& tempSetting);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // The host path, ending with '/'.
    const std::string& Path() const { return path_; }

    // Removes everything inside, folders included (also those an archive
    // made without write permission); a link is removed itself, never what
    // it points to.
    void Clear() const;

private:
    std::string path_;
    int lock_ = -1;   // the folder, held open and locked
};

// Removes from the temporary folder `temp` (ending with '/') the work
// folders of killed runs: "corvane-XXXXXX" folders of this user that no
// running copy of Corvane holds locked. Returns how many.
int RemoveStaleWorkFolders(const std::string& temp);
