// Pages through a text file on the whole screen, 23 lines at a time, with a
// one-line command bar under the text.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "kelio/menubar.h"

class TextViewer {
public:
    TextViewer() : menu_(kWhite, kBlack, kYellow) {}

    // Shows the file until the operator quits; the screen is restored
    // afterwards, also when an error passes on. A file that cannot be read
    // throws ErrorMessage "Cannot read:\n " + name.
    void ViewFile(const std::string& name);

private:
    void ShowPage();
    // Draws the prompt and reads keys until one quits (true) or shows
    // another page (false).
    bool Prompt();
    void SeekPage(std::size_t page);

    int foreground_ = kWhite, highlight_ = kYellow, background_ = kBlack;
    std::ifstream input_;
    std::string line_;
    MenuBar menu_;
    std::size_t pageCount_ = 0;
    std::vector<std::streampos> pageStarts_;   // start of page 2, 3, ...
};

// Shows a file in a TextViewer.
void ViewFile(const std::string& name);
