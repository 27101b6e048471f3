/*
 * Reads digits one by one, refusing any other character and stopping once the running value passes
 * largest; with largest 100, "0100" gives 100 and "101" gives nothing.
 */
#include "shell/optionvalue.h"

std::optional<long> WholeNumber(const std::string& text, long largest)
{
    if (text.empty()) return std::nullopt;
    long number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
        if (number > largest) return std::nullopt;   // also keeps long from overflowing
    }
    return number;
}
