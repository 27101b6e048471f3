// The whole numbers that options take (--command-timeout, the removal
// limits, --trash-days, --journal-keep): one rule for all of them.
#pragma once

#include <optional>
#include <string>

// The number `text` gives: decimal digits only (no sign, no blanks), at most
// `largest`; nothing otherwise.
std::optional<long> WholeNumber(const std::string& text, long largest);
