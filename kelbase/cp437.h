// Code page 437, the character set of the library's text: the Unicode code
// point of every byte and the conversions between stored text and UTF-8.
// The mapping is one to one (0x00 is U+0000, 0xFF the no-break space), so
// text converted to UTF-8 and back is the text that was stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The code point of a byte: the graphic characters for 0x01-0x1F and 0x7F,
// as the screen shows them.
char32_t Cp437CodePoint(std::uint8_t byte);
// The byte whose code point this is, or -1 when code page 437 has none.
int Cp437ByteOf(char32_t codePoint);
// The UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);
// Stored text as UTF-8, every byte as its character.
std::string Cp437TextToUtf8(const std::string& text);
// UTF-8 back to stored bytes; nothing when the text is not valid UTF-8 or
// holds a character that code page 437 lacks.
std::optional<std::string> Utf8ToCp437Text(const std::string& text);
