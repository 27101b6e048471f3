/*
 * Draws the items as <key>text joined by blanks, each key label in the highlight colour; the state
 * guard restores colours and cursor on return.
 */
#include "kelio/menubar.h"

void MenuBar::Draw() const
{
    if (items_.empty()) return;
    ScreenStateGuard state;
    theScreen->SetForeground(foreground_);
    theScreen->SetBackground(background_);
    theScreen->Write("<");
    theScreen->WriteColoured(items_.front().key, highlight_, -1);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        theScreen->Write(">");
        theScreen->Write(items_[i].text);
        if (i + 1 < items_.size()) {
            theScreen->Write(" <");
            theScreen->WriteColoured(items_[i + 1].key, highlight_, -1);
        }
    }
}
