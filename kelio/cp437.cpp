#include "kelio/cp437.h"

char32_t Cp437ToUnicode(std::uint8_t byte)
{
    // NUL and the no-break space are blank cells on the screen.
    if (byte == 0 || byte == 255) return 0x0020;
    return Cp437CodePoint(byte);
}

int UnicodeToCp437(char32_t codePoint)
{
    if (codePoint >= 0x20 && codePoint < 0x7F) return static_cast<int>(codePoint);
    if (codePoint == 0x00A0) return 255;
    // Typed characters only ever need the upper half; the control glyphs
    // are not typed.
    const int byte = Cp437ByteOf(codePoint);
    return byte >= 128 && byte < 255 ? byte : -1;
}

std::string Cp437ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) AppendUtf8(out, Cp437ToUnicode(static_cast<std::uint8_t>(c)));
    return out;
}
