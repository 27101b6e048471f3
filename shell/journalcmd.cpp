/*
 * Handles the journal options: --history, --undo and the numeric settings --trash-days,
 * --journal-keep and --journal-days. StartJournalRun reads those settings from anywhere on the
 * command line into TheJournalSettings and does the housekeeping every run needs before any job.
 * RunJournalJob is then called for each argument: it passes the settings over and runs the history
 * or undo job for the last /A: and /D: of the whole line. JournalOptionValues tells the caller how
 * many following arguments each option takes.
 */
#include "shell/journalcmd.h"

#include <cctype>
#include <ctime>

#include "kelbase/errors.h"
#include "kelbase/text.h"
#include "library/dialogue.h"
#include "library/filedir.h"
#include "library/journal.h"
#include "library/leftovers.h"
#include "library/preview.h"
#include "library/recovery.h"
#include "library/trash.h"
#include "library/undo.h"
#include "shell/cmdline.h"
#include "shell/optionvalue.h"

namespace {

// Compared exactly as written, so case matters here, unlike the interchange options.
constexpr const char* kSettings[] = {"--trash-days", "--journal-keep", "--journal-days"};

// The setting's name when `argument` is "--name" or "--name=VALUE".
const char* SettingOf(const std::string& argument)
{
    for (const char* setting : kSettings) {
        const std::string name = setting;
        // For example, "--trash-days=5" matches, while "--trash-daysX" does not.
        if (argument == name || argument.starts_with(name + "=")) return setting;
    }
    return nullptr;
}

int NumberValue(const std::string& option, const std::string& value)
{
    const std::optional<long> number = WholeNumber(value, 999999);
    // Any text that WholeNumber rejects ends the run with a usage error naming both the option and
    // the text.
    if (!number) throw UsageError(option + " needs a whole number of 0 or more, not \"" + value + "\"");
    return static_cast<int>(*number);
}

// The last /A: and /D: values of the whole command line.
void AreaAndDirectory(const std::vector<std::string>& arguments, std::string& area, long& n)
{
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string argument = UpperAscii(arguments[i]);
        // An /A: or /D: without a value is passed over, and a later one replaces an earlier one.
        // For example, "/a:games /A:utils" gives UTILS, because values are upper-cased.
        if (argument.starts_with("/A:") && argument.size() > 3) area = argument.substr(3);
        if (argument.starts_with("/D:") && argument.size() > 3) n = DirectoryNumberOf(argument.substr(3));
    }
}

}  // namespace

int JournalOptionValues(const std::string& argument)
{
    if (argument == "--history" || argument == "--undo") return 0;
    // For example, "--journal-keep" returns 1, "--journal-keep=3" returns 0, and any unknown
    // argument returns -1.
    if (const char* setting = SettingOf(argument)) return argument == setting ? 1 : 0;
    return -1;
}

void StartJournalRun(const std::vector<std::string>& arguments, MessageSink& out)
{
    JournalSettings& settings = TheJournalSettings();
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const char* setting = SettingOf(arguments[i]);
        if (setting == nullptr) continue;
        std::string value;
        if (arguments[i] == setting) {
            if (i + 1 >= arguments.size()) throw UsageError(std::string(setting) + " needs a value");
            value = arguments[i + 1];
        } else {
            value = arguments[i].substr(std::string(setting).size() + 1);
        }
        const int number = NumberValue(setting, value);
        if (std::string(setting) == "--trash-days") {
            settings.trashDays = number;
        } else if (std::string(setting) == "--journal-days") {
            settings.days = number;
        } else {
            // Trash and journal days may be 0, but at least one journal entry must be kept.
            if (number < 1) throw UsageError("--journal-keep needs at least 1");
            settings.keep = number;
        }
    }
    // An undo that a killed run left half-done is finished or taken back
    // before anything else touches its listing.
    SettleUnfinishedUndo(out);
    RemoveLeftovers(out, PreviewRun());
    // In a dry run the trash is left alone, while leftovers and recovery copies are still
    // reported.
    if (!PreviewRun()) EmptyTrash(settings.trashDays, std::time(nullptr), &out);
    // Unsaved work kept for the operator is named by every run until the
    // operator resumes or discards it.
    ReportRecoveryCopies(out, PreviewRun());
}

InterchangeArgument RunJournalJob(const std::vector<std::string>& arguments, std::size_t& i, MessageSink& out)
{
    const std::string& argument = arguments[i];
    if (const char* setting = SettingOf(argument)) {
        // Skipping the value stops the caller from taking the number as an argument of its own.
        if (argument == setting) ++i;   // its value, read by StartJournalRun
        return InterchangeArgument::kSetting;
    }
    if (argument != "--history" && argument != "--undo") return InterchangeArgument::kOther;
    std::string area;
    long n = 0;
    // The area and directory come from the whole line, not just from what stands before the
    // option.
    AreaAndDirectory(arguments, area, n);
    if (argument == "--history") {
        ShowHistory(area, n, out);
    } else {
        UndoLastChange(theDirectory, area, n, out);
    }
    return InterchangeArgument::kJob;
}
