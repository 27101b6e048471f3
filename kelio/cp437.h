// Code page 437 on the screen: the glyph of every byte, and the byte of a
// typed character. The table itself is kelbase's.
#pragma once

#include <cstdint>
#include <string>

#include "kelbase/cp437.h"

// The Unicode code point shown for a byte; 0 and 255 show as blanks.
char32_t Cp437ToUnicode(std::uint8_t byte);
// The byte for a typed code point, or -1 when code page 437 has none.
int UnicodeToCp437(char32_t codePoint);
// Text of code page 437 bytes as UTF-8, every byte as its glyph.
std::string Cp437ToUtf8(const std::string& text);
