// Turns what a terminal sends for a key into the key codes of keys.h.
//
// A terminal sends a special key as an escape sequence (ESC [ 1 ~ for Home
// on a vt220, ESC O H on an xterm in application mode, ESC [ H on the same
// xterm otherwise), and Alt with a key as ESC followed by that key. Which
// form arrives depends on the terminal, its mode and whatever sits between
// (screen, tmux, PuTTY), not on what the terminal description says, so the
// usual forms are all known here, and the description's own are added. A
// complete sequence that names none of the program's keys, and Alt with any
// key, is dropped: taken apart, its ESC would act as Esc and its letter as
// a command.
//
// The decoder is fed one input unit at a time and told when nothing more
// came within the wait it asks for; a lone ESC becomes Esc only then.
//
// A paste the terminal brackets (ESC [ 200 ~ ... ESC [ 201 ~) is text, never
// keys: it arrives as one kKeyPaste with its text kept beside it. Bytes come
// in either as code points already decoded or raw (FeedByte), in which case
// UTF-8 is assembled here and a byte that is no part of a valid character
// is dropped at once, so that the next key always works.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <string_view>

class KeyDecoder {
public:
    // How long a lone ESC waits for the rest of a sequence (a lone Esc
    // answers within 50 ms), and how long the later units of a sequence
    // that has begun may lag behind.
    static constexpr int kEscapeWaitMs = 25;
    static constexpr int kSequenceWaitMs = 100;

    // Adds a sequence of the terminal's own description, taking precedence
    // over the usual forms. Sequences that do not start with ESC, or that
    // are not complete escape sequences, are ignored.
    void AddSequence(std::string_view sequence, int key);

    // Raw input bytes are UTF-8 (true) or one code page 437 character each.
    void SetUtf8(bool utf8) { utf8_ = utf8; }
    // One raw byte of input.
    void FeedByte(unsigned char byte);

    // One unit of input: a byte, or a character the terminal library has
    // already decoded from UTF-8 (its Unicode code point).
    void Feed(char32_t unit);
    // Nothing more arrived within Wait() milliseconds: a pending lone ESC
    // becomes Esc, an unfinished sequence is dropped.
    void Timeout();
    // Milliseconds to wait for the next unit before calling Timeout(), or
    // -1 when no sequence is pending.
    int Wait() const;

    bool HasKey() const { return !keys_.empty(); }
    // The oldest decoded key (never 0); 0 when there is none.
    int TakeKey();
    // The text of the oldest paste whose kKeyPaste was taken: code page 437,
    // lines separated by '\n', no other control characters.
    std::string TakePaste();
    // The oldest mouse report whose kKeyMouse was taken (SGR form:
    // button, column and row from 1, pressed).
    struct Mouse {
        int button = 0;
        int column = 0, row = 0;
        bool pressed = false;
    };
    Mouse TakeMouse();
    // Forgets every decoded key and paste and whatever is half read.
    void Clear();

    // Longest paste kept; the rest of a longer one is dropped.
    static constexpr std::size_t kLongestPaste = 64 * 1024;

private:
    struct Parsed {
        bool complete = false;
        int key = 0;              // 0: dropped
        std::size_t used = 0;     // units consumed from the front
    };
    Parsed Parse(const std::u32string& units) const;
    void Drain();
    void Push(int key);
    void FeedPaste(char32_t unit);
    void EndPaste();

    std::u32string pending_;   // an unfinished sequence, starting with ESC
    bool overlong_ = false;    // the pending sequence outgrew every key's
    std::deque<int> keys_;
    std::map<std::u32string, int> own_;

    bool utf8_ = false;
    char32_t utf8Unit_ = 0;     // the character being assembled
    int utf8Need_ = 0;          // continuation bytes still to come
    int utf8Length_ = 0;        // its whole length in bytes

    bool pasting_ = false;
    std::u32string pasteUnits_;
    std::deque<std::string> pastes_;
    std::deque<Mouse> mice_;
    int skip_ = 0;   // bytes of an old-style mouse report still to drop
};

// A pasted text as it goes into a field: code page 437 bytes, CR LF and CR
// as '\n', a tab as a blank, other control characters and characters that
// code page 437 lacks dropped.
std::string PasteText(const std::u32string& units);

// A typed character as its key code: Enter and Backspace in their usual
// forms, Ctrl-C and Ctrl-\ as Esc (the terminal's signal keys are off while
// Corvane owns it, so they ask as Esc does instead of ending the program),
// anything else by its code page 437 byte; 0 when it has none.
int CharacterKey(char32_t unit);
