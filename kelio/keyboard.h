// The keyboard: key codes (see keys.h), the four editing flags the input
// fields obey, and the list of exit keys that end an input field.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelio/keys.h"

class Keyboard {
public:
    struct ExitKey;
    using ExitHandler = std::function<void(const ExitKey& record, int key)>;
    struct ExitKey {
        int key = 0;
        ExitHandler handler;   // may be empty
    };

    struct Flags {
        bool insert = false;              // insert mode (block cursor)
        bool upperCase = false;           // typed characters upper-cased
        bool edgeExit = false;            // leaving a field at its edges ends it
        bool replaceOnFirstKey = true;    // first typed character clears the field
    };

    virtual ~Keyboard() = default;
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // mode 0 waits for a key; mode 1 returns 0 at once when none is waiting.
    virtual int GetKey(int mode = 0) = 0;
    // The waiting key without removing it, or 0.
    virtual int PeekKey() = 0;
    // False for the batch keyboard: nobody is there to answer, so a prompt
    // takes the answer its caller named as the safe one.
    virtual bool Interactive() const { return true; }

    // The text of the last kKeyPaste that GetKey returned: code page 437,
    // lines separated by '\n'.
    const std::string& PastedText() const { return pasted_; }

    // The last kKeyMouse: button 0-2 pressed or released, 64 / 65 the wheel
    // up / down; the screen cell (0-based) it happened on.
    struct MouseEvent {
        int button = 0;
        bool pressed = false;
        int x = 0, y = 0;
    };
    const MouseEvent& Mouse() const { return mouse_; }
    // Drops every key typed ahead and input still arriving in a burst: a
    // question whose answer can discard work must not take its answer from
    // text pasted into a terminal without bracketed paste.
    virtual void DiscardTypeAhead() {}
    // True when more input followed the last key faster than anyone types.
    virtual bool InBurst() { return false; }

    void AddExitKey(int key, ExitHandler handler = nullptr);
    void RemoveExitKey(int key);       // the first record with the key
    void RemoveLastExitKey(int key);   // the most recent record with the key
    // Calls the record's handler (if any) and returns true when the key is
    // an exit key.
    bool HandleExitKey(int key);
    const std::vector<ExitKey>& ExitKeys() const { return exitKeys_; }

    Flags flags;

protected:
    Keyboard() = default;

    std::string pasted_;
    MouseEvent mouse_;

private:
    std::vector<ExitKey> exitKeys_;
};

// The installed keyboard; the batch keyboard serves until the program
// installs another.
class KeyboardAccess {
public:
    Keyboard* operator->() const;
    Keyboard& operator*() const;
};
extern KeyboardAccess theKeyboard;

std::unique_ptr<Keyboard> InstallKeyboard(std::unique_ptr<Keyboard> keyboard);

// Up, PgUp, Down and PgDn end a field of the installed keyboard for as long
// as this lives, so that a form or the description editor can move between
// its fields or lines.
class LineExitKeys {
public:
    LineExitKeys()
    {
        for (int key : kKeys) theKeyboard->AddExitKey(key);
    }
    ~LineExitKeys()
    {
        for (int key : kKeys) theKeyboard->RemoveLastExitKey(key);
    }
    LineExitKeys(const LineExitKeys&) = delete;
    LineExitKeys& operator=(const LineExitKeys&) = delete;

private:
    static constexpr int kKeys[] = {kKeyUp, kKeyPgUp, kKeyDown, kKeyPgDn};
};

// The keyboard of a batch run without a terminal: no key is ever waiting,
// and a wait gets Esc, the answer that changes nothing.
class NoKeyboard : public Keyboard {
public:
    NoKeyboard() { AddExitKey(kKeyEsc); }
    int GetKey(int mode = 0) override { return mode == 0 ? kKeyEsc : 0; }
    int PeekKey() override { return 0; }
    bool Interactive() const override { return false; }
};
