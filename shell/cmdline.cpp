#include "shell/cmdline.h"

#include <cctype>

#include "editor/sort.h"
#include "kelbase/database.h"
#include "kelio/screen.h"
#include "maint/check.h"
#include "maint/dlcount.h"
#include "maint/import.h"
#include "shell/filedir.h"
#include "shell/interchange.h"

namespace {

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Sorts one directory, or skips it when another copy of Corvane has it open.
void SortDirectory(const std::string& areaName, long n, const std::string& option)
{
    theScreen->NewLine(1);
    theScreen->Write("Sorting.  Area:" + areaName + "  Directory #:" + std::to_string(n));
    theDirectory.SelectByNumber(areaName, n);
    if (!theDirectory.IsOpen()) {
        theScreen->NewLine(1);
        theScreen->Write("Directory " + std::to_string(n) + " of " + areaName +
                         " is in use by another copy of Corvane; skipped.");
        return;
    }
    if (option.find("NEW") != std::string::npos) {
        SortListing(theDirectory, "DATE", true);
    } else if (option.find("OLD") != std::string::npos) {
        SortListing(theDirectory, "DATE", false);
    } else {
        SortListing(theDirectory, "DOSNAME", false);
    }
}

// Runs `job` for directory n, or for every directory of the area when n <= 0.
template <typename Job>
void ForDirectories(const std::string& areaName, long n, Job job)
{
    if (n > 0) {
        job(n);
        return;
    }
    const long count = DirectoryCount(areaName);
    for (long i = 1; i <= count; ++i) job(i);
}

}  // namespace

long DirectoryNumberOf(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > 100000000L) break;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

long DirectoryCount(const std::string& areaName)
{
    Database area("AREAS\\" + areaName);
    area.Open();
    const long count = area.RecCount();
    area.Close();
    return count;
}

bool RunCommandLine(const std::vector<std::string>& arguments, std::string& areaName, long& directoryNumber)
{
    bool jobRan = false;
    TakeInterchangeSettings(arguments);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string argument = Upper(arguments[i]);
        if (const auto taken = RunInterchangeJob(arguments, i, areaName, directoryNumber);
            taken != InterchangeArgument::kOther) {
            jobRan = jobRan || taken == InterchangeArgument::kJob;
        } else if (argument.starts_with("/A:") && argument.size() >= 4) {
            areaName = argument.substr(3);
        } else if (argument.starts_with("/D:") && argument.size() >= 4) {
            directoryNumber = DirectoryNumberOf(argument.substr(3));
        } else if (argument.starts_with("/S") && !areaName.empty()) {
            ForDirectories(areaName, directoryNumber, [&](long n) { SortDirectory(areaName, n, argument); });
            jobRan = true;
        } else if (argument.starts_with("/C") && !areaName.empty()) {
            ForDirectories(areaName, directoryNumber, [&](long n) { CheckDirectories(theDirectory, areaName, n); });
            jobRan = true;
        } else if (argument.starts_with("/I") && !areaName.empty()) {
            ForDirectories(areaName, directoryNumber, [&](long n) { ImportDirectories(theDirectory, areaName, n); });
            jobRan = true;
        } else if (argument.starts_with("/R")) {
            UpdateDownloadCounts();
            jobRan = true;
        }
    }
    return jobRan;
}

const char* CommandLineHelp()
{
    return "Usage: corvane [--home DIR] [OPTION ...]\n"
           "\n"
           "Without a job option Corvane starts on the terminal: area list, directory\n"
           "list, then the listing editor. Options are read from left to right, so /A:\n"
           "and /D: apply to the jobs that follow them; case does not matter.\n"
           "\n"
           "  /A:AREA    area to work on (the name in CTL/_ANAMES.DBF)\n"
           "  /D:N       directory number N of the area; 0 or none: every directory\n"
           "  /S         sort the listings by file name; /SNEW newest first,\n"
           "             /SOLD oldest first\n"
           "  /C         check the listings against the disk (log: DIRCLEAN.LOG)\n"
           "  /I         import new uploads with their FILE_ID.DIZ descriptions\n"
           "  /R         add the board's download queue to the download counts\n"
           "  --import-list FILE\n"
           "             bring a FILES.BBS or DESCRIPT.ION into directory /D: of /A:\n"
           "             (new names are added, listed entries without description\n"
           "             get one; names that are not 8.3 are reported and skipped)\n"
           "  --export FORMAT\n"
           "             publish directory /D: of /A:, every directory of /A:, or\n"
           "             without /A: the whole library, into --output DIR:\n"
           "             files.bbs  AREA/N/FILES.BBS per directory (CP437, CR LF)\n"
           "             json       catalogue.json with every entry (UTF-8)\n"
           "             html       a web catalogue: index.html, a page per directory\n"
           "  --output DIR      where --export writes (made when missing)\n"
           "  --base-url URL    html: link each file to URL/AREA/N/NAME, or to URL\n"
           "             with {area}, {dir} and {name} replaced\n"
           "  --dupes    report names listed in more than one directory and files\n"
           "             with the same content under any names, in /A: or without\n"
           "             /A: in the whole library; content hashes are kept in\n"
           "             CTL/HASHES.JSON, so unchanged files are not read again\n"
           "  --home DIR the library's folder (also CORVANE_HOME); default: the\n"
           "             folder of the program\n"
           "  --command-timeout SECONDS\n"
           "             stop an archiver that runs longer (also\n"
           "             CORVANE_COMMAND_TIMEOUT); default 300, 0: no limit\n"
           "  --help     this text\n"
           "\n"
           "Examples:\n"
           "  corvane /A:GAMES /C /I /R   check and import every directory of GAMES,\n"
           "                              then update the download counts (cron)\n"
           "  corvane /A:GAMES /D:2       edit directory 2 of GAMES\n"
           "\n"
           "Drive letters of stored paths map to folders with CORVANE_DRIVES, as\n"
           "\"C=/srv/bbs;E=/mnt/cdrom\". Exit status: 0 on success, 1 when an error\n"
           "ended the run.\n";
}
