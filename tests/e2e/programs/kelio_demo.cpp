// A small full-screen program for the terminal tests: it draws with the
// text-interface library on the real terminal and logs the keys it reads.
//
//   kelio_demo keys LOG   desktop, a window, control bytes drawn as text;
//                         every key is appended to LOG with its delay
//   kelio_demo list       a pick list of 200 entries; Enter repaints all
//   kelio_demo error      fails with an error after the first key
//   kelio_demo wait       waits for keys until a signal ends it
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelbase/errors.h"
#include "kelio/fields.h"
#include "kelio/keys.h"
#include "kelio/picklist.h"
#include "kelio/screen.h"
#include "kelio/termscreen.h"
#include "kelio/window.h"

namespace {

bool terminalInstalled = false;

void Start()
{
    InstallTerminal();
    terminalInstalled = true;
    theScreen->SetForeground(kWhite);
    theScreen->SetBackground(kBlack);
    theScreen->SetCursorShape(kCursorHidden);
    theScreen->ClearArea(0, 0, 79, 24);
    theScreen->DrawDesktop("Demo");
}

int Keys(const char* logName)
{
    std::FILE* log = std::fopen(logName, "w");
    if (log == nullptr) throw SystemError("Cannot write the key log: ", errno);
    Start();
    Window window(10, 4, 50, 12);
    window.SetTitle("Keys");
    window.Open();
    theScreen->SetForeground(kYellow);
    theScreen->SetBackground(kBlue);
    theScreen->GotoXY(12, 6);
    theScreen->Write("Press keys; q quits.");
    // Bytes that a terminal would act on must show as glyphs and move nothing.
    static const char kControls[] = "C<\x1b[2J\x07\r\n\b\x00\x9b\x1b]0;x\x07>D";
    theScreen->GotoXY(12, 8);
    theScreen->Write(kControls, static_cast<int>(sizeof kControls - 1));
    theScreen->GotoXY(12, 10);
    theScreen->WriteColoured("Bright", kLightGreen, -1);
    for (;;) {
        // The delay between the key's bytes arriving and the key being
        // delivered shows how long a lone Esc waits.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        theScreen->Flush();
        poll(&input, 1, -1);
        auto arrived = std::chrono::steady_clock::now();
        int key = GetKey();
        auto delivered = std::chrono::steady_clock::now();
        long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(delivered - arrived).count());
        std::fprintf(log, "%04X %ld\n", static_cast<unsigned>(key), ms);
        std::fflush(log);
        char text[40];
        std::snprintf(text, sizeof text, "Last key: %04X", static_cast<unsigned>(key));
        theScreen->GotoXY(12, 11);
        theScreen->WriteColoured(text, kWhite, kBlue);
        if (key == 'q') break;
    }
    std::fclose(log);
    return 0;
}

int List()
{
    Start();
    std::vector<std::string> entries;
    for (int i = 1; i <= 200; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "Entry %03d of the demonstration list        ", i);
        entries.emplace_back(std::string(text).substr(0, 45));
    }
    PickList list(std::make_unique<VectorEntrySource>(entries), 15, 4, 45, 15);
    list.SetColours(kRed, kCyan);
    list.SetTitle("File Directories");
    for (;;) {
        int chosen = list.Run(1, 200, 0);
        if (chosen == 0) break;
        static_cast<TerminalScreen&>(*theScreen).Redraw();
    }
    return 0;
}

int Error()
{
    Start();
    GetKey();
    throw ErrorMessage("Demo failure: the run ends with an error.");
}

int Wait()
{
    Start();
    for (;;) GetKey();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "keys" && argc > 2) return Keys(argv[2]);
        if (mode == "list") return List();
        if (mode == "error") return Error();
        if (mode == "wait") return Wait();
        std::fprintf(stderr, "usage: kelio_demo keys LOG | list | error | wait\n");
        return 2;
    } catch (const ErrorMessage& error) {
        if (terminalInstalled) {
            // As the program's own top-level handler does: the message at the
            // cursor, then the terminal goes back to normal and keeps it.
            theScreen->NewLine(1);
            theScreen->WriteTeletype(error.Message());
            InstallKeyboard(nullptr);
            InstallScreen(nullptr);
        } else {
            std::fprintf(stderr, "%s\n", error.what());
        }
        return 1;
    }
}
