// Small host-side helpers of the set-up tool: running an external program
// without a shell, writing a file with a fixed date, and making archives
// with Debian's zip, arj and jlha.
#pragma once

#include <string>
#include <vector>

// Runs `argv` (looked up on PATH) in the folder `workDir` with standard
// input from and output to /dev/null, and waits. Throws ErrorMessage when
// the program cannot be started or does not exit with status 0.
void RunProgram(const std::vector<std::string>& argv, const std::string& workDir);

// True when `program` is found on PATH.
bool HaveProgram(const std::string& program);

// Writes `bytes` to `path` (replacing it) and gives it the date `yyyymmdd`
// at noon local time, so the check sees the same DOS date in any zone.
void WriteDatedFile(const std::string& path, const std::string& bytes, const char* yyyymmdd);
void SetFileDate(const std::string& path, const char* yyyymmdd);

void MakeFolder(const std::string& path);   // with its parents; existing is fine
long long FileSize(const std::string& path);

enum class ArchiveKind { kZip, kArj, kLzh };

// A member of an archive to be made: its name inside the archive and its
// contents.
struct ArchiveMember {
    std::string name;
    std::string bytes;
};

// Makes `archivePath` (absolute) from the members, written first into the
// empty scratch folder `scratch` with the date `yyyymmdd`; the scratch
// folder is emptied again afterwards. The archive gets the same date.
void MakeArchive(ArchiveKind kind, const std::string& archivePath,
                 const std::vector<ArchiveMember>& members, const std::string& scratch,
                 const char* yyyymmdd);

// The programs MakeArchive needs, with the Debian package of each; empty
// when all are there, else a message naming what to install.
std::string MissingArchivers();
