// Code page 437: the glyph of every byte, and the byte of a typed character.
#pragma once

#include <cstdint>
#include <string>

// The Unicode code point shown for a byte; 0 and 255 show as blanks.
char32_t Cp437ToUnicode(std::uint8_t byte);
// The byte for a code point, or -1 when code page 437 has none.
int UnicodeToCp437(char32_t codePoint);
// The UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);
// Text of code page 437 bytes as UTF-8, every byte as its glyph.
std::string Cp437ToUtf8(const std::string& text);
