/*
 * Exercises the global table of named script variables through stores, lookups and two byte
 * streams. Shared variables and story variables sit in one sorted table but are written and
 * restored separately. The fixture sets the table up before a test and frees it afterwards, so a
 * test begins with no variables of its own. Both streams have one shape: a 32-bit count, then for
 * an entry its 32-bit value, the length of its name field in UTF-16 units, and the field. Several
 * tests write a stream, change the table, then restore to see what survives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "script/named_variables.h"

namespace tovrik {
namespace {

using Bytes = std::vector<uint8_t>;

class NamedVariables : public ::testing::Test {
 protected:
  void SetUp() override { InitScenarioVariables(); }
  void TearDown() override { FreeScenarioVariables(); }

  // The writer returns the number of bytes it produced, and this must agree with the separate size
  // function. An EXPECT is used so that the bytes still reach the calling test on a mismatch.
  static Bytes Local() {
    ByteWriter w;
    EXPECT_EQ(WriteLocalVariables(w), GetLocalVariablesSize());
    return w.Data();
  }
  static Bytes Shared() {
    ByteWriter w;
    EXPECT_EQ(WriteSharedVariables(w), GetSharedVariablesSize());
    return w.Data();
  }
  static std::vector<std::u16string> Names() {
    std::vector<std::u16string> n;
    for (const auto& v : g_ScenarioVariables.entries) n.push_back(v->name);
    return n;
  }
};

TEST_F(NamedVariables, StreamOfOneVariable) {
  SetScenarioVariable(u"ab", 5);
  // Count 1, value 5, a field of 4 units, then "ab", its terminator and one padding unit: 4 + 8 +
  // 8 = 20 bytes.
  const Bytes expected = {1, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0};
  EXPECT_EQ(Local(), expected);
  // With no shared variable the stream is still a count of zero, not an empty block.
  EXPECT_EQ(Shared(), Bytes({0, 0, 0, 0}));
}

TEST_F(NamedVariables, NameFieldLengths) {
  const struct {
    std::u16string name;
    // Name length plus terminator, rounded up to an even number of units: "ab" needs 3 and gets 4,
    // "abc" needs exactly 4, "abcd" needs 5 and gets 6.
    uint32_t units;
  } cases[] = {{u"a", 2}, {u"ab", 4}, {u"abc", 4}, {u"abcd", 6}};
  for (const auto& c : cases) {
    FreeScenarioVariables();
    SetScenarioVariable(c.name, -7);
    Bytes b = Local();
    // Must be fatal, because the loads below read at offsets that exist only if the size is right.
    ASSERT_EQ(b.size(), 4 + 8 + 2 * size_t(c.units)) << c.units;
    EXPECT_EQ(LoadU32(b.data() + 8), c.units);
    // Name, terminator, then a zero padding unit when there is room left.
    for (size_t k = 0; k < c.units; ++k)
      EXPECT_EQ(LoadU16(b.data() + 12 + 2 * k), k < c.name.size() ? c.name[k] : 0);
    FreeScenarioVariables();
    ASSERT_TRUE(RestoreLocalVariables(b.data(), b.size()));
    EXPECT_EQ(GetScenarioVariable(c.name), -7);
    EXPECT_EQ(g_ScenarioVariables.Count(), 1);
  }
}

TEST_F(NamedVariables, TableGrowsBy256AndStaysSorted) {
  EXPECT_EQ(g_ScenarioVariables.capacity, 256);
  // The second unit falls from 0x4F00 to 0x4E01, so each new name sorts before the ones already
  // there and has to go in at the front. Values start at 1 because storing 0 would remove the
  // entry.
  for (int i = 0; i < 256; ++i)
    SetScenarioVariable(u"v" + std::u16string(1, char16_t(0x4E00 + 256 - i)), i + 1);
  EXPECT_EQ(g_ScenarioVariables.capacity, 256);
  // '0' sorts before 'v', so the 257th entry forces the table to grow and goes in at the front in
  // the same call.
  SetScenarioVariable(u"0first", 1000);
  EXPECT_EQ(g_ScenarioVariables.capacity, 512);
  EXPECT_EQ(g_ScenarioVariables.Count(), 257);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(GetScenarioVariable(u"v" + std::u16string(1, char16_t(0x4E00 + 256 - i))), i + 1);
  EXPECT_EQ(GetScenarioVariable(u"0first"), 1000);
  auto names = Names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(NamedVariables, NamesAreExactAndOrderedByCodeUnit) {
  SetScenarioVariable(u"a", 1);
  SetScenarioVariable(u"B", 2);
  SetScenarioVariable(u"A", 3);
  SetScenarioVariable(u"\uFF41", 4);  // a code unit above every ASCII one
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"A", u"B", u"a", u"\uFF41"}));
  EXPECT_EQ(GetScenarioVariable(u"a"), 1);
  EXPECT_EQ(GetScenarioVariable(u"A"), 3);
  // A missing name reads as 0, so only the index from the lookup tells it apart from a variable
  // that holds 0.
  EXPECT_EQ(GetScenarioVariable(u"b"), 0);
  EXPECT_EQ(FindScenarioVariable(u"b"), -1);
}

TEST_F(NamedVariables, StoringZeroRemovesLocalButKeepsShared) {
  ASSERT_TRUE(DeclareSharedVariable(true, u"g", 9));
  SetScenarioVariable(u"x", 4);
  SetScenarioVariable(u"x", 0);
  SetScenarioVariable(u"g", 0);
  SetScenarioVariable(u"never", 0);
  EXPECT_EQ(FindScenarioVariable(u"x"), -1);
  EXPECT_EQ(FindScenarioVariable(u"never"), -1);
  ASSERT_NE(FindScenarioVariable(u"g"), -1);
  EXPECT_EQ(GetScenarioVariable(u"g"), 0);
  // A shared variable at 0 is saved with 0, and reading it back sets 0.
  Bytes shared = Shared();
  // Count 1, value 0, a field of 2 units holding "g" and its terminator: 16 bytes with no padding.
  EXPECT_EQ(shared, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'g', 0, 0, 0}));
  SetScenarioVariable(u"g", 3);
  ASSERT_TRUE(RestoreSharedVariables(shared.data(), shared.size()));
  EXPECT_EQ(GetScenarioVariable(u"g"), 0);
  EXPECT_NE(FindScenarioVariable(u"g"), -1);
}

TEST_F(NamedVariables, StreamsSplitSharedSavedAndLocal) {
  DeclareSharedVariable(true, u"kept", 1);
  DeclareSharedVariable(false, u"unsaved", 2);
  SetScenarioVariable(u"story", 3);
  ByteWriter w;
  WriteSharedVariables(w);
  // The first argument of the declaration decides whether a shared variable is saved. Only "kept"
  // is counted here, and the size below leaves room for "story" alone, so "unsaved" is in neither
  // stream.
  EXPECT_EQ(LoadU32(w.Data().data()), 1u);
  EXPECT_EQ(Local().size(), 4 + 8 + 2 * 6u);

  // Re-declaring a story variable makes it shared; VALCLEAR then keeps it.
  SetScenarioVariable(u"late", 8);
  // The new declaration also replaces the value, so 8 becomes 5.
  DeclareSharedVariable(false, u"late", 5);
  ClearLocalVariables();
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"kept", u"late", u"unsaved"}));
  EXPECT_EQ(GetScenarioVariable(u"late"), 5);
}

TEST_F(NamedVariables, SavedValueOfUndeclaredSharedBecomesStoryVariable) {
  DeclareSharedVariable(true, u"old", 42);
  Bytes b = Shared();
  // The table is rebuilt without the declaration, as if the scripts no longer declared this name.
  // The restored entry then has its shared flag at 0, and clearing the local variables drops it.
  FreeScenarioVariables();
  InitScenarioVariables();
  ASSERT_TRUE(RestoreSharedVariables(b.data(), b.size()));
  int i = FindScenarioVariable(u"old");
  ASSERT_GE(i, 0);
  EXPECT_EQ(g_ScenarioVariables.entries[size_t(i)]->value, 42);
  EXPECT_EQ(g_ScenarioVariables.entries[size_t(i)]->shared, 0);
  ClearLocalVariables();
  EXPECT_EQ(FindScenarioVariable(u"old"), -1);
}

TEST_F(NamedVariables, GameLoadReplacesStoryVariables) {
  DeclareSharedVariable(false, u"s", 7);
  SetScenarioVariable(u"saved", 1);
  Bytes save = Local();
  SetScenarioVariable(u"later", 2);
  SetScenarioVariable(u"saved", 5);
  // Restoring drops "later", which the save does not know, and sets "saved" back from 5 to 1. The
  // shared "s" is not part of this stream and keeps its 7.
  ASSERT_TRUE(RestoreLocalVariables(save.data(), save.size()));
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"s", u"saved"}));
  EXPECT_EQ(GetScenarioVariable(u"saved"), 1);
  EXPECT_EQ(GetScenarioVariable(u"s"), 7);
  EXPECT_EQ(Local(), save);
}

TEST_F(NamedVariables, EntriesOutOfOrderApplyAsStoredOneByOne) {
  // A block that is not in table order, with a name given twice: the later
  // entry of a name wins, here removing it.
  ByteWriter w;
  w.U32(3);
  for (const auto& [name, value] : {std::pair<std::u16string, int32_t>{u"b", 1}, {u"a", 2}, {u"b", 0}}) {
    w.U32(uint32_t(value));
    w.U32(2);
    w.Text16(name);
  }
  // The table starts with b at 9. The block sets b to 1, adds a with 2, then stores 0 in b, which
  // leaves only a.
  SetScenarioVariable(u"b", 9);
  ASSERT_TRUE(RestoreSharedVariables(w.Data().data(), w.Size()));
  EXPECT_EQ(Names(), std::vector<std::u16string>{u"a"});
  EXPECT_EQ(GetScenarioVariable(u"a"), 2);
}

TEST_F(NamedVariables, BrokenStreamsAreRefusedWholeAndChangeNothing) {
  // Entries start at bytes 4 and 16 and take 12 bytes each. Offset 0 is the count, 8 the first
  // entry's field length and 12 its name, which are the places patched below.
  const Bytes good = {2, 0, 0, 0, 1, 0, 0, 0, 2,   0, 0, 0, 'q', 0, 0, 0,  //
                      3, 0, 0, 0, 2, 0, 0, 0, 'r', 0, 0, 0};
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
  };
  const struct {
    const char* what;
    Bytes block;
  } cases[] = {
      {"empty", {}},
      {"short count", {1, 0, 0}},
      {"count beyond the block", with(0, {3})},
      {"huge count", with(0, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"cut in the last entry", Bytes(good.begin(), good.end() - 2)},
      {"field of zero units", with(8, {0})},
      {"field beyond the block", with(8, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"name without terminator in its field", with(12, {'q', 0, 'q', 0})},
  };
  for (const auto& c : cases) {
    FreeScenarioVariables();
    InitScenarioVariables();
    SetScenarioVariable(u"keep", 11);
    EXPECT_FALSE(RestoreLocalVariables(c.block.data(), c.block.size())) << c.what;
    EXPECT_FALSE(RestoreSharedVariables(c.block.data(), c.block.size())) << c.what;
    // In the case cut in the last entry the first entry is still whole, yet "q" must not appear: a
    // block has to be checked to its end before anything is stored or removed.
    EXPECT_EQ(Names(), std::vector<std::u16string>{u"keep"}) << c.what;
  }
  // The good block holds two entries; a longer field than needed is accepted.
  ASSERT_TRUE(RestoreLocalVariables(good.data(), good.size()));
  EXPECT_EQ(GetScenarioVariable(u"q"), 1);
  EXPECT_EQ(GetScenarioVariable(u"r"), 3);
  EXPECT_EQ(FindScenarioVariable(u"keep"), -1);
}

TEST_F(NamedVariables, FreedTableStillTakesStores) {
  FreeScenarioVariables();
  // Freeing gives up the storage as well as the entries, so the next store has to allocate the
  // first step of 256 itself.
  EXPECT_EQ(g_ScenarioVariables.capacity, 0);
  SetScenarioVariable(u"x", 1);
  EXPECT_EQ(g_ScenarioVariables.capacity, 256);
  EXPECT_EQ(GetScenarioVariable(u"x"), 1);
}

}  // namespace
}  // namespace tovrik
