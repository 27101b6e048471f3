// How a listing names a file. DOSNAME holds the name in upper case, and a
// name without extension with a dot after it (README.), as DOS shows it;
// the check finds an extension-less file only under that form. Every path
// that writes a DOSNAME writes ListedName(), and every path that goes from
// an entry to its file on disk uses DiskName().
#pragma once

#include <string>

// DOSNAME for a file name: trimmed of blanks, upper case (ASCII letters),
// a "." added to a name without one. An empty name stays empty.
std::string ListedName(const std::string& fileName);

// The file name an entry's DOSNAME stands for on disk: trimmed, without
// the dot a listing puts after a name without extension. The case is kept
// (HostPath matches the disk's spelling).
std::string DiskName(const std::string& listedName);

// The key two spellings of one file's name share (README, readme, README.):
// upper case, without the dot after a name without extension.
std::string NameKey(const std::string& name);

// The extension of a file name in upper case ("ZIP" for "game.zip"),
// empty when it has none.
std::string NameExtension(const std::string& name);
