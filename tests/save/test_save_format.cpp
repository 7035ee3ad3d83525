// The system data and game save images: their bytes, the round trip of
// every block, and the loads that are refused whole.
#include <cstring>

#include "fake_gallery.h"
#include "fs/file_id.h"
#include "platform/file.h"
#include "media/sound.h"
#include "media/sound_buffer.h"
#include "media/sound_channel.h"
#include "support/manual_timers.h"
#include "support/ogg_writer.h"
#include "support/wave_writer.h"
#include "support/adb_builder.h"
#include "save_fixture.h"

namespace tovrik {
namespace {

using test::PutU32;
using test::SaveTest;

constexpr int kConfigVar = sysvar::Vibration;   // save class 1
constexpr int kSlotVar = sysvar::MesAutoTime;   // save class 2

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) { return LoadU32(b.data() + at); }

using Gallery = test::FakeGallery;


// A call stack of three frames and a timed continuation with the key.
std::vector<uint8_t> CallStack(uint32_t timedKey, uint32_t depth = 3) {
  ByteWriter w;
  w.U32(1234);
  w.U32(timedKey);
  w.U32(depth);
  for (uint32_t i = 0; i < depth; ++i) {
    w.U32(10 + i);
    w.U32(i == 1 ? timedKey + 1 : 0);
    CFileID(u"adv", u"story" + std::u16string(1, char16_t(u'0' + i)) + u".adb").Serialize(w);
  }
  return std::move(w.Data());
}

TEST_F(SaveTest, SystemDataBytes) {
  const std::vector<uint8_t> d = BuildSystemData(-1);
  ASSERT_GE(d.size(), 48u);
  const uint8_t head[] = {0x54, 0x41, 0x53, 0x43, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(d.data(), head, 8), 0);
  const uint32_t p = U32At(d, 8);
  EXPECT_EQ(U32At(d, 12), 0xFFFFFFFFu);
  uint32_t sum = 0;
  for (size_t i = 0; i < 6; ++i) sum += U32At(d, 16 + 4 * i);
  EXPECT_EQ(sum, p);
  EXPECT_EQ(U32At(d, 40), 0u);
  EXPECT_EQ(U32At(d, 44), 0u);
  EXPECT_EQ(d.size(), 48u + p);
  // No gallery installed: each block is n = 0.
  for (size_t g = 0; g < 3; ++g) EXPECT_EQ(U32At(d, 28 + 4 * g), 4u);
  EXPECT_EQ(U32At(d, d.size() - 4), 0u);
}

TEST_F(SaveTest, SystemDataRoundTripWithFewerAndMoreStoredGalleryWords) {
  Gallery cg({1, 2}), scene({5, 6, 7, 8, 9, 10}), music({3});
  SetGalleryBitsSource(0, &cg);
  SetGalleryBitsSource(1, &scene);
  SetGalleryBitsSource(2, &music);
  SetSystemVariable(kConfigVar, 1, false);
  TestAndMarkMessageRead(FindScriptReadMarks(CFileID(u"adv", u"a.adb").PathKey()), 4);
  const std::vector<uint8_t> d = BuildSystemData(6);

  // This build's galleries have more CG words and fewer scene words.
  Gallery cg4({9, 9, 9, 9}), scene2({0, 0});
  SetGalleryBitsSource(0, &cg4);
  SetGalleryBitsSource(1, &scene2);
  SetGalleryBitsSource(2, nullptr);  // a gallery without its source skips its words
  SetSystemVariable(kConfigVar, 0, false);
  ClearReadMarks();
  int32_t newest = -1;
  ASSERT_EQ(ApplySystemData(d.data(), d.size(), newest), 0);
  EXPECT_EQ(newest, 6);
  EXPECT_EQ(cg4.words, (std::vector<uint32_t>{1, 2, 0, 0}));
  EXPECT_EQ(scene2.words, (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(g_SystemVariables.Get(kConfigVar), 1);
  EXPECT_TRUE(TestAndMarkMessageRead(FindScriptReadMarks(CFileID(u"adv", u"a.adb").PathKey()), 4));
}

TEST_F(SaveTest, SystemDataRefusals) {
  Gallery cg({1, 2});
  SetGalleryBitsSource(0, &cg);
  SetSystemVariable(kConfigVar, 1, false);
  const std::vector<uint8_t> good = BuildSystemData(3);
  const size_t vars = 48, cgBlock = 48 + U32At(good, 16) + U32At(good, 20) + U32At(good, 24);
  struct Row {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  } const rows[] = {
      {"shorter than its header", [](auto& b) { b.resize(47); }},
      {"wrong magic", [](auto& b) { b[0] = 'X'; }},
      {"wrong version", [](auto& b) { b[6] = 2; }},
      {"a negative size", [](auto& b) { PutU32(b, 20, 0xFFFFFFFF); }},
      {"sizes past the file", [](auto& b) { PutU32(b, 36, U32At(b, 36) + 1); }},
      {"truncated", [](auto& b) { b.pop_back(); }},
      {"gallery words past the block", [cgBlock](auto& b) { PutU32(b, cgBlock, 3); }},
      {"a gallery that refuses its words", [](auto&) {}},
      {"a variable of the other class", [vars](auto& b) { PutU32(b, vars + 4, uint32_t(kSlotVar)); }},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> b = good;
    r.change(b);
    cg.refuse = std::string(r.what).find("refuses") != std::string::npos;
    SetSystemVariable(kConfigVar, 0, false);
    cg.words = {7, 7};
    int32_t newest = -1;
    EXPECT_EQ(ApplySystemData(b.data(), b.size(), newest), 1) << r.what;
    EXPECT_EQ(newest, -1) << r.what;
    EXPECT_EQ(g_SystemVariables.Get(kConfigVar), 0) << r.what;
    EXPECT_EQ(cg.words, (std::vector<uint32_t>{7, 7})) << r.what;
  }
}

TEST_F(SaveTest, SlotHeaderAndTitleBytes) {
  EXPECT_EQ(SlotHeaderSize(192, 108, 13, 0, 0), 62288u);
  g_SaveLoad.SetThumbnailSize(192, 108);
  const std::vector<uint8_t> file = [] {
    SlotHeaderContent h;
    h.title = u"-- No Data --";
    h.thumbWidth = 192;
    h.thumbHeight = 108;
    h.time = {2026, 12, 19, 7, 5, 9};
    h.playTime = 3725000;
    return BuildGameSave(&h, h.title, SaveKey());
  }();
  EXPECT_EQ(std::memcmp(file.data(), "QASC", 4), 0);
  EXPECT_EQ(U32At(file, 8), 62288u);
  EXPECT_EQ(std::memcmp(file.data() + 92, u"-- No Data --", 26), 0) << "the title at file offset 92";
  SlotHeaderContent back;
  ASSERT_TRUE(ParseSlotHeader(file.data() + 48, 62288, back));
  EXPECT_EQ(back.title, u"-- No Data --");
  EXPECT_EQ(back.time.year, 2026);
  EXPECT_EQ(back.time.second, 9);
  EXPECT_EQ(back.playTime, 3725000);
  EXPECT_EQ(back.thumbnail.size(), 192u * 108 * 3);
  EXPECT_TRUE(back.name.empty() && back.text.empty());
  // Texts or a thumbnail that would run past the header are refused.
  EXPECT_FALSE(ParseSlotHeader(file.data() + 48, 62288 - 60000, back));

  EXPECT_EQ(TitleBlockSize(3), 8u);
  EXPECT_EQ(TitleBlockSize(0), 4u);
  // Plain (empty keyword): the title ends the body.
  const std::vector<uint8_t> q = BuildGameSave(nullptr, u"abc", SaveKey());
  EXPECT_EQ(U32At(q, 8), 0u);
  EXPECT_EQ(U32At(q, 36), 8u);
  const uint8_t tail[] = {'a', 0, 'b', 0, 'c', 0, 0, 0};
  EXPECT_EQ(std::memcmp(q.data() + q.size() - 8, tail, 8), 0);
}

// The entries' kinds and indexes of the running stack's snapshot.
std::vector<std::pair<uint16_t, uint16_t>> Kinds(const std::vector<uint8_t>& s) {
  std::vector<std::pair<uint16_t, uint16_t>> k;
  const uint32_t c = LoadU32(s.data());
  for (uint32_t i = 0; i < c; ++i) k.emplace_back(LoadU16(s.data() + 4 + 8 * i), LoadU16(s.data() + 6 + 8 * i));
  return k;
}

TEST_F(SaveTest, LayerSnapshotEntries) {
  using K = std::vector<std::pair<uint16_t, uint16_t>>;
  // Until the message window and the choice layer fill their slots they
  // have no entries: C is n + 3.
  BuildLayers(0, false);
  EXPECT_EQ(Kinds(BuildLayerSnapshot()), (K{{0, 0}, {2, 0}, {3, 0}}));
  BuildLayers(0, true);
  const std::vector<uint8_t> s = BuildLayerSnapshot();
  EXPECT_EQ(Kinds(s), (K{{0, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));
  // The movie layer's block is 4 zero bytes, right after the base layer's.
  const uint32_t movieAt = LoadU32(s.data() + 16);
  EXPECT_EQ(LoadU32(s.data() + movieAt), 0u);
  EXPECT_EQ(LoadU32(s.data() + 24), movieAt + 4);
  BuildLayers(2, true);
  EXPECT_EQ(Kinds(BuildLayerSnapshot()), (K{{0, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {1, 0}, {1, 1}}));
}

class Loads : public SaveTest {
 protected:
  // Everything a save holds, changed by `v`.
  void SetState(int32_t v) {
    SetScenarioVariable(u"story", v);
    SetSystemVariable(kSlotVar, 100 + v, false);
    ASSERT_TRUE(g_ScenarioVM.RestoreScenarioSnapshot(CallStack(uint32_t(500 + v)).data(), CallStack(500).size()));
    window.payload = {uint8_t(v), 1, 2};
    choice.payload = {uint8_t(v)};
    pictures[0]->payload = std::vector<uint8_t>(size_t(10 + v), uint8_t(v));
    g_SaveLoad.SetSaveTitle(v == 1 ? u"first" : u"second");
  }
};

TEST_F(Loads, EveryBlockComesBackAsSaved) {
  SetState(1);
  ASSERT_EQ(g_SaveLoad.SaveSlot(1), 0);
  ASSERT_EQ(g_SaveLoad.QuickSave(), 0);
  const std::vector<uint8_t> saved = Body();
  for (const bool quick : {false, true}) {
    SetState(2);
    ASSERT_NE(Body(), saved);
    const int resets = window.resets;
    ASSERT_EQ(quick ? g_SaveLoad.QuickLoad() : g_SaveLoad.LoadSlot(1), 0);
    EXPECT_EQ(Body(), saved) << (quick ? "quick" : "slot");
    EXPECT_EQ(window.resets, resets + 1) << "every saved layer is reset first";
    EXPECT_EQ(g_SaveLoad.SaveTitle(), u"first");
    EXPECT_EQ(g_ScenarioVM.Frame(2).returnIndex, 12u);
  }
  // The restored keys (501 timed, 502 in a frame) are not handed out again.
  StartIdleScript();
  EXPECT_GT(g_ScenarioVM.BeginWait(), 502u);
  g_ScenarioVM.EndWait(g_ScenarioVM.CurrentWaitKey());
  // The quick save has no slot header.
  EXPECT_EQ(U32At(ReadSave("qsave.dat"), 8), 0u);
}

TEST_F(Loads, RefusedSavesChangeNothing) {
  SetState(1);
  ASSERT_EQ(g_SaveLoad.SaveSlot(1), 0);
  const std::vector<uint8_t> sealed = ReadSave("save1.dat");
  // The same save with a plain body, so blocks can be crafted.
  const SaveKey key = g_SaveLoad.Key();
  g_SaveLoad.SetKey(SaveKey());
  ASSERT_EQ(g_SaveLoad.SaveSlot(1), 0);
  const std::vector<uint8_t> plain = ReadSave("save1.dat");
  g_SaveLoad.SetKey(key);
  const size_t h = U32At(plain, 8);
  auto at = [&](int block) {
    size_t o = 48 + h;
    for (int i = 0; i < block; ++i) o += U32At(plain, 12 + 4 * size_t(i));
    return o;
  };
  const size_t layers = at(saveblock::kLayers), sound = at(saveblock::kSound);
  using Change = std::function<void(std::vector<uint8_t>&)>;
  struct Row {
    const char* what;
    bool enciphered;
    Change change;
    int code = saveload::kNotASave;
  } const rows[] = {
      {"truncated", true, [](auto& b) { b.resize(b.size() - 3); }},
      {"only the header", true, [](auto& b) { b.resize(48); }},
      {"shorter than a header", true, [](auto& b) { b.resize(20); }},
      {"wrong magic", true, [](auto& b) { b[1] = 'B'; }},
      {"wrong version", true, [](auto& b) { PutU32(b, 4, 0x00020000); }},
      {"a negative block size", true, [](auto& b) { PutU32(b, 24, 0xFFFFFFF0); }},
      {"a slot header past the file", true, [](auto& b) { PutU32(b, 8, 0x7FFFFFFF); }},
      {"sizes that sum past the file", true,
       [](auto& b) {
         PutU32(b, 12, 0x7FFFFFFF);
         PutU32(b, 16, 0x7FFFFFFF);
       }},
      {"flipped bytes in the first block", true, [h](auto& b) { b[48 + h + 9] ^= 0x5A; }},
      {"a call stack 17 deep", false, [h](auto& b) { PutU32(b, 48 + h + 8, 17); }},
      {"a variable of the other class", false, [&](auto& b) { PutU32(b, at(saveblock::kSystemVariables) + 4, kConfigVar); }},
      {"local variables past their block", false, [&](auto& b) { PutU32(b, at(saveblock::kLocalVariables), 1000); }},
      {"more layer entries than fit", false, [layers](auto& b) { PutU32(b, layers, 0x20000000); }},
      {"a layer offset outside the snapshot", false, [layers](auto& b) { PutU32(b, layers + 8, 0x00FFFFFF); }},
      {"a layer block past the snapshot", false,
       [layers](auto& b) { PutU32(b, layers + LoadU32(b.data() + layers + 8), 0x00FFFFFF); }},
      {"a layer block its owner refuses", false,
       [layers](auto& b) {
         // Entry 3 is the message window, whose payload starts with v.
         b[layers + LoadU32(b.data() + layers + 4 + 8 * 3 + 4) + 4] = 0xEE;
       }},
      {"an effect block of another length", false,
       [layers](auto& b) { PutU32(b, layers + LoadU32(b.data() + layers + 4 + 8 * 2 + 4), 8); }},
      {"sound sizes past the snapshot", false, [sound](auto& b) { PutU32(b, sound + 8, 0x1000); }},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> b = r.enciphered ? sealed : plain;
    r.change(b);
    WriteSave("save1.dat", b);
    SetState(2);
    const std::vector<uint8_t> before = Body();
    g_SaveLoad.SetKey(r.enciphered ? key : SaveKey());
    EXPECT_EQ(g_SaveLoad.LoadSlot(1), r.code) << r.what;
    g_SaveLoad.SetKey(key);
    EXPECT_EQ(Body(), before) << r.what;
    EXPECT_EQ(g_SaveLoad.SaveTitle(), u"second") << r.what;
  }
  // The plain file as it was written loads, so each row above was refused
  // by its own change.
  WriteSave("save1.dat", plain);
  g_SaveLoad.SetKey(SaveKey());
  EXPECT_EQ(g_SaveLoad.LoadSlot(1), 0);
  g_SaveLoad.SetKey(key);
  SetState(2);
  // Deciphered with another keyword the body is refused the same way.
  WriteSave("save1.dat", sealed);
  g_SaveLoad.SetKey(MakeSaveKey("some other keyword"));
  const std::vector<uint8_t> before = Body();
  EXPECT_EQ(g_SaveLoad.LoadSlot(1), saveload::kNotASave);
  EXPECT_EQ(Body(), before);
  g_SaveLoad.SetKey(key);
  EXPECT_EQ(g_SaveLoad.LoadSlot(7), saveload::kCannotOpen) << "no such file";
  // The untouched file still loads.
  EXPECT_EQ(g_SaveLoad.LoadSlot(1), 0);
  EXPECT_EQ(GetScenarioVariable(u"story"), 1);
}

}  // namespace
}  // namespace tovrik

namespace tovrik {
namespace {

std::vector<uint8_t> Seed(const std::string& name) {
  std::vector<uint8_t> b;
  EXPECT_TRUE(ReadWholeFile(std::string(TOVRIK_SOURCE_DIR) + "/tests/save/corpus/" + name, b)) << name;
  return b;
}

// The fuzz targets start from images the readers take whole.
TEST_F(SaveTest, TheFuzzSeedsAreAccepted) {
  const std::vector<uint8_t> system = Seed("fuzz_save_headers/system_data");
  int32_t newest = 0;
  EXPECT_EQ(ApplySystemData(system.data(), system.size(), newest), 0);
  EXPECT_EQ(newest, -1);
  for (const char* name : {"fuzz_save_headers/slot_header", "fuzz_save_headers/quick_save"}) {
    const std::vector<uint8_t> file = Seed(name);
    GameSaveHeader h;
    ASSERT_TRUE(ParseGameSaveHeader(file.data(), file.size(), h, file.size())) << name;
    SlotHeaderContent c;
    if (h.slotHeaderSize) {
      ASSERT_TRUE(ParseSlotHeader(file.data() + 48, size_t(h.slotHeaderSize), c));
      EXPECT_EQ(c.text, u"t\nu");
    }
    std::u16string title;
    EXPECT_EQ(ApplyGameSave(h, file.data() + 48 + h.slotHeaderSize, size_t(h.BodySize()), title), 0) << name;
    EXPECT_EQ(title, u"ab");
  }
}

}  // namespace
}  // namespace tovrik

namespace tovrik {
namespace {

// The BGM and a voice on streams of WAVE files, the timers run by hand.
class SoundLoads : public SaveTest {
 protected:
  void SetUp() override {
    SaveTest::SetUp();
    SetSoundTimers(&timers);
    ASSERT_EQ(InitSound(), 0u);
    const std::vector<uint8_t> wave = test::MakeWave(test::Ramp(48000, 2), 2, 48000);
    dir.Write("bgm/a.wav", wave);
    dir.Write("voice/a/1.wav", wave);
  }
  void TearDown() override {
    CloseSoundChannels();
    ReleaseSound();
    SetSoundTimers(nullptr);
    SaveTest::TearDown();
  }
  static void PlayBgm() {
    ASSERT_TRUE(g_BGM.Open(CFileID(u"bgm", u"a.wav")));
    g_BGM.Play(true, 0, 80, 0);
  }
  test::ManualTimers timers;
};

TEST_F(SoundLoads, ChannelsComeBackAndASaveWithoutBgmFadesItOut) {
  PlayBgm();
  ASSERT_TRUE(g_Voice.Open(CFileID(u"voice", u"a\\1.wav")));
  g_Voice.Play(false, 0, 100, 0);
  ASSERT_EQ(g_SaveLoad.QuickSave(), 0);
  const std::vector<uint8_t> saved = Body();
  g_BGM.Stop(0);
  g_Voice.Stop(0);
  ASSERT_EQ(g_BGM.State(), channel::kClosed);
  ASSERT_EQ(g_SaveLoad.QuickLoad(), 0);
  EXPECT_EQ(g_BGM.State(), channel::kPlaying);
  EXPECT_EQ(g_BGM.File(), CFileID(u"bgm", u"a.wav"));
  EXPECT_EQ(g_Voice.State(), channel::kPlaying);
  EXPECT_EQ(Body(), saved);

  // Saved while nothing played: the BGM playing at the load fades out.
  g_BGM.Stop(0);
  g_Voice.Stop(0);
  ASSERT_EQ(g_SaveLoad.SaveSlot(3), 0);
  PlayBgm();
  ASSERT_EQ(g_SaveLoad.LoadSlot(3), 0);
  EXPECT_EQ(g_BGM.State(), channel::kFadingOut);
  EXPECT_EQ(g_BGM.Fade().duration, 500);
  EXPECT_EQ(g_BGM.Fade().target, 0);
}

}  // namespace
}  // namespace tovrik
