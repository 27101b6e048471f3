#include "maint/archview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelio/fields.h"
#include "kelio/keys.h"
#include "kelio/screen.h"
#include "kelio/termscreen.h"
#include "maint/archiver.h"

namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every way out.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Opens without following a link and without waiting on a pipe; -1 unless
// the path is a regular file.
int OpenPlainFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string FileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

// MM/DD/YY HH:MM:SS; from 2000 on the year is written with four digits.
std::string DateTimeText(const LocalDateTime& time)
{
    const int year = time.date.year < 2000 ? time.date.year - 1900 : time.date.year;
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", time.date.month, time.date.day, year,
                  time.hour, time.minute, time.second);
    return text;
}

}  // namespace

bool IsPlainExtractedFile(const std::string& path)
{
    const FileHandle file(OpenPlainFile(path));
    return file.Get() >= 0;
}

std::string ReadExtractedFile(const std::string& path, std::size_t limit)
{
    const FileHandle file(OpenPlainFile(path));
    if (file.Get() < 0) throw ErrorMessage(FileNameOf(path) + " is not a plain file.");
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - text.size());
        const ssize_t got = ::read(file.Get(), buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw SystemError("Cannot read " + FileNameOf(path), errno);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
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
    : tempSetting_(std::move(tempFolder)), directoryPath_(std::move(directoryPath)), fileName_(std::move(fileName)),
      listing_(listing), window_(1, 1, 78, 22), import_(listing)
{
    folder_ = CheckedTemporaryFolder(tempSetting_);
    head_ = listing_.RecNo();
    window_.Frame().SetColours(kCyan, kBlack);
    window_.OutputWindow::SetColours(kWhite, kBlack);
    window_.SetTitle("Contents of " + fileName_);
}

ArchiveViewer::~ArchiveViewer() { window_.Close(); }

void ArchiveViewer::Extract(Database& archivers) { ExtractAll(archivers, tempSetting_, directoryPath_, fileName_); }

void ArchiveViewer::Run(Database& archivers)
{
    {
        ScreenStateGuard state;
        theScreen->SetForeground(kWhite);
        theScreen->SetBackground(kBlack);
        theScreen->ClearArea(0, 0, kScreenColumns - 1, kScreenRows - 1);
        theScreen->Flush();
    }
    try {
        Extract(archivers);
    } catch (...) {
        ClearFolder();
        throw;
    }
    // The archiver wrote to the terminal behind the screen's back.
    if (auto* terminal = dynamic_cast<TerminalScreen*>(&*theScreen)) terminal->Redraw();

    theScreen->DrawDesktop(nullptr);
    window_.Open();
    try {
        scanHasFile_ = !scan_.FindFirst(folder_ + "*.*");
        if (!scanHasFile_) {
            window_ << NewLine << "No files extracted from " << fileName_ << NewLine << PressAnyKey;
        } else {
            firstIndex_ = pageStart_ = 1;
            DrawPage();
            for (;;) {
                int key = GetKey();
                if (key >= 'a' && key <= 'z') key = key - 'a' + 'A';
                if (HandleKey(key)) break;
            }
        }
    } catch (...) {
        ClearFolder();
        throw;
    }
    window_ << NewLine << "Clearing directory...";
    theScreen->Flush();
    ClearFolder();
}

void ArchiveViewer::ClearFolder()
{
    DeleteFiles(tempSetting_, "*.*");
    // Names that are not DOS names, and folders an archive brought along,
    // were never listed, but they must not outlive the look either.
    // remove_all removes a link itself and never descends through it.
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
    }
}

void ArchiveViewer::Write(const std::string& text, int colour)
{
    window_.OutputWindow::SetColours(colour, kBlack);
    window_ << text;
    window_.OutputWindow::SetColours(kWhite, kBlack);
}

void ArchiveViewer::WriteListLine(long number)
{
    std::string name = scan_.Name();
    const std::string size = std::to_string(scan_.Size());
    Write(number < 10 ? "  " : " ", kWhite);
    Write(std::to_string(number), kYellow);
    std::string rest = " " + name;
    if (name.size() + size.size() < 23) rest += std::string(23 - name.size() - size.size(), ' ');
    rest += size + " " + DateTimeText(scan_.Time());
    Write(rest, kWhite);
}

void ArchiveViewer::DrawPage()
{
    window_.Clear();
    pageStart_ = firstIndex_;
    int lines = 0;
    while (scanHasFile_ && lines < kPageSize) {
        WriteListLine(firstIndex_);
        window_.NewLine();
        scanHasFile_ = !scan_.FindNext();
        ++firstIndex_;
        ++lines;
    }
    window_.NewLine();
    DrawCommandLine();
}

void ArchiveViewer::DrawCommandLine()
{
    if (!scanHasFile_) Write("END: ", kWhite);
    auto item = [this](const char* key, const char* text) {
        Write(key, kYellow);
        Write(text, kWhite);
    };
    Write("<", kWhite);
    item("CR", ">continue <");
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
    scanHasFile_ = false;
    if (n < 1) return false;
    scanHasFile_ = !scan_.FindFirst(folder_ + "*.*");
    for (long i = 1; i < n && scanHasFile_; ++i) scanHasFile_ = !scan_.FindNext();
    return scanHasFile_;
}

bool ArchiveViewer::HandleKey(int key)
{
    switch (key) {
    case kKeyEnter:
        if (!scanHasFile_) return true;
        DrawPage();
        return false;
    case 'Q': return true;
    case 'P':
    case kKeyUp:
    case kKeyPgUp:
        if (pageStart_ > 1 && GoToFile(pageStart_ - kPageSize)) {
            firstIndex_ = pageStart_ - kPageSize;
            DrawPage();
        } else {
            GoToFile(firstIndex_);
        }
        return false;
    case 'T':
    case kKeyHome:
        if (!GoToFile(1)) return true;
        firstIndex_ = 1;
        DrawPage();
        return false;
    case kKeyDown:
    case kKeyPgDn:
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
        const std::string path = folder_ + scan_.Name();
        try {
            if (!IsPlainExtractedFile(path)) throw ErrorMessage(scan_.Name() + " is not a plain file.");
            viewer_.ViewFile(path);
        } catch (const ErrorMessage& error) {
            ShowError(error.Message());
        }
    }
    GoToFile(firstIndex_);
}

void ArchiveViewer::Import()
{
    if (AskFileNumber()) {
        const std::string name = scan_.Name();
        window_.ClearCurrentLine();
        if (scan_.Size() > kLargestImport) {
            window_ << name << " is to large to import.  " << PressAnyKey;
        } else {
            try {
                // Read through the descriptor that was checked, and never
                // more than an import may take, whatever the file does now.
                std::istringstream text(ReadExtractedFile(folder_ + name, kLargestImport + 1));
                if (text.str().size() > kLargestImport) {
                    window_ << name << " is to large to import.  " << PressAnyKey;
                } else {
                    window_ << "Importing Description...";
                    theScreen->Flush();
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
