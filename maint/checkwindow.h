// The check of a directory against the disk as the screen shows it: a box
// that lists every difference, asks before each correction in an
// interactive check, and writes an automatic check to DIRCLEAN.LOG.
#pragma once

#include <string>

class FileDirectory;
class HashCache;
class MessageSink;
class SaveQuestions;

// One check of the open directory in the "Checking Files" box; automatic:
// asks nothing and appends what the box shows to DIRCLEAN.LOG.
void CheckDirectory(FileDirectory& directory, bool automatic, HashCache* hashes = nullptr);

// The /C job: directory n of the area, or every directory when n <= 0;
// each is selected, checked automatically and closed with saving, asking
// `questions`. Directories skipped or worked on again are reported to `out`.
// `hashes`: the library's content hashes, loaded once for a run of several
// jobs; without them the job loads its own.
void CheckDirectories(FileDirectory& directory, const std::string& area, long n, SaveQuestions& questions,
                      MessageSink& out, HashCache* hashes = nullptr);
