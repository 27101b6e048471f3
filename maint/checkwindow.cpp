/*
 * Shows a directory check in a "Checking Files" box. CheckWindow implements the CheckReport calls
 * made by the library's CheckDirectory, turning lines, pages, progress, pauses and questions into
 * box output and key prompts. The box opens in the constructor and closes only through Close,
 * which CheckDirectory here calls once the check returns. CheckDirectories loads the hash cache
 * once and runs an automatic check for each directory ForEachDirectory selects, sending its
 * messages to out.
 */
#include "maint/checkwindow.h"

#include <cctype>
#include <memory>

#include "kelio/fields.h"
#include "kelio/screen.h"
#include "library/areawalk.h"
#include "library/check.h"
#include "library/hashcache.h"
#include "library/paths.h"
#include "library/preview.h"
#include "maint/logbox.h"

namespace {

class CheckWindow : public CheckReport {
public:
    // automatic only decides whether the box also appends its lines to the log file.
    explicit CheckWindow(bool automatic)
    {
        box_.SetColours(kWhite, kBlue);
        box_.SetTitle("Checking Files  ");
        box_.Open();
        // A preview writes its lines to the standard output only.
        if (automatic && !PreviewRun()) box_.SetLogFile(kCheckLogName);
    }
    void Close() { box_.Close(); }

    void Line(const std::string& text) override
    {
        box_.NewLine();
        box_.Write(text);
    }
    void NewPage() override { box_.Clear(); }
    void Progress() override { box_.Frame().Spin(); }
    void Pause() override { box_.PressAnyKey(); }

    Update AskUpdate() override
    {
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
        // Y, N or A in either case; anything else, including the default N, means No.
        switch (std::toupper(box_.Input(GuardedKeyPrompt("YyNnAa", 'N')))) {
        case 'Y': return Update::Yes;
        case 'A': return Update::Always;
        default: return Update::No;
        }
    }

    bool AskYesNo(const std::string& question) override
    {
        box_.NewLine();
        const auto piece = [this](const std::string& text, int colour) {
            box_.OutputWindow::SetColours(colour, kBlue);
            box_.Write(text);
        };
        piece(question, kWhite);
        piece("  <", kWhite);
        piece("Y", kYellow);
        piece(">es <", kWhite);
        piece("N", kYellow);
        piece(">o ", kWhite);
        // Only Y in either case answers yes; N is the default.
        return std::toupper(box_.Input(KeyPrompt("YyNn", 'N'))) == 'Y';
    }

private:
    LogBox box_;
};

}  // namespace

void CheckDirectory(FileDirectory& directory, bool automatic, HashCache* hashes)
{
    CheckWindow window(automatic);
    CheckDirectory(directory, automatic, window, hashes);
    window.Close();
}

void CheckDirectories(FileDirectory& directory, const std::string& area, long n, SaveQuestions& questions,
                      MessageSink& out, HashCache* hashes)
{
    std::unique_ptr<HashCache> own;
    // Loads the cache once when none is passed, so every directory of the job shares it.
    if (hashes == nullptr) {
        own = std::make_unique<HashCache>();
        own->Load();
        hashes = own.get();
    }
    ForEachDirectory(
        directory, area, n, questions, out, [&directory, hashes] { CheckDirectory(directory, true, hashes); },
        [&out](const std::string& message) { out.Line(message); });
}
