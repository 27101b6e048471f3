// A one-line command bar: items of a key label and a text, drawn as
// <CR> Edit <D>el with the key labels in the highlight colour.
#pragma once

#include <string>
#include <vector>

#include "kelio/screen.h"

class MenuBar {
public:
    MenuBar(int fg = kWhite, int bg = kBlue, int highlight = kYellow)
        : foreground_(fg), background_(bg), highlight_(highlight) {}

    void Add(std::string key, std::string text) { items_.push_back({std::move(key), std::move(text)}); }
    void Clear() { items_.clear(); }
    // Draws at the cursor; the screen state is unchanged afterwards.
    void Draw() const;
    void SetColours(int fg, int bg, int highlight)
    {
        foreground_ = fg;
        background_ = bg;
        highlight_ = highlight;
    }
    bool Empty() const { return items_.empty(); }

private:
    struct Item {
        std::string key;
        std::string text;
    };
    std::vector<Item> items_;
    int foreground_, background_, highlight_;
};
