#include <gtest/gtest.h>

#include <vector>

#include "fs/file_id.h"
#include "fs/md5.h"
#include "platform/bytes.h"

namespace tovrik {
namespace {

NameKey DigestOf(std::u16string_view lowered) {
  std::vector<uint8_t> bytes;
  for (char16_t c : lowered) {
    bytes.push_back(uint8_t(c));
    bytes.push_back(uint8_t(c >> 8));
  }
  NameKey k;
  MD5(bytes.data(), bytes.size(), k.data());
  return k;
}

struct SplitCase {
  const char16_t* path;
  const char16_t* folder;
  const char16_t* name;
};

TEST(FileId, SplitsAtFirstBackslashAndKeysTheName) {
  const SplitCase cases[] = {
      {u"system\\setting.csv", u"system", u"setting.csv"},
      {u"a\\b\\c.png", u"a", u"b\\c.png"},
      {u"abc", u"", u"abc"},
      {u"\\abc", u"", u"abc"},
      {u"a\\", u"a", u""},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    CFileID id(c.path);
    EXPECT_EQ(id.Folder(), c.folder);
    EXPECT_EQ(id.Name(), c.name);
    EXPECT_EQ(id.Key(), DigestOf(c.name));
  }
  // The empty name's key is the digest of the empty message, not zeros.
  CFileID empty(u"a\\");
  const NameKey md5Empty = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                            0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  EXPECT_EQ(empty.Key(), md5Empty);
}

TEST(FileId, CaseRules) {
  CFileID upper(u"SYSTEM\\X.PNG"), lower(u"system\\x.png"), mixed(u"system\\X.PNG");
  EXPECT_EQ(upper.Key(), lower.Key());
  EXPECT_FALSE(upper.Equals(lower));  // folders differ in case
  EXPECT_TRUE(mixed.Equals(lower));
  EXPECT_EQ(mixed.Name(), u"X.PNG");  // the name keeps its case
  // Full-width letters are not lower-cased.
  EXPECT_NE(CFileID(u"a\\\uFF21").Key(), CFileID(u"a\\\uFF41").Key());
  EXPECT_EQ(CFileID(u"a\\\uFF21").Key(), DigestOf(u"\uFF21"));
}

TEST(FileId, PathKey) {
  CFileID id(u"Adv\\Start.adb");
  auto k = id.PathKey();
  NameKey folder = DigestOf(u"adv");
  EXPECT_TRUE(std::equal(folder.begin(), folder.end(), k.begin()));
  EXPECT_TRUE(std::equal(id.Key().begin(), id.Key().end(), k.begin() + 16));
  auto noFolder = CFileID(u"x.adb").PathKey();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(noFolder[size_t(i)], 0);
}

TEST(FileId, SerialisedForms) {
  CFileID setting(u"system\\setting.csv");
  ASSERT_EQ(setting.GetSerializedSize(), 44);
  std::vector<uint8_t> buf(44, 0xCC);
  EXPECT_EQ(setting.Serialize(buf.data()), 44);
  EXPECT_EQ(LoadU16(&buf[0]), 8);   // 6 letters + NUL + padding
  EXPECT_EQ(LoadU16(&buf[2]), 12);  // 11 letters + NUL
  EXPECT_EQ(LoadU16(&buf[4]), u's');
  EXPECT_EQ(LoadU16(&buf[4 + 12]), 0);
  EXPECT_EQ(LoadU16(&buf[4 + 14]), 0);
  EXPECT_EQ(LoadU16(&buf[20]), u's');
  EXPECT_EQ(LoadU16(&buf[20 + 22]), 0);

  CFileID one(u"x");
  EXPECT_EQ(one.GetSerializedSize(), 12);

  CFileID cleared(u"a\\b");
  EXPECT_EQ(cleared.Clear(), 0);
  EXPECT_EQ(cleared.Key(), NameKey{});
  std::vector<uint8_t> c(12, 0xCC);
  ASSERT_EQ(cleared.Serialize(c.data()), 12);
  EXPECT_EQ(c, (std::vector<uint8_t>{2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  CFileID back;
  ASSERT_EQ(back.Deserialize(buf.data(), buf.size()), 44);
  EXPECT_TRUE(back.Equals(setting));
  EXPECT_EQ(back.Name(), u"setting.csv");
}

// The longest folder and name whose 16-bit field lengths hold; one unit
// more and the identity cannot be written (and is refused where data makes
// it).
TEST(FileId, SerialisableAtTheBoundary) {
  const std::u16string longest(kMaxFileIdUnits, u'n');
  for (bool inFolder : {false, true}) {
    SCOPED_TRACE(inFolder ? "folder" : "name");
    CFileID id = inFolder ? CFileID(longest, u"x") : CFileID(u"f", longest);
    ASSERT_TRUE(id.Serializable());
    const int32_t size = id.GetSerializedSize();
    EXPECT_EQ(size, 4 + 2 * 2 + 2 * 65534);
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    EXPECT_EQ(id.Serialize(buf.data()), size);
    EXPECT_EQ(LoadU16(&buf[inFolder ? 0 : 2]), 65534);
    CFileID back;
    ASSERT_EQ(back.Deserialize(buf.data(), buf.size()), size);
    EXPECT_TRUE(back.Equals(id));
    EXPECT_EQ(back.Path(), id.Path());

    const std::u16string over = longest + u"n";
    EXPECT_FALSE((inFolder ? CFileID(over, u"x") : CFileID(u"f", over)).Serializable());
  }
}

TEST(FileId, DeserializeRefusesBrokenForms) {
  CFileID setting(u"system\\setting.csv");
  std::vector<uint8_t> good(44);
  setting.Serialize(good.data());

  CFileID id(u"keep\\me");
  // Truncated anywhere: refused, identity unchanged.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_EQ(id.Deserialize(good.data(), n), 0) << n;
    EXPECT_EQ(id.Path(), u"keep\\me");
  }
  // A folder field without its NUL is not read into the name field.
  std::vector<uint8_t> unterminated = good;
  for (size_t i = 4; i < 20; i += 2) StoreU16(&unterminated[i], u'z');
  EXPECT_EQ(id.Deserialize(unterminated.data(), unterminated.size()), 0);
  // Lengths that claim more than the block.
  std::vector<uint8_t> huge = good;
  StoreU16(&huge[2], 0xFFFF);
  EXPECT_EQ(id.Deserialize(huge.data(), huge.size()), 0);
  // Zero-length fields hold no NUL.
  std::vector<uint8_t> zero = {0, 0, 0, 0};
  EXPECT_EQ(id.Deserialize(zero.data(), zero.size()), 0);
  EXPECT_EQ(id.Path(), u"keep\\me");
  // A name too long to be written back in a 16-bit field.
  std::vector<uint8_t> longName(4 + 4 + 2 * 65535, 0);
  StoreU16(&longName[0], 2);
  StoreU16(&longName[2], 65535);
  for (size_t i = 0; i < 65534; ++i) StoreU16(&longName[8 + 2 * i], u'n');
  EXPECT_EQ(id.Deserialize(longName.data(), longName.size()), 0);
  StoreU16(&longName[8 + 2 * 65532], 0);  // 65532 units: its field is 65534 units
  CFileID fits;
  EXPECT_EQ(fits.Deserialize(longName.data(), longName.size()), int32_t(longName.size()));
  EXPECT_EQ(fits.Name().size(), 65532u);
  EXPECT_EQ(fits.GetSerializedSize(), 4 + 4 + 2 * 65534);
  // A shorter text than its field (padding ignored) is accepted.
  std::vector<uint8_t> early = good;
  StoreU16(&early[4 + 2], 0);  // folder "s"
  CFileID e;
  EXPECT_EQ(e.Deserialize(early.data(), early.size()), 44);
  EXPECT_EQ(e.Folder(), u"s");
}

}  // namespace
}  // namespace tovrik
