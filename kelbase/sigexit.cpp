#include "kelbase/sigexit.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A few files at most are open for work at once (a listing and the target
// of a transfer).
constexpr int kSlots = 8;
struct Slot {
    volatile sig_atomic_t used;
    // The handler removes a file only in the process that registered it,
    // never in a child between fork and exec.
    pid_t owner;
    char path[PATH_MAX];
    char keep[PATH_MAX];   // empty: remove the file
};
Slot slots[kSlots];

std::atomic<SignalRestore> restoreRoutine{nullptr};
bool installed = false;

void FatalSignalHandler(int signalNumber)
{
    const int savedErrno = errno;
    if (SignalRestore restore = restoreRoutine.load()) restore();
    const pid_t self = getpid();
    for (Slot& slot : slots)
        if (slot.used && slot.owner == self) {
            // link then unlink: a second name never replaces another file.
            if (slot.keep[0] == '\0')
                unlink(slot.path);
            else if (link(slot.path, slot.keep) == 0)
                unlink(slot.path);
        }
    // The default action ends the program as the signal intends; the signal
    // is blocked while this runs and is delivered again on return.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signalNumber, &standard, nullptr);
    raise(signalNumber);
    errno = savedErrno;
}

void Install()
{
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = FatalSignalHandler;
    sigemptyset(&action.sa_mask);
    // The other fatal signals wait while one is being handled.
    for (int signalNumber : kSignals) sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : kSignals) {
        struct sigaction previous {};
        sigaction(signalNumber, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace

void SetSignalRestore(SignalRestore restore)
{
    if (restore != nullptr) Install();
    restoreRoutine.store(restore);
}

namespace {

// The path made absolute (the handler cannot ask for the current
// directory), or empty when it cannot be.
std::string Absolute(const std::string& hostPath)
{
    if (hostPath.empty() || hostPath[0] == '/') return hostPath;
    char directory[PATH_MAX];
    if (getcwd(directory, sizeof directory) == nullptr) return std::string();
    return std::string(directory) + "/" + hostPath;
}

}  // namespace

bool RemovalOnSignal::Set(const std::string& hostPath, const std::string& keepAs)
{
    Clear();
    const std::string path = Absolute(hostPath);
    const std::string keep = Absolute(keepAs);
    if (path.empty() || (!keepAs.empty() && keep.empty())) return false;
    if (path.size() >= PATH_MAX || keep.size() >= PATH_MAX) return false;
    Install();
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].used) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        std::memcpy(slots[i].keep, keep.c_str(), keep.size() + 1);
        slots[i].owner = getpid();
        // The name is complete before the handler can see the slot in use.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slots[i].used = 1;
        slot_ = i;
        return true;
    }
    return false;
}

void RemovalOnSignal::Clear()
{
    if (slot_ < 0) return;
    slots[slot_].used = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot_ = -1;
}

int FilesToRemoveOnSignal()
{
    int count = 0;
    for (const Slot& slot : slots)
        if (slot.used) ++count;
    return count;
}
