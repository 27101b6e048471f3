/*
 * Checks and applies what the operator types into a file entry: it forms a DOSNAME from typed
 * text, says why a name cannot be stored, and checks dates. It also renames the entry's file on
 * disk before writing the new name into the entry, so the entry changes only once the file has.
 */
#include "library/entryrules.h"

#include <filesystem>
#include <system_error>

#include "kelbase/database.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"
#include "library/layout.h"
#include "library/listedname.h"

std::string DosNameOf(const std::string& typed)
{
    std::string name = UpperAscii(typed);
    const std::size_t dot = name.find('.');
    // "readme.txt" has its dot at 6 and keeps up to twelve characters, "README.TXT";
    // "longfilename.txt" has it at 12 and keeps "LONGFILE" before ListedName.
    if (dot == std::string::npos || dot > 8)
        name = name.substr(0, 8);
    else
        name = name.substr(0, 12);
    return ListedName(name);
}

std::string DosNameProblem(const std::string& listedName)
{
    const std::string name = DiskName(listedName);
    if (name.empty()) return "A file entry needs a name.";
    if (name.find(' ') != std::string::npos) return listedName + " is not a DOS name: it holds a blank.";
    if (!IsDosName(name))
        return listedName + " is not a DOS name: up to 8 characters, a dot and 3, none of \"*+,./:;<=>?[\\]|";
    return {};
}

bool IsBlankDate(const std::string& text)
{
    // True also for the empty text: a date holding only blanks, slashes and hyphens is blank.
    return text.find_first_not_of(" /-") == std::string::npos;
}

bool IsValidDate(const std::string& text)
{
    // "-" as the separator is what the table's date assignment takes too.
    const auto separator = [](char c) { return c == '/' || c == '-'; };
    if (text.size() != 8 || !separator(text[2]) || !separator(text[5])) return false;
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        if (text[i] < '0' || text[i] > '9') return false;
    const int month = (text[0] - '0') * 10 + (text[1] - '0');
    const int day = (text[3] - '0') * 10 + (text[4] - '0');
    const int year = (text[6] - '0') * 10 + (text[7] - '0');
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    // Years have two digits: "02/29/00" gives year 0 and passes, "02/29/23" gives 23 and fails;
    // the table lets February have 29 so that day 30 is refused.
    if (month == 2 && day == 29) return year % 4 == 0;   // 2000 was a leap year too
    return day <= kDays[month - 1];
}

bool IsRenamableFile(const std::string& folder, const std::string& name)
{
    const std::string file = DiskName(name);
    if (!IsDosName(file)) return false;
    std::error_code error;
    // Any file system error makes the answer false instead of throwing.
    return std::filesystem::is_regular_file(HostPath(folder + file), error);
}

RenameResult RenameEntryFile(Database& listing, const std::string& folder, const std::string& typed,
                             std::string& newName)
{
    const long head = listing.RecNo();
    const std::string oldName = DiskName(listing.Field(kDosNameField).AsString(kStripBoth));
    newName = DosNameOf(typed);
    if (newName.empty()) return RenameResult::NothingTyped;
    if (!DosNameProblem(newName).empty()) return RenameResult::InvalidName;
    // The file on disk has no trailing dot; the entry keeps it.
    const std::string newFile = DiskName(newName);

    const std::string oldHost = HostPath(folder + oldName);
    const std::string newHost = HostPath(folder + newFile);
    std::error_code error;
    // An error, such as a missing file, makes equivalent false, and the branches below decide.
    if (std::filesystem::equivalent(oldHost, newHost, error)) {
        // The same file under another case: give it the system's spelling
        // on disk too.
        const auto target = std::filesystem::path(oldHost).parent_path() / newFile;
        // A failure of this rename is not reported: the entry still takes the new spelling.
        if (!std::filesystem::exists(target, error)) std::filesystem::rename(oldHost, target, error);
    } else if (FileExists(folder + newFile)) {
        // Renaming anyway would leave the entry naming the other file.
        return RenameResult::NameTaken;
    } else if (RenameFile(folder + oldName, folder + newFile) != 0) {
        return RenameResult::Failed;
    }
    listing.Go(head);
    // The entry keeps the listed form, trailing dot included, while the disk got newFile.
    listing.Field(kDosNameField).Assign(newName);
    return RenameResult::Renamed;
}
