/*
 * Judges a file that has arrived before it is listed, running the cheap checks first and the
 * costly ones after. The cheap checks are that it can be read, refused name patterns and the size
 * limit; the costly ones are the archiver's own test, the virus scanner and a content comparison
 * with the library. Each command runs through the shell with its output sent to a file in the work
 * folder, which is cleared before and after every run, and ReasonFromOutput picks one short reason
 * out of that output. For duplicates, the library's listed files are indexed by size once, files
 * this run lists are added, and only files of equal size are hashed. HoldFile moves a failed file
 * into the hold folder and logs why.
 */
#include "library/uploadtest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/filebuf.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"
#include "library/archiver.h"
#include "library/dialogue.h"
#include "library/directories.h"
#include "library/entryrules.h"
#include "library/hashcache.h"
#include "library/layout.h"
#include "library/listedname.h"
#include "library/listing.h"
#include "library/trash.h"
#include "library/workfolder.h"

namespace {

// What a test command may write of its own output: plenty for a reason.
constexpr unsigned long long kLargestOutput = 4ULL << 20;
// The longest reason kept: a longer one is cut to 117 characters and "..." is added, so it is
// never over 120.
constexpr std::size_t kReasonLength = 120;

// The program a command line starts: its first word.
std::string ProgramOf(const std::string& command)
{
    std::istringstream in(command);
    std::string word;
    in >> word;
    return word;
}

// Whole megabytes or kilobytes only when the count divides evenly, else plain bytes: 3145728 gives
// "3 MB", 2048 gives "2 KB", and 1536 gives "1536 bytes" because 1536 % 1024 is 512.
std::string ByteText(long long bytes)
{
    if (bytes >= (1LL << 20) && bytes % (1LL << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= (1LL << 10) && bytes % (1LL << 10) == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string ReasonFromOutput(const std::string& output, const std::string& path)
{
    // Both the full path and the bare file name are removed from each line before it is judged.
    // Otherwise a file called bad.zip would make every line that names it match the word "bad".
    const std::string name = LowerAscii(std::filesystem::path(path).filename().string());
    // A line is judged by its words, not by the file's path or name in it.
    auto words = [&](const std::string& line) {
        std::string lower = LowerAscii(line);
        for (const std::string& noise : {LowerAscii(path), name}) {
            if (noise.empty()) continue;
            // After an erase the text closes up, so the search goes on from the same position
            // rather than past it.
            for (auto at = lower.find(noise); at != std::string::npos; at = lower.find(noise, at))
                lower.erase(at, noise.size());
        }
        return lower;
    };
    // The output is split at CR or LF, so CRLF endings only add empty lines. Control characters
    // other than tab are dropped, tabs become spaces, and each line is trimmed; blank lines are
    // not kept.
    std::vector<std::string> lines;
    std::string line;
    auto keep = [&] {
        const auto begin = line.find_first_not_of(" \t");
        if (begin != std::string::npos) {
            const auto end = line.find_last_not_of(" \t");
            lines.push_back(line.substr(begin, end - begin + 1));
        }
        line.clear();
    };
    for (char c : output) {
        if (c == '\n' || c == '\r') {
            keep();
        } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
            line.push_back(c == '\t' ? ' ' : c);
        }
    }
    // The last line may not end with a newline, so it is kept here.
    keep();
    // The strongest words first: a line naming the file "bad" by its
    // path must not win over the line that says "CRC error".
    std::string reason;
    // For each word in this order, the first line holding it wins. A line ending in ": ok" never
    // counts, however many of the words it holds. "not " carries a space so that words merely
    // containing "not" do not match.
    for (const char* word : {"crc", "error", "found", "corrupt", "damaged", "truncated", "unexpected", "signature",
                             "cannot", "can't", "invalid", "failed", "bad", "not "}) {
        for (const std::string& candidate : lines) {
            const std::string lower = words(candidate);
            if (lower.find(word) != std::string::npos && !lower.ends_with(": ok")) {
                reason = candidate;
                break;
            }
        }
        if (!reason.empty()) break;
    }
    // With no matching line, the last line of output stands as the reason; empty output gives an
    // empty reason, which the callers replace.
    if (reason.empty() && !lines.empty()) reason = lines.back();
    // The first sentence says it; unzip goes on about what else it tried.
    if (const auto stop = reason.find(". "); stop != std::string::npos && stop >= 20) reason.resize(stop + 1);
    if (reason.size() > kReasonLength) reason = reason.substr(0, kReasonLength - 3) + "...";
    return reason;
}

UploadTester::UploadTester(InflowSettings settings, const WorkFolder& work, MessageSink& out, HashCache* hashes)
    : settings_(std::move(settings)), work_(work), out_(out), hashes_(hashes)
{
}

// Results are cached per program in installed_, so PATH is searched at most once per program in a
// run. A program named with a '/' is checked directly; otherwise each PATH folder is tried in
// turn, an empty entry meaning the current folder and "/usr/bin:/bin" standing in when PATH is
// unset. Only whether the file is executable is checked.
bool UploadTester::Installed(const std::string& command)
{
    const std::string program = ProgramOf(command);
    if (program.empty()) return false;
    const auto known = installed_.find(program);
    if (known != installed_.end()) return known->second;
    bool found = false;
    if (program.find('/') != std::string::npos) {
        found = ::access(program.c_str(), X_OK) == 0;
    } else {
        const char* path = std::getenv("PATH");
        std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
        for (std::string folder; !found && std::getline(folders, folder, ':');)
            found = ::access(((folder.empty() ? "." : folder) + "/" + program).c_str(), X_OK) == 0;
    }
    installed_[program] = found;
    return found;
}

int UploadTester::RunCapturing(const std::string& pattern, const std::string& hostPath, std::string& output,
                               bool limitOutput)
{
    const std::string capture = work_.Path() + "output.txt";
    // stdout and stderr both go into output.txt in the work folder, so the reason can come from
    // either.
    const std::string command = FillCommand(pattern, hostPath, work_.Path(), "") + " > " + ShellQuote(capture) + " 2>&1";
    // The work folder is emptied before the run, and again after it even when the command throws;
    // the exception is then passed on.
    work_.Clear();
    CommandLimits limits;
    // Input comes from the null device, so a tool that asks a question gets end of input instead
    // of waiting.
    limits.inputFromNull = true;
    // Only archive tests have their output capped at 4 MB; the scanner's output is never limited.
    if (limitOutput) limits.largestFile = kLargestOutput;
    int status = 0;
    try {
        status = RunCommand(command, limits);
    } catch (...) {
        work_.Clear();
        throw;
    }
    try {
        // At most 64 KB of the capture is read; a capture that cannot be read leaves the output
        // empty rather than failing the test.
        output = ReadExtractedFile(capture, 64 * 1024);
    } catch (const ErrorMessage&) {
        output.clear();
    }
    work_.Clear();
    return status;
}

// Picks the test by the extension of the listed name. A file with no configured test passes, and
// so does one whose test program is missing. The missing program is reported once per extension
// through missingNoted_.
TestVerdict UploadTester::TestArchive(const std::string& hostPath, const std::string& name)
{
    const std::string extension = NameExtension(name);
    const auto test = settings_.archiveTests.find(extension);
    if (test == settings_.archiveTests.end()) return {};
    if (!Installed(test->second)) {
        if (missingNoted_.insert(extension).second)
            out_.Line("No archive test for ." + extension + " files: " + ProgramOf(test->second) + " is not installed.");
        return {};
    }
    std::string output;
    int status = 0;
    try {
        status = RunCapturing(test->second, hostPath, output, true);
    } catch (const CommandTimedOut& timeout) {
        return {TestVerdict::Outcome::Failed, "archive",
                "the archive test did not end within " + std::to_string(timeout.Seconds()) + " seconds"};
    }
    if (status == 0) return {};
    std::string reason = ReasonFromOutput(output, hostPath);
    // When the output gives no reason, the program's name and exit status stand in its place.
    if (reason.empty()) reason = ProgramOf(test->second) + " ended with status " + std::to_string(status);
    return {TestVerdict::Outcome::Failed, "archive", "broken archive: " + reason};
}

TestVerdict UploadTester::Scan(const std::string& hostPath)
{
    const std::string command = ScanCommandLine(settings_.scanCommand);
    std::string output;
    int status = 0;
    const auto started = std::chrono::steady_clock::now();
    // The destructor adds the elapsed time to scanSeconds_ on every way out of Scan, including the
    // timeout return and any exception.
    struct AddTime {
        double& total;
        std::chrono::steady_clock::time_point from;
        ~AddTime() { total += std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count(); }
    } addTime{scanSeconds_, started};
    try {
        status = RunCapturing(command, hostPath, output, false);
    } catch (const CommandTimedOut& timeout) {
        return {TestVerdict::Outcome::Failed, "scan",
                "scanner error: it did not end within " + std::to_string(timeout.Seconds()) + " seconds"};
    }
    // Status 0 is clean and 1 means a finding. Any other status fails the file as a scanner error,
    // so a file the scanner could not judge is never listed.
    if (status == 0) return {};
    const std::string reason = ReasonFromOutput(output, hostPath);
    if (status == 1) return {TestVerdict::Outcome::Failed, "scan", "infected: " + (reason.empty() ? "found" : reason)};
    // 2 and everything else: the scanner could not say; the file is not listed.
    return {TestVerdict::Outcome::Failed, "scan",
            "scanner error (status " + std::to_string(status) + ")" + (reason.empty() ? "" : ": " + reason)};
}

// indexed_ is set first, so the index is built at most once even when some areas cannot be read.
// Only directories on online disks that have a listing are indexed. A file on disk counts only
// when a non-deleted file entry of that listing names it and it is not empty, because empty files
// cannot be told apart by size.
void UploadTester::IndexLibraryFiles()
{
    indexed_ = true;
    for (const std::string& area : AreaNames()) {
        std::vector<LibraryDirectory> directories;
        try {
            directories = DirectoriesOf(area);
        } catch (const ErrorMessage&) {
            continue;
        }
        for (const LibraryDirectory& directory : directories) {
            if (!directory.disk.online || directory.ListingPath().empty()) continue;
            std::set<std::string> listed;
            std::string host;
            try {
                host = HostPath(directory.path);
                Database listing(directory.ListingPath());
                listing.Open();
                for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
                    if (!listing.IsDeleted() && IsFileEntry(listing))
                        listed.insert(NameKey(listing.Field(kDosNameField).AsString(kStripBoth)));
                }
                listing.Close();
            } catch (const ErrorMessage&) {
                continue;   // a directory that cannot be read holds nothing to compare with
            }
            // The folder path must end in '/' before the search pattern and file names are joined
            // to it.
            if (!host.empty() && host.back() != '/') host += '/';
            FileBuffer scan;
            for (Search step = scan.FindFirst(host + "*.*"); step == Search::Found; step = scan.FindNext()) {
                // Only listed files count: the other uploads waiting beside
                // this one are not in the library yet.
                if (listed.count(NameKey(scan.Name())) == 0 || scan.Size() == 0) continue;
                // Keyed by size, so TestDuplicate hashes only files whose size equals the tested
                // file's.
                librarySizes_.emplace(static_cast<std::int64_t>(scan.Size()),
                                      std::make_pair(host + scan.Name(), directory.Label() + " " + scan.Name()));
            }
        }
    }
}

void UploadTester::Listed(const std::string& hostPath)
{
    // Without the duplicates setting, files listed by this run are not tracked, even for calls
    // that ask for duplicates always.
    if (!settings_.duplicates) return;
    // The listings on disk do not name it until the directory is saved.
    if (!indexed_) IndexLibraryFiles();
    // The library index is built before this file is added, so later tests compare with the
    // library and with this run's files together.
    if (const auto stamp = StampOf(hostPath))
        librarySizes_.emplace(stamp->size, std::make_pair(hostPath, std::filesystem::path(hostPath).filename().string() +
                                                                       " (listed by this run)"));
}

TestVerdict UploadTester::TestDuplicate(const std::string& hostPath)
{
    // No hash cache means no duplicate test, and an empty or unreadable file passes it. Only files
    // of equal size are hashed, and the tested file itself is skipped by its path. Candidates that
    // cannot be stamped or hashed are skipped, and the first match found names the reason.
    if (hashes_ == nullptr) return {};
    const auto stamp = StampOf(hostPath);
    if (!stamp || stamp->size == 0) return {};
    if (!indexed_) IndexLibraryFiles();
    const auto [first, last] = librarySizes_.equal_range(stamp->size);
    if (first == last) return {};
    const auto hash = hashes_->HashOf(hostPath, *stamp);
    if (!hash) return {};
    for (auto it = first; it != last; ++it) {
        if (it->second.first == hostPath) continue;
        const auto other = StampOf(it->second.first);
        if (!other) continue;
        const auto otherHash = hashes_->HashOf(it->second.first, *other);
        if (otherHash && *otherHash == *hash)
            return {TestVerdict::Outcome::Failed, "duplicate", "same content as " + it->second.second};
    }
    return {};
}

// The checks run in order and stop at the first failure: readable, refused name patterns, size,
// archive test, scan, duplicates. Names are matched against the listed name, not the host path.
TestVerdict UploadTester::Test(const std::string& hostPath, const std::string& name, bool alwaysDuplicates)
{
    const auto before = StampOf(hostPath);
    if (!before) return {TestVerdict::Outcome::Failed, "file", "cannot be read"};
    for (const std::string& pattern : settings_.refusedNames) {
        if (MatchesPattern(pattern, name))
            return {TestVerdict::Outcome::Failed, "name", "the name matches the refused pattern " + pattern};
    }
    // A largest of 0 or less means there is no limit. With 10485760 set, an 11000000-byte file
    // fails with "(10 MB)" in its reason.
    if (settings_.largest > 0 && before->size > settings_.largest) {
        return {TestVerdict::Outcome::Failed, "size",
                std::to_string(before->size) + " bytes, more than the largest allowed (" + ByteText(settings_.largest) +
                    ")"};
    }
    TestVerdict verdict;
    if (settings_.archiveTest) verdict = TestArchive(hostPath, name);
    if (verdict.Passed() && settings_.scan) verdict = Scan(hostPath);
    if (verdict.Passed() && (settings_.duplicates || alwaysDuplicates)) verdict = TestDuplicate(hostPath);
    // A file still being written is not judged on what it held a moment ago.
    if (StampOf(hostPath) != before)
        return {TestVerdict::Outcome::Changed, "file", "it changed while it was tested; left for the next run"};
    return verdict;
}

std::string HoldFile(const std::string& hostPath, const std::string& folderHost, const std::string& name,
                     const std::string& test, const std::string& reason)
{
    std::error_code error;
    // create_directories succeeds when the folder already exists.
    std::filesystem::create_directories(folderHost, error);
    if (error) throw ErrorMessage("Cannot make the folder " + folderHost + ": " + error.message());
    std::string target = folderHost + "/" + name;
    // The first free name among name, 1-name, 2-name and so on is taken; for example, with A.ZIP
    // and 1-A.ZIP already held, the file becomes 2-A.ZIP.
    for (int n = 1; FileExists(target); ++n) target = folderHost + "/" + std::to_string(n) + "-" + name;
    // Renamed where it can be; the file never replaces another.
    const int moved = MoveFile(hostPath, target);
    if (moved != kFileDone)
        throw SystemError("Cannot move " + hostPath + " to " + folderHost + ": ", moved == kFileDestinationExists ? EEXIST : errno);
    // The log line is appended only after the move has succeeded. Its fields are tab-separated,
    // and the original path and the reason are escaped, so a tab in them cannot shift the columns.
    AppendLine(folderHost + "/" + kHoldLogName,
               TimeStamp(std::time(nullptr)) + "\t" + std::filesystem::path(target).filename().string() + "\t" +
                   EscapeField(hostPath) + "\t" + test + "\t" + EscapeField(reason));
    return target;
}
