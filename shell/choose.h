// The pick lists that choose an area and a directory of the library: the
// interactive side of selecting the directory to work on.
#pragma once

#include "editor/editor.h"
#include "library/filedir.h"

// Area pick list; on a choice the directory takes the area's name. The
// list starts at the directory's remembered area position and remembers
// the new one (0 after Esc).
Pick ChooseArea(FileDirectory& directory);

// Directory pick list of the current area; on a choice loads the directory
// and opens its working copy. InUse when another copy of Corvane holds
// that working copy; Cancelled on Esc and for an area without directories.
Pick ChooseDirectory(FileDirectory& directory);

// The screens of the other parts that the editor opens: the pick lists
// above, the check window and the archive viewer.
class ProgramScreens : public EditorServices {
public:
    void CheckDirectory(FileDirectory& directory) override;
    void ViewArchive(FileDirectory& directory, Database& archivers, const std::string& name) override;
    Pick ChooseArea(FileDirectory& directory) override { return ::ChooseArea(directory); }
    Pick ChooseDirectory(FileDirectory& directory) override { return ::ChooseDirectory(directory); }
};
