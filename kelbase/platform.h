// The Unix side of the DOS names the library stores: drive letters, backslash
// paths, case-blind names and 8.3 file names, plus the shell quoting used for
// every value put into a command line.
#pragma once

#include <string>

// Turns a stored DOS path into a host path: '\' becomes '/', a drive letter
// "X:" is replaced by its entry in the drive map (CORVANE_DRIVES, as
// "C=/srv/bbs;E=/mnt/cdrom"), and every component that does not exist as
// written is matched case-blind against its directory. A path that is
// already a host path is used as it is. An unmapped drive letter throws
// ErrorMessage "Drive E: is not mapped".
std::string HostPath(const std::string& dosPath);

// Replaces the drive map (tests; normally read from CORVANE_DRIVES once).
void SetDriveMap(const std::string& spec);

// True for a valid DOS 8.3 file name: 1-8 name characters, optionally a dot
// and 1-3 extension characters, none of them blank, control, or one of
// the characters DOS refuses in names.
bool IsDosName(const std::string& name);

// The value as one single-quoted word for /bin/sh.
std::string ShellQuote(const std::string& value);
