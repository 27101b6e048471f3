/*
 * Keeps the live KeyHelp lists in a process-wide stack, pushed by the constructor and erased by
 * the destructor; Show draws the newest one still alive as a centred box.
 */
#include "kelio/keyhelp.h"

#include <algorithm>

#include "kelio/outwin.h"

namespace {

std::vector<const KeyHelp*>& Stack()
{
    static std::vector<const KeyHelp*> stack;
    return stack;
}

}  // namespace

KeyHelp::KeyHelp(std::string title, std::vector<std::string> lines)
    : title_(std::move(title)), lines_(std::move(lines))
{
    Stack().push_back(this);
}

KeyHelp::~KeyHelp()
{
    auto& stack = Stack();
    // Erases by value, not by popping, so lists that end out of order still leave the right one on
    // top.
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
}

bool KeyHelp::Any() { return !Stack().empty(); }

void KeyHelp::Show()
{
    if (Stack().empty()) return;
    const KeyHelp& help = *Stack().back();
    // Title plus 8 fits "Keys: " and the two frame sides; each line plus 3 fits its leading blank
    // and the frame. The box is clamped to the screen and sits a row above centre.
    std::size_t width = help.title_.size() + 8;
    for (const std::string& line : help.lines_) width = std::max(width, line.size() + 3);
    const int columns = static_cast<int>(std::min<std::size_t>(width, kScreenColumns - 4));
    const int rows = std::min(static_cast<int>(help.lines_.size()) + 4, ScreenRows() - 2);
    const int x1 = (kScreenColumns - columns) / 2, y1 = std::max((ScreenRows() - rows) / 2 - 1, 0);
    BoxWindow box(x1, y1, x1 + columns - 1, y1 + rows - 1);
    box.SetColours(kBlack, kCyan);
    box.SetTitle("Keys: " + help.title_);
    box.Open();
    for (const std::string& line : help.lines_) box << " " << line << NewLine;
    box << " " << PressAnyKey;
    box.Close();
}
