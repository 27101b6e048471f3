// Small text helpers every layer shares. Only ASCII letters change case:
// names, options and table text are DOS bytes (CP437), whatever the locale.
#pragma once

#include <string>

std::string UpperAscii(std::string text);
std::string LowerAscii(std::string text);
// Equal when the case of ASCII letters is not looked at.
bool EqualIgnoringCase(const std::string& a, const std::string& b);

// Without the leading and trailing characters of `blanks` (blanks only,
// unless told otherwise).
std::string Trimmed(const std::string& text, const char* blanks = " ");
std::string TrimmedLeft(const std::string& text, const char* blanks = " ");
std::string TrimmedRight(std::string text, const char* blanks = " ");
