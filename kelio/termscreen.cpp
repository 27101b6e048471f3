#define NCURSES_WIDECHAR 1
#include "kelio/termscreen.h"

#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "kelbase/errors.h"
#include "kelbase/sigexit.h"
#include "kelio/cp437.h"
#include "kelio/keyhelp.h"
#include "kelio/keys.h"
#include "kelio/linescreen.h"

#include <curses.h>
#include <term.h>   // last: it defines macros with common names

namespace {

// The one terminal screen in use; the keyboard and the signal handlers
// reach it through here.
TerminalScreen* activeScreen = nullptr;
SCREEN* cursesScreen = nullptr;
bool utf8Terminal = false;
bool sixteenColours = false;

// Restoring from a signal handler may only use async-signal-safe calls, so
// the terminal modes and the escape sequences are prepared in advance.
struct termios savedModes;
bool haveSavedModes = false;
char restoreSequence[256];
std::size_t restoreLength = 0;
volatile std::sig_atomic_t restored = 1;
std::terminate_handler previousTerminate = nullptr;

void AppendCapability(const char* name)
{
    char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
    std::size_t length = std::strlen(value);
    if (restoreLength + length >= sizeof restoreSequence) return;
    std::memcpy(restoreSequence + restoreLength, value, length);
    restoreLength += length;
}

// Bracketed paste (the terminal marks pasted text, which then goes into a
// field as text instead of acting as keys) and the mouse's buttons and
// wheel in the SGR form (ESC [ < ...), which has no limit on the column. A
// terminal without them ignores the private modes.
constexpr const char* kModesOn = "\x1b[?2004h\x1b[?1000h\x1b[?1006h";
constexpr const char* kModesOff = "\x1b[?2004l\x1b[?1000l\x1b[?1006l";

void AppendText(const char* text)
{
    std::size_t length = std::strlen(text);
    if (restoreLength + length >= sizeof restoreSequence) return;
    std::memcpy(restoreSequence + restoreLength, text, length);
    restoreLength += length;
}

void EmergencyRestore()
{
    if (restored) return;
    restored = 1;
    if (restoreLength > 0) {
        ssize_t ignored = ::write(STDOUT_FILENO, restoreSequence, restoreLength);
        (void)ignored;
    }
    if (haveSavedModes) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
}

void TerminateHandler()
{
    EmergencyRestore();
    if (previousTerminate) previousTerminate();
    std::abort();
}

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// the terminal's (black, red, green, yellow, blue, magenta, cyan, white).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// With 16 colours every attribute has its own pair. With 8, pair 0 (the
// terminal's default, grey on black) stands for the one combination that
// cannot be defined, and the bright colours show in bold.
short PairFor(int fg, int bg)
{
    if (sixteenColours) return static_cast<short>(1 + bg * 16 + fg);
    return static_cast<short>((bg * 8 + (fg & 7)) ^ 7);
}

void InitColours()
{
    if (!has_colors()) return;
    start_color();
    sixteenColours = COLORS >= 16 && COLOR_PAIRS >= 129;
    // With 16 colours no cell is drawn in pair 0, which curses returns to
    // after every update: as the terminal's own colours it takes one short
    // sequence instead of three.
    if (sixteenColours) use_default_colors();
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < (sixteenColours ? 16 : 8); ++fg) {
            short pair = PairFor(fg, bg);
            if (pair == 0) continue;
            short fgColour = static_cast<short>(kCursesColour[fg & 7] + (fg >= 8 ? 8 : 0));
            init_pair(pair, fgColour, kCursesColour[bg]);
        }
    }
}

attr_t AttributesFor(std::uint8_t attribute, short& pair)
{
    int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
    attr_t extra = A_NORMAL;
    if (has_colors()) {
        pair = PairFor(fg, bg);
        if (!sixteenColours && fg >= 8) extra |= A_BOLD;
    } else {
        pair = 0;
        // Monochrome: light grey, the one light background, shows as
        // reverse video and every darker one as normal, so that a bar in
        // light grey (the highlight of a list, an input field) stands out
        // from its window whatever colour that has.
        if (bg == kLightGrey) extra |= A_REVERSE;
        if (fg >= 8) extra |= A_BOLD;
    }
    return extra;   // the blink bit is dropped: blinking text helps no one
}

// The line-drawing set for terminals without UTF-8.
chtype NarrowGlyph(std::uint8_t byte)
{
    if (byte >= 32 && byte < 127) return byte;
    switch (byte) {
    case 176: case 177: case 178: return ACS_CKBOARD;
    case 219: case 220: case 221: case 222: case 223: return ACS_BLOCK;
    case 179: case 186: return ACS_VLINE;
    case 196: case 205: return ACS_HLINE;
    case 218: case 201: case 213: case 214: return ACS_ULCORNER;
    case 191: case 187: case 183: case 184: return ACS_URCORNER;
    case 192: case 200: case 211: case 212: return ACS_LLCORNER;
    case 217: case 188: case 189: case 190: return ACS_LRCORNER;
    case 195: case 204: case 198: case 199: return ACS_LTEE;
    case 180: case 185: case 181: case 182: return ACS_RTEE;
    case 193: case 202: case 207: case 208: return ACS_BTEE;
    case 194: case 203: case 209: case 210: return ACS_TTEE;
    case 197: case 206: case 215: case 216: return ACS_PLUS;
    case 175: return '>';
    case 174: return '<';
    case 248: return ACS_DEGREE;
    case 241: return ACS_PLMINUS;
    case 250: case 249: case 7: return ACS_BULLET;
    case 0: case 255: return ' ';
    default: return byte < 32 || byte == 127 ? '.' : '?';
    }
}

// The words of the text on lines of at most `width` characters; a word
// longer than that gets a line of its own (and is cut where it is shown).
std::vector<std::string> WrapWords(const std::string& text, int width)
{
    std::vector<std::string> wrapped;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
            wrapped.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) wrapped.push_back(line);
    return wrapped;
}

}  // namespace

void RequireTerminal()
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        throw ErrorMessage("Corvane needs a terminal for interactive work: standard input and output are not a terminal.");
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0')
        throw ErrorMessage("Corvane needs a full-screen terminal, but TERM is not set.");
    if (std::strcmp(type, "dumb") == 0)
        throw ErrorMessage("Corvane needs a full-screen terminal, but TERM is \"dumb\".");
    int error = 0;
    TERMINAL* previous = cur_term;
    if (setupterm(type, STDOUT_FILENO, &error) != OK)
        throw ErrorMessage(std::string("Corvane does not know the terminal type \"") + type + "\".");
    char* move = tigetstr(const_cast<char*>("cup"));
    bool canMove = move != nullptr && move != reinterpret_cast<char*>(-1);
    TERMINAL* probe = set_curterm(previous);
    del_curterm(probe);
    if (!canMove)
        throw ErrorMessage(std::string("Corvane needs a full-screen terminal; \"") + type + "\" cannot move the cursor.");
}

TerminalScreen::TerminalScreen()
{
    if (activeScreen != nullptr) throw ErrorMessage("The terminal is already in use.");
    RequireTerminal();
    std::setlocale(LC_CTYPE, "");
    utf8Terminal = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    haveSavedModes = tcgetattr(STDIN_FILENO, &savedModes) == 0;

    cursesScreen = newterm(nullptr, stdout, stdin);
    if (cursesScreen == nullptr) throw ErrorMessage("Corvane cannot take over the terminal.");
    set_term(cursesScreen);
    restoreLength = 0;
    AppendCapability("sgr0");
    AppendCapability("cnorm");
    AppendCapability("rmkx");
    AppendCapability("rmcup");
    AppendText(kModesOff);
    restored = 0;
    SetSignalRestore(EmergencyRestore);
    previousTerminate = std::set_terminate(TerminateHandler);

    cbreak();
    noecho();
    nonl();
    // Ctrl-C and Ctrl-\ reach the program as keys (they ask as Esc does
    // rather than end it with the work unsaved), and flow control is off
    // so that Ctrl-S cannot freeze the screen while keys still act. Ctrl-Z
    // still suspends; signals sent from outside still end the program.
    struct termios modes;
    if (tcgetattr(STDIN_FILENO, &modes) == 0) {
        modes.c_cc[VINTR] = _POSIX_VDISABLE;
        modes.c_cc[VQUIT] = _POSIX_VDISABLE;
        modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        tcsetattr(STDIN_FILENO, TCSANOW, &modes);
        def_prog_mode();
    }
    // Key sequences are decoded by TerminalKeyboard, which knows more forms
    // than the terminal description; keypad mode stays off so that every
    // byte reaches it.
    keypad(stdscr, FALSE);
    meta(stdscr, TRUE);
    InitColours();
    activeScreen = this;
    // The screen takes the terminal's height (lists show more lines) and
    // stands in the middle of a wider terminal.
    SetScreenRows(LINES);
    Measure();
    erase();
    putp(kModesOn);
    std::fflush(stdout);
}

TerminalScreen::~TerminalScreen()
{
    activeScreen = nullptr;
    putp(kModesOff);
    curs_set(1);
    endwin();
    delscreen(cursesScreen);
    cursesScreen = nullptr;
    if (haveSavedModes) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    restored = 1;
    SetSignalRestore(nullptr);
    std::set_terminate(previousTerminate);
    if (!afterExit_.empty()) {
        std::string text = utf8Terminal ? Cp437ToUtf8(afterExit_) : afterExit_;
        if (text.back() != '\n') text.push_back('\n');
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}

void TerminalScreen::WriteTeletype(std::string_view text)
{
    CellScreen::WriteTeletype(text);
    // The full screen vanishes with the program; the text stays readable
    // in the terminal afterwards.
    for (char c : text)
        if (c != '\a' && c != '\b') afterExit_.push_back(c == '\r' ? '\n' : c);
    Flush();
}

void TerminalScreen::DrawCell(int x, int y)
{
    std::size_t index = static_cast<std::size_t>(y * kScreenColumns + x) * 2;
    std::uint8_t byte = cells_[index];
    short pair = 0;
    attr_t attributes = AttributesFor(cells_[index + 1], pair);
    if (utf8Terminal) {
        wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(byte)), L'\0'};
        cchar_t cell;
        setcchar(&cell, text, attributes, pair, nullptr);
        mvadd_wch(y, left_ + x, &cell);
    } else {
        mvaddch(y, left_ + x, NarrowGlyph(byte) | attributes | static_cast<chtype>(COLOR_PAIR(pair)));
    }
}

void TerminalScreen::ShowNotice()
{
    erase();
    // Wrapped at the terminal's width, so that even a narrow one shows all
    // of it; a size is never split over two lines.
    const std::string needed = std::to_string(kScreenColumns) + "\xA0x\xA0" + std::to_string(ScreenRows());
    const std::string actual = std::to_string(COLS) + "\xA0x\xA0" + std::to_string(LINES);
    const std::vector<std::string> notice =
        WrapWords("Corvane needs a terminal of at least " + needed + " (this one is " + actual +
                      "). Make it larger to go on, or press Ctrl-C to end Corvane.",
                  COLS);
    for (std::size_t row = 0; row < notice.size() && static_cast<int>(row) < LINES; ++row) {
        std::string line = notice[row];
        for (char& c : line)
            if (c == '\xA0') c = ' ';
        mvaddnstr(static_cast<int>(row), 0, line.c_str(), COLS);
    }
    curs_set(0);
    shownCursorVisibility_ = -1;
    refresh();
}

void TerminalScreen::Flush()
{
    if (activeScreen != this) return;
    if (tooSmall_) {
        ShowNotice();
        return;
    }
    for (int y = 0; y < ScreenRows(); ++y) {
        for (int x = 0; x < kScreenColumns; ++x) {
            std::size_t index = static_cast<std::size_t>(y * kScreenColumns + x) * 2;
            if (!forceAll_ && cells_[index] == shown_[index] && cells_[index + 1] == shown_[index + 1])
                continue;
            DrawCell(x, y);
            shown_[index] = cells_[index];
            shown_[index + 1] = cells_[index + 1];
        }
    }
    forceAll_ = false;
    std::uint16_t shape = GetCursorShape();
    int visibility = shape == kCursorHidden ? 0 : shape == kCursorBlock ? 2 : 1;
    if (visibility != shownCursorVisibility_) {
        // A terminal without a block cursor keeps the normal one.
        if (curs_set(visibility) == ERR && visibility == 2) curs_set(1);
        shownCursorVisibility_ = visibility;
    }
    // A hidden cursor may stay wherever the last cell left it: moving it
    // back would cost a sequence per update for nothing.
    leaveok(stdscr, visibility == 0 ? TRUE : FALSE);
    if (visibility != 0) move(cursorY_, left_ + cursorX_);
    refresh();
}

void TerminalScreen::Redraw()
{
    forceAll_ = true;
    shownCursorVisibility_ = -1;
    clearok(stdscr, TRUE);
    Flush();
}

void TerminalScreen::Measure()
{
    tooSmall_ = LINES < ScreenRows() || COLS < kScreenColumns;
    left_ = tooSmall_ ? 0 : (COLS - kScreenColumns) / 2;
}

void TerminalScreen::Resized()
{
    Measure();
    erase();
    Redraw();
}

namespace {

// The keys of the terminal's description, by capability name.
struct DescribedKey {
    const char* capability;
    int key;
};
constexpr DescribedKey kDescribedKeys[] = {
    {"kcuu1", kKeyUp}, {"kcud1", kKeyDown}, {"kcub1", kKeyLeft}, {"kcuf1", kKeyRight},
    {"khome", kKeyHome}, {"kend", kKeyEnd}, {"kpp", kKeyPgUp}, {"knp", kKeyPgDn},
    {"kich1", kKeyIns}, {"kdch1", kKeyDel}, {"kent", kKeyEnter}, {"kcbt", 0x0F00},
    {"ka1", kKeyHome}, {"kc1", kKeyEnd}, {"ka3", kKeyPgUp}, {"kc3", kKeyPgDn}, {"kll", kKeyEnd},
    {"kf1", kKeyF1}, {"kf2", kKeyF2}, {"kf3", kKeyF3}, {"kf4", kKeyF4}, {"kf5", kKeyF5},
    {"kf6", kKeyF6}, {"kf7", kKeyF7}, {"kf8", kKeyF8}, {"kf9", kKeyF9}, {"kf10", kKeyF10},
    {"kf11", kKeyF11}, {"kf12", kKeyF12},
    // Shifted F1-F12, as xterm and its kin describe them.
    {"kf13", 0x5400}, {"kf14", 0x5500}, {"kf15", 0x5600}, {"kf16", 0x5700}, {"kf17", 0x5800},
    {"kf18", 0x5900}, {"kf19", 0x5A00}, {"kf20", 0x5B00}, {"kf21", 0x5C00}, {"kf22", 0x5D00},
    {"kf23", 0x8700}, {"kf24", 0x8800},
};

}  // namespace

TerminalKeyboard::TerminalKeyboard()
{
    if (activeScreen == nullptr) throw ErrorMessage("The terminal keyboard needs the terminal screen.");
    AddExitKey(kKeyEsc);
    decoder_.SetUtf8(utf8Terminal);
    for (const DescribedKey& described : kDescribedKeys) {
        const char* value = tigetstr(const_cast<char*>(described.capability));
        if (value != nullptr && value != reinterpret_cast<char*>(-1)) decoder_.AddSequence(value, described.key);
    }
}

int TerminalKeyboard::ReadUnit(int waitMs)
{
    timeout(waitMs);
    const int result = getch();
    if (result == KEY_RESIZE) {
        activeScreen->Resized();
        return -2;
    }
    if (result == ERR || result < 0 || result > 0xFF) return -1;
    return result;
}

int TerminalKeyboard::GetKey(int mode)
{
    if (pending_ != 0) {
        int key = pending_;
        pending_ = 0;
        return key;
    }
    for (;;) {
        if (activeScreen == nullptr) throw ErrorMessage("The terminal is no longer in use.");
        if (decoder_.HasKey()) {
            const int key = decoder_.TakeKey();
            if (key == kKeyPaste) pasted_ = decoder_.TakePaste();
            if (key == kKeyMouse) {
                const KeyDecoder::Mouse mouse = decoder_.TakeMouse();
                mouse_ = MouseEvent{mouse.button, mouse.pressed, mouse.column - 1 - activeScreen->Left(),
                                    mouse.row - 1};
            }
            // Keys typed while only the size notice shows are not acted on.
            if (activeScreen->TooSmall()) continue;
            // Ctrl-L repaints whatever screen is up.
            if (key == kKeyCtrlL) {
                activeScreen->Redraw();
                continue;
            }
            // F1 shows the keys of the screen that is up; inside that box
            // F1 is a key like any other.
            if (key == kKeyF1 && !showingHelp_ && KeyHelp::Any()) {
                struct Showing {
                    bool& flag;
                    explicit Showing(bool& f) : flag(f) { flag = true; }
                    ~Showing() { flag = false; }
                } showing(showingHelp_);
                KeyHelp::Show();
                continue;
            }
            return key;
        }
        activeScreen->Flush();
        // The terminal's bytes are read one by one and decoded here (UTF-8
        // included, so that a byte the locale does not know is dropped at
        // once); an escape sequence that has begun waits briefly for its rest.
        const int wait = decoder_.Wait();
        const int unit = ReadUnit(wait >= 0 ? wait : mode == 0 ? -1 : 0);
        if (unit == -2) continue;
        // Ctrl-C while only the size notice shows ends the program the way
        // SIGINT does (the notice says so): no screen can ask anything then.
        if (unit == 0x03 && activeScreen->TooSmall()) std::raise(SIGINT);
        if (unit < 0) {
            if (wait >= 0) {
                decoder_.Timeout();
                continue;
            }
            if (mode != 0) return 0;
            continue;   // interrupted; wait again
        }
        decoder_.FeedByte(static_cast<unsigned char>(unit));
    }
}

void TerminalKeyboard::DiscardTypeAhead()
{
    pending_ = 0;
    decoder_.Clear();
    if (activeScreen == nullptr) return;
    activeScreen->Flush();
    // Input that keeps coming without a pause a typist makes is part of
    // the same burst; a paste longer than the limit is cut off there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBurstLimitMs);
    while (std::chrono::steady_clock::now() < end) {
        const int unit = ReadUnit(kBurstGapMs);
        if (unit == -1) break;
    }
    decoder_.Clear();
}

bool TerminalKeyboard::InBurst()
{
    if (pending_ != 0 || decoder_.HasKey()) return true;
    if (activeScreen == nullptr) return false;
    const int unit = ReadUnit(kBurstFollowMs);
    if (unit < 0) return false;
    decoder_.FeedByte(static_cast<unsigned char>(unit));
    return true;
}

int TerminalKeyboard::PeekKey()
{
    if (pending_ == 0) pending_ = GetKey(1);
    return pending_;
}

void InstallTerminal()
{
    auto screen = std::make_unique<TerminalScreen>();
    screen->SetAttribute(theScreen->Attribute());
    InstallScreen(std::move(screen));
    InstallKeyboard(std::make_unique<TerminalKeyboard>());
}

void InstallLineMode()
{
    InstallKeyboard(std::make_unique<NoKeyboard>());
    InstallScreen(std::make_unique<LineScreen>());
}
