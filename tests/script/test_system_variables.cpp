/*
 * Exercises the global table of script system variables: defaults, names, the two saved blocks,
 * the hooks run on applied changes, voice categories and reads during writes. All tests share that
 * table, so the fixture resets it before each test and takes the hooks out afterwards. The hooks
 * installed here only append to g_calls, which the tests compare with what they set. A saved block
 * is a count followed by pairs of index and value, all 32-bit words: Config and Slot produce such
 * blocks, and RestoreSystemVariables reads them back for a given save class.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "script/system_variables.h"

namespace tovrik {
namespace {

using Bytes = std::vector<uint8_t>;

// Each hook call in order, as the hook that ran and the variable index it was given. SetUp empties
// it, and tests clear it again between steps.
std::vector<std::pair<SystemVariableHook, int>> g_calls;

// A hook receives only the variable's index, so the hook's identity is a template argument: each
// instantiation is a separate function that records its own H.
template <SystemVariableHook H>
void Record(int index) {
  g_calls.emplace_back(H, index);
}

class SystemVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    // InitSystemVariables does not reset this one, so a value left by an earlier test would
    // otherwise carry over.
    g_SystemVariables[sysvar::PlayTime] = 0;
    InitSystemVariables();
    g_calls.clear();
  }
  void TearDown() override {
    // Hooks are global too; a Record left installed would go on writing to g_calls in later tests.
    // The casts rely on the enumerators running from 0 up to kCount without gaps.
    for (int h = 0; h < int(SystemVariableHook::kCount); ++h)
      SetSystemVariableHook(SystemVariableHook(h), nullptr);
    FreeSystemVariables();
  }
  static void InstallAllHooks() {
    using H = SystemVariableHook;
    SetSystemVariableHook(H::kWindowMode, Record<H::kWindowMode>);
    SetSystemVariableHook(H::kBgmVolume, Record<H::kBgmVolume>);
    SetSystemVariableHook(H::kSoundEffectVolume, Record<H::kSoundEffectVolume>);
    SetSystemVariableHook(H::kVoiceVolume, Record<H::kVoiceVolume>);
    SetSystemVariableHook(H::kMovieVolume, Record<H::kMovieVolume>);
    SetSystemVariableHook(H::kMessageWindowOpacity, Record<H::kMessageWindowOpacity>);
    SetSystemVariableHook(H::kSystemSound, Record<H::kSystemSound>);
  }
  // The block for the system data, checked on the way: the writer's return value must equal the
  // size announced beforehand. EXPECT is used because an ASSERT cannot return from a function that
  // has a result.
  static Bytes Config() {
    ByteWriter w;
    EXPECT_EQ(WriteConfigSystemVariables(w), GetConfigSystemVariablesSize());
    return w.Data();
  }
  static Bytes Slot() {
    ByteWriter w;
    EXPECT_EQ(WriteSlotSystemVariables(w), GetSlotSystemVariablesSize());
    return w.Data();
  }
  // Builds a block by hand with the same ByteWriter calls, so Words({1, 21, 7}) is one entry that
  // gives variable 21 the value 7.
  static Bytes Words(std::initializer_list<uint32_t> words) {
    ByteWriter w;
    for (uint32_t v : words) w.U32(v);
    return w.Data();
  }
};

TEST_F(SystemVariables, NumberDefaults) {
  const struct {
    int index;
    int32_t value;
  } cases[] = {
      {sysvar::FadeTime1, 500},  {sysvar::FadeTime2, 300},    {sysvar::FadeTime3, 150},
      {sysvar::WindowMode, 1},   {sysvar::MesSkipMode, 0},    {sysvar::DefMesSkipMode, 0},
      {sysvar::MesSkipAuto, 0},  {sysvar::MesSpeedRate, 50},  {sysvar::BGMVol, 100},
      {sysvar::DefBGMVol, 50},   {sysvar::DefSEVol, 100},     {sysvar::MesWndBackView, 100},
      {sysvar::MesSpeed, 50},    {sysvar::MesAutoTime, 1000}, {sysvar::ShortCutKey, 0},
      {sysvar::VoiceSysMute, 0}, {sysvar::VoiceELSEVol, 100}, {sysvar::VoiceJMute, 0},
      {sysvar::NoSave, 0},       {sysvar::DefSnr, 0},
  };
  // The index is the failure message, since the loop gives each case the same source line.
  for (const auto& c : cases) EXPECT_EQ(g_SystemVariables.Get(c.index), c.value) << c.index;
  // Init leaves the play time alone.
  g_SystemVariables[sysvar::PlayTime].fetch_add(1234);
  InitSystemVariables();
  EXPECT_EQ(g_SystemVariables[sysvar::PlayTime].load(), 1234);
}

// A path splits at its first backslash: "system" is the folder and "title\title.adb" the name. The
// key is made from the name alone, without the folder.
TEST_F(SystemVariables, FileDefaults) {
  CFileID def = g_SystemVariables.GetFile(sysvar::DefSnr);
  EXPECT_EQ(def.Folder(), u"system");
  EXPECT_EQ(def.Name(), u"title\\title.adb");
  EXPECT_EQ(def.Key(), MakeNameKey(u"title\\title.adb"));
  EXPECT_EQ(g_SystemVariables.GetFile(sysvar::MenuSnr).Path(), u"system\\window\\menu.adb");
  EXPECT_EQ(g_SystemVariables.GetFile(sysvar::StartSnr2).Path(), u"adv\\start2.adb");
  // Sound files start empty, without a key.
  for (int i : {int(sysvar::TitleBGM), int(sysvar::OKSE), int(sysvar::PageSE)}) {
    CFileID f = g_SystemVariables.GetFile(i);
    EXPECT_TRUE(f.Empty());
    EXPECT_EQ(f.Key(), NameKey{});
  }
}

// The table must be in index order, with entry i describing variable i, and looking up each name
// must lead back to the same index. That also rules out duplicate names.
TEST_F(SystemVariables, NameTable) {
  for (int i = 0; i < kSystemVariableCount; ++i) {
    // Fatal, because the lookup below would be handed the null name.
    ASSERT_NE(g_SystemVariableNames[i].name, nullptr);
    EXPECT_EQ(g_SystemVariableNames[i].index, i);
    EXPECT_EQ(FindSystemVariable(g_SystemVariableNames[i].name), i);
  }
  // One entry past the last variable ends the table with a null name.
  EXPECT_EQ(g_SystemVariableNames[kSystemVariableCount].name, nullptr);
  EXPECT_EQ(FindSystemVariable(u"MesSpeed"), sysvar::MesSpeed);
  EXPECT_EQ(FindSystemVariable(u"VoiceELSEMute"), 81);
  // Lookup is exact: other letter case, a leading asterisk, unknown names and the empty name all
  // give -1.
  EXPECT_EQ(FindSystemVariable(u"messpeed"), -1);
  EXPECT_EQ(FindSystemVariable(u"*MesSpeed"), -1);
  EXPECT_EQ(FindSystemVariable(u"Nothing"), -1);
  EXPECT_EQ(FindSystemVariable(u""), -1);
  EXPECT_TRUE(IsFileSystemVariable(FindSystemVariable(u"DefSnr")));
  EXPECT_TRUE(IsFileSystemVariable(sysvar::CancelSE));
  EXPECT_TRUE(IsNumberSystemVariable(sysvar::InFlashback));
  EXPECT_FALSE(IsNumberSystemVariable(85));
}

TEST_F(SystemVariables, SlotBlockAfterDefaults) {
  // Four different bytes, so a value cut short or stored in another order would not match.
  g_SystemVariables[sysvar::PlayTime] = 0x01020304;
  // Four entries after the count: 4 + 4 * 8 = 36 bytes.
  const Bytes expected = Words({4, 45, 50, 47, 1000, 48, 0, 83, 0x01020304});
  EXPECT_EQ(Slot(), expected);
  EXPECT_EQ(GetSlotSystemVariablesSize(), 36u);
}

TEST_F(SystemVariables, ConfigBlockAfterDefaults) {
  Bytes b = Config();
  // 4 + 48 * 8 = 388. Fatal, because the lines below read at fixed offsets.
  ASSERT_EQ(b.size(), 388u);
  // The count 0x30 is 48, and the first entry is index 8 with the value 1.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), Words({0x30, 8, 1}));
  std::vector<uint32_t> indexes;
  // Entries start after the 4-byte count and take 8 bytes, so the indexes are at 4, 12, 20 and so
  // on up to 380.
  for (size_t at = 4; at < b.size(); at += 8) indexes.push_back(LoadU32(b.data() + at));
  std::vector<uint32_t> expected;
  // Two runs of 24 indexes make up the 48 entries; the indexes from 32 to 58 must not appear.
  for (uint32_t i = 8; i <= 31; ++i) expected.push_back(i);
  for (uint32_t i = 59; i <= 82; ++i) expected.push_back(i);
  EXPECT_EQ(indexes, expected);
  // Entry 2 holds index 10; its value follows its index, at 4 + 16 + 4 = 24.
  EXPECT_EQ(LoadU32(b.data() + 4 + 2 * 8 + 4), 0u);   // MesSkipMode
  // The last entry fills the final 8 bytes, so the value of the one before it is 12 bytes from the
  // end.
  EXPECT_EQ(LoadU32(b.data() + b.size() - 12), 0u);   // VoiceELSEMute
  EXPECT_EQ(LoadU32(b.data() + b.size() - 4), 100u);  // VoiceELSEVol
}

TEST_F(SystemVariables, BlocksRoundTripExactly) {
  g_SystemVariables.Store(sysvar::BGMVol, 37);
  // A negative value has to survive being stored as an unsigned 32-bit word.
  g_SystemVariables.Store(sysvar::VoiceCMute, -1);
  g_SystemVariables.Store(sysvar::MesSkipMode, 2);
  g_SystemVariables.Store(sysvar::ShortCutKey, 0);
  g_SystemVariables.Store(sysvar::MesSpeed, 16);
  g_SystemVariables[sysvar::PlayTime] = 99999;
  const Bytes config = Config(), slot = Slot();
  // Init will not touch the play time, so reading 99999 afterwards proves that it came from the
  // slot block.
  g_SystemVariables[sysvar::PlayTime] = 5;
  g_SystemVariables.Store(sysvar::ShortCutKey, 1);
  InitSystemVariables();
  ASSERT_TRUE(RestoreSystemVariables(config.data(), config.size(), SaveClass::kSystemData));
  ASSERT_TRUE(RestoreSystemVariables(slot.data(), slot.size(), SaveClass::kGameSave));
  EXPECT_EQ(g_SystemVariables.Get(sysvar::BGMVol), 37);
  EXPECT_EQ(g_SystemVariables.Get(sysvar::VoiceCMute), -1);
  EXPECT_EQ(g_SystemVariables.Get(sysvar::ShortCutKey), 0);
  EXPECT_EQ(g_SystemVariables.Get(sysvar::PlayTime), 99999);
  // Writing the restored table again must give identical bytes, which covers the entries not
  // checked one by one.
  EXPECT_EQ(Config(), config);
  EXPECT_EQ(Slot(), slot);
}

// Several cases begin with a valid entry that sets 7 and go wrong only later. The old values must
// still be there afterwards, so a restore has to check the whole block before it stores anything.
TEST_F(SystemVariables, CraftedBlocksAreRefusedBeforeAnythingIsSet) {
  const struct {
    const char* what;
    SaveClass cls;
    Bytes block;
  } cases[] = {
      {"index 200", SaveClass::kSystemData, Words({2, 21, 7, 200, 1})},
      {"class-0 index", SaveClass::kSystemData, Words({2, 21, 7, 5, 1})},
      {"class-0 file index", SaveClass::kSystemData, Words({2, 21, 7, 0, 0})},
      {"class-2 index in the system data", SaveClass::kSystemData, Words({2, 21, 7, 83, 1})},
      {"class-1 index in a game save", SaveClass::kGameSave, Words({2, 45, 7, 21, 1})},
      {"count beyond the block", SaveClass::kSystemData, Words({3, 21, 7, 22, 1})},
      {"value cut short", SaveClass::kSystemData, Bytes{1, 0, 0, 0, 21, 0, 0, 0, 7, 0}},
      {"index cut short", SaveClass::kSystemData, Bytes{1, 0, 0, 0, 21, 0}},
      {"huge count", SaveClass::kSystemData, Words({0xFFFFFFFF, 21, 7})},
      {"no count", SaveClass::kSystemData, Bytes{1, 0}},
      {"class 0 block", SaveClass::kNotSaved, Words({1, 5, 7})},
  };
  InstallAllHooks();
  for (const auto& c : cases) {
    EXPECT_FALSE(RestoreSystemVariables(c.block.data(), c.block.size(), c.cls)) << c.what;
    EXPECT_EQ(g_SystemVariables.Get(sysvar::BGMVol), 100) << c.what;
    EXPECT_EQ(g_SystemVariables.Get(sysvar::MesSpeed), 50) << c.what;
    EXPECT_EQ(g_SystemVariables.Get(sysvar::FadeTime1), 500) << c.what;
  }
  // A refused block must not run a hook either.
  EXPECT_TRUE(g_calls.empty());
  // An empty block of either class is fine.
  Bytes none = Words({0});
  EXPECT_TRUE(RestoreSystemVariables(none.data(), none.size(), SaveClass::kGameSave));
}

TEST_F(SystemVariables, ApplyRunsTheHookOfEachVariable) {
  using H = SystemVariableHook;
  InstallAllHooks();
  const struct {
    int index;
    H hook;
  } cases[] = {
      {sysvar::WindowMode, H::kWindowMode},
      {sysvar::BGMVol, H::kBgmVolume},
      {sysvar::SEVol, H::kSoundEffectVolume},
      {sysvar::SysSEVol, H::kSoundEffectVolume},
      {sysvar::VoiceVol, H::kVoiceVolume},
      {sysvar::VoiceSysMute, H::kVoiceVolume},
      {sysvar::VoiceELSEVol, H::kVoiceVolume},
      {sysvar::MovieVol, H::kMovieVolume},
      {sysvar::MesWndFrameView, H::kMessageWindowOpacity},
      {sysvar::MesWndBackView, H::kMessageWindowOpacity},
  };
  for (const auto& c : cases) {
    g_calls.clear();
    // With true as the last argument the value is stored and the variable's hook is run.
    SetSystemVariable(c.index, 2, true);
    EXPECT_EQ(g_SystemVariables.Get(c.index), 2);
    // Exactly one call, and fatal because the next lines read g_calls[0].
    ASSERT_EQ(g_calls.size(), 1u) << c.index;
    EXPECT_EQ(g_calls[0].first, c.hook) << c.index;
    EXPECT_EQ(g_calls[0].second, c.index);
  }
  g_calls.clear();
  for (int i :
       {int(sysvar::EffectMode), int(sysvar::MesSkipMode), int(sysvar::DefBGMVol), int(sysvar::PlayTime)})
    SetSystemVariable(i, 3, true);
  // Neither a set without applying nor a direct Store reaches a hook, even for variables that have
  // one.
  SetSystemVariable(sysvar::BGMVol, 3, false);
  g_SystemVariables.Store(sysvar::WindowMode, 0);
  EXPECT_TRUE(g_calls.empty());

  // File variables: only the six system sounds reload.
  CFileID se(u"sound\\ok.ogg");
  SetSystemVariable(sysvar::CursorSE, se, true);
  SetSystemVariable(sysvar::TitleBGM, se, true);
  SetSystemVariable(sysvar::OKSE, se, false);
  // Of the three sets only CursorSE counts: TitleBGM is not a system sound, and OKSE was set
  // without applying.
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], std::make_pair(H::kSystemSound, int(sysvar::CursorSE)));
  EXPECT_EQ(g_SystemVariables.GetFile(sysvar::CursorSE).Path(), u"sound\\ok.ogg");
  EXPECT_EQ(g_SystemVariables.GetFile(sysvar::CursorSE).Key(), se.Key());
}

// A number written to a file variable, or a file to a number variable, is dropped and leaves both
// forms as they were. Out-of-range indexes are ignored on writing and read back as 0 or an empty
// file.
TEST_F(SystemVariables, WrongFormsAndIndexesAreIgnored) {
  SetSystemVariable(sysvar::DefSnr, 5, true);
  EXPECT_EQ(g_SystemVariables.Get(sysvar::DefSnr), 0);
  EXPECT_EQ(g_SystemVariables.GetFile(sysvar::DefSnr).Name(), u"title\\title.adb");
  SetSystemVariable(sysvar::BGMVol, CFileID(u"a\\b"), true);
  EXPECT_EQ(g_SystemVariables.Get(sysvar::BGMVol), 100);
  EXPECT_TRUE(g_SystemVariables.GetFile(sysvar::BGMVol).Empty());
  SetSystemVariable(-1, 5, true);
  SetSystemVariable(85, 5, true);
  SetSystemVariable(0x7FFF, CFileID(u"a\\b"), true);
  EXPECT_EQ(g_SystemVariables.Get(85), 0);
  EXPECT_TRUE(g_SystemVariables.GetFile(85).Empty());
}

TEST_F(SystemVariables, RestoreAppliesWindowModeAndVolumes) {
  InstallAllHooks();
  g_SystemVariables.Store(sysvar::WindowMode, 0);
  Bytes b = Config();
  // Puts the window mode back to 1, so that the 0 read later can only come from the block.
  InitSystemVariables();
  g_calls.clear();
  ASSERT_TRUE(RestoreSystemVariables(b.data(), b.size(), SaveClass::kSystemData));
  EXPECT_EQ(g_SystemVariables.Get(sysvar::WindowMode), 0);
  int windowCalls = 0, voiceCalls = 0;
  for (auto& c : g_calls) {
    windowCalls += c.first == SystemVariableHook::kWindowMode;
    voiceCalls += c.first == SystemVariableHook::kVoiceVolume;
  }
  EXPECT_EQ(windowCalls, 1);
  // Only the window mode differs from the table here, so the hooks run for each restored variable
  // and not just for changed ones.
  EXPECT_EQ(voiceCalls, 25);  // VoiceVol and the 24 category variables
}

// The category comes from the first folder inside the name: "voice\a\001.ogg" has the name
// "a\001.ogg" and gives 1. The match is case-sensitive and needs the backslash, so "voice\j" falls
// to 11 while "voice\j\x" gives 10.
TEST_F(SystemVariables, VoiceCategory) {
  const struct {
    const char16_t* path;
    int category;
  } cases[] = {
      {u"voice\\a\\001.ogg", 1},  {u"voice\\A\\001.ogg", 11}, {u"voice\\k\\001.ogg", 11},
      {u"voice\\sys\\x.ogg", 0},  {u"voice\\j\\x", 10},       {u"voice\\j", 11},
      {u"voice\\Sys\\x.ogg", 11}, {u"voice\\b\\", 2},         {u"", 11},
  };
  for (const auto& c : cases) {
    CFileID id(c.path);
    EXPECT_EQ(GetVoiceCategory(&id), c.category) << std::u16string(c.path).size();
  }
  // Without a folder the whole path is the name.
  CFileID bare(u"", u"a\\001.ogg");
  EXPECT_EQ(GetVoiceCategory(&bare), 1);
  EXPECT_EQ(GetVoiceCategory(nullptr), 11);
  // A muted category (negative mute) falls to the ELSE category.
  CFileID a(u"voice\\a\\001.ogg");
  g_SystemVariables.Store(sysvar::VoiceAMute, -1);
  EXPECT_EQ(GetVoiceCategory(&a), 11);
  g_SystemVariables.Store(sysvar::VoiceAMute, 1);
  EXPECT_EQ(GetVoiceCategory(&a), 1);
}

TEST_F(SystemVariables, IdentitiesAreCopiedWholeAcrossThreads) {
  // Folder and name differ in text and length, so a mix of the two identities would match neither.
  const CFileID one(u"one", u"first\\file.ogg"), two(u"second-folder", u"b.ogg");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) SetSystemVariable(sysvar::PageSE, (i & 1) ? one : two, false);
  });
  // Failures are counted and checked after the join: a fatal assertion inside the loop would
  // return while the thread is still joinable, which ends the process.
  int bad = 0;
  for (int i = 0; i < 20000; ++i) {
    CFileID f = g_SystemVariables.GetFile(sysvar::PageSE);
    // Empty is accepted because the reader may get here before the writer's first store.
    if (!(f.Empty() || (f == one && f.Name() == one.Name()) || (f == two && f.Name() == two.Name()))) ++bad;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace tovrik
