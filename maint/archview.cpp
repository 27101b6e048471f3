/*
 * Unpacks an archive into a WorkFolder, lists the files that came out a page at a time, and lets
 * the operator read one or import it as the description of the listing's entry. ExtractedFiles
 * keeps the scan as a vector with a cursor next_ counted from 1, which FindNext moves and Current
 * reads through files_[next_ - 1]. ArchiveViewer keeps the paging in firstIndex_, the number of
 * the next file to draw, and pageStart_, the first number on the page shown; each command that
 * moves the scan ends with GoToFile(firstIndex_), so the scan again stands where the next page
 * begins. Run clears the work folder whether it ends normally or by an exception.
 */
#include "maint/archview.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/filebuf.h"
#include "kelbase/platform.h"
#include "kelio/fields.h"
#include "kelio/keyhelp.h"
#include "kelio/keys.h"
#include "kelio/screen.h"
#include "kelio/termscreen.h"
#include "library/archiver.h"
#include "library/config.h"
#include "library/filedir.h"

namespace fs = std::filesystem;

namespace {

// MM/DD/YY HH:MM:SS; from 2000 on the year is written with four digits.
std::string DateTimeText(const LocalDateTime& time)
{
    // Years before 2000 keep two digits: 1998 is written 98, while 2005 stays 2005.
    const int year = time.date.year < 2000 ? time.date.year - 1900 : time.date.year;
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", time.date.month, time.date.day, year,
                  time.hour, time.minute, time.second);
    return text;
}

// The archiver wrote to the terminal behind the screen's back.
void RedrawTerminal()
{
    // Only a terminal screen is redrawn; any other kind of screen is left as it is.
    if (auto* terminal = dynamic_cast<TerminalScreen*>(&*theScreen)) terminal->Redraw();
}

}  // namespace

void ExtractedFiles::Read(const std::string& folder)
{
    files_.clear();
    // next_ 0 means no file is current until FindFirst or FindNext runs.
    next_ = 0;
    ReadFolder(folder, "", 0);
}

void ExtractedFiles::ReadFolder(const std::string& folder, const std::string& prefix, int depth)
{
    FileBuffer scan;
    for (Search step = scan.FindFirst(folder + "*.*"); step == Search::Found; step = scan.FindNext())
        files_.push_back({prefix + scan.Name(), folder + scan.Name(), scan.Size(), scan.Time()});
    // Far deeper than any archive needs; a crafted one stops here.
    if (depth >= 32) return;
    // Subfolders are tested with symlink_status, so a link to a folder is never entered; only DOS
    // names are followed, as only those are listed.
    std::vector<std::string> folders;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statError;
        const std::string name = it->path().filename().string();
        if (fs::is_directory(it->symlink_status(statError)) && IsDosName(name)) folders.push_back(name);
    }
    // Sorted ignoring case, so the order of folders does not depend on the case the packer stored.
    std::sort(folders.begin(), folders.end(), [](const std::string& x, const std::string& y) {
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char c, char d) {
            return std::toupper(static_cast<unsigned char>(c)) < std::toupper(static_cast<unsigned char>(d));
        });
    });
    // The shown name takes a backslash and the host path a '/': folder DOCS gives prefix "DOCS\"
    // and path ".../DOCS/".
    for (const std::string& name : folders) ReadFolder(folder + name + "/", prefix + name + "\\", depth + 1);
}

Search ExtractedFiles::FindFirst()
{
    next_ = 0;
    return FindNext();
}

Search ExtractedFiles::FindNext()
{
    if (next_ >= files_.size()) {
        // Past the end next_ becomes size + 1, so Current() throws out_of_range from at() instead
        // of giving the last file again.
        next_ = files_.size() + 1;
        return Search::Exhausted;
    }
    // After the step, Current() gives files_[next_ - 1], the file just found.
    ++next_;
    return Search::Found;
}

void ArchiveViewer::ViewerWindow::ClearCurrentLine()
{
    ScreenStateGuard state;
    UseColours();
    theScreen->ClearArea(x1_, y1_ + row_, x2_, y1_ + row_);
    column_ = 0;
}

ArchiveViewer::ArchiveViewer(std::string tempFolder, std::string directoryPath, std::string fileName,
                             Database& listing)
    : work_(tempFolder), directoryPath_(std::move(directoryPath)), fileName_(std::move(fileName)),
      listing_(listing), window_(1, 1, 78, 22), import_(listing)
{
    // The head's record number is kept so that Import can go back to it after the table has been
    // moved.
    head_ = listing_.RecNo();
    window_.Frame().SetColours(kCyan, kBlack);
    window_.OutputWindow::SetColours(kWhite, kBlack);
    window_.SetTitle("Contents of " + fileName_);
}

ArchiveViewer::~ArchiveViewer() { window_.Close(); }

void ArchiveViewer::Extract(Database& archivers) { ExtractAll(archivers, work_, directoryPath_, fileName_); }

void ArchiveViewer::Run(Database& archivers)
{
    {
        ScreenStateGuard state;
        theScreen->SetForeground(kWhite);
        theScreen->SetBackground(kBlack);
        // The whole screen is cleared before the archiver writes its own output to it.
        theScreen->ClearArea(0, 0, kScreenColumns - 1, ScreenRows() - 1);
        theScreen->Flush();
    }
    try {
        Extract(archivers);
    } catch (...) {
        RedrawTerminal();
        work_.Clear();
        throw;
    }
    RedrawTerminal();

    theScreen->DrawDesktop(nullptr);
    window_.Open();
    try {
        scan_.Read(work_.Path());
        // From here scanHasFile_ means the scan stands on the next file to draw.
        scanHasFile_ = scan_.FindFirst() == Search::Found;
        if (!scanHasFile_) {
            window_ << NewLine << "No files extracted from " << fileName_ << NewLine << PressAnyKey;
        } else {
            firstIndex_ = pageStart_ = 1;
            DrawPage();
            const KeyHelp help("archive contents",
                               {"Enter PgDn Down  the next page;  PgUp Up P  the page before",
                                "Home T          the first page", "V  view a file     I  import its description",
                                "Q Esc           back to the listing"});
            for (;;) {
                int key = GetKey();
                // Lower-case letters become capitals, so 'q' works as 'Q'.
                if (key >= 'a' && key <= 'z') key = key - 'a' + 'A';
                if (HandleKey(key)) break;
            }
        }
    } catch (...) {
        work_.Clear();
        throw;
    }
    window_ << NewLine << "Clearing directory...";
    theScreen->Flush();
    work_.Clear();
}

void ArchiveViewer::Write(const std::string& text, int colour)
{
    window_.OutputWindow::SetColours(colour, kBlack);
    window_ << text;
    window_.OutputWindow::SetColours(kWhite, kBlack);
}

void ArchiveViewer::WriteListLine(long number)
{
    const std::string& name = scan_.Current().name;
    const std::string size = std::to_string(scan_.Current().size);
    // Numbers below 10 get an extra space so that they line up with two-digit ones.
    Write(number < 10 ? "  " : " ", kWhite);
    Write(std::to_string(number), kYellow);
    std::string rest = " " + name;
    // Name and size are padded to 23 columns: "A.TXT" with size "1234" gets 14 spaces; a longer
    // pair gets none.
    if (name.size() + size.size() < 23) rest += std::string(23 - name.size() - size.size(), ' ');
    rest += size + " " + DateTimeText(scan_.Current().time);
    Write(rest, kWhite);
}

void ArchiveViewer::DrawPage()
{
    window_.Clear();
    // pageStart_ is the first number drawn; the loop draws up to 20 files while moving the scan,
    // leaving firstIndex_ as the number of the file it now stands on. With 45 files, the page from
    // 21 draws 21 to 40 and leaves 41.
    pageStart_ = firstIndex_;
    int lines = 0;
    while (scanHasFile_ && lines < kPageSize) {
        WriteListLine(firstIndex_);
        window_.NewLine();
        scanHasFile_ = scan_.FindNext() == Search::Found;
        ++firstIndex_;
        ++lines;
    }
    window_.NewLine();
    DrawCommandLine();
}

void ArchiveViewer::DrawCommandLine()
{
    // "END: " shows that the last file has been listed.
    if (!scanHasFile_) Write("END: ", kWhite);
    auto item = [this](const char* key, const char* text) {
        Write(key, kYellow);
        Write(text, kWhite);
    };
    Write("<", kWhite);
    item("CR", ">continue <");
    // Top and PageUp are offered only past the first page.
    if (pageStart_ > 1) {
        item("T", ">op <");
        item("P", ">ageUp <");
    }
    item("V", ">iew");
    Write(" <", kWhite);
    item("I", ">mport to Desc <");
    item("Q", ">uit");
    theScreen->Flush();
}

bool ArchiveViewer::GoToFile(long n)
{
    // A number below 1, such as an empty entry left at 0, gives false without scanning again.
    scanHasFile_ = false;
    if (n < 1) return false;
    scanHasFile_ = scan_.FindFirst() == Search::Found;
    // Stepping n - 1 times from the first file, so the cost grows with n.
    for (long i = 1; i < n && scanHasFile_; ++i) scanHasFile_ = scan_.FindNext() == Search::Found;
    return scanHasFile_;
}

bool ArchiveViewer::HandleKey(int key)
{
    switch (key) {
    case kKeyEnter:
        // Enter after the last page leaves the viewer; before it, draws the next page.
        if (!scanHasFile_) return true;
        DrawPage();
        return false;
    case 'Q':
    case kKeyEsc: return true;
    case 'P':
    case kKeyUp:
    case kKeyPgUp:
        // From the page at 41 this goes back to 21; on the first page, or when that file is
        // missing, the scan is put back on firstIndex_ so that the next page still follows on.
        if (pageStart_ > 1 && GoToFile(pageStart_ - kPageSize)) {
            firstIndex_ = pageStart_ - kPageSize;
            DrawPage();
        } else {
            GoToFile(firstIndex_);
        }
        return false;
    case 'T':
    case kKeyHome:
        // With no file left to stand on, Home leaves the viewer.
        if (!GoToFile(1)) return true;
        firstIndex_ = 1;
        DrawPage();
        return false;
    case kKeyDown:
    case kKeyPgDn:
        // Unlike Enter, Down after the last page does nothing.
        if (scanHasFile_) DrawPage();
        return false;
    case 'V': View(); return false;
    case 'I': Import(); return false;
    default: return false;
    }
}

bool ArchiveViewer::AskFileNumber()
{
    window_.ClearCurrentLine();
    window_ << "Enter file #: ";
    // It starts at 0, which GoToFile refuses.
    std::int32_t number = 0;
    window_.Input(std::make_unique<IntegerField>(number, 4));
    RestoreCommandLine();
    return GoToFile(number);
}

void ArchiveViewer::RestoreCommandLine()
{
    window_.ClearCurrentLine();
    DrawCommandLine();
}

void ArchiveViewer::View()
{
    if (AskFileNumber()) {
        const std::string path = scan_.Current().path;
        try {
            // The list includes links and other entries, so only a plain file is shown.
            if (!IsPlainExtractedFile(path)) throw ErrorMessage(scan_.Current().name + " is not a plain file.");
            viewer_.ViewFile(path);
        } catch (const ErrorMessage& error) {
            ShowError(error.Message());
        }
    }
    // Asking and viewing moved the scan; it goes back to where the next page starts.
    GoToFile(firstIndex_);
}

void ArchiveViewer::Import()
{
    if (AskFileNumber()) {
        const std::string name = scan_.Current().name;
        const std::string path = scan_.Current().path;
        window_.ClearCurrentLine();
        // The size from the scan refuses most large files before anything is read.
        if (scan_.Current().size > kLargestImport) {
            window_ << name << " is to large to import.  " << PressAnyKey;
        } else {
            try {
                // Read through the descriptor that was checked, and never
                // more than an import may take, whatever the file does now.
                std::istringstream text(ReadExtractedFile(path, kLargestImport + 1));
                if (text.str().size() > kLargestImport) {
                    window_ << name << " is to large to import.  " << PressAnyKey;
                } else {
                    window_ << "Importing Description...";
                    theScreen->Flush();
                    // The listing goes back to the head, as paging may have moved it.
                    listing_.Go(head_);
                    ImportDescription(import_, text);
                    window_ << "done.  " << PressAnyKey;
                }
            } catch (const ErrorMessage& error) {
                ShowError(error.Message());
            }
        }
        RestoreCommandLine();
    }
    GoToFile(firstIndex_);
}

void ViewArchive(FileDirectory& directory, Database& archivers, const std::string& name)
{
    ArchiveViewer viewer(theConfig.TempDir(), directory.DirectoryPath(), name, directory);
    viewer.Run(archivers);
}
