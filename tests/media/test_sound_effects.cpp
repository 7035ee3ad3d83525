#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "media/sound.h"
#include "media/volume.h"
#include "platform/bytes.h"
#include "sound_fakes.h"

namespace tovrik {
namespace {

class Effects : public test::SoundStateTest {
 protected:
  // The file each slot holds ("" when empty).
  static std::vector<std::u16string> Slots() {
    std::vector<std::u16string> v;
    for (auto& e : g_SETable.slots) v.push_back(e ? e->File().Name() : u"");
    return v;
  }
  static std::u16string At(int slot) { return Slots()[size_t(slot)]; }
};

TEST_F(Effects, TheRecentlyUsedSlotsSpareASecondDecoding) {
  const struct {
    const char* what;
    std::vector<std::pair<const char16_t*, int>> loads;  // file, channel
    std::vector<const char16_t*> slots6to11;
    int decodes;
  } kCases[] = {
      {"A, B, A on channel 0", {{u"A", 0}, {u"B", 0}, {u"A", 0}}, {u"A", u"", u"B", u"", u"", u""}, 2},
      {"A, B on 0, A on empty 1", {{u"A", 0}, {u"B", 0}, {u"A", 1}}, {u"B", u"A", u"", u"", u"", u""}, 2},
      {"the same file twice", {{u"A", 0}, {u"A", 0}}, {u"A", u"", u"", u"", u"", u""}, 1},
      {"six files: the first is evicted",
       {{u"1", 0}, {u"2", 0}, {u"3", 0}, {u"4", 0}, {u"5", 0}, {u"6", 0}},
       {u"6", u"", u"5", u"4", u"3", u"2"},
       6},
      {"five files keep the first in 11",
       {{u"1", 0}, {u"2", 0}, {u"3", 0}, {u"4", 0}, {u"5", 0}},
       {u"5", u"", u"4", u"3", u"2", u"1"},
       5},
      {"a hit deep in the list",
       {{u"1", 0}, {u"2", 0}, {u"3", 0}, {u"4", 0}, {u"2", 0}},
       {u"2", u"", u"4", u"3", u"1", u""},
       4},
      {"a file that does not load empties the channel",
       {{u"A", 0}, {u"missing", 0}},
       {u"", u"", u"A", u"", u"", u""},
       2},
      // Only the recently used slots are searched: B is decoded again.
      {"two channels", {{u"A", 0}, {u"B", 1}, {u"C", 0}, {u"B", 0}}, {u"B", u"B", u"C", u"A", u"", u""}, 4},
  };
  for (const auto& c : kCases) {
    FreeAllSEs();
    log.loads.clear();
    for (auto [f, ch] : c.loads) LoadSEChannel(Se(f), ch);
    std::vector<std::u16string> s = Slots();
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(s[6 + i], c.slots6to11[i]) << c.what << " slot " << 6 + i;
    EXPECT_EQ(log.Loads(), c.decodes) << c.what;
  }
}

TEST_F(Effects, AnEffectTakenBackIsStoppedAtItsLastVolume) {
  LoadSEChannel(Se(u"A"), 0);
  PlaySEChannel(0, true, 0, 70, 0);
  EXPECT_TRUE(Clip(6).playing);
  LoadSEChannel(Se(u"B"), 0);
  EXPECT_EQ(g_SETable.slots[8]->State(), channel::kOpen);
  EXPECT_FALSE(Clip(8).playing);
  LoadSEChannel(Se(u"A"), 0);
  EXPECT_EQ(g_SETable.slots[6]->Volume(), 70);
  EXPECT_EQ(g_SETable.slots[6]->State(), channel::kOpen);
  // The channel's own file plays on.
  PlaySEChannel(0, true, 0, 70, 0);
  LoadSEChannel(Se(u"A"), 0);
  EXPECT_TRUE(Clip(6).playing);
}

TEST_F(Effects, FadesAndStops) {
  LoadSEChannel(Se(u"A"), 0);
  // A fade-in of 1 ms or more starts silent and reaches its volume.
  PlaySEChannel(0, false, 1000, 80, 0);
  EXPECT_EQ(Clip(6).level, 0);
  UpdateSEs(500, false);
  EXPECT_EQ(g_SETable.slots[6]->Volume(), 40);
  UpdateSEs(500, true);  // paused
  EXPECT_EQ(g_SETable.slots[6]->Volume(), 40);
  UpdateSEs(500, false);
  EXPECT_EQ(g_SETable.slots[6]->Volume(), 80);
  EXPECT_EQ(g_SETable.slots[6]->State(), channel::kPlaying);
  // A fade of 0 ms sets the target on the next frame.
  FadeSEChannelVolume(0, 30, 0);
  EXPECT_EQ(GetSEChannelVolume(0), 30);
  UpdateSEs(16, false);
  EXPECT_EQ(g_SETable.slots[6]->Volume(), 30);
  // A fade-out ends stopped and rewound, in state 1.
  StopSEChannel(0, 100);
  EXPECT_EQ(GetSEChannelVolume(0), 0);
  UpdateSEs(100, false);
  EXPECT_EQ(g_SETable.slots[6]->State(), channel::kOpen);
  EXPECT_FALSE(Clip(6).playing);
  // Without a fade, or while fading out, a stop is at once.
  PlaySEChannel(0, true, 0, 100, 0);
  StopSEChannel(0, 500);
  StopSEChannel(0, 500);
  EXPECT_EQ(g_SETable.slots[6]->State(), channel::kOpen);
  EXPECT_EQ(GetSEChannelVolume(1), 0);  // an empty channel
}

TEST_F(Effects, WaitKeysAreReleasedAtTheEndOnAClickOrAtOnce) {
  LoadSEChannel(Se(u"A"), 0);
  PlaySEChannel(0, false, 0, 100, Wait());
  UpdateSEs(16, false);
  EXPECT_FALSE(Released());
  Clip(6).playing = false;  // the sound ended
  UpdateSEs(16, true);
  EXPECT_FALSE(Released());
  UpdateSEs(16, false);
  EXPECT_TRUE(Released());
  EXPECT_EQ(g_SETable.slots[6]->State(), channel::kOpen);

  PlaySEChannel(0, true, 0, 100, Wait());
  SkipWaitingSEs();
  EXPECT_TRUE(Released());
  EXPECT_FALSE(Clip(6).playing);
  // An empty channel and a channel that is not 0 or 1 release at once.
  PlaySEChannel(1, false, 0, 100, Wait());
  EXPECT_TRUE(Released());
  PlaySEChannel(7, false, 0, 100, Wait());
  EXPECT_TRUE(Released());
  EXPECT_FALSE(LoadSEChannel(Se(u"B"), 2));
}

TEST_F(Effects, SystemSoundsLoadFromTheirVariablesAndPlayOnceAtFullVolume) {
  SetSystemVariable(sysvar::OKSE, Se(u"ok.ogg"), false);
  SetSystemVariable(sysvar::CancelSE, Se(u"cancel.ogg"), false);
  SetSystemVariable(sysvar::PageSE, Se(u"missing.ogg"), false);
  EXPECT_FALSE(LoadSystemSEs());
  EXPECT_EQ(At(0), u"ok.ogg");
  EXPECT_EQ(At(3), u"cancel.ogg");
  EXPECT_EQ(At(5), u"");
  g_SystemVariables.Store(sysvar::SEVol, 50);
  g_SystemVariables.Store(sysvar::SysSEVol, 100);
  PlaySystemSE(3);
  EXPECT_TRUE(Clip(3).playing);
  EXPECT_FALSE(Clip(3).loop);
  EXPECT_EQ(Clip(3).level, 255);
  EXPECT_EQ(g_SETable.slots[3]->State(), channel::kPlaying);
  PlaySystemSE(1);  // no file: nothing
  PlaySystemSE(6);
  PlaySystemSE(-1);
  // SEVol 50: a channel effect at volume 100 gets level 127.
  LoadSEChannel(Se(u"A"), 0);
  PlaySEChannel(0, false, 0, 100, 0);
  EXPECT_EQ(Clip(6).level, 127);
  g_SystemVariables.Store(sysvar::SysSEVol, 20);
  ApplySEVolumes();
  EXPECT_EQ(Clip(3).level, 51);
  EXPECT_EQ(Clip(6).level, 127);
  // A variable change reloads the slot; an empty name empties it.
  EXPECT_TRUE(LoadSystemSE(0, Se(u"ok2.ogg")));
  EXPECT_EQ(At(0), u"ok2.ogg");
  EXPECT_TRUE(LoadSystemSE(0, CFileID()));
  EXPECT_EQ(At(0), u"");
  EXPECT_FALSE(LoadSystemSE(3, Se(u"missing.ogg")));
  EXPECT_EQ(At(3), u"");
  EXPECT_FALSE(LoadSystemSE(6, Se(u"x.ogg")));
}

TEST_F(Effects, OnlyLoopingEffectsThatPlayAreSavedAndRestored) {
  LoadSEChannel(Se(u"loop.ogg"), 1);
  PlaySEChannel(1, true, 0, 60, 5);
  LoadSEChannel(Se(u"once.ogg"), 0);
  PlaySEChannel(0, false, 0, 100, 0);
  ByteWriter w;
  const size_t size = GetSEStateSize();
  ASSERT_EQ(SaveSEState(w), size);
  ASSERT_EQ(w.Size(), size);
  const std::vector<uint8_t>& b = w.Data();
  const size_t record = SoundChannelRecordSize(Se(u"loop.ogg"));
  EXPECT_EQ(size, 4 + 4 + record);
  EXPECT_EQ(LoadU32(&b[0]), 1u);
  EXPECT_EQ(LoadU16(&b[4]), 7);
  EXPECT_EQ(LoadU16(&b[6]), record);
  EXPECT_TRUE(CheckSEState(b.data(), b.size()));

  // As the restore of a save does it: stop the channels, then the block.
  StopSEChannels();
  EXPECT_FALSE(Clip(7).playing);
  log.loads.clear();
  EXPECT_TRUE(LoadSEState(b.data(), b.size()));
  EXPECT_EQ(At(7), u"loop.ogg");
  EXPECT_EQ(At(6), u"once.ogg");  // not in the save: loaded but silent
  EXPECT_EQ(g_SETable.slots[7]->State(), channel::kPlaying);
  EXPECT_EQ(g_SETable.slots[7]->Volume(), 60);
  EXPECT_EQ(g_SETable.slots[7]->WaitKey(), 5u);
  EXPECT_TRUE(Clip(7).playing);
  EXPECT_TRUE(Clip(7).loop);
  EXPECT_EQ(log.Loads(), 1);
  EXPECT_FALSE(Clip(6).playing);
  // An effect fading out is not saved.
  StopSEChannel(1, 500);
  EXPECT_EQ(GetSEStateSize(), 4u);
}

std::vector<uint8_t> Block(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& entries, int32_t count) {
  ByteWriter w;
  w.U32(uint32_t(count));
  for (auto& [slot, rec] : entries) {
    w.U16(slot);
    w.U16(uint16_t(rec.size()));
    w.Bytes(rec.data(), rec.size());
  }
  return w.Data();
}

std::vector<uint8_t> Rec(int32_t state, const CFileID& f, uint32_t key, int32_t loop) {
  ByteWriter w;
  WriteSoundChannelRecord(w, {state, f, 100, key, loop, {}});
  return w.Data();
}

TEST_F(Effects, CraftedBlocksRestoreSlotsSixToElevenOnly) {
  const struct {
    const char* what;
    uint16_t slot;
    int32_t state;
    const char16_t* file;
    int32_t loop;
    bool restored;  // into the slot
    bool blockOk;
  } kCases[] = {
      {"slot 6", 6, 2, u"a.ogg", 1, true, true},
      {"slot 11", 11, 3, u"a.ogg", 1, true, true},
      {"slot 0 is a system sound", 0, 2, u"a.ogg", 1, false, true},
      {"slot 5", 5, 2, u"a.ogg", 1, false, true},
      {"slot 12", 12, 2, u"a.ogg", 1, false, true},
      {"slot 65535", 65535, 2, u"a.ogg", 1, false, true},
      {"state 9", 7, 9, u"a.ogg", 1, false, false},
      {"a file that does not load", 7, 2, u"missing.ogg", 1, false, true},
      {"not looping", 7, 2, u"a.ogg", 0, true, true},
  };
  for (const auto& c : kCases) {
    FreeAllSEs();
    const uint32_t key = Wait();
    std::vector<uint8_t> b = Block({{c.slot, Rec(c.state, Se(c.file), key, c.loop)}}, 1);
    EXPECT_EQ(CheckSEState(b.data(), b.size()), c.blockOk) << c.what;
    EXPECT_EQ(LoadSEState(b.data(), b.size()), c.blockOk) << c.what;
    for (int s = 0; s < kSETableSize; ++s)
      EXPECT_EQ(At(s).empty(), !(c.restored && s == c.slot)) << c.what << " slot " << s;
    // Keys that nothing would end are released.
    EXPECT_EQ(Released(), !c.restored || !c.loop) << c.what;
  }
  const std::vector<uint8_t> one = Block({{6, Rec(2, Se(u"a.ogg"), 0, 1)}}, 1);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } kBroken[] = {
      {"empty", {}},
      {"a count above the entries", Block({{6, Rec(2, Se(u"a.ogg"), 0, 1)}}, 2)},
      {"a negative count", Block({}, -1)},
      {"cut in an entry header", std::vector<uint8_t>(one.begin(), one.begin() + 6)},
      {"cut in a record", std::vector<uint8_t>(one.begin(), one.end() - 1)},
  };
  for (const auto& c : kBroken) {
    EXPECT_FALSE(CheckSEState(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_FALSE(LoadSEState(c.bytes.data(), c.bytes.size())) << c.what;
  }
  const std::vector<uint8_t> none = Block({}, 0);
  EXPECT_TRUE(LoadSEState(none.data(), none.size()));
}

// The sound block of a game save, as the save system restores it.
TEST_F(Effects, TheSoundSnapshotRoundTripsAndIsCheckedWhole) {
  ByteWriter w;
  EXPECT_EQ(WriteSoundSnapshot(w), GetSoundSnapshotSize());
  EXPECT_EQ(w.Size(), 12u + 4);  // no channel open, an empty SE block
  LoadSEChannel(Se(u"loop.ogg"), 0);
  PlaySEChannel(0, true, 0, 100, 0);
  ByteWriter w2;
  ASSERT_EQ(WriteSoundSnapshot(w2), GetSoundSnapshotSize());
  std::vector<uint8_t> b = w2.Data();
  EXPECT_TRUE(CheckSoundSnapshot(b.data(), b.size()));
  FreeAllSEs();
  EXPECT_TRUE(RestoreSoundSnapshot(b.data(), b.size()));
  EXPECT_EQ(At(6), u"loop.ogg");
  // Sizes beyond the block refuse it all; nothing changes.
  std::vector<uint8_t> over = b;
  StoreU32(&over[8], uint32_t(b.size()));
  EXPECT_FALSE(CheckSoundSnapshot(over.data(), over.size()));
  EXPECT_FALSE(RestoreSoundSnapshot(over.data(), over.size()));
  EXPECT_TRUE(Clip(6).playing);
  std::vector<uint8_t> negative = b;
  StoreU32(&negative[0], 0xFFFFFFFF);
  EXPECT_FALSE(CheckSoundSnapshot(negative.data(), negative.size()));
  EXPECT_FALSE(CheckSoundSnapshot(b.data(), 11));
  // A broken SE record is refused by the check.
  std::vector<uint8_t> bad = b;
  StoreU32(&bad[12 + 8], 7);  // the record's state
  EXPECT_FALSE(CheckSoundSnapshot(bad.data(), bad.size()));
}

// A command holds the machine's mutex and waits for the table while the
// game thread releases effect keys, which needs the machine's mutex: the
// keys must be released only after the table's mutex is let go.
TEST_F(Effects, ReleasingKeysNeverDeadlocksWithACommandThatWaitsForTheTable) {
  LoadSEChannel(Se(u"A"), 0);
  LoadSEChannel(Se(u"B"), 1);
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 2000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done.load()) {
      std::fprintf(stderr, "deadlock: a key was released under the table's mutex\n");
      std::_Exit(1);
    }
  });
  std::thread game([&] {
    for (int i = 0; i < 2000; ++i) {
      UpdateSEs(16, false);
      SkipWaitingSEs();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    CMutexLock machine(g_ScenarioVM.Mutex());
    const uint32_t key = g_ScenarioVM.BeginWait();
    PlaySEChannel(i & 1, false, 0, 100, key);
    Clip(6 + (i & 1)).playing = false;
    GetSEChannelVolume(i & 1);
    g_ScenarioVM.EndWait(key);
  }
  game.join();
  done.store(true);
  watchdog.join();
}

}  // namespace
}  // namespace tovrik
