// What terminals send for keys, decoded into key codes: the usual forms of
// vt220, xterm, rxvt, the Linux console, screen, tmux and PuTTY whatever
// the terminal description says, Alt combinations and unknown sequences
// dropped instead of acting as Esc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelio/keydecoder.h"
#include "kelio/keys.h"

namespace {

// Feeds the input as the terminal keyboard does: UTF-8 characters as their
// code points, "<wait>" where nothing more arrives within the wait the
// decoder asks for, and the end of the input as such a wait.
std::vector<int> Decode(KeyDecoder& decoder, const std::string& input)
{
    static const std::string kWait = "<wait>";
    std::vector<int> keys;
    for (std::size_t i = 0; i < input.size();) {
        if (input.compare(i, kWait.size(), kWait) == 0) {
            if (decoder.Wait() >= 0) decoder.Timeout();
            i += kWait.size();
        } else {
            auto byte = static_cast<unsigned char>(input[i]);
            char32_t unit = byte;
            std::size_t length = 1;
            if (byte >= 0xE0) {
                unit = byte & 0x0F;
                length = 3;
            } else if (byte >= 0xC0) {
                unit = byte & 0x1F;
                length = 2;
            }
            for (std::size_t k = 1; k < length; ++k) unit = (unit << 6) | (input[i + k] & 0x3F);
            decoder.Feed(unit);
            i += length;
        }
        while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
    }
    if (decoder.Wait() >= 0) decoder.Timeout();
    while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
    return keys;
}

std::vector<int> Decode(const std::string& input)
{
    KeyDecoder decoder;
    return Decode(decoder, input);
}

std::string Shown(const std::string& input)
{
    std::string text;
    for (unsigned char c : input) {
        if (c == 0x1B) text += "ESC";
        else if (c < 32 || c == 127) text += "^" + std::to_string(c);
        else text += static_cast<char>(c);
    }
    return text;
}

struct Case {
    const char* input;
    std::vector<int> keys;
};

void ExpectDecoded(const std::vector<Case>& cases)
{
    for (const Case& c : cases) EXPECT_EQ(Decode(c.input), c.keys) << Shown(c.input);
}

TEST(KeyDecoderTest, CharactersAndLoneEsc)
{
    ExpectDecoded({
        {"a", {'a'}},
        {"Zq", {'Z', 'q'}},
        {"\r", {kKeyEnter}},
        {"\n", {kKeyEnter}},
        {"\x7f", {kKeyBackspace}},
        {"\b", {kKeyBackspace}},
        {"\t", {kKeyTab}},
        {"\x19", {kKeyCtrlY}},
        {"é", {0x82}},                     // typed as its code page 437 byte
        {"€", {}},                         // code page 437 has none
        {"\x1b", {kKeyEsc}},
        {"\x1b<wait>x", {kKeyEsc, 'x'}},
        {"\x1b<wait>\x1b", {kKeyEsc, kKeyEsc}},
        {"\x1b\x1b", {kKeyEsc, kKeyEsc}},  // Esc twice in one read
        {"\x1b\x1b\x1b", {kKeyEsc, kKeyEsc, kKeyEsc}},
    });
}

TEST(KeyDecoderTest, UsualFormsOfTheSpecialKeys)
{
    ExpectDecoded({
        // vt220 and its heirs (screen, tmux, PuTTY, the Linux console).
        {"\x1b[1~", {kKeyHome}}, {"\x1b[2~", {kKeyIns}}, {"\x1b[3~", {kKeyDel}}, {"\x1b[4~", {kKeyEnd}},
        {"\x1b[5~", {kKeyPgUp}}, {"\x1b[6~", {kKeyPgDn}},
        // rxvt's Home and End.
        {"\x1b[7~", {kKeyHome}}, {"\x1b[8~", {kKeyEnd}},
        // xterm, normal and application cursor mode.
        {"\x1b[A", {kKeyUp}}, {"\x1b[B", {kKeyDown}}, {"\x1b[C", {kKeyRight}}, {"\x1b[D", {kKeyLeft}},
        {"\x1b[H", {kKeyHome}}, {"\x1b[F", {kKeyEnd}},
        {"\x1bOA", {kKeyUp}}, {"\x1bOB", {kKeyDown}}, {"\x1bOC", {kKeyRight}}, {"\x1bOD", {kKeyLeft}},
        {"\x1bOH", {kKeyHome}}, {"\x1bOF", {kKeyEnd}},
        // Function keys.
        {"\x1bOP", {kKeyF1}}, {"\x1bOQ", {kKeyF2}}, {"\x1bOR", {kKeyF3}}, {"\x1bOS", {kKeyF4}},
        {"\x1b[11~", {kKeyF1}}, {"\x1b[12~", {kKeyF2}}, {"\x1b[13~", {kKeyF3}}, {"\x1b[14~", {kKeyF4}},
        {"\x1b[15~", {kKeyF5}}, {"\x1b[17~", {kKeyF6}}, {"\x1b[18~", {kKeyF7}}, {"\x1b[19~", {kKeyF8}},
        {"\x1b[20~", {kKeyF9}}, {"\x1b[21~", {kKeyF10}}, {"\x1b[23~", {kKeyF11}}, {"\x1b[24~", {kKeyF12}},
        {"\x1b[[A", {kKeyF1}}, {"\x1b[[E", {kKeyF5}},     // Linux console
        {"\x1b[Z", {0x0F00}},                              // Shift+Tab
        // The keypad in application mode.
        {"\x1bOM", {kKeyEnter}}, {"\x1bOq", {'1'}}, {"\x1bOk", {'+'}},
    });
}

TEST(KeyDecoderTest, ModifiedKeys)
{
    ExpectDecoded({
        // Shift with a cursor key is the key, as on a PC keyboard; shifted
        // function keys have codes of their own.
        {"\x1b[1;2A", {kKeyUp}}, {"\x1b[1;2H", {kKeyHome}}, {"\x1b[5;2~", {kKeyPgUp}},
        {"\x1b[1;2P", {0x5400}}, {"\x1b[15;2~", {0x5800}}, {"\x1b[21;2~", {0x5D00}}, {"\x1b[24;2~", {0x8800}},
        {"\x1bO2P", {0x5400}},                                  // older xterm
        {"\x1b[2$", {kKeyIns}}, {"\x1b[a", {kKeyUp}},           // rxvt's Shift forms
        // Ctrl and Alt combinations are no keys of the program.
        {"\x1b[1;5H", {}}, {"\x1b[1;5C", {}}, {"\x1b[1;3A", {}}, {"\x1b[3;5~", {}}, {"\x1b[6;3~", {}},
        {"\x1bO5P", {}}, {"\x1b[7^", {}}, {"\x1b[7@", {}}, {"\x1bOa", {}},
    });
}

TEST(KeyDecoderTest, AltKeysAndUnknownSequencesAreDropped)
{
    ExpectDecoded({
        // Alt with a letter: Alt+N, Alt+Y and Alt+S must not reach the
        // editor as Esc followed by the letter.
        {"\x1bn", {}}, {"\x1bN", {}}, {"\x1by", {}}, {"\x1bs", {}}, {"\x1b" "1", {}},
        {"\x1bn" "x", {'x'}},
        {"\x1b\r", {}}, {"\x1b\x7f", {}}, {"\x1b\t", {}}, {"\x1bé", {}},
        // Alt with a special key (rxvt), and Alt+[ / Alt+O with nothing after.
        {"\x1b\x1b[A", {}}, {"\x1b\x1bOH" "x", {'x'}},
        {"\x1b[<wait>", {}}, {"\x1bO<wait>", {}},
        {"\x1b\x1b" "x", {kKeyEsc}},   // Esc, then Alt+x
        // Complete sequences that name no key: an empty paste, focus,
        // reports, xterm's modifyOtherKeys, kitty, unassigned numbers; an
        // old-style mouse report with its three bytes. A mouse report in
        // the SGR form is kKeyMouse.
        {"\x1b[200~", {}}, {"\x1b[200~\x1b[201~x", {'x'}}, {"\x1b[I", {}}, {"\x1b[O", {}}, {"\x1b[?1;2c", {}},
        {"\x1b[M !!x", {'x'}}, {"\x1b[<0;3;4M", {kKeyMouse}}, {"\x1b[<65;3;4m", {kKeyMouse}},
        {"\x1b[27;5;9~", {}}, {"\x1b[110;3u", {}}, {"\x1b[99~", {}}, {"\x1b[9~", {}}, {"\x1b[2A", {}},
        {"\x1b[E", {}}, {"\x1bOE", {}},
    });
}

TEST(KeyDecoderTest, SequencesInARowAndCutShort)
{
    ExpectDecoded({
        {"\x1b[1~x", {kKeyHome, 'x'}},
        {"\x1b[A\x1b[B\x1bOF", {kKeyUp, kKeyDown, kKeyEnd}},
        {"x\x1b[4~\r", {'x', kKeyEnd, kKeyEnter}},
        // A sequence that stops arriving is dropped; the key after it counts.
        {"\x1b[1<wait>x", {'x'}},
        {"\x1b[1\r", {kKeyEnter}},
        {"\x1b[1\x1b[4~", {kKeyEnd}},
        {"\x1bO\x1b", {kKeyEsc}},
        // Noise without an end does not swallow what follows forever.
        {"\x1b[111111111111111111111111111111<wait>x", {'x'}},
    });
}

TEST(KeyDecoderTest, WaitsBrieflyOnlyWhileASequenceIsPending)
{
    KeyDecoder decoder;
    EXPECT_EQ(decoder.Wait(), -1);
    decoder.Feed('a');
    EXPECT_EQ(decoder.Wait(), -1);
    decoder.Feed(0x1B);
    EXPECT_EQ(decoder.Wait(), KeyDecoder::kEscapeWaitMs);
    EXPECT_LT(KeyDecoder::kEscapeWaitMs, 50);   // a lone Esc answers within 50 ms
    decoder.Feed('[');
    EXPECT_EQ(decoder.Wait(), KeyDecoder::kSequenceWaitMs);
    decoder.Feed('1');
    decoder.Feed('~');
    EXPECT_EQ(decoder.Wait(), -1);
    EXPECT_EQ(decoder.TakeKey(), 'a');
    EXPECT_EQ(decoder.TakeKey(), kKeyHome);
    EXPECT_FALSE(decoder.HasKey());
    EXPECT_EQ(decoder.TakeKey(), 0);
}

TEST(KeyDecoderTest, TheTerminalDescriptionAddsAndOverrides)
{
    KeyDecoder decoder;
    decoder.AddSequence("\x1b[25~", 0x5600);   // rxvt's Shift+F3
    decoder.AddSequence("\x1b[1~", kKeyF1);    // a terminal of its own mind
    decoder.AddSequence("\x1b" "A", kKeyUp);    // vt52
    decoder.AddSequence("\x7f", kKeyDel);      // no escape sequence: ignored
    decoder.AddSequence("\x1b[1", kKeyF2);     // incomplete: ignored
    EXPECT_EQ(Decode(decoder, "\x1b[25~"), std::vector<int>{0x5600});
    EXPECT_EQ(Decode(decoder, "\x1b[1~"), std::vector<int>{kKeyF1});
    EXPECT_EQ(Decode(decoder, "\x1b" "A"), std::vector<int>{kKeyUp});
    EXPECT_EQ(Decode(decoder, "\x7f"), std::vector<int>{kKeyBackspace});
    EXPECT_EQ(Decode(decoder, "\x1b[4~"), std::vector<int>{kKeyEnd});
    EXPECT_EQ(Decode(decoder, "\x1b" "B"), std::vector<int>{});
}

// Raw bytes as the terminal keyboard reads them: UTF-8 assembled by the
// decoder, a byte that is no part of a valid character dropped at once so
// that the very next key acts; a narrow terminal's bytes are code page 437.
std::vector<int> DecodeBytes(const std::string& bytes, bool utf8)
{
    KeyDecoder decoder;
    decoder.SetUtf8(utf8);
    std::vector<int> keys;
    for (unsigned char byte : bytes) {
        decoder.FeedByte(byte);
        while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
    }
    if (decoder.Wait() >= 0) decoder.Timeout();
    while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
    return keys;
}

TEST(KeyDecoderTest, InvalidBytesAreDroppedAndTheNextKeyActsAtOnce)
{
    struct ByteCase {
        const char* bytes;
        bool utf8;
        std::vector<int> keys;
    };
    const ByteCase cases[] = {
        {"\xc3\xa9x", true, {0x82, 'x'}},       // é in UTF-8
        {"\xe9x", true, {'x'}},                  // é from a Latin-1 terminal
        {"\x82x", true, {'x'}},                  // é from a code page 437 terminal
        {"\xffx", true, {'x'}},
        {"\xc0\xafx", true, {'x'}},              // overlong '/'
        {"\xed\xa0\x80x", true, {'x'}},          // a surrogate
        {"\xe2\x82x", true, {'x'}},              // cut short
        {"\xe2\x94\x80", true, {0xC4}},          // a box line
        {"\xc3", true, {}},                      // nothing more comes
        {"\x82x", false, {0x82, 'x'}},           // LANG=C: the byte is its code page 437 character
        {"\xe9\x1b[Ax", false, {0xE9, kKeyUp, 'x'}},
    };
    for (const ByteCase& c : cases) EXPECT_EQ(DecodeBytes(c.bytes, c.utf8), c.keys) << Shown(c.bytes);

    // A stream of 200 invalid bytes never holds a key back.
    std::string noise;
    for (int i = 0; i < 200; ++i) noise += static_cast<char>(0x80 + i % 0x40);
    EXPECT_EQ(DecodeBytes(noise + "q", true), std::vector<int>{'q'});
    KeyDecoder decoder;
    decoder.SetUtf8(true);
    decoder.FeedByte(0xE9);
    EXPECT_EQ(decoder.Wait(), KeyDecoder::kSequenceWaitMs);   // waits briefly, then drops it
    decoder.FeedByte('q');
    EXPECT_EQ(decoder.TakeKey(), 'q');
}

TEST(KeyDecoderTest, InterruptKeysActAsEsc)
{
    ExpectDecoded({{"\x03", {kKeyEsc}}, {"\x1c", {kKeyEsc}}, {"\x13\x11", {0x13, 0x11}}});
}

// A bracketed paste is one kKeyPaste whatever it holds; its text has line
// breaks as '\n', tabs as blanks and no other control characters.
TEST(KeyDecoderTest, BracketedPasteIsTextNeverKeys)
{
    KeyDecoder decoder;
    decoder.SetUtf8(true);
    const std::string input = "a\x1b[200~Hello\r\nwo\trld\r\n\x1b[Bn\x03" "d\xc3\xa9\x1b[201~b";
    std::vector<int> keys;
    for (unsigned char byte : input) {
        decoder.FeedByte(byte);
        while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
    }
    EXPECT_EQ(keys, (std::vector<int>{'a', kKeyPaste, 'b'}));
    EXPECT_EQ(decoder.TakePaste(), "Hello\nwo rld\n[Bnd\x82");
    EXPECT_EQ(decoder.TakePaste(), "");

    // A paste whose end never comes is taken as it is after a pause.
    KeyDecoder open;
    for (unsigned char byte : std::string("\x1b[200~text")) open.FeedByte(byte);
    EXPECT_FALSE(open.HasKey());
    EXPECT_GT(open.Wait(), 0);
    open.Timeout();
    EXPECT_EQ(open.TakeKey(), kKeyPaste);
    EXPECT_EQ(open.TakePaste(), "text");
    // A huge paste keeps its first part and still ends where it ends.
    KeyDecoder huge;
    for (unsigned char byte : std::string("\x1b[200~")) huge.FeedByte(byte);
    for (std::size_t i = 0; i < KeyDecoder::kLongestPaste + 1000; ++i) huge.FeedByte('x');
    for (unsigned char byte : std::string("\x1b[201~y")) huge.FeedByte(byte);
    EXPECT_EQ(huge.TakeKey(), kKeyPaste);
    EXPECT_EQ(huge.TakePaste().size(), KeyDecoder::kLongestPaste);
    EXPECT_EQ(huge.TakeKey(), 'y');
}

}  // namespace
