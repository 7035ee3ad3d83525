/*
 * Feeds small byte strings to CCSVRead::LoadFromBytes and compares the UTF-16 rows that come out.
 * One table holds the splitting rules, each case loaded into a fresh reader; a separate test
 * reuses one reader to see what a failed load leaves behind.
 */
#include <gtest/gtest.h>

#include "fs/csv.h"
#include "platform/text.h"

namespace tovrik {
namespace {

using Rows = std::vector<std::vector<std::u16string>>;

struct CsvCase {
  const char* name;
  // A std::string because a case may hold a NUL: "text ends at nul" passes 7 bytes and expects
  // just a and b, so the c,d after the NUL is dropped.
  std::string bytes;
  Rows rows;
};

TEST(Csv, SplittingRules) {
  const CsvCase cases[] = {
      {"crlf and lf alike", "a,b\r\nc,d\ne,f", {{u"a", u"b"}, {u"c", u"d"}, {u"e", u"f"}}},
      {"trailing empty field dropped", "a,b,\n", {{u"a", u"b"}}},
      {"empty row kept before a later row", ",,\nx\n", {{}, {u"x"}}},
      {"empty last row dropped", "x\n,,\n", {{u"x"}}},
      {"quoted comma", "\"a,b\",c\n", {{u"a,b", u"c"}}},
      {"quoted line breaks", "\"a\r\nb\nc\",d", {{u"a\r\nb\nc", u"d"}}},
      {"quoted then crlf ends row", "\"q\"\r\nz", {{u"q"}, {u"z"}}},
      {"text after closing quote kept", "\"ab\"cd,e", {{u"abcd", u"e"}}},
      {"unclosed quote takes the rest", "a,\"b,c\nd", {{u"a", u"b,c\nd"}}},
      {"bare cr separates fields", "a\rb\r\nc", {{u"a", u"b"}, {u"c"}}},
      {"blank lines make no rows", "a\n\n\r\n\nb", {{u"a"}, {u"b"}}},
      {"leading lf gives an empty first row", "\nx", {{}, {u"x"}}},
      {"cp932 text", "\x83\x65\x83\x58\x83\x67,1", {{u"テスト", u"1"}}},
      {"backslash stays", "system\\album,\\x", {{u"system\\album", u"\\x"}}},
      {"text ends at nul", std::string("a,b\0c,d", 7), {{u"a", u"b"}}},
      {"only separators", ",,,\n\n", {}},
  };
  for (const auto& c : cases) {
    CCSVRead csv;
    EXPECT_TRUE(csv.LoadFromBytes(c.bytes.data(), c.bytes.size())) << c.name;
    EXPECT_EQ(csv.Rows(), c.rows) << c.name;
    EXPECT_EQ(csv.RowCount(), int(c.rows.size())) << c.name;
  }
}

TEST(Csv, EmptyInputFails) {
  CCSVRead csv;
  // Loads one row first, so that the zero count below shows the failed load clearing old rows.
  ASSERT_TRUE(csv.LoadFromBytes("a", 1));
  EXPECT_FALSE(csv.LoadFromBytes("", 0));
  EXPECT_EQ(csv.RowCount(), 0);
}

}  // namespace
}  // namespace tovrik
