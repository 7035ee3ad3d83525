/*
 * Exercises the record of which messages and choices a player has already seen, kept per script
 * under a 32-byte key. Message numbers are held as sorted, merged ranges, and choices as one
 * 32-bit word per choice group. Records are global and are handed out as pointers, so the fixture
 * clears them after a test. The saved block is a 16-bit record count, then for a record its key, a
 * 32-bit range count, the ranges as pairs of 16-bit numbers, a 32-bit word count and the words.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fs/file_id.h"
#include "platform/bytes.h"
#include "script/read_marks.h"

namespace tovrik {
namespace {

using Bytes = std::vector<uint8_t>;
using Ranges = std::vector<ReadRange>;

ScriptKey KeyOf(uint8_t b) {
  ScriptKey k;
  k.fill(b);
  return k;
}

class ReadMarks : public ::testing::Test {
 protected:
  void TearDown() override { ClearReadMarks(); }
  static Bytes Block() {
    ByteWriter w;
    EXPECT_EQ(WriteReadMarks(w), GetReadMarksSize());
    return w.Data();
  }
};

TEST_F(ReadMarks, RangesMergeAsMessagesAreMarked) {
  // Marking a number can start a range, extend one at either end, or close a gap. With 10, 8, 9
  // the first two stay apart, and 9 touches both, which leaves the single range 8 to 10.
  const struct {
    std::vector<int> start;  // [first, last] pairs marked before
    std::vector<int> marks;
    Ranges ranges;
  } cases[] = {
      {{}, {5, 6, 7}, {{5, 7}}},
      {{}, {10, 8}, {{8, 8}, {10, 10}}},
      {{}, {10, 8, 9}, {{8, 10}}},
      {{4, 9}, {3}, {{3, 9}}},
      {{4, 9}, {10}, {{4, 10}}},
      {{}, {7, 5, 6}, {{5, 7}}},
      {{}, {3, 1, 20, 0, 65535, 65534}, {{0, 1}, {3, 3}, {20, 20}, {65534, 65535}}},
  };
  // A new key per case gives each case an empty record without clearing the others.
  uint8_t id = 0;
  for (const auto& c : cases) {
    ScriptReadMarks* m = FindScriptReadMarks(KeyOf(++id));
    for (size_t i = 0; i < c.start.size(); i += 2)
      for (int n = c.start[i]; n <= c.start[i + 1]; ++n) TestAndMarkMessageRead(m, uint16_t(n));
    // The return value tells whether the message was read before this call. The first pass must
    // therefore give false, and the second, over the same numbers, true.
    for (int n : c.marks) EXPECT_FALSE(TestAndMarkMessageRead(m, uint16_t(n))) << n;
    EXPECT_EQ(GetReadMarksView(m).ranges, c.ranges) << int(id);
    for (int n : c.marks) EXPECT_TRUE(TestAndMarkMessageRead(m, uint16_t(n))) << n;
  }
}

TEST_F(ReadMarks, RecordsAreFoundByKey) {
  CFileID a(u"adv\\a.adb"), b(u"ADV\\a.adb"), c(u"adv\\A.ADB");
  ScriptReadMarks* ma = FindScriptReadMarks(a.PathKey());
  EXPECT_EQ(FindScriptReadMarks(a.PathKey()), ma);
  // The path key lower-cases folder and name, so all three are one script.
  EXPECT_EQ(FindScriptReadMarks(b.PathKey()), ma);
  EXPECT_EQ(FindScriptReadMarks(c.PathKey()), ma);
  EXPECT_NE(FindScriptReadMarks(CFileID(u"adv\\b.adb").PathKey()), ma);
}

TEST_F(ReadMarks, RangeCapacityGrowsBySixteen) {
  ScriptReadMarks* m = FindScriptReadMarks(KeyOf(1));
  // The odd numbers 1 to 31 never touch, so they fill all 16 places with separate ranges. Message
  // 100 then needs a seventeenth.
  for (int i = 0; i < 16; ++i) TestAndMarkMessageRead(m, uint16_t(1 + 2 * i));
  EXPECT_EQ(GetReadMarksView(m).ranges.size(), 16u);
  EXPECT_EQ(GetReadMarksView(m).rangeCapacity, 16);
  TestAndMarkMessageRead(m, 100);
  EXPECT_EQ(GetReadMarksView(m).rangeCapacity, 32);
  // Joining ranges does not need room.
  TestAndMarkMessageRead(m, 2);
  // Message 2 joins {1,1} and {3,3} into {1,3}, taking the count from 17 to 16.
  EXPECT_EQ(GetReadMarksView(m).ranges.size(), 16u);
}

TEST_F(ReadMarks, ChoiceBits) {
  ScriptReadMarks* m = FindScriptReadMarks(KeyOf(1));
  // Group 20, choice 1 sets bit 1 of word 20. The list must then hold 21 words, which raises the
  // capacity to 32.
  MarkChoiceTaken(m, 20, 1);
  auto v = GetReadMarksView(m);
  EXPECT_EQ(v.wordCapacity, 32);
  ASSERT_EQ(v.words.size(), 21u);
  EXPECT_EQ(v.words[20], 2u);
  MarkChoiceTaken(m, 3, 33);  // index taken modulo 32
  MarkChoiceTaken(m, 3, 0);
  // A negative group, a negative choice and a group as large as 70000 are ignored. Word 3 keeps
  // its value 3 and the list stays at 21 words.
  MarkChoiceTaken(m, -1, 0);
  MarkChoiceTaken(m, 3, -1);
  MarkChoiceTaken(m, 70000, 0);
  EXPECT_EQ(GetChoiceWord(m, 3), 3u);
  EXPECT_EQ(GetChoiceWord(m, 20), 2u);
  EXPECT_EQ(GetChoiceWord(m, 21), 0u);
  EXPECT_EQ(GetChoiceWord(m, -1), 0u);
  EXPECT_EQ(GetReadMarksView(m).words.size(), 21u);
  MarkChoiceTaken(m, 32, 31);
  v = GetReadMarksView(m);
  EXPECT_EQ(v.wordCapacity, 48);
  EXPECT_EQ(v.words.size(), 33u);
  EXPECT_EQ(v.words[32], 0x80000000u);
  // Words skipped over when the list grows from 21 to 33 must read as zero.
  EXPECT_EQ(v.words[25], 0u);
}

TEST_F(ReadMarks, BlockOfOneRecord) {
  ScriptReadMarks* m = FindScriptReadMarks(KeyOf(0xAB));
  for (uint16_t n : {5, 6, 7}) TestAndMarkMessageRead(m, n);
  // A record with choices only is not stored.
  MarkChoiceTaken(FindScriptReadMarks(KeyOf(2)), 0, 0);
  Bytes b = Block();
  // 2 for the record count, 32 for the key, 4 for the range count, 4 for one range and 4 for the
  // word count.
  ASSERT_EQ(b.size(), 46u);
  Bytes expected = {1, 0};
  expected.insert(expected.end(), 32, 0xAB);
  for (uint8_t x : {1, 0, 0, 0, 5, 0, 7, 0, 0, 0, 0, 0}) expected.push_back(x);
  EXPECT_EQ(b, expected);
}

TEST_F(ReadMarks, BlocksRoundTripExactly) {
  ScriptReadMarks* a = FindScriptReadMarks(KeyOf(1));
  ScriptReadMarks* b = FindScriptReadMarks(KeyOf(2));
  FindScriptReadMarks(KeyOf(3));  // nothing marked: not stored
  for (uint16_t n : {1, 2, 9, 40}) TestAndMarkMessageRead(a, n);
  TestAndMarkMessageRead(b, 3);
  MarkChoiceTaken(b, 2, 5);
  MarkChoiceTaken(a, 17, 0);
  const Bytes saved = Block();
  // Each record costs 40 bytes for its key and two counts. The first adds 3 ranges and 18 words,
  // as group 17 is its highest, and the second adds 1 range and 3 words.
  EXPECT_EQ(saved.size(), 2 + (40 + 4 * (3 + 18)) + (40 + 4 * (1 + 3)));

  ClearReadMarks();
  ASSERT_TRUE(RestoreReadMarks(saved.data(), saved.size()));
  EXPECT_EQ(Block(), saved);
  ScriptReadMarks* ra = FindScriptReadMarks(KeyOf(1));
  auto v = GetReadMarksView(ra);
  EXPECT_EQ(v.ranges, (Ranges{{1, 2}, {9, 9}, {40, 40}}));
  // A restored record gets its exact length plus 16 spare places, so its capacity need not be a
  // multiple of 16.
  EXPECT_EQ(v.rangeCapacity, 3 + 16);
  EXPECT_EQ(v.wordCapacity, 18 + 16);
  EXPECT_EQ(GetChoiceWord(FindScriptReadMarks(KeyOf(2)), 2), 32u);
  // A restored record keeps marking and growing.
  EXPECT_TRUE(TestAndMarkMessageRead(ra, 9));
  EXPECT_FALSE(TestAndMarkMessageRead(ra, 10));
}

TEST_F(ReadMarks, RestoreKeepsRecordsAliveAndReplacesTheirMarks) {
  ScriptReadMarks* running = FindScriptReadMarks(KeyOf(1));
  ScriptReadMarks* other = FindScriptReadMarks(KeyOf(2));
  TestAndMarkMessageRead(running, 50);
  TestAndMarkMessageRead(other, 60);
  MarkChoiceTaken(other, 1, 1);

  // A system data file that knows script 1 with message 4 only.
  ByteWriter w;
  w.U16(1);
  w.Bytes(KeyOf(1).data(), 32);
  w.U32(1);
  w.U16(4);
  w.U16(4);
  w.U32(0);
  ASSERT_TRUE(RestoreReadMarks(w.Data().data(), w.Size()));

  // The machine's pointer still names the running script's record.
  EXPECT_EQ(FindScriptReadMarks(KeyOf(1)), running);
  EXPECT_EQ(GetReadMarksView(running).ranges, (Ranges{{4, 4}}));
  EXPECT_FALSE(TestAndMarkMessageRead(running, 50));
  EXPECT_EQ(FindScriptReadMarks(KeyOf(2)), other);
  // The block does not mention script 2, so its marks are emptied, but the record stays at its
  // address for holders of the pointer.
  EXPECT_TRUE(GetReadMarksView(other).ranges.empty());
  EXPECT_EQ(GetChoiceWord(other, 1), 0u);
}

TEST_F(ReadMarks, BrokenBlocksAreRefusedAndChangeNothing) {
  ByteWriter w;
  w.U16(1);
  w.Bytes(KeyOf(9).data(), 32);
  w.U32(2);
  w.U16(1);
  w.U16(2);
  w.U16(5);
  w.U16(5);
  w.U32(1);
  w.U32(7);
  const Bytes good = w.Data();
  // Overwrites one 32-bit field of the good block. The range count is at 2 + 32 = 34, and after
  // two ranges of 4 bytes the word count is at 46.
  auto withU32 = [&](size_t at, uint32_t v) {
    Bytes b = good;
    StoreU32(b.data() + at, v);
    return b;
  };
  const struct {
    const char* what;
    Bytes block;
  } cases[] = {
      {"empty", {}},
      {"count only half", {1}},
      {"more records than bytes", Bytes{2, 0, 0}},
      {"key cut", Bytes(good.begin(), good.begin() + 20)},
      {"m beyond the block", withU32(34, 3)},
      {"huge m", withU32(34, 0x40000000)},
      {"w beyond the block", withU32(46, 2)},
      {"huge w", withU32(46, 0xFFFFFFFF)},
      {"last word cut", Bytes(good.begin(), good.end() - 1)},
  };
  ScriptReadMarks* m = FindScriptReadMarks(KeyOf(1));
  TestAndMarkMessageRead(m, 3);
  // The stored marks are compared as bytes after each refusal, so a block applied halfway would
  // show.
  const Bytes before = Block();
  for (const auto& c : cases) {
    EXPECT_FALSE(RestoreReadMarks(c.block.data(), c.block.size())) << c.what;
    EXPECT_EQ(Block(), before) << c.what;
  }
  ASSERT_TRUE(RestoreReadMarks(good.data(), good.size()));
  EXPECT_EQ(GetChoiceWord(FindScriptReadMarks(KeyOf(9)), 0), 7u);
}

TEST_F(ReadMarks, ThreadsMarkTheSameRecord) {
  ScriptReadMarks* m = FindScriptReadMarks(KeyOf(1));
  // Two threads interleave odd and even numbers; a third takes choices.
  std::thread odd([&] {
    for (int n = 1; n < 4000; n += 2) TestAndMarkMessageRead(m, uint16_t(n));
  });
  std::thread even([&] {
    for (int n = 2; n <= 4000; n += 2) TestAndMarkMessageRead(m, uint16_t(n));
  });
  std::thread choices([&] {
    // Group and choice both count up, so the word list keeps growing while the other two threads
    // change the ranges of the same record.
    for (int g = 0; g < 500; ++g) MarkChoiceTaken(m, g, g);
  });
  odd.join();
  even.join();
  choices.join();
  // Only if no mark was lost do the odd and even numbers close up into one range.
  EXPECT_EQ(GetReadMarksView(m).ranges, (Ranges{{1, 4000}}));
  // 499 & 31 is 19, so bit 19 is set.
  EXPECT_EQ(GetChoiceWord(m, 499), 1u << (499 & 31));
}

}  // namespace
}  // namespace tovrik
