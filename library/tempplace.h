// Where the temporary folder may lie. Corvane unpacks uploads below TEMPDIR;
// a TEMPDIR that is the root folder, the library's home, or the same as,
// inside or above the folder of a directory would mix that work with the
// files the library keeps.
#pragma once

#include <string>

// How one folder lies to another.
enum class FolderRelation { kApart, kSame, kInside, kAbove };

// `folder` compared with `other`, both host paths, as real paths: made
// absolute, with links, "." and ".." resolved as far as they exist and
// without trailing separators. "/a/b" is kInside "/a"; "/a" is kAbove "/a/b";
// "/a/bc" and "/a/b" are kApart.
FolderRelation RelationOf(const std::string& folder, const std::string& other);

// Throws ErrorMessage, naming both folders, when TEMPDIR (`tempSetting`, as
// stored) is the root folder, the library's home, or the same as, inside or
// above the DIRPATH of any directory of any area of the library. Stored
// paths are translated as the jobs translate them (drive map, case-blind
// lookup). An empty setting is left to the users of the folder, which
// refuse it; a DIRPATH that cannot be translated (unmapped drive) and a
// table that cannot be read are passed over here: the jobs report them.
void CheckTemporaryFolderPlace(const std::string& tempSetting, const std::string& home);
