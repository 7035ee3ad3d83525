// The galleries' lists read from small CSV texts, their unlocking, counts
// and checks, and the system data's word blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytes.h"
#include "save/gallery.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

// Loads the album, scene and music galleries from CSV text held in memory and checks where rows
// land, which bit a file name sets and what is counted. LoadFrom skips the header row, places the
// entries and builds the name keys along with 32-bit words that start at zero. UnlockFile then
// looks a name up and sets its bit, and the counting and query methods read those bits. Words and
// RestoreBlock carry the bits out of a gallery and into another, so the list must be loaded before
// a block is restored. Empty text yields a list that was never read.
CCSVRead Csv(const std::string& text) {
  CCSVRead list;
  if (!text.empty()) {
    EXPECT_TRUE(list.LoadFromBytes(text.data(), text.size()));
  }
  return list;
}

// An album row of n images named prefix0.png ... in folder cg.
std::string AlbumRow(int category, const std::string& prefix, int n) {
  // For category 0, prefix a and n = 2 the row is 0,th\a.png,CG\a0.PNG,CG\a1.PNG. The capitals
  // make the tests depend on names being matched without regard to ASCII case.
  std::string row = std::to_string(category) + ",th\\" + prefix + ".png";
  for (int i = 0; i < n; ++i) row += ",CG\\" + prefix + std::to_string(i) + ".PNG";
  return row + "\n";
}

// Reads word by word through Word, so that the result can be compared with the gallery's own
// Words.
std::vector<uint32_t> Words(const CMemorialBase& m) {
  std::vector<uint32_t> w;
  for (int32_t i = 0; i < m.WordCount(); ++i) w.push_back(m.Word(i));
  return w;
}

class Galleries : public ::testing::Test {
 protected:
  void TearDown() override {
    album.Clear();
    scenes.Clear();
    music.Clear();
  }
  CCGMemorial album;
  CSceneMemorial scenes;
  CBGMMemorial music;
};

TEST_F(Galleries, AlbumRowsAreGroupedByCategoryInFileOrder) {
  ASSERT_EQ(album.LoadFrom(Csv("head\n" + AlbumRow(2, "a", 1) + AlbumRow(0, "b", 40) + AlbumRow(2, "c", 2) +
                               AlbumRow(1, "d", 1))),
            memload::kLoaded);
  // The count is the highest placed category plus one.
  EXPECT_EQ(album.CategoryCount(), 3);
  EXPECT_EQ(album.EntryCount(), 4);
  // An entry takes whole words, its image count divided by 32 and rounded up, so the 40 images of
  // b need two and the other rows one each.
  EXPECT_EQ(album.WordCount(), 5);  // 2 + 1 + 1 + 1
  const struct {
    int32_t category, entry;
    const char16_t* thumbnail;
    // The index of the entry's first word. Words are handed out by category and then by file
    // order: b holds words 0 and 1, so d starts at 2, a at 3 and c at 4, although a comes first in
    // the file.
    int32_t bits;
  } kCases[] = {
      {0, 0, u"th\\b.png", 0},
      {1, 0, u"th\\d.png", 2},
      {2, 0, u"th\\a.png", 3},
      {2, 1, u"th\\c.png", 4},
  };
  for (const auto& c : kCases) {
    const AlbumEntry* e = album.At(c.category, c.entry);
    ASSERT_NE(e, nullptr) << c.category << "," << c.entry;
    EXPECT_EQ(e->thumbnail, c.thumbnail);
    EXPECT_EQ(e->bits, c.bits);
  }
  EXPECT_EQ(album.At(2, 2), nullptr);
  EXPECT_EQ(album.At(3, 0), nullptr);

  // Showing one picture of each sets its bit in that order.
  for (const char16_t* name : {u"a0.png", u"b33.png", u"c1.png", u"d0.png"})
    EXPECT_TRUE(album.UnlockFile(CFileID(u"cg", name)));
  // Image 33 of b is bit 33 - 32 = 1 of its second word, and c1 is bit 1 of word 4. Words are not
  // shared between entries, so the first image of d and of a is bit 0 of its own word.
  EXPECT_EQ(Words(album), (std::vector<uint32_t>{0, 1u << 1, 1, 1, 1u << 1}));
  EXPECT_FALSE(album.UnlockFile(CFileID(u"cg", u"z.png")));
}

TEST_F(Galleries, The33rdImageSetsBit0OfTheSecondWord) {
  ASSERT_EQ(album.LoadFrom(Csv("h\n" + AlbumRow(0, "x", 33))), memload::kLoaded);
  EXPECT_EQ(album.WordCount(), 2);
  EXPECT_EQ(*album.GetCGImageName(0, 0, 32), u"cg\\x32.png");  // lower-cased
  // Image 32 belongs to word 32 / 32 = 1, bit 32 % 32 = 0.
  EXPECT_TRUE(album.UnlockFile(CFileID(u"CG", u"X32.png")));
  EXPECT_EQ(Words(album), (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(album.IsCGImageSeen(0, 0, 32));
  EXPECT_FALSE(album.IsCGImageSeen(0, 0, 31));
  // Word 1 has room for a bit 33, but the entry has only 33 images, so the index is refused by the
  // image count and not by the word count.
  EXPECT_FALSE(album.IsCGImageSeen(0, 0, 33));
  EXPECT_EQ(album.GetCGImageName(0, 0, 33), nullptr);
  EXPECT_EQ(album.GetCGImageName(0, 0, -1), nullptr);
}

TEST_F(Galleries, NamesMatchInAsciiCaseOnly) {
  // The second picture's name begins with a capital alpha (CP932 83 9F).
  ASSERT_EQ(album.LoadFrom(Csv("h\n0,t,CG\\A01.PNG,cg\\\x83\x9F.png\n")), memload::kLoaded);
  EXPECT_EQ(album.Keys()[0].name, u"cg\\a01.png");
  EXPECT_TRUE(album.UnlockFile(CFileID(u"cg", u"a01.png")));
  EXPECT_TRUE(album.UnlockFile(CFileID(u"Cg", u"A01.pNg")));
  EXPECT_TRUE(album.UnlockFile(CFileID(u"cg", u"\u0391.png")));
  EXPECT_FALSE(album.UnlockFile(CFileID(u"cg", u"\u03B1.png")));  // not A to Z
  // Three unlocks succeeded but only two pictures are seen: unlocking a picture again returns true
  // and sets the same bit.
  EXPECT_EQ(album.CountSeenCGImages(-1, 0), 2);
}

// Names that share long beginnings, differ only past the sixteenth unit or
// in their length, or hold units above 0x7FFF (halfwidth katakana, CP932
// B1) sort unit by unit, and each is found.
TEST_F(Galleries, KeysAreSortedUnitByUnit) {
  const std::string names[] = {"cg\\abcdefghijklmnop2",
                               "cg\\abcdefghijklmnop1",
                               "cg\\abcdefghijklmnop",
                               "cg\\abcdefgh",
                               "cg\\\xB1",
                               "cg\\\x83\x9F",
                               "cg\\a",
                               "cg\\B",
                               "cg\\abcdefghijklmnoq"};
  std::string row = "0,t";
  for (const std::string& n : names) row += "," + n;
  ASSERT_EQ(album.LoadFrom(Csv("h\n" + row + "\n")), memload::kLoaded);
  const auto& keys = album.Keys();
  ASSERT_EQ(keys.size(), std::size(names));
  // Strictly less, so this also proves that no key appears twice.
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1].name, keys[i].name) << i;
  for (const MemorialKey& k : keys) EXPECT_GE(album.FindName(k.name), 0);
  // U+FF71 must come last. Units compare as unsigned 16-bit numbers; a signed comparison would
  // make it negative and put it first.
  EXPECT_EQ(keys.back().name, u"cg\\\uFF71");
  // Shares its first 19 units with two of the keys, so a match on a prefix alone would be wrong
  // here.
  EXPECT_EQ(album.FindName(u"cg\\abcdefghijklmnop3"), -1);
  // FindName folds ASCII capitals itself, so callers need not lower the name first.
  EXPECT_GE(album.FindName(u"CG\\ABCDEFGH"), 0);
}

TEST_F(Galleries, AlbumCounts) {
  ASSERT_EQ(album.LoadFrom(Csv("h\n" + AlbumRow(0, "a", 3) + AlbumRow(0, "b", 2) + AlbumRow(1, "c", 4))),
            memload::kLoaded);
  for (const char16_t* name : {u"a0.png", u"a2.png", u"c3.png"}) album.UnlockFile(CFileID(u"cg", name));
  const struct {
    // Category -1 takes the whole album and ignores the entry; entry -1 takes a whole category.
    // Category 0 holds 3 + 2 = 5 images, two of them seen. Indices past the end count as 0 instead
    // of failing.
    int32_t category, entry, all, seen;
  } kCases[] = {
      {-1, 5, 9, 3},  // the whole album, whatever the entry
      {-1, -1, 9, 3}, {0, -1, 5, 2}, {1, -1, 4, 1},
      {0, 0, 3, 2},   {0, 1, 2, 0},  {0, 2, 0, 0},  // an entry beyond the category
      {2, -1, 0, 0},                                // a category beyond the album
      {2, 0, 0, 0},   {7, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(album.CountCGImages(c.category, c.entry), c.all) << c.category << "," << c.entry;
    EXPECT_EQ(album.CountSeenCGImages(c.category, c.entry), c.seen) << c.category << "," << c.entry;
  }
  EXPECT_EQ(album.Category(-1).size(), 3u);
  EXPECT_EQ(album.Category(0).size(), 2u);
  EXPECT_EQ(album.Category(2).size(), 0u);
}

TEST_F(Galleries, SceneListKeysItsScriptsByTheirImages) {
  ASSERT_EQ(scenes.LoadFrom(Csv("h\n1,t1,adv\\S01.ADV\n0,t0,adv\\s02.adb\nshort,row\n0,t2,adv\\a.adv\n")),
            memload::kLoaded);
  // The row with two fields has no script and is not placed, though it still counts towards the
  // rows that size the words.
  EXPECT_EQ(scenes.EntryCount(), 3);
  EXPECT_EQ(scenes.WordCount(), 1);  // (5 rows - 1 + 31) / 32
  // The .adv source name is stored in lower case as its .adb image, so only the .adb name unlocks
  // the scene.
  EXPECT_EQ(scenes.At(1, 0)->scenario, u"adv\\s01.adb");
  EXPECT_EQ(scenes.At(0, 1)->scenario, u"adv\\a.adb");
  EXPECT_TRUE(scenes.UnlockFile(CFileID(u"adv", u"s01.adb")));
  EXPECT_FALSE(scenes.UnlockFile(CFileID(u"adv", u"s01.adv")));
  EXPECT_TRUE(scenes.IsSceneSeen(1, 0));
  // Bits follow placement, not file order: category 0 takes bits 0 and 1 with s02 and a, so s01
  // gets bit 2 although its row is first.
  EXPECT_EQ(scenes.Word(0), 1u << 2);  // the third placed entry
  EXPECT_EQ(scenes.CountSeenScenes(-1), 1);
  EXPECT_EQ(scenes.CountSeenScenes(0), 0);
  EXPECT_EQ(scenes.CountSeenScenes(1), 1);
  EXPECT_EQ(scenes.CountSeenScenes(2), 0);
  EXPECT_FALSE(scenes.IsSceneSeen(1, 1));
  EXPECT_FALSE(scenes.IsSceneSeen(-1, 0));
}

TEST_F(Galleries, MusicRowsKeepTheirPlaceAndBit) {
  ASSERT_EQ(music.LoadFrom(Csv("title,th,img,file,time\n"
                               "One,th\\1.png,img\\1.png,BGM\\One.OGG,1:00\n"
                               "skipped,row\n"
                               "Three,th\\3.png,img\\3.png\n"
                               "Four,th\\4.png,img\\4.png,bgm\\four.ogg\n")),
            memload::kLoaded);
  // Unlike in the scene list, a short row still counts as a track.
  EXPECT_EQ(music.EntryCount(), 4);
  EXPECT_EQ(music.KeyCount(), 2);  // the row without a file has no key
  // The short row stays as a blank track, which keeps the indices and bits of later rows in step
  // with the file: four.ogg is on the fourth data row and owns bit 3.
  EXPECT_TRUE(music.Track(1)->title.empty());
  EXPECT_EQ(music.Track(2)->title, u"Three");
  EXPECT_TRUE(music.Track(2)->time.empty());
  EXPECT_EQ(music.Track(4), nullptr);
  EXPECT_EQ(music.Track(-1), nullptr);
  EXPECT_TRUE(music.UnlockFile(CFileID(u"bgm", u"four.ogg")));
  EXPECT_EQ(music.Word(0), 1u << 3);
  EXPECT_TRUE(music.UnlockFile(CFileID(u"bgm", u"one.ogg")));
  EXPECT_EQ(music.CountHeardMusic(), 2);
  EXPECT_TRUE(music.IsHeard(0));
  EXPECT_FALSE(music.IsHeard(2));
  // Bits no track owns are not counted, even when a block set them.
  const uint32_t all[] = {0xFFFFFFFFu};
  music.RestoreBlock(all);
  // All 32 bits are set, but the count stops at the four tracks. It includes tracks 1 and 2, which
  // have no file and could not be unlocked by name.
  EXPECT_EQ(music.CountHeardMusic(), 4);
  // TestBit is bounded by the words and not by the tracks, so bit 31 reads true and bit 32 lies
  // past the only word.
  EXPECT_TRUE(music.TestBit(31));
  EXPECT_FALSE(music.TestBit(32));
  EXPECT_FALSE(music.TestBit(-1));
}

TEST_F(Galleries, AMissingListLeavesItsGalleryEmpty) {
  test::TempDir dir;
  // Declared after dir, so it is destroyed first, while the directory still exists.
  test::ScopedGameFolder folder(dir.path());
  EXPECT_EQ(album.Load(), memload::kNoList);
  EXPECT_EQ(scenes.Load(), memload::kNoList);
  EXPECT_EQ(music.Load(), memload::kNoList);
  EXPECT_EQ(album.CountCGImages(-1, -1), 0);
  EXPECT_EQ(album.CountCGImages(0, -1), 0);
  EXPECT_EQ(album.CountSeenCGImages(-1, -1), 0);
  EXPECT_FALSE(album.IsCGImageSeen(0, 0, 0));
  EXPECT_EQ(scenes.CountSeenScenes(-1), 0);
  EXPECT_EQ(music.CountHeardMusic(), 0);
  EXPECT_EQ(music.EntryCount(), 0);
  EXPECT_FALSE(music.TestBit(0));
  // Without a list there are no words at all, so the queries above must answer without reading
  // one.
  EXPECT_EQ(album.WordCount() + scenes.WordCount() + music.WordCount(), 0);
  EXPECT_FALSE(album.UnlockFile(CFileID(u"cg", u"a.png")));

  // The same lists on disk are read.
  dir.Write("system/album/list.csv", "h\n0,t,cg\\a.png\n");
  // The same object loads normally after an earlier attempt found no list.
  EXPECT_EQ(album.Load(), memload::kLoaded);
  EXPECT_EQ(album.CountCGImages(-1, -1), 1);
}

TEST_F(Galleries, CraftedListsLoadWithinBounds) {
  std::string wide = "h\n0,t";
  // 100,000 images fill exactly 100000 / 32 = 3125 words.
  for (int i = 0; i < 100000; ++i) wide += ",c\\" + std::to_string(i);
  wide += "\n";
  const struct {
    const char* what;
    std::string csv;
    int32_t categories, entries, words;
  } kCases[] = {
      {"category 1,000,000,000 is not placed", "h\n1000000000,t,a\\b\n0,t,a\\c\n", 1, 1, 1},
      {"65,535 is the last category", "h\n65535,t,a\\b\n", 65536, 1, 1},
      {"negative categories are not placed", "h\n-1,t,a\\b\n-2147483648,t,a\\c\n", 1, 0, 0},
      {"a row of 100,000 fields", wide, 1, 1, 3125},
      {"only the header", "h\n", 1, 0, 0},
      {"no rows at all", "\n\n", 1, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The same galleries are loaded again for each case without a Clear, so a load has to replace
    // what the previous one left.
    ASSERT_EQ(album.LoadFrom(Csv(c.csv)), memload::kLoaded);
    // Rows that are not placed do not raise the count, yet it is 1 and not 0 even when nothing was
    // placed.
    EXPECT_EQ(album.CategoryCount(), c.categories);
    EXPECT_EQ(album.EntryCount(), c.entries);
    EXPECT_EQ(album.WordCount(), c.words);
    EXPECT_EQ(album.CountCGImages(-1, -1), album.KeyCount());
    // The scene list reads the same rows by their third field, so the wide row is one scene, not
    // 100,000.
    ASSERT_EQ(scenes.LoadFrom(Csv(c.csv)), memload::kLoaded);
    EXPECT_EQ(scenes.EntryCount(), c.entries);
    EXPECT_EQ(scenes.CountSeenScenes(-1), 0);
    ASSERT_EQ(music.LoadFrom(Csv(c.csv)), memload::kLoaded);
    // Music rows are not sorted by category, so the table's entry numbers do not apply here; only
    // the lower bound is common to all cases.
    EXPECT_GE(music.EntryCount(), 0);
  }
  // An empty file cannot be read; the music room has no tracks, not -1.
  EXPECT_EQ(music.LoadFrom(CCSVRead()), memload::kLoaded);
  EXPECT_EQ(music.EntryCount(), 0);
  EXPECT_EQ(music.WordCount(), 0);
}

TEST_F(Galleries, WordBlocks) {
  ASSERT_EQ(album.LoadFrom(Csv("h\n" + AlbumRow(0, "a", 64))), memload::kLoaded);
  album.UnlockFile(CFileID(u"cg", u"a3.png"));
  album.UnlockFile(CFileID(u"cg", u"a40.png"));
  // a3 is bit 3 of word 0 and a40 is bit 8 of word 1, so the block is {8, 256}.
  const std::vector<uint32_t> saved = album.Words();
  EXPECT_EQ(saved, Words(album));
  ASSERT_EQ(saved.size(), 2u);

  CCGMemorial other;
  ASSERT_EQ(other.LoadFrom(Csv("h\n" + AlbumRow(0, "a", 64))), memload::kLoaded);
  // A block from a gallery with the same list is accepted, and restoring it brings the seen
  // pictures along.
  EXPECT_TRUE(other.CheckBlock(saved));
  other.RestoreBlock(saved);
  EXPECT_EQ(other.Words(), saved);
  EXPECT_TRUE(other.IsCGImageSeen(0, 0, 40));

  const struct {
    const char* what;
    std::vector<uint32_t> stored, words;
  } kCases[] = {
      {"fewer words than the gallery: the rest are 0", {7}, {7, 0}},
      {"more words: the extra ones are skipped", {1, 2, 3}, {1, 2}},
      {"no words", {}, {0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Puts non-zero words back before each case. Without this, a restore that left the second word
    // alone could pass unnoticed; with it, {7} has to turn 256 into 0.
    other.RestoreBlock(saved);
    other.RestoreBlock(c.stored);
    EXPECT_EQ(other.Words(), c.words);
  }
  other.Clear();
}

}  // namespace
}  // namespace tovrik
