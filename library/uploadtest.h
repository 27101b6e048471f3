// The tests a file that arrives must pass before it is listed (the
// settings of library/inflow.h): its size and name, the archiver's own
// test of the archive, a virus scan and its content against the library's
// files. A file that fails is held: moved into the hold folder, with a
// line naming the file, the test, the reason and the time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/inflow.h"

class HashCache;
class MessageSink;
class WorkFolder;

struct TestVerdict {
    enum class Outcome {
        Passed,
        Failed,    // held (or, for a TIC, refused)
        Changed,   // the file changed while it was tested: tried again next time
    };
    Outcome outcome = Outcome::Passed;
    std::string test;     // "archive", "scan", "duplicate", "size", "name"
    std::string reason;
    bool Passed() const { return outcome == Outcome::Passed; }
};

class UploadTester {
public:
    // `hashes` is the library's hash cache (needed when duplicates are
    // tested); the commands' output goes into `work`.
    UploadTester(InflowSettings settings, const WorkFolder& work, MessageSink& out, HashCache* hashes);

    // Tests the file `hostPath`, whose listed name is `name`. `alwaysDuplicates`
    // tests the content against the library whatever the settings say.
    TestVerdict Test(const std::string& hostPath, const std::string& name, bool alwaysDuplicates = false);

    const InflowSettings& Settings() const { return settings_; }
    // Seconds spent in the virus scanner, shown apart from the rest.
    double ScanSeconds() const { return scanSeconds_; }
    // A file the run has just listed: later files with the same content
    // are duplicates of it too.
    void Listed(const std::string& hostPath);

private:
    TestVerdict TestArchive(const std::string& hostPath, const std::string& name);
    TestVerdict Scan(const std::string& hostPath);
    TestVerdict TestDuplicate(const std::string& hostPath);
    // Runs the command for `hostPath`; its exit status, its output in `output`.
    int RunCapturing(const std::string& pattern, const std::string& hostPath, std::string& output, bool limitOutput);
    bool Installed(const std::string& command);
    void IndexLibraryFiles();

    InflowSettings settings_;
    const WorkFolder& work_;
    MessageSink& out_;
    HashCache* hashes_;
    double scanSeconds_ = 0;
    std::map<std::string, bool> installed_;   // program -> found
    std::set<std::string> missingNoted_;
    bool indexed_ = false;
    // Library files by size: host path and the label shown ("GAMES 3 A.ZIP").
    std::multimap<std::int64_t, std::pair<std::string, std::string>> librarySizes_;
};

// The reason an archiver or scanner gives, out of its whole output: the
// first line that names an error or a finding (the tested file's `path`
// and name in a line do not count), else the last line.
std::string ReasonFromOutput(const std::string& output, const std::string& path = std::string());

// Moves the file `hostPath` into the folder `folderHost` (made when
// missing) under `name`, or "N-name" when that is taken, and appends
// "time<TAB>name<TAB>from<TAB>test<TAB>reason" to the folder's HOLD.LOG.
// Gives the host path of the held file. Throws ErrorMessage when the file
// cannot be moved; it then stays where it is.
std::string HoldFile(const std::string& hostPath, const std::string& folderHost, const std::string& name,
                     const std::string& test, const std::string& reason);
