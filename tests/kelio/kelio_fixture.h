// A memory screen and a scripted keyboard installed for each test, with
// the keyboard flags and exit keys of a freshly started program.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "kelio/keyboard.h"
#include "kelio/memscreen.h"
#include "kelio/screen.h"

class KelioTest : public testing::Test {
protected:
    void SetUp() override
    {
        auto s = std::make_unique<MemoryScreen>();
        screen = s.get();
        previousScreen_ = InstallScreen(std::move(s));
        auto k = std::make_unique<ScriptedKeyboard>();
        keys = k.get();
        previousKeyboard_ = InstallKeyboard(std::move(k));
    }
    void TearDown() override
    {
        InstallKeyboard(std::move(previousKeyboard_));
        InstallScreen(std::move(previousScreen_));
    }

    // Fills the whole screen with one character and attribute so a test can
    // see what a box changed and what it left alone.
    void Fill(char ch, std::uint8_t attribute)
    {
        theScreen->SetAttribute(attribute);
        theScreen->WriteChars(0, 0, 79, 24, std::string(2000, ch));
    }
    CellBuffer Snapshot()
    {
        CellBuffer cells;
        theScreen->ReadCells(0, 0, 79, 24, cells);
        return cells;
    }

    MemoryScreen* screen = nullptr;
    ScriptedKeyboard* keys = nullptr;

private:
    std::unique_ptr<Screen> previousScreen_;
    std::unique_ptr<Keyboard> previousKeyboard_;
};
