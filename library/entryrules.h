// The rules for what the operator types into a file entry: file names in
// the DOS form the board shows, dates as MM/DD/YY, and renaming an entry's
// file on disk together with the entry.
#pragma once

#include <string>

#include "kelbase/text.h"

class Database;

// The DOSNAME a typed new name gives: upper case; without a "." or with
// more than eight characters before it, the first eight characters and a
// "." (the form a listing keeps for a name without extension, ListedName);
// else at most twelve characters. The file on disk is DiskName() of it.
std::string DosNameOf(const std::string& typed);

// Why a typed DOSNAME cannot be stored, or empty when it can: the name of
// an entry must be a DOS 8.3 name (README. for one without extension).
std::string DosNameProblem(const std::string& listedName);

// A date field as the date field's text shows an empty date ("  /  /  ").
bool IsBlankDate(const std::string& text);
// A date typed as MM/DD/YY (or MM-DD-YY) with a month and day that exist.
bool IsValidDate(const std::string& text);

// True when `name` is a plain file named by a DOS name in `folder` itself:
// only such a file is ever renamed (a blank name would name the folder, a
// path another folder).
bool IsRenamableFile(const std::string& folder, const std::string& name);

// What renaming an entry's file came to.
enum class RenameResult {
    Renamed,       // the file and the entry carry the new name
    NothingTyped,  // no name was given: nothing changed
    InvalidName,   // the new name is not a DOS name: nothing changed
    NameTaken,     // another file has the new name: nothing changed
    Failed,        // the file system refused: nothing changed
};

// Renames the file of the file entry the listing stands on (in `folder`)
// to DiskName(DosNameOf(typed)), and writes DosNameOf(typed) into the
// entry. A new name
// that differs only in case gives the file that spelling on disk too.
// `newName` receives the name tried.
RenameResult RenameEntryFile(Database& listing, const std::string& folder, const std::string& typed,
                             std::string& newName);
