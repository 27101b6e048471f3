// A memory screen and a test keyboard installed for as long as the object
// lives; the screen and keyboard that were there before come back at the
// end.
#pragma once

#include <memory>
#include <string>

#include "kelio/keyboard.h"
#include "kelio/memscreen.h"
#include "kelio/screen.h"

namespace testing_support {

class MemoryConsole {
public:
    // With a scripted keyboard.
    MemoryConsole() : MemoryConsole(std::make_unique<ScriptedKeyboard>()) {}
    explicit MemoryConsole(std::unique_ptr<Keyboard> keyboard)
    {
        auto s = std::make_unique<MemoryScreen>();
        screen_ = s.get();
        previousScreen_ = InstallScreen(std::move(s));
        keyboard_ = keyboard.get();
        previousKeyboard_ = InstallKeyboard(std::move(keyboard));
    }
    ~MemoryConsole()
    {
        InstallKeyboard(std::move(previousKeyboard_));
        InstallScreen(std::move(previousScreen_));
    }
    MemoryConsole(const MemoryConsole&) = delete;
    MemoryConsole& operator=(const MemoryConsole&) = delete;

    // Puts another keyboard in place of the current one and returns it.
    template <class K>
    K& UseKeyboard(std::unique_ptr<K> keyboard)
    {
        K& installed = *keyboard;
        keyboard_ = keyboard.get();
        InstallKeyboard(std::move(keyboard));
        return installed;
    }

    MemoryScreen& Screen() { return *screen_; }
    Keyboard& Keys() { return *keyboard_; }
    // The keyboard of the default constructor.
    ScriptedKeyboard& Scripted() { return static_cast<ScriptedKeyboard&>(*keyboard_); }

    // All characters of the screen, row after row.
    static std::string Text()
    {
        std::string text;
        theScreen->ReadChars(0, 0, 79, 24, text);
        return text;
    }

private:
    MemoryScreen* screen_ = nullptr;
    Keyboard* keyboard_ = nullptr;
    std::unique_ptr<::Screen> previousScreen_;
    std::unique_ptr<Keyboard> previousKeyboard_;
};

}  // namespace testing_support
