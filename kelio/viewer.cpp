/*
 * Pages through a text file on the whole screen and puts the screen back afterwards. ViewFile
 * opens the file and shows the first page; Prompt then draws a menu line and reads keys. Going
 * forward reads on from where the shown page stopped. Going back seeks to a stream position kept
 * in pageStarts_, where pageStarts_[k] is the start of page k + 1 and pageCount_ is the number of
 * pages before the one shown.
 */
#include "kelio/viewer.h"

#include <filesystem>

#include "kelbase/errors.h"
#include "kelio/fields.h"
#include "kelio/keyhelp.h"
#include "kelio/keys.h"
#include "kelio/screen.h"

namespace {

// The screen holds 2000 cells, so a longer line could never be seen; what
// follows is skipped up to the line's end. This keeps a binary file without
// line breaks from being read into memory whole.
constexpr std::size_t kMaxLine = kScreenColumns * kScreenRows;

// Reads bytes up to LF straight from the stream buffer, so bytes beyond kMaxLine are used up but
// not kept. At end of file it sets eofbit, and also failbit only when nothing was read.
bool ReadLine(std::istream& in, std::string& line)
{
    line.clear();
    // The true argument keeps leading whitespace.
    std::istream::sentry ok(in, true);
    if (!ok) return false;
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
            break;
        }
        if (c == '\n') break;
        if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
    }
    // DOS text: the CR before the LF is part of the line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Restores the whole screen and its state when the viewer leaves.
class WholeScreenGuard {
public:
    // Taken before anything is drawn, so the throw below and every return leave the screen as it
    // was.
    WholeScreenGuard()
    {
        theScreen->SaveState(state_);
        theScreen->ReadCells(0, 0, kScreenColumns - 1, ScreenRows() - 1, cells_);
    }
    ~WholeScreenGuard()
    {
        theScreen->WriteCells(0, 0, kScreenColumns - 1, ScreenRows() - 1, cells_);
        theScreen->RestoreState(state_);
    }
    WholeScreenGuard(const WholeScreenGuard&) = delete;
    WholeScreenGuard& operator=(const WholeScreenGuard&) = delete;

private:
    ScreenState state_;
    CellBuffer cells_;
};

}  // namespace

void TextViewer::ViewFile(const std::string& name)
{
    const KeyHelp help("viewer", {"Enter PgDn Down  the next page;  PgUp Up P  the page before",
                                  "Home T          the first page", "Q Esc           back"});
    WholeScreenGuard guard;
    theScreen->SetForeground(foreground_);
    theScreen->SetBackground(background_);
    theScreen->ClearArea(0, 0, kScreenColumns - 1, ScreenRows() - 1);
    std::error_code error;
    // Closing and clearing first drops any file and error flags left by an earlier call.
    input_.close();
    input_.clear();
    // A directory is never opened, so it ends in the error below.
    if (!std::filesystem::is_directory(name, error)) input_.open(name, std::ios::in | std::ios::binary);
    if (!input_.is_open() || !input_.good()) throw ErrorMessage("Cannot read:\n " + name);

    pageCount_ = 0;
    pageStarts_.clear();
    ShowPage();
    while (!Prompt()) {
        // Prompt has shown the page the operator asked for.
    }
    input_.close();
}

void TextViewer::ShowPage()
{
    theScreen->ClearArea(0, 0, kScreenColumns - 1, ScreenRows() - 1);
    while (input_.good()) {
        // Stops once the cursor is on row ScreenRows() - 2 or lower (row 23 of 25), so the prompt
        // keeps its room.
        if (theScreen->WhereY() > ScreenRows() - 3) break;
        ReadLine(input_, line_);
        if (input_.bad()) break;
        theScreen->Write(line_);
        theScreen->NewLine(1);
    }
}

void TextViewer::SeekPage(std::size_t page)
{
    pageCount_ = page;
    input_.clear();
    input_.seekg(page == 0 ? std::streampos(0) : pageStarts_[page - 1]);
    ShowPage();
}

bool TextViewer::Prompt()
{
    // A read that hit end of file or failed marks the last page.
    bool atEnd = input_.eof() || !input_.good();
    if (atEnd) theScreen->Write("END: ");
    menu_.Clear();
    menu_.SetColours(foreground_, background_, highlight_);
    menu_.Add("CR", "continue");
    if (pageCount_ > 0) {
        menu_.Add("T", "op");
        menu_.Add("P", "ageUp");
    }
    menu_.Add("Q", "uit");
    menu_.Draw();

    for (;;) {
        int key = GetKey();
        if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
        switch (key) {
        case kKeyEnter:
        case kKeyDown:
        case kKeyPgDn:
            // On the last page only Enter leaves; Down and PgDn do nothing.
            if (atEnd) {
                if (key == kKeyEnter) return true;
                break;
            }
            // The vector grows only the first time a page is reached; revisiting a page writes the
            // same position again.
            if (pageStarts_.size() <= pageCount_) pageStarts_.resize(pageCount_ + 1);
            pageStarts_[pageCount_] = input_.tellg();
            ++pageCount_;
            ShowPage();
            return false;
        case kKeyEsc:
        case 'Q':
            return true;
        case 'P':
        case kKeyUp:
        case kKeyPgUp:
            // On the first page there is nothing before it, so the key is ignored.
            if (pageCount_ == 0) break;
            SeekPage(pageCount_ - 1);
            return false;
        case 'T':
        case kKeyHome:
            if (pageCount_ == 0) break;
            SeekPage(0);
            return false;
        default:
            break;
        }
    }
}

void ViewFile(const std::string& name)
{
    TextViewer viewer;
    viewer.ViewFile(name);
}
