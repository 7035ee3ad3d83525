/*
 * Pins down the text formatting and number parsing that replace the C library's for both 8-bit and
 * UTF-16 strings. The tests are tables of input and exact result, with most cases at the limits of
 * 32-bit integers.
 */
#include <gtest/gtest.h>

#include <climits>

#include "platform/format.h"
#include "platform/numbers.h"

namespace tovrik {
namespace {

TEST(Format, EngineFormats) {
  EXPECT_EQ(Format8("\nErrorCode %08X", 0x03000001u), "\nErrorCode 03000001");
  // A UTF-16 argument comes out as UTF-8 in an 8-bit result.
  EXPECT_EQ(Format8("%s\nErrorCode : %08X", u"テキスト", 0x1Au), "テキスト\nErrorCode : 0000001A");
  EXPECT_EQ(Format8("Line: %d / Cmd: %s", 12, "WAIT"), "Line: 12 / Cmd: WAIT");
  EXPECT_EQ(Format8("%02d/%04d", 7, 42), "07/0042");
  EXPECT_EQ(Format8("%d %d", -5, INT_MIN), "-5 -2147483648");
  // The width of 3 includes the sign, so one zero is added.
  EXPECT_EQ(Format8("%03d", -5), "-05");
  EXPECT_EQ(Format8("%x %X %u", 255, 0xABCDEFu, -1), "ff ABCDEF 4294967295");
  EXPECT_EQ(Format8("%08X", -1), "FFFFFFFF");
  EXPECT_EQ(Format8("[%5s|%-3d]", "ab", 1), "[   ab|1  ]");
  EXPECT_EQ(Format8("100%% %c", u'A'), "100% A");
  EXPECT_EQ(Format(u"%s", std::u16string(u"%d%s")), u"%d%s");  // data stays data
  EXPECT_EQ(Format8("%d %d", 1), "1 ");                         // a missing argument writes nothing
}

// The field end is the number of characters used, counting leading blanks, sign and prefix; it is
// 0 when no digit was found.
struct IntCase {
  const char* text;
  int base;
  int32_t value;
  size_t end;
};

TEST(Numbers, ParseInt32Saturates) {
  // Out-of-range values stop at the nearest limit but still use up all their digits. Base 0
  // follows the prefix, so "017" is octal, 8 + 7 = 15. "0x" without a digit after it is read as
  // "0" and ends before the x.
  const IntCase cases[] = {
      {"0", 10, 0, 1},
      {"  42x", 10, 42, 4},
      {"-17", 10, -17, 3},
      {"+8", 10, 8, 2},
      {"2147483647", 10, INT32_MAX, 10},
      {"2147483648", 10, INT32_MAX, 10},
      {"99999999999999999999", 10, INT32_MAX, 20},
      {"-2147483648", 10, INT32_MIN, 11},
      {"-2147483649", 10, INT32_MIN, 11},
      {"FF", 16, 255, 2},
      {"0x1F", 16, 31, 4},
      {"0X1f", 16, 31, 4},
      {"80FF0000", 16, INT32_MAX, 8},
      {"7FFFFFFF", 16, INT32_MAX, 8},
      {"-80000000", 16, INT32_MIN, 9},
      {"0x", 16, 0, 1},
      {"0x1F", 0, 31, 4},
      {"017", 0, 15, 3},
      {"abc", 10, 0, 0},
      {"", 10, 0, 0},
      {"-", 10, 0, 0},
  };
  for (const auto& c : cases) {
    // No case expects 99, so a parser that leaves end unwritten is caught.
    size_t end = 99;
    EXPECT_EQ(ParseInt32(std::string_view(c.text), c.base, &end), c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
    std::u16string w(c.text, c.text + std::char_traits<char>::length(c.text));
    EXPECT_EQ(ParseInt32(std::u16string_view(w), c.base), c.value) << c.text;
  }
}

TEST(Numbers, ParseUInt32) {
  EXPECT_EQ(ParseUInt32(u"80FF0000", 16), 0x80FF0000u);
  EXPECT_EQ(ParseUInt32(u"1FFFFFFFF", 16), 0xFFFFFFFFu);
  // A minus sign wraps modulo 2^32, while too large a value stops at the maximum.
  EXPECT_EQ(ParseUInt32(u"-1", 10), 0xFFFFFFFFu);
  EXPECT_EQ(ParseUInt32(u"4294967295", 10), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tovrik
