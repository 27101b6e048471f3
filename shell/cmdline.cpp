/*
 * Turns the command line into a run. TakeProgramOptions removes the program's own switches and
 * checks how they combine. RunCommandLine then reads the remaining arguments from left to right:
 * /A: and /D: set the area and directory for the jobs after them, and each /S, /C, /I or /R runs
 * at once through RunBatchJob. Journal and interchange arguments are offered to their own handlers
 * first. DirectoryNumberOf and DirectoryCount turn /D: text and area tables into directory
 * numbers, and the help text, its first line and the version string are kept here too.
 */
#include "shell/cmdline.h"

#include <cctype>
#include <cstdio>

#include <iostream>

#include "editor/savebox.h"
#include "kelbase/database.h"
#include "kelbase/home.h"
#include "kelbase/outhook.h"
#include "kelbase/text.h"
#include "kelio/screen.h"
#include "library/areawalk.h"
#include "library/dialogue.h"
#include "library/dlcount.h"
#include "library/filedir.h"
#include "library/hashcache.h"
#include "library/import.h"
#include "library/journal.h"
#include "library/layout.h"
#include "library/paths.h"
#include "library/preview.h"
#include "library/progress.h"
#include "library/sort.h"
#include "library/sortpreview.h"
#include "maint/checkwindow.h"
#include "shell/batchjob.h"
#include "shell/interchange.h"
#include "shell/previewoptions.h"
#include "shell/journalcmd.h"

namespace {

// Each line a new line of the screen (the batch run's standard output).
class ScreenSink : public MessageSink {
public:
    // The break comes first, so a message never runs on from whatever the screen last wrote.
    void Line(const std::string& text) override
    {
        theScreen->NewLine();
        theScreen->Write(text);
    }
};

// Sorts one directory, or skips it when another copy of Corvane has it open.
void SortDirectory(const std::string& areaName, long n, const std::string& option, SaveQuestions& questions,
                   MessageSink& out)
{
    theScreen->NewLine(1);
    theScreen->Write("Sorting.  Area:" + areaName + "  Directory #:" + std::to_string(n));
    // The option arrives upper-cased, so /snew and /SNEW are the same; NEW or OLD sort by
    // kDateField with newest passed along, and /S without either sorts by kDosNameField.
    const bool newest = option.find("NEW") != std::string::npos;
    const bool oldest = !newest && option.find("OLD") != std::string::npos;
    // WorkOnDirectory gets two actions: the sort, and the note shown when the directory is in use
    // elsewhere.
    WorkOnDirectory(
        theDirectory, areaName, n, questions, out,
        [&] { SortInBatch(theDirectory, newest || oldest ? kDateField : kDosNameField, newest, questions, out); },
        [&](const std::string&) {
            theScreen->NewLine(1);
            theScreen->Write("Directory " + std::to_string(n) + " of " + areaName +
                             " is in use by another copy of Corvane; skipped.");
        });
}

// An argument that does nothing is named on the standard error, so that a
// typing slip in a cron line does not pass unseen; the run goes on.
void WarnIgnored(const std::string& argument, const char* why)
{
    BeforeOutput();
    // Goes to standard error, not the screen, so it stays apart from the run's plain lines on
    // standard output.
    std::fprintf(stderr, "corvane: warning: %s %s; ignored\n", argument.c_str(), why);
    AfterOutput();
}

// Runs `job` for directory n, or for every directory of the area when n <= 0.
template <typename Job>
void ForDirectories(const std::string& areaName, long n, Job job)
{
    // A positive n is one directory; 0 or a negative /D: value means all of them, numbered 1 to
    // the area table's record count, which the progress line is given first.
    if (n > 0) {
        job(n);
        return;
    }
    const long count = DirectoryCount(areaName);
    progress::DirectoryCount(count);
    for (long i = 1; i <= count; ++i) job(i);
}

}  // namespace

// Reads leading blanks and tabs, an optional sign, then digits up to the first other character: "
// 12x" gives 12, "-3" gives -3 and "abc" gives 0.
long DirectoryNumberOf(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // The sign is read once; the assignment both records it and steps past it, so "+7" gives 7 and
    // "-7" gives -7.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Once the value passes 100000000 no further digit is taken, which keeps it at most
        // 1000000009, inside a 32-bit long; "12345678901" reads as 123456789.
        if (value > 100000000L) break;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Record count of the area's table, which ForDirectories and the progress line use as its number
// of directories.
long DirectoryCount(const std::string& areaName)
{
    Database area(AreaTableOf(areaName));
    area.Open();
    const long count = area.RecCount();
    // The table is closed again before returning; only the count is kept.
    area.Close();
    return count;
}

// Returns the program's own switches in ProgramOptions and leaves the other arguments for
// RunCommandLine, throwing UsageError for an unknown dash option, a --summary-json without a file
// and switches that do not go together.
ProgramOptions TakeProgramOptions(std::vector<std::string>& arguments)
{
    ProgramOptions options;
    // Home and preview options go to their own readers first; the loop then sorts the arguments
    // into switches, which are dropped, and arguments kept for RunCommandLine.
    options.home = TakeHomeOption(arguments);
    TakePreviewOptions(arguments);
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Index 0, the program name, is kept so RunCommandLine can go on starting at index 1.
        if (i == 0) {
            kept.push_back(argument);
        } else if (argument == "--help" || argument == "-h" || argument == "/?") {
            // Help, version and verify only set flags; what to do with them is left to the caller.
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--verify") {
            options.verify = true;
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--summary-json" || argument.starts_with("--summary-json=")) {
            // Both spellings: "--summary-json=FILE" takes the text after the 15-character prefix
            // and "--summary-json FILE" the next argument; "--summary-json=" alone leaves the name
            // empty and is refused below.
            std::string file = argument.size() > 14 ? argument.substr(15) : std::string();
            if (argument.size() == 14) {
                if (i + 1 >= arguments.size()) throw UsageError("--summary-json needs a file name");
                file = arguments[++i];
            }
            if (file.empty()) throw UsageError("--summary-json needs a file name");
            options.summaryJson = file;
        } else if (const int values = InterchangeOptionValues(argument); values >= 0) {
            // A job or setting of the interchange options, with its value.
            kept.push_back(argument);
            // The value is kept with its option even when it starts with '-', so the loop never
            // takes it for an unknown option.
            if (values > 0 && i + 1 < arguments.size()) kept.push_back(arguments[++i]);
        } else if (const int taken = JournalOptionValues(argument); taken >= 0) {
            // Journal options are kept the same way, each with at most one value.
            kept.push_back(argument);
            if (taken > 0 && i + 1 < arguments.size()) kept.push_back(arguments[++i]);
        } else if (argument.starts_with("-")) {
            throw UsageError("unknown option " + argument);
        } else {
            kept.push_back(argument);
        }
    }
    arguments = std::move(kept);
    // Combinations are checked after the whole list is read, so the order of the switches does not
    // matter.
    if (options.verbose && !options.verify) throw UsageError("--verbose goes with --verify");
    // --verbose goes only with --verify, and the JSON summary only with batch jobs.
    if (options.summaryJson && options.verify) throw UsageError("--summary-json goes with batch jobs, not --verify");
    // --verify changes nothing anyway; a preview of it is no job.
    if (options.verify && PreviewRun()) throw UsageError("--dry-run goes with batch jobs, not with --verify");
    return options;
}

// Returns whether any job ran; areaName and directoryNumber are written back holding the last /A:
// and /D: read.
bool RunCommandLine(const std::vector<std::string>& arguments, std::string& areaName, long& directoryNumber)
{
    bool jobRan = false;
    // The questions of saving come in boxes on the screen, which answer
    // themselves in a batch run.
    SaveBox questions;
    // Both sinks live for the whole loop, so every job of the run writes its messages and save
    // questions through the same objects.
    ScreenSink screen;
    // Settings first and the /A:* check next, so a bad combination is refused before the journal
    // run starts or any job changes a listing.
    TakeInterchangeSettings(arguments);
    CheckAllAreasArguments(arguments);
    StartJournalRun(arguments, screen);
    // Index 0 is the program name; from 1 each argument is upper-cased once and compared in that
    // form.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string argument = UpperAscii(arguments[i]);
        const JournalJob journalJob(argument);   // the name its saves are recorded under
        // Jobs that need an area; /R is left out as it works on the whole library.
        const bool job = argument.starts_with("/S") || argument.starts_with("/C") || argument.starts_with("/I");
        // Journal, then interchange arguments are handled first; only a kOther result from both
        // lets the argument reach the plain options below, and kJob counts as a job run.
        if (const auto journal = RunJournalJob(arguments, i, screen); journal != InterchangeArgument::kOther) {
            jobRan = jobRan || journal == InterchangeArgument::kJob;
        } else if (const auto taken = RunInterchangeJob(arguments, i, areaName, directoryNumber, questions, screen);
            taken != InterchangeArgument::kOther) {
            jobRan = jobRan || taken == InterchangeArgument::kJob;
        } else if (argument == "/A:" || argument == "/D:") {
            WarnIgnored(arguments[i], "has no value");
        } else if (job && areaName.empty()) {
            WarnIgnored(arguments[i], "comes before any /A:AREA");
        } else if (argument.starts_with("/A:")) {
            // Upper-cased with the rest of the argument, so /a:games names the area GAMES.
            areaName = argument.substr(3);
        } else if (argument.starts_with("/D:")) {
            // A /D: value that reads as 0 or negative selects every directory, as ForDirectories
            // runs all of them for n <= 0.
            directoryNumber = DirectoryNumberOf(argument.substr(3));
        } else if (argument.starts_with("/S")) {
            // For /A:* RunBatchJob hands each area in turn to the job, and ForDirectories then
            // runs the directories of that area.
            RunBatchJob("/S", "Sorting", RunSummary::Figures::kDirectories, areaName, directoryNumber, screen,
                        [&](const std::string& area) {
                            ForDirectories(area, directoryNumber,
                                           [&](long n) { SortDirectory(area, n, argument, questions, screen); });
                        });
            jobRan = true;
        } else if (argument.starts_with("/C")) {
            // One load of the content hashes for all the directories of the job.
            HashCache hashes;
            hashes.Load();
            RunBatchJob("/C", "Checking", RunSummary::Figures::kEntries, areaName, directoryNumber, screen,
                        [&](const std::string& area) {
                            // Same shape as /S, with the area from RunBatchJob and the directories
                            // from ForDirectories, plus the shared hash cache.
                            ForDirectories(area, directoryNumber, [&](long n) {
                                CheckDirectories(theDirectory, area, n, questions, screen, &hashes);
                            });
                        });
            jobRan = true;
        } else if (argument.starts_with("/I")) {
            // Import writes its own lines to the standard output through a stream sink rather than
            // the screen.
            StreamSink out(std::cout);
            RunBatchJob("/I", "Importing", RunSummary::Figures::kEntries, areaName, directoryNumber, screen,
                        [&](const std::string& area) {
                            ForDirectories(area, directoryNumber,
                                           [&](long n) { ImportDirectories(theDirectory, area, n, out, questions); });
                        });
            jobRan = true;
        } else if (argument.starts_with("/R")) {
            // Library-wide: run once, whatever area is named.
            RunBatchJob("/R", "Counting downloads", RunSummary::Figures::kDownloads, "", 0, screen,
                        [&](const std::string&) { UpdateDownloadCounts(screen); });
            // Counted as a job even with no area named; with an empty area RunBatchJob labels it
            // plain "/R" in the summary.
            jobRan = true;
        } else {
            // Any other argument, such as /X or a stray word, is warned about and skipped.
            WarnIgnored(arguments[i], "is not an option");
        }
        // The screen's last line goes out now, before the next job writes
        // lines of its own to the standard output.
        theScreen->NewLine(0);
    }
    // A preview must have something to preview, so a run with --dry-run and only settings is a
    // usage error.
    if (PreviewRun() && !jobRan)
        throw UsageError("--dry-run previews batch jobs; name one, as in corvane /A:GAMES /C --dry-run");
    return jobRan;
}

// Kept as one literal so that UsageLine can cut its first line from it.
const char* CommandLineHelp()
{
    return "Usage: corvane [--home DIR] [/A:AREA] [/D:N] [/S|/SNEW|/SOLD] [/C] [/I] [/R]\n"
           "       corvane [--home DIR] [/A:AREA [/D:N]] --import-list FILE | --dupes |\n"
           "               --tic INBOUND |\n"
           "               --export files.bbs|json|html --output DIR [--base-url URL]\n"
           "       corvane [--home DIR] --verify [/A:AREA|/A:*] [--verbose]\n"
           "       corvane [--home DIR] --history [/A:AREA [/D:N]] | --undo /A:AREA /D:N\n"
           "       corvane --help | --version\n"
           "\n"
           "Keeps a BBS file library in order: areas of numbered directories, each\n"
           "with a listing (a FoxPro table) of the files in one disk folder.\n"
           "\n"
           "Without a job option Corvane starts on the terminal: area list, directory\n"
           "list, then the listing editor. With job options it runs them in order and\n"
           "ends, writing plain lines to the standard output. They are read from left\n"
           "to right, so /A: and /D: apply to the jobs that follow them; case does\n"
           "not matter. An argument that does nothing is named on the standard error\n"
           "and ignored. A summary ends the run: per job the directories done,\n"
           "skipped and failed, the entries removed, added and updated, the downloads\n"
           "counted and the time, then a line per failed or skipped directory. On a\n"
           "terminal a status line shows the area, directory and how far along.\n"
           "\n"
           "  /A:AREA    area to work on (the name in CTL/_ANAMES.DBF); alone, the\n"
           "             terminal starts at its directory list\n"
           "  /A:*       every area, in the order of CTL/_ANAMES.DBF; a directory\n"
           "             that fails (listing missing, disk not mounted, drive not\n"
           "             mapped) is named and the run goes on, ending with status 1;\n"
           "             no /D:N with it; --export and --dupes take the whole library\n"
           "  /D:N       directory number N of the area; 0 or none: every directory;\n"
           "             with /A: alone, the terminal edits that directory\n"
           "  /S         sort the listings by file name; /SNEW newest first,\n"
           "             /SOLD oldest first\n"
           "  /C         check the listings against the disk (log: DIRCLEAN.LOG)\n"
           "  /I         import new uploads with their FILE_ID.DIZ descriptions; a new\n"
           "             file must first pass the tests of CTL/INFLOW.CFG (archive\n"
           "             test on by default; virus scan, duplicates, size and names\n"
           "             when set), else it goes to CTL/HOLD/ with its reason in\n"
           "             CTL/HOLD/HOLD.LOG and is not listed\n"
           "  /R         add the board's download queue to the download counts\n"
           "  --import-list FILE\n"
           "             bring a FILES.BBS or DESCRIPT.ION into directory /D: of /A:\n"
           "             (new names are added, listed entries without description\n"
           "             get one; names that are not 8.3 and sub-folders are\n"
           "             reported and skipped; a regular file of at most 64 MB)\n"
           "  --tic INBOUND\n"
           "             file echoes: each *.TIC of the folder brings its file into\n"
           "             the directory CTL/TICAREAS.CFG maps its area to (size, CRC,\n"
           "             node password and the upload tests checked; Ldesc, Desc or\n"
           "             FILE_ID.DIZ as description; Replaces into the trash); a\n"
           "             TIC that fails goes with its file to CTL/BAD/ with the\n"
           "             reason; a TIC is removed once its listing is saved\n"
           "  --export FORMAT\n"
           "             publish directory /D: of /A:, every directory of /A:, or\n"
           "             without /A: the whole library, into --output DIR:\n"
           "             files.bbs  AREA/N/FILES.BBS per directory (CP437, CR LF), with\n"
           "                        download counts; --import-list reads it back\n"
           "             json       catalogue.json with every entry (UTF-8)\n"
           "             html       a web catalogue: index.html, a page per directory\n"
           "  --output DIR      where --export writes (made when missing)\n"
           "  --base-url URL    html: link each file to URL/AREA/N/NAME, or to URL\n"
           "             with {area}, {dir} and {name} replaced\n"
           "  --dupes    report names listed in more than one directory and files\n"
           "             with the same content under any names, in /A: or without\n"
           "             /A: in the whole library; content hashes are kept in\n"
           "             CTL/HASHES.JSON, so unchanged files are not read again\n"
           "  --dry-run  preview: every job says what it would change (entries\n"
           "             removed, added or updated, files deleted, counts added,\n"
           "             the order of a sort, files exported) and changes nothing;\n"
           "             the exit status is the one the real run would have\n"
           "  --max-remove-percent N, --max-remove-count N\n"
           "             a batch job that would take more than N % (default 50)\n"
           "             and more than N (default 10) of one listing's file\n"
           "             entries out of it leaves that listing as it is, and the\n"
           "             run ends with status 1; raise them to allow the removal\n"
           "  --allow-empty\n"
           "             /C compares a listing with a folder that holds no files\n"
           "             (without it such a directory fails, as an unmounted disk\n"
           "             leaves an empty folder); the limits above still apply\n"
           "  --wait-for-board SECONDS\n"
           "             when the board has a listing open, /S, /C and /I write what\n"
           "             FoxPro allows beside it at once (fields of entries, new\n"
           "             entries at the end) and wait up to SECONDS, counted from\n"
           "             the start of the run, for it to close the listing before\n"
           "             they move records (sort, remove entries, insert or grow\n"
           "             one); past it the directory is named with the program\n"
           "             holding it and the run ends with status 1 (default 0)\n"
           "  --board-down\n"
           "             the board is not running: records may be moved even where\n"
           "             Corvane cannot tell who has a listing open (no read lease\n"
           "             as another user without CAP_LEASE and /proc unreadable,\n"
           "             or a network file system)\n"
           "  --verify   check the library without changing anything: every control\n"
           "             table, area table and listing (of /A: only, or of every\n"
           "             area) and the download queue are read, nothing is written\n"
           "             and no write lock is taken. Reports refused tables, missing\n"
           "             listings, continuation lines without an entry, unknown\n"
           "             entry kinds, dates that are no dates, names that are not\n"
           "             8.3, names listed twice, working copies left behind and\n"
           "             downloads for missing listings; a summary line per area\n"
           "             and its first problems. Exit status 1 when a problem is\n"
           "             found, 0 when none\n"
           "  --verbose  with --verify: every finding\n"
           "  --summary-json FILE\n"
           "             also write the run's summary to FILE as JSON for monitoring:\n"
           "             the exit status, per job its figures and per directory\n"
           "             done, skipped or failed with the reason\n"
           "  --history  list the recorded listing changes (JOURNAL/INDEX) of directory\n"
           "             /D: of /A:, of every directory of /A:, or of the library\n"
           "  --undo     with /A:AREA /D:N: put back that directory's listing as it\n"
           "             was before its last recorded change, and the files that\n"
           "             change moved (from TRASH/); refused when the listing has\n"
           "             changed since; repeated, it goes further back\n"
           "  --trash-days N\n"
           "             days a deleted file stays in TRASH/ (default 30)\n"
           "  --journal-keep N\n"
           "             earlier images kept per listing in JOURNAL/ (default 20)\n"
           "  --journal-days D\n"
           "             no image younger than D days leaves JOURNAL/ (default 7)\n"
           "  --home DIR the library's folder (also --home=DIR); a relative DIR is\n"
           "             taken from the current directory\n"
           "  --command-timeout SECONDS\n"
           "             stop an archiver that runs longer (also\n"
           "             CORVANE_COMMAND_TIMEOUT); default 300, 0: no limit\n"
           "  --help     this text (also -h)\n"
           "  --version  the version\n"
           "\n"
           "Environment:\n"
           "  CORVANE_HOME    the library's folder when --home is not given; without\n"
           "                  either, the folder of the program\n"
           "  CORVANE_DRIVES  folders for the drive letters of stored DOS paths, as\n"
           "                  \"C=/srv/bbs;E=/mnt/cdrom\"; an unmapped letter is an error\n"
           "  CORVANE_COMMAND_TIMEOUT  seconds an archiver may run (default 300)\n"
           "  COMSPEC         the shell that runs the archiver commands (default /bin/sh)\n"
           "  TMPDIR          folder for the work files of large sorts (default /tmp)\n"
           "  TERM            the terminal type for interactive work\n"
           "\n"
           "Exit status: 0 on success; 1 when an error ended the run, or a directory\n"
           "failed (with /A:*, or its drive is not mapped, or its disk seems not\n"
           "mounted), or DIRCLEAN.LOG could not be written, or a listing was left\n"
           "as it is by the removal limits, or a listing held open by the board\n"
           "could not have records moved (sorted, entries removed), or\n"
           "--verify found a problem; 2 for a command line that cannot be run.\n"
           "\n"
           "Examples:\n"
           "  corvane --home /srv/bbs /A:GAMES /C /I /R\n"
           "      check and import every directory of GAMES, then update the\n"
           "      download counts (a cron job)\n"
           "  corvane --home /srv/bbs '/A:*' /C /I /R\n"
           "      the same for the whole library, going on past failed directories\n"
           "  corvane --home /srv/bbs '/A:*' /C /I /R --dry-run\n"
           "      what that run would change, changing nothing\n"
           "  corvane --home /srv/bbs '/A:*' /S /C /I /R --wait-for-board 600\n"
           "      the board's nightly event, once its nodes are told to go down:\n"
           "      waits up to 10 minutes for the board to close its listings\n"
           "  corvane --home /srv/bbs --undo /A:GAMES /D:2\n"
           "      take back the last recorded change of directory 2 of GAMES\n"
           "  corvane --home /srv/bbs /A:GAMES /D:2\n"
           "      edit directory 2 of GAMES\n"
           "\n"
           "corvane-setup DIR makes an empty library. Manual: man corvane.\n";
}

std::string UsageLine()
{
    const std::string help = CommandLineHelp();
    // The text up to the first newline, which is the first usage line.
    return help.substr(0, help.find('\n'));
}

std::string VersionText() { return std::string("corvane ") + CORVANE_VERSION; }
