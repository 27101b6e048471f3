// Key codes as the keyboard delivers them: a key that produces a character
// returns its code page 437 code (1-255); a key without one returns its PC
// scan code times 256, so every special key is a multiple of 256.
#pragma once

enum KeyCode : int {
    kKeyBackspace = 8,
    kKeyTab = 9,
    kKeyCtrlL = 12,
    kKeyEnter = 13,
    kKeyCtrlY = 25,
    kKeyEsc = 27,
    kKeySpace = 32,

    kKeyF1 = 0x3B00,
    kKeyF2 = 0x3C00,
    kKeyF3 = 0x3D00,
    kKeyF4 = 0x3E00,
    kKeyF5 = 0x3F00,
    kKeyF6 = 0x4000,
    kKeyF7 = 0x4100,
    kKeyF8 = 0x4200,
    kKeyF9 = 0x4300,
    kKeyF10 = 0x4400,
    kKeyF11 = 0x8500,
    kKeyF12 = 0x8600,

    kKeyHome = 0x4700,
    kKeyUp = 0x4800,
    kKeyPgUp = 0x4900,
    kKeyLeft = 0x4B00,
    kKeyRight = 0x4D00,
    kKeyEnd = 0x4F00,
    kKeyDown = 0x5000,
    kKeyPgDn = 0x5100,
    kKeyIns = 0x5200,
    kKeyDel = 0x5300,

    // Not keys: text the terminal pasted (Keyboard::PastedText()), and a
    // mouse button or wheel (Keyboard::Mouse()).
    kKeyPaste = 0xFE00,
    kKeyMouse = 0xFD00,
};

// True for a code that stands for a character rather than a special key.
inline bool IsCharacterKey(int key) { return key > 0 && key < 256; }
