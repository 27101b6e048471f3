/*
 * Keeps the one installed keyboard behind theKeyboard, a NoKeyboard until another is installed,
 * and each keyboard's list of exit keys with their optional handlers.
 */
#include "kelio/keyboard.h"

#include <algorithm>

KeyboardAccess theKeyboard;

namespace {

std::unique_ptr<Keyboard>& InstalledKeyboard()
{
    // Built on first use, so theKeyboard works even before other static objects are initialised.
    static std::unique_ptr<Keyboard> keyboard = std::make_unique<NoKeyboard>();
    return keyboard;
}

}  // namespace

Keyboard* KeyboardAccess::operator->() const { return InstalledKeyboard().get(); }
Keyboard& KeyboardAccess::operator*() const { return *InstalledKeyboard(); }

std::unique_ptr<Keyboard> InstallKeyboard(std::unique_ptr<Keyboard> keyboard)
{
    if (!keyboard) keyboard = std::make_unique<NoKeyboard>();
    // The caller gets back ownership of the keyboard that was installed before.
    std::swap(InstalledKeyboard(), keyboard);
    return keyboard;
}

void Keyboard::AddExitKey(int key, ExitHandler handler)
{
    exitKeys_.push_back(ExitKey{key, std::move(handler)});
}

void Keyboard::RemoveExitKey(int key)
{
    auto it = std::find_if(exitKeys_.begin(), exitKeys_.end(),
                           [key](const ExitKey& e) { return e.key == key; });
    if (it != exitKeys_.end()) exitKeys_.erase(it);
}

void Keyboard::RemoveLastExitKey(int key)
{
    auto it = std::find_if(exitKeys_.rbegin(), exitKeys_.rend(),
                           [key](const ExitKey& e) { return e.key == key; });
    // std::next(it).base() is the forward iterator to the same element the reverse iterator points
    // to.
    if (it != exitKeys_.rend()) exitKeys_.erase(std::next(it).base());
}

bool Keyboard::HandleExitKey(int key)
{
    for (const ExitKey& record : exitKeys_) {
        if (record.key != key) continue;
        // Copied: a handler may change the list it came from.
        ExitKey copy = record;
        if (copy.handler) copy.handler(copy, key);
        // Only the first matching record is used; the key counts as an exit key even when the
        // record has no handler.
        return true;
    }
    return false;
}
