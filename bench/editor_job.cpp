// The listing editor on the memory screen, for bench/run: opens directory N
// of AREA in the library at HOME, answers the question at the start, pages
// down COUNT times and leaves without a change. Prints the process CPU
// time the opening took and the median and largest CPU time of one PgDn,
// in milliseconds: the time between the keyboard being asked for a key
// and being asked for the next.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "kelbase/errors.h"
#include "kelio/keys.h"
#include "kelio/memscreen.h"
#include "kelio/screen.h"
#include "library/filedir.h"

namespace {

double CpuMilliseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

class TimedKeyboard : public ScriptedKeyboard {
public:
    int GetKey(int mode = 0) override
    {
        const int key = ScriptedKeyboard::GetKey(mode);
        if (key != 0) stamps.push_back(CpuMilliseconds());
        // The screen as the last PgDn left it, to show that it paged.
        if (key == kKeyEsc) theScreen->ReadChars(0, 0, 79, 24, screen);
        return key;
    }
    std::vector<double> stamps;   // when each key was handed out
    std::string screen;
};

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: editor_job HOME AREA N COUNT\n");
        return 2;
    }
    if (::chdir(argv[1]) != 0) {
        std::fprintf(stderr, "editor_job: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    const int pages = std::atoi(argv[4]);
    InstallScreen(std::make_unique<MemoryScreen>());
    auto keyboard = std::make_unique<TimedKeyboard>();
    TimedKeyboard& keys = *keyboard;
    InstallKeyboard(std::move(keyboard));
    try {
        const double start = CpuMilliseconds();
        theDirectory.SelectByNumber(argv[2], std::atol(argv[3]));
        if (!theDirectory.IsOpen()) throw ErrorMessage("the directory is in use");
        keys.Feed('N');
        for (int i = 0; i < pages; ++i) keys.Feed(kKeyPgDn);
        keys.Feed({kKeyEsc, 'N'});
        ListingEditor editor(theDirectory);
        editor.Run();
        theDirectory.DiscardWorkingCopy();
        // stamps[0]: the question at the start; PgDn i is handed out at
        // stamps[1 + i] and done when the next key is asked for.
        if (keys.stamps.size() < static_cast<std::size_t>(pages) + 2) throw ErrorMessage("the editor left early");
        std::vector<double> moves;
        for (int i = 0; i < pages; ++i) moves.push_back(keys.stamps[2 + i] - keys.stamps[1 + i]);
        std::sort(moves.begin(), moves.end());
        std::printf("%.3f %.3f %.3f\n", keys.stamps[0] - start, moves[moves.size() / 2], moves.back());
        for (std::size_t row = 0; row + 80 <= keys.screen.size(); row += 80)
            std::fprintf(stderr, "%s\n", keys.screen.substr(row, 80).c_str());
    } catch (const ErrorMessage& error) {
        std::fprintf(stderr, "editor_job: %s\n", error.Message().c_str());
        return 1;
    }
    return 0;
}
