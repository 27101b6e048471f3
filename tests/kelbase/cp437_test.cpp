#include <gtest/gtest.h>

#include <string>

#include "kelbase/cp437.h"
#include "kelio/cp437.h"

TEST(Cp437Text, EveryByteGoesToUtf8AndBack)
{
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string utf8 = Cp437TextToUtf8(all);
    const auto back = Utf8ToCp437Text(utf8);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
}

TEST(Cp437Text, GlyphsOfBoxDrawingAndAccents)
{
    // 0xC4 box rule, 0x82 e acute, 0xDB full block, 0x01 smiley, 0xFF no-break space.
    EXPECT_EQ(Cp437TextToUtf8("\xC4\x82\xDB\x01\xFF"), "\u2500\u00E9\u2588\u263A\u00A0");
}

TEST(Cp437Text, RefusesWhatItCannotStore)
{
    EXPECT_FALSE(Utf8ToCp437Text("\u20AC").has_value());        // euro sign: not in code page 437
    EXPECT_FALSE(Utf8ToCp437Text("\xC3").has_value());          // cut sequence
    EXPECT_FALSE(Utf8ToCp437Text("\x80").has_value());          // stray continuation byte
    EXPECT_EQ(Utf8ToCp437Text("caf\u00E9"), std::optional<std::string>("caf\x82"));
}

TEST(Cp437Screen, NulAndNoBreakSpaceShowAsBlanks)
{
    EXPECT_EQ(Cp437ToUnicode(0), U' ');
    EXPECT_EQ(Cp437ToUnicode(255), U' ');
    EXPECT_EQ(Cp437ToUnicode(0xC4), U'\u2500');
    EXPECT_EQ(UnicodeToCp437(U'\u00E9'), 0x82);
    EXPECT_EQ(UnicodeToCp437(U'\u263A'), -1);   // control glyphs are not typed
}
