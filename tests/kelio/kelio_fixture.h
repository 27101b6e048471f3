// A memory screen and a scripted keyboard installed for each test, with
// the keyboard flags and exit keys of a freshly started program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kelio/screen.h"
#include "tests/support/console.h"

class KelioTest : public testing::Test {
protected:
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

    testing_support::MemoryConsole console;
    MemoryScreen* screen = &console.Screen();
    ScriptedKeyboard* keys = &console.Scripted();
};
