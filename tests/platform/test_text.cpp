/*
 * Checks conversion between CP932, UTF-8 and UTF-16, and comparison that ignores ASCII case. Bad
 * input never stops a conversion: a replacement character or question mark takes its place and the
 * rest is still converted.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

namespace tovrik {
namespace {

struct DecodeCase {
  std::string bytes;
  std::u16string expected;
};

TEST(Cp932, DecodesTable) {
  const DecodeCase cases[] = {
      {"abc", u"abc"},
      {"\x83\x65\x83\x58\x83\x67", u"テスト"},
      {"a\\b", u"a\\b"},                       // 0x5C stays a backslash
      {"~", u"~"},
      {"\xB1", u"ｱ"},                          // half-width katakana
      {"\x82\xA0", u"あ"},
      {"\x81\x5C", u"―"},                      // a trail byte of 0x5C is part of the pair
      {"\x88\x9F", u"亜"},
      {"\x87\x40", u"①"},                      // NEC special row
      {"\x83", std::u16string(1, kReplacementChar)},             // lead byte at the end
      {"\x83\x20x", std::u16string(1, kReplacementChar) + u" x"},  // bad trail
      {"\xA0", std::u16string(1, kReplacementChar)},
      {"\xFD\xFE\xFF", std::u16string(3, kReplacementChar)},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    // The expected text is printed as UTF-8 to name the failing row.
    EXPECT_EQ(Cp932ToUtf16(c.bytes), c.expected) << Utf16ToUtf8(c.expected);
  }
}

TEST(Cp932, EncodeRoundTrip) {
  std::u16string s = u"テスト a\\b ～ 亜①ｱ";
  EXPECT_EQ(Cp932ToUtf16(Utf16ToCp932(s)), s);
  EXPECT_EQ(Utf16ToCp932(u"\\"), "\\");
  // The emoji is a surrogate pair, and each of its two units gives one question mark.
  EXPECT_EQ(Utf16ToCp932(u"\U0001F600"), "??");  // no CP932 form
}

TEST(Utf, RoundTripsAndReplaces) {
  std::u16string s = u"aé字\U0001F600";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
  // Half a surrogate pair becomes U+FFFD, which is these three bytes in UTF-8.
  EXPECT_EQ(Utf16ToUtf8(u"\xD800"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), std::u16string(1, kReplacementChar));
  // The cut-off sequence gives one replacement for each of its two bytes, and the x after it
  // survives.
  EXPECT_EQ(Utf8ToUtf16("\xE3\x81x"), std::u16string(2, kReplacementChar) + u"x");
}

TEST(Ascii, LowerOnlyAtoZ) {
  EXPECT_EQ(AsciiLower(u"ABC xyz Ａ É"), u"abc xyz Ａ É");
  EXPECT_TRUE(AsciiEqualNoCase(u"System", u"SYSTEM"));
  // Full-width letters are not folded, though they look like A and a.
  EXPECT_FALSE(AsciiEqualNoCase(u"Ａ", u"ａ"));
  EXPECT_TRUE(AsciiEqualNoCase(std::string_view("Setting.CSV"), std::string_view("setting.csv")));
}

}  // namespace
}  // namespace tovrik
