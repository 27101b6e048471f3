/*
 * Answers the save questions with screen boxes. AskDeleteFile opens a box and keeps it in box_.
 * AskRemoveEntryAnyway and Tell write into that same box until FileAnswered closes and drops it,
 * so they belong between those two calls. AskRetrySave uses its own window drawn over saved screen
 * cells.
 */
#include "editor/savebox.h"

#include "kelio/fields.h"
#include "kelio/keyboard.h"
#include "kelio/outwin.h"
#include "kelio/screen.h"

namespace {

// Only Y or y counts as yes; N, the batch default and any other key all mean no.
bool IsYes(int key) { return key == 'Y' || key == 'y'; }

// Writes "<" key ">" with the key in yellow and the rest in white.
void HotKey(OutputWindow& box, const char* key, const char* rest)
{
    box.SetColours(kWhite, kRed);
    box << "<";
    box.SetColours(kYellow, kRed);
    box << key;
    box.SetColours(kWhite, kRed);
    box << ">" << rest;
}

}  // namespace

SaveBox::SaveBox() = default;

SaveBox::~SaveBox() = default;

FileDecision SaveBox::AskDeleteFile(const std::string& name, const std::string& path)
{
    // Replaces any box left from an earlier question.
    box_ = std::make_unique<BoxWindow>();
    BoxWindow& box = *box_;
    box.SetColours(kWhite, kRed);
    box.Open();
    box.NewLine();
    box << " Delete File: " << name;
    box.NewLine();
    box << " ";
    HotKey(box, "Y", "es  ");
    HotKey(box, "N", "o: ");
    // Without anyone to answer, the prompt answers N itself (and shows it):
    // the file is kept, which loses nothing.
    const int answer = box.Input(GuardedKeyPrompt("YyNn", 'N'));
    if (!theKeyboard->Interactive()) {
        box.NewLine();
        box << " The file is kept: " << path;
    }
    return IsYes(answer) ? FileDecision::DeleteFile : FileDecision::KeepFile;
}

bool SaveBox::AskRemoveEntryAnyway(const std::string& reason)
{
    // Needs the box that AskDeleteFile opened; box_ is not checked here.
    BoxWindow& box = *box_;
    box.NewLine();
    box << "Unable to delete file: " << reason;
    box.NewLine();
    box << "Remove entry anyway (Y/N)? ";
    return IsYes(box.Input(GuardedKeyPrompt("YyNn", 'N')));
}

void SaveBox::Tell(const std::string& text)
{
    if (!box_) return;
    BoxWindow& box = *box_;
    box.NewLine();
    box << " " << text;
    box.NewLine();
    box << " Press any key.";
    box.Input(std::make_unique<KeyReader>());
}

void SaveBox::FileAnswered()
{
    if (box_) box_->Close();
    // After the reset, Tell does nothing until the next AskDeleteFile.
    box_.reset();
}

bool SaveBox::AskRetrySave(const std::string& listingPath, const std::string& workingPath,
                           const std::string& reason)
{
    CellBuffer under;
    // The cells under the window are saved so that the restore below leaves the screen as it was.
    theScreen->ReadCells(10, 9, 69, 14, under);
    OutputWindow window(10, 9, 69, 14);
    window.SetColours(kWhite, kRed);
    window.Clear();
    window << " Unable to close " << listingPath << NewLine;
    window << " " << reason << NewLine;
    window << " Press any key to retry.  <ESC> to abort.";
    const int key = theKeyboard->GetKey(0);
    // The kept working path is written only in a batch run.
    if (key == kKeyEsc && !theKeyboard->Interactive()) {
        window << NewLine << " Not saved: the work stays in " << workingPath << NewLine;
    }
    theScreen->WriteCells(10, 9, 69, 14, under);
    // Any key but Esc means retry.
    return key != kKeyEsc;
}

bool SaveBox::Attended() const { return theKeyboard->Interactive(); }
