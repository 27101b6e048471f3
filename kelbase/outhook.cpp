/*
 * Keeps one process-wide pair of hooks; BeforeOutput and AfterOutput call them when set and do
 * nothing when they are empty.
 */
#include "kelbase/outhook.h"

#include <utility>

namespace {

struct Hooks {
    std::function<void()> before;
    std::function<void()> after;
};

Hooks& TheHooks()
{
    static Hooks hooks;
    return hooks;
}

}  // namespace

void SetOutputHooks(std::function<void()> before, std::function<void()> after)
{
    TheHooks().before = std::move(before);
    TheHooks().after = std::move(after);
}

void BeforeOutput()
{
    if (TheHooks().before) TheHooks().before();
}

void AfterOutput()
{
    if (TheHooks().after) TheHooks().after();
}
