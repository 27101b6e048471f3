/*
 * Case mapping and comparison for ASCII letters only, and trimming of a chosen set of characters
 * from the ends of a string. Bytes other than 'a'-'z' and 'A'-'Z' pass through unchanged, so CP437
 * letters keep their case.
 */
#include "kelbase/text.h"

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string UpperAscii(std::string text)
{
    for (char& c : text) c = UpperAscii(c);
    return text;
}

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

std::string Trimmed(const std::string& text, const char* blanks)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // The length spans the first to the last kept character: "  ab " gives first 2 and last 3, so
    // substr(2, 2) is "ab".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string TrimmedLeft(const std::string& text, const char* blanks)
{
    const auto first = text.find_first_not_of(blanks);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimmedRight(std::string text, const char* blanks)
{
    const auto last = text.find_last_not_of(blanks);
    // All blanks gives npos and erase(0) empties the text; "ab  " gives last 1, and erase(2)
    // leaves "ab".
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}
