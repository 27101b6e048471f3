#include "shell/statusline.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kelbase/outhook.h"
#include "kelbase/sigexit.h"

std::string ProgressText(const ProgressState& state, std::size_t width)
{
    std::string text = state.job;
    if (!state.area.empty()) {
        text += " " + state.area;
        if (state.areaCount > 0)
            text += " (" + std::to_string(state.areaIndex) + "/" + std::to_string(state.areaCount) + ")";
    }
    if (state.directory > 0) {
        text += "  directory " + std::to_string(state.directory);
        if (state.directoryCount > 0) text += "/" + std::to_string(state.directoryCount);
    }
    if (state.unit != nullptr) {
        text += "  " + std::to_string(state.done);
        if (state.total > 0) text += "/" + std::to_string(state.total);
        text += std::string(" ") + state.unit;
        if (state.total > 0) {
            const long percent = state.done >= state.total ? 100 : state.done * 100 / state.total;
            text += " (" + std::to_string(percent) + "%)";
        }
    }
    if (text.size() > width) text.resize(width);
    return text;
}

StatusLine::StatusLine(std::FILE* out, std::size_t width, Clock clock)
    : out_(out), width_(width), clock_(std::move(clock))
{
}

void StatusLine::Update(const ProgressState& state)
{
    latest_ = &state;
    const auto now = clock_();
    if (draws_ > 0 && now - lastDraw_ < kInterval) return;
    lastDraw_ = now;
    text_ = ProgressText(state, width_);
    erased_ = false;
    Draw();
}

void StatusLine::Draw()
{
    if (text_.empty()) return;
    // Blanks over what is left of a longer line before.
    std::string line = "\r" + text_;
    if (shownLength_ > text_.size()) line.append(shownLength_ - text_.size(), ' ');
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    shownLength_ = std::max(shownLength_, text_.size());
    drawn_ = true;
    ++draws_;
}

void StatusLine::Clear()
{
    Erase();
    erased_ = false;
    text_.clear();
    latest_ = nullptr;
}

void StatusLine::Restore()
{
    if (!erased_) return;
    erased_ = false;
    // What is being worked on now, which a report passed over may have changed.
    if (latest_ != nullptr) text_ = ProgressText(*latest_, width_);
    Draw();
}

void StatusLine::Erase()
{
    if (!drawn_) return;
    // Blanks, not an escape sequence: any terminal takes them.
    const std::string line = "\r" + std::string(shownLength_, ' ') + "\r";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    drawn_ = false;
    erased_ = true;
    shownLength_ = 0;
}

namespace {

std::size_t TerminalWidth(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
    return 80;
}

// What a fatal signal writes over the status line (it may be drawn): made
// before, since the handler may only write.
char signalErase[1024];
std::size_t signalEraseLength = 0;

void EraseOnSignal()
{
    // Nothing can be done in a handler about a write that fails.
    if (signalEraseLength > 0 && ::write(STDOUT_FILENO, signalErase, signalEraseLength) < 0) return;
}

}  // namespace

ProgressOnTerminal::ProgressOnTerminal()
{
    if (::isatty(STDOUT_FILENO) != 1) return;
    // One column short of the width: a line that fills it would wrap.
    const std::size_t width = TerminalWidth(STDOUT_FILENO) - 1;
    line_ = std::make_unique<StatusLine>(stdout, width);
    InstallProgressDisplay(line_.get());
    StatusLine* line = line_.get();
    SetOutputHooks([line] { line->Erase(); }, [line] { line->Restore(); });
    const std::string erase = "\r" + std::string(std::min(width, sizeof signalErase - 2), ' ') + "\r";
    std::memcpy(signalErase, erase.data(), erase.size());
    signalEraseLength = erase.size();
    SetSignalRestore(EraseOnSignal);
}

ProgressOnTerminal::~ProgressOnTerminal()
{
    if (!line_) return;
    SetSignalRestore(nullptr);
    SetOutputHooks({}, {});
    InstallProgressDisplay(nullptr);
}
