#include "maint/check.h"

#include <cctype>
#include <cstdio>

#include "editor/listing.h"
#include "kelbase/calendar.h"
#include "kelio/fields.h"
#include "kelbase/errors.h"
#include "kelio/screen.h"
#include "maint/areawalk.h"
#include "maint/diskfiles.h"
#include "maint/logbox.h"
#include "shell/filedir.h"

namespace {

std::string TwoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

// "MM/DD/YY HH:MM:SS"; from 2000 on the year is written with four digits,
// as the board's own logs have always shown it.
std::string Timestamp(const LocalDateTime& now)
{
    std::string year = now.date.year >= 2000 ? std::to_string(now.date.year) : TwoDigits(now.date.year);
    return TwoDigits(now.date.month) + "/" + TwoDigits(now.date.day) + "/" + year + " " + TwoDigits(now.hour) +
           ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
}

class Checker {
public:
    Checker(FileDirectory& directory, bool automatic) : directory_(directory), automatic_(automatic) {}

    void Run();

private:
    void Header();
    void CheckEntry();
    // Shows a difference and decides whether the field is updated.
    bool ShouldUpdate(const std::string& name, const char* what, const std::string& listed,
                      const std::string& actual);
    void AddUnlisted();
    // The file entries not yet marked deleted.
    long ListedFiles();
    // A directory that holds no files while the listing names some: true
    // when its entries are to be compared all the same.
    bool CompareWithEmptyDirectory(long listed);
    // " <Y>es <N>o " with the letters in yellow; the key read.
    int AskYesNo(const char* question);

    FileDirectory& directory_;
    bool automatic_;
    LogBox box_;
    DiskFileList files_;
    bool ask_ = false;
    bool notFound_ = false;
};

void Checker::Header()
{
    box_.SetLogFile(kCheckLogName);
    box_.NewLine();
    box_.NewLine();
    box_.Write("AUTO-CLEANING: " + Timestamp(Now()));
    box_.NewLine();
    box_.Write("Directory: " + directory_.AreaName() + " - " + directory_.ListingFileName() + " - " +
               directory_.DirectoryDescription());
    box_.NewLine();
    box_.Write("Disk: " + directory_.DiskName());
}

bool Checker::ShouldUpdate(const std::string& name, const char* what, const std::string& listed,
                           const std::string& actual)
{
    if (listed == actual) return false;
    box_.Clear();
    box_.NewLine();
    box_.Write(" " + name + ":  Listed " + what + ": " + listed);
    box_.NewLine();
    box_.Write(std::string(name.size() + 3, ' ') + " Actual " + what + ": " + actual);
    if (!ask_) return true;

    box_.NewLine();
    const auto piece = [this](const char* text, int colour) {
        box_.OutputWindow::SetColours(colour, kBlue);
        box_.Write(text);
    };
    piece(" Update Listing?  <", kWhite);
    piece("Y", kYellow);
    piece(">es <", kWhite);
    piece("N", kYellow);
    piece(">o <", kWhite);
    piece("A", kYellow);
    piece(">lways ", kWhite);
    const int key = box_.Input(KeyPrompt("YyNnAa", 'N'));
    switch (std::toupper(key)) {
    case 'Y':
        return true;
    case 'A':
        ask_ = false;
        return true;
    default:
        return false;
    }
}

void Checker::CheckEntry()
{
    const std::string name = directory_.Field("DOSNAME").AsString(kStripBoth);
    if (!FindDiskFile(files_, name)) {
        box_.NewLine();
        box_.Write(" " + name + " not found.");
        notFound_ = true;
        directory_.DeleteRecord();
        return;
    }
    const DiskFile& file = files_.Current();

    const long listedSize = directory_.Field("SIZE").AsLong();
    const long actualSize = KilobytesOf(file.size);
    if (listedSize != actualSize &&
        ShouldUpdate(name, "Size", std::to_string(listedSize), std::to_string(actualSize)))
        directory_.Field("SIZE").AssignLong(ListedKilobytes(file.size));

    const std::string listedDate = directory_.Field("DATE").AsString(kStripNone);
    if (ShouldUpdate(name, "Date", listedDate, file.dateText)) directory_.Field("DATE").Assign(file.dateText);

    RemoveCurrentDiskFile(files_);
}

long Checker::ListedFiles()
{
    long listed = 0;
    for (directory_.Top(); !directory_.Eof(); directory_.Skip(1)) {
        if (IsFileEntry(directory_) && !directory_.IsDeleted()) ++listed;
    }
    return listed;
}

int Checker::AskYesNo(const char* question)
{
    const auto piece = [this](const char* text, int colour) {
        box_.OutputWindow::SetColours(colour, kBlue);
        box_.Write(text);
    };
    piece(question, kWhite);
    piece("  <", kWhite);
    piece("Y", kYellow);
    piece(">es <", kWhite);
    piece("N", kYellow);
    piece(">o ", kWhite);
    return box_.Input(KeyPrompt("YyNn", 'N'));
}

bool Checker::CompareWithEmptyDirectory(long listed)
{
    // On Unix an unmounted disk leaves its mount point as an empty folder:
    // comparing with it would take every entry for a file that is gone.
    box_.NewLine();
    box_.Write(" Directory holds no files: " + directory_.DirectoryPath());
    box_.NewLine();
    if (automatic_) {
        box_.Write(" Nothing was removed (is its disk mounted?).");
        NoteRunFailure();
        return false;
    }
    box_.Write(" Is its disk mounted? The listing names " + std::to_string(listed) +
               (listed == 1 ? " file." : " files."));
    box_.NewLine();
    return std::toupper(AskYesNo(" Mark them all not found?")) == 'Y';
}

void Checker::AddUnlisted()
{
    for (const DiskFile& file : files_) {
        std::string name = file.secondName;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        directory_.AppendBlank();
        SetEntryKind(directory_, kEntryUnlisted);
        directory_.Field("DOSNAME").Assign(name);
        directory_.Field("SIZE").AssignLong(ListedKilobytes(file.size));
        directory_.Field("DATE").Assign(file.dateText);
        directory_.Field("DLCOUNT").AssignLong(0);
    }
}

void Checker::Run()
{
    box_.SetColours(kWhite, kBlue);
    box_.SetTitle("Checking Files  ");
    box_.Open();
    if (automatic_) Header();
    box_.NewLine();
    box_.Write(" Scanning directory...");

    files_ = BuildDiskFileList(directory_);
    if (files_.source == DiskFileList::Source::Missing) {
        // Nothing is compared with a directory that cannot be read: an
        // unmounted drive would otherwise empty the listing.
        box_.NewLine();
        box_.Write(" Directory not found: " + directory_.DirectoryPath());
        if (!files_.problem.empty()) {
            box_.NewLine();
            box_.Write(" " + files_.problem);
        }
        if (!automatic_) {
            box_.NewLine();
            box_.Write(" ");
            box_.PressAnyKey();
        } else {
            NoteRunFailure();
        }
        box_.Close();
        return;
    }
    if (files_.source == DiskFileList::Source::Disk && files_.Empty() && files_.skippedNames == 0) {
        const long listed = ListedFiles();
        if (listed > 0 && !CompareWithEmptyDirectory(listed)) {
            box_.Close();
            return;
        }
    }
    if (files_.skippedNames > 0) {
        box_.NewLine();
        box_.Write(" " + std::to_string(files_.skippedNames) +
                   (files_.skippedNames == 1 ? " file passed over: its name is not a DOS 8.3 name."
                                             : " files passed over: their names are not DOS 8.3 names."));
    }

    ask_ = !automatic_;
    notFound_ = false;
    for (directory_.Top(); !directory_.Eof(); directory_.Skip(1)) {
        box_.Frame().Spin();
        if (IsFileEntry(directory_)) CheckEntry();
    }
    if (!automatic_) AddUnlisted();
    if (!automatic_ && !ask_ && notFound_) {
        box_.NewLine();
        box_.Write(" ");
        box_.PressAnyKey();
    }
    box_.Close();
}

}  // namespace

void CheckDirectory(FileDirectory& directory, bool automatic)
{
    Checker checker(directory, automatic);
    checker.Run();
}

void CheckDirectories(FileDirectory& directory, const std::string& area, long n)
{
    ForEachDirectory(
        directory, area, n, [&directory] { CheckDirectory(directory, true); },
        [](const std::string& message) {
            theScreen->NewLine();
            theScreen->Write(message);
        });
}
