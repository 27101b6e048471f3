// The memory screen and the scripted keyboard: the backends of the tests,
// which read any cell and feed key codes.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>

#include "kelio/cellscreen.h"
#include "kelio/keyboard.h"

class MemoryScreen : public CellScreen {
public:
    MemoryScreen() = default;
};

// Keys come from a script. Running out of keys while waiting is an error,
// so a test that misjudges a loop fails instead of hanging.
class ScriptedKeyboard : public Keyboard {
public:
    ScriptedKeyboard() { AddExitKey(kKeyEsc); }

    void Feed(int key) { keys_.push_back(key); }
    void Feed(std::initializer_list<int> keys) { keys_.insert(keys_.end(), keys); }
    // Every byte of the text as one character key.
    void Type(std::string_view text);
    // The text as a paste the terminal bracketed (one kKeyPaste).
    void Paste(std::string_view text);
    // A mouse event (one kKeyMouse).
    void Click(int button, int x, int y, bool pressed = true);
    std::size_t Pending() const { return keys_.size(); }

    int GetKey(int mode = 0) override;
    int PeekKey() override { return keys_.empty() ? 0 : keys_.front(); }

private:
    std::deque<int> keys_;
    std::deque<std::string> pastes_;
    std::deque<MouseEvent> mice_;
};
