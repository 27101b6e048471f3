// The keys of the screen in use, for F1: a screen names its keys for as long
// as it is up, and F1 wherever the terminal keyboard reads a key shows the
// innermost screen's list in a box and goes on where it was.
#pragma once

#include <string>
#include <vector>

class KeyHelp {
public:
    // title: what the screen is; lines: one key and what it does each.
    KeyHelp(std::string title, std::vector<std::string> lines);
    ~KeyHelp();
    KeyHelp(const KeyHelp&) = delete;
    KeyHelp& operator=(const KeyHelp&) = delete;

    // True while some screen has named its keys.
    static bool Any();
    // Shows the innermost list and waits for a key.
    static void Show();

private:
    std::string title_;
    std::vector<std::string> lines_;
};
