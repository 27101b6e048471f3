/*
 * Runs the command-line jobs that move a library's lists in and out and compare files across
 * directories: importing a list, exporting, finding duplicates and receiving TIC files.
 * TakeInterchangeSettings reads --output and --base-url into file-scope variables before any job
 * runs. RunInterchangeJob is then called for each argument, with the area and directory number set
 * before it, and hands a matching job to RunBatchJob. Relative paths are taken from the start
 * directory set through SetStartDirectory. Progress goes to the screen through Say, and figures
 * and failures go to theRunSummary.
 */
#include "shell/interchange.h"

#include <cctype>
#include <sstream>

#include "kelbase/errors.h"
#include "kelbase/text.h"
#include "kelio/screen.h"
#include "library/areawalk.h"
#include "library/dialogue.h"
#include "library/dupes.h"
#include "library/export.h"
#include "library/hashcache.h"
#include "library/filedir.h"
#include "library/listimport.h"
#include "library/preview.h"
#include "library/runsummary.h"
#include "library/ticimport.h"
#include "library/webcatalogue.h"
#include "library/wholefile.h"
#include "shell/batchjob.h"

namespace {

// Empty until SetStartDirectory is called; while it is empty, FromStart leaves every path as
// given.
std::string startDirectory;
// Already resolved through FromStart by TakeInterchangeSettings; Export refuses to run while it is
// empty.
std::string outputFolder;
// Passed unchanged to WriteWebCatalogue, so only the html export uses it.
std::string baseUrl;

// The largest list file read: far above any real FILES.BBS.
constexpr std::size_t kLargestList = 64 * 1024 * 1024;

void Say(const std::string& line)
{
    theScreen->NewLine(1);
    if (line.empty())
        theScreen->WriteTeletype("\n");   // an empty line of its own
    else
        theScreen->Write(line);
}

// Empty and absolute paths are returned unchanged. For example, a start directory of "/home/op"
// turns "FILES.BBS" into "/home/op/FILES.BBS".
std::string FromStart(const std::string& path)
{
    if (path.empty() || path.front() == '/' || startDirectory.empty()) return path;
    return startDirectory + "/" + path;
}

// The value of an option: the next argument, or the text after '='.
bool OptionValue(const std::vector<std::string>& arguments, std::size_t& i, const char* option, std::string& value)
{
    // Names are compared upper-cased, but the value is cut from the original argument, so its case
    // is kept. For example, "--Output=/tmp/X" gives "/tmp/X" and leaves i where it was, while
    // "--output DIR" takes the next argument and moves i onto it.
    const std::string argument = arguments[i];
    const std::string upper = UpperAscii(argument);
    const std::string name = UpperAscii(option);
    if (upper == name) {
        if (i + 1 >= arguments.size()) throw UsageError(std::string(option) + " needs a value");
        value = arguments[++i];
        return true;
    }
    if (upper.starts_with(name + "=")) {
        value = argument.substr(name.size() + 1);
        if (value.empty()) throw UsageError(std::string(option) + " needs a value");
        return true;
    }
    return false;
}

std::string ReadListFileText(const std::string& file)
{
    // The error label names the file as the operator typed it, not the resolved path.
    return ReadWholeFile(FromStart(file), kLargestList, "the list " + file);
}

void ImportList(const std::string& file, const std::string& area, long n, SaveQuestions& questions,
                MessageSink& out)
{
    // The directory is the /A: and /D: set before the option; a missing or non-positive number is
    // a usage error.
    if (area.empty() || n <= 0)
        throw UsageError("--import-list needs a directory: /A:AREA /D:N before it, as in "
                           "corvane /A:GAMES /D:3 --import-list FILES.BBS");
    // The file is read once, here; the lambda builds a fresh stream from this text each time it
    // runs.
    const std::string text = ReadListFileText(file);
    const ListFormat format = ListFormatOf(file);
    ForEachDirectory(
        theDirectory, area, n, questions, out,
        [&] {
            Say("Importing list " + file + " into " + area + " " + std::to_string(n) + ": " +
                theDirectory.DirectoryPath());
            std::istringstream list(text);
            // The plan is built from the list and from the files actually present in the
            // directory's folder, and its notes and description are shown before it is applied.
            const ListImportPlan plan =
                PlanListImport(theDirectory, list, format, ReadDirectoryFiles(theDirectory.DirectoryPath()));
            for (const std::string& note : plan.notes) Say(" " + note);
            for (const std::string& line : DescribeListImport(plan)) Say(" " + line);
            ApplyListImport(theDirectory, plan);
            // Comment lines are counted only for the message; the run summary gets just the added
            // and described entries.
            int added = 0, described = 0, comments = 0;
            for (const ListImportChange& change : plan.changes) {
                if (change.action == ListImportChange::Action::kAddEntry) ++added;
                if (change.action == ListImportChange::Action::kDescribe) ++described;
                if (change.action == ListImportChange::Action::kAddComment) ++comments;
            }
            theRunSummary.Added(added);
            theRunSummary.Updated(described);
            Say(std::string(PreviewRun() ? " Would be: " : " ") + std::to_string(added) + " entries added (" + std::to_string(plan.notOnDisk) +
                " without a file on disk), " + std::to_string(described) + " described, " + std::to_string(comments) +
                " comment lines; " + std::to_string(plan.described) + " listed entries kept their description.");
        },
        [](const std::string& message) { Say(message); });
}

// Every file an export of `kind` (upper case) writes under `base`.
std::vector<std::string> ExportFileNames(const std::string& kind, const std::vector<ExportDirectory>& scope,
                                         const std::string& base)
{
    std::vector<std::string> paths;
    // Each path here must match what the writing branches produce, since a dry run shows only this
    // list.
    if (kind == "JSON") return {base + "catalogue.json"};
    if (kind == "HTML") {
        for (const std::string& name : WebCatalogueFileNames(scope)) paths.push_back(base + name);
        return paths;
    }
    for (const ExportDirectory& item : scope) {
        // Directories with a problem get no FILES.BBS. For example, base "out/", area GAMES and
        // number 3 give "out/GAMES/3/FILES.BBS".
        if (item.problem.empty())
            paths.push_back(base + item.directory.area + "/" + std::to_string(item.directory.number) + "/FILES.BBS");
    }
    return paths;
}

std::string ScopeText(const std::string& area, long n)
{
    // An empty area means the whole library; a directory is named only when n is positive.
    if (area.empty()) return "the whole library";
    if (n > 0) return "directory " + std::to_string(n) + " of " + area;
    return "the area " + area;
}

// With `keepGoing` (every area), listings that cannot be read are reported
// and the run goes on as failed; otherwise they end it once all is written.
void Export(const std::string& format, const std::string& area, long n, bool keepGoing)
{
    // Upper-casing lets "json" or "Html" be accepted, while messages still quote the format as it
    // was typed.
    const std::string kind = UpperAscii(format);
    if (kind != "FILES.BBS" && kind != "JSON" && kind != "HTML")
        throw UsageError("--export takes files.bbs, json or html, not \"" + format + "\"");
    if (outputFolder.empty())
        throw UsageError("--export needs --output DIR: the folder the " + format + " files are written to");
    const std::vector<ExportDirectory> scope = ReadExportScope(area, n);
    Say("Exporting " + ScopeText(area, n) + " as " + format + " to " + outputFolder);
    int problems = 0;
    // Every directory is counted in the summary. Readable ones are marked ended; unreadable ones
    // are marked failed only when keepGoing is set, because otherwise the throw at the end fails
    // the whole run.
    for (const ExportDirectory& item : scope) {
        theRunSummary.BeginDirectory();
        if (item.problem.empty()) {
            theRunSummary.DirectoryEnded(item.directory.area, item.directory.number);
            continue;
        }
        Say(" " + item.directory.Label() + ": " + item.problem);
        if (keepGoing) theRunSummary.DirectoryFailed(item.directory.area, item.directory.number, item.problem);
        ++problems;
    }
    // outputFolder is known to be non-empty here, so back() is valid. For example, "out" becomes
    // "out/", and "out/" is kept as it is.
    const std::string base = outputFolder.back() == '/' ? outputFolder : outputFolder + "/";
    if (PreviewRun()) {
        // The files the export would write, and none written.
        for (const std::string& path : ExportFileNames(kind, scope, base)) Say(" Would write " + path);
    } else if (kind == "FILES.BBS") {
        for (const ExportDirectory& item : scope) {
            if (!item.problem.empty()) continue;
            const std::string path =
                base + item.directory.area + "/" + std::to_string(item.directory.number) + "/FILES.BBS";
            const std::string text = FilesBbsText(item.entries);
            WriteWholeFile(path, text);
            Say(" " + path);
            // Written all the same: the board shows it as it is; only an
            // import of it would differ.
            if (const auto misread = FilesBbsMisreading(item.entries, text))
                Say("  Note: imported again, this FILES.BBS would differ: " + *misread + ".");
        }
    } else if (kind == "JSON") {
        WriteWholeFile(base + "catalogue.json", CatalogueJson(scope));
        Say(" " + base + "catalogue.json");
    } else {
        for (const std::string& name : WriteWebCatalogue(scope, base, baseUrl)) Say(" " + base + name);
    }
    // problems counts items of scope, so the difference cannot go below zero.
    Say(" " + std::to_string(scope.size() - static_cast<std::size_t>(problems)) +
        (PreviewRun() ? " directories would be exported." : " directories exported."));
    if (problems > 0 && !keepGoing)
        throw ErrorMessage(std::to_string(problems) + " listing(s) could not be read; see above.");
}

void Dupes(const std::string& area)
{
    HashCache cache;
    // Hashes loaded from the cache spare rereading those files; FilesRead and BytesRead then show
    // how much was actually read.
    cache.Load();
    const DupesReport report = FindDuplicates(area, cache);
    for (const std::string& line : DupesReportLines(report)) Say(line);
    // A listing or folder not looked at leaves the comparison incomplete:
    // the run fails, naming each, after the report of what was looked at.
    for (const DupesProblem& problem : report.problems) {
        // A failed problem fails the run, while a skipped one is only reported.
        if (problem.failed)
            theRunSummary.DirectoryFailed(problem.area, problem.directory, problem.reason);
        else
            theRunSummary.DirectorySkipped(problem.area, problem.directory, problem.reason);
    }
    Say("Contents read: " + std::to_string(cache.FilesRead()) + " of the " + std::to_string(report.hashedFiles) +
        " files compared (" + std::to_string(cache.BytesRead()) + " bytes); the others from CTL/HASHES.JSON.");
    if (PreviewRun())
        Say("Dry run: CTL/HASHES.JSON is left as it is.");
    else
        cache.Save();
}

}  // namespace

void SetStartDirectory(const std::string& path) { startDirectory = path; }

int InterchangeOptionValues(const std::string& argument)
{
    // Matching ignores case. For example, "--export" returns 1, "--EXPORT=json" returns 0,
    // "--dupes" returns 0, and "--frob" returns -1.
    const std::string upper = UpperAscii(argument);
    if (upper == "--DUPES") return 0;
    for (const char* option : {"--IMPORT-LIST", "--EXPORT", "--OUTPUT", "--BASE-URL", "--TIC"}) {
        if (upper == option) return 1;
        if (upper.starts_with(std::string(option) + "=")) return 0;
    }
    return -1;
}

void TakeInterchangeSettings(const std::vector<std::string>& arguments)
{
    // The whole line is scanned before any job runs, so an --output placed after --export still
    // applies to that export.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string value;
        if (OptionValue(arguments, i, "--output", value)) {
            outputFolder = FromStart(value);
        } else if (OptionValue(arguments, i, "--base-url", value)) {
            baseUrl = value;
        } else if (UpperAscii(arguments[i]) == "--IMPORT-LIST" || UpperAscii(arguments[i]) == "--EXPORT" ||
                   UpperAscii(arguments[i]) == "--TIC") {
            ++i;   // a file or format named like an option is not one
        }
    }
}

InterchangeArgument RunInterchangeJob(const std::vector<std::string>& arguments, std::size_t& i,
                                      const std::string& area, long directoryNumber, SaveQuestions& questions,
                                      MessageSink& out)
{
    std::string value;
    // OptionValue has already moved i past a setting's value, so the caller does not mistake that
    // value for an argument.
    if (OptionValue(arguments, i, "--output", value) || OptionValue(arguments, i, "--base-url", value))
        return InterchangeArgument::kSetting;
    // "/A:*" is the whole library, as no "/A:" is, for the jobs that look
    // across areas: they run once.
    const bool everyArea = area == kAllAreas;
    const std::string scope = everyArea ? std::string() : area;
    // For example, "/A:GAMES" gives " GAMES", "/A:*" gives " every area", and no /A: gives an
    // empty label.
    const std::string label = everyArea ? " every area" : area.empty() ? "" : " " + area;
    if (OptionValue(arguments, i, "--export", value)) {
        RunBatchJob("--export " + value + label, "Exporting", RunSummary::Figures::kDirectories, "", 0, out,
                    [&](const std::string&) { Export(value, scope, directoryNumber, everyArea); });
        return InterchangeArgument::kJob;
    }
    if (UpperAscii(arguments[i]) == "--DUPES") {
        RunBatchJob("--dupes" + label, "Comparing", RunSummary::Figures::kNone, "", 0, out,
                    [&](const std::string&) { Dupes(scope); });
        return InterchangeArgument::kJob;
    }
    if (OptionValue(arguments, i, "--tic", value)) {
        // The areas come from the TIC files: run once, whatever /A: says.
        RunBatchJob("--tic", "Receiving file echoes", RunSummary::Figures::kEntries, "", 0, out,
                    [&](const std::string&) { ImportTics(theDirectory, FromStart(value), out, questions); });
        return InterchangeArgument::kJob;
    }
    if (OptionValue(arguments, i, "--import-list", value)) {
        // Unlike the jobs above, this one hands RunBatchJob the area as given and the number; the
        // lambda imports into whichever area name it is handed.
        RunBatchJob("--import-list", "Importing list", RunSummary::Figures::kEntries, area, directoryNumber, out,
                    [&](const std::string& one) { ImportList(value, one, directoryNumber, questions, out); });
        return InterchangeArgument::kJob;
    }
    // Nothing matched, so i is left unchanged for the caller to try other handlers.
    return InterchangeArgument::kOther;
}
