// The system data and game save images: their bytes, the round trip of
// every block (with the real message window and choices, the story going
// on where it was saved), and the loads that are refused whole.
#include <cstring>

#include "fake_gallery.h"
#include "fs/file_id.h"
#include "platform/file.h"
#include "media/movie.h"
#include "media/movie_fakes.h"
#include "media/sound.h"
#include "media/sound_buffer.h"
#include "media/sound_channel.h"
#include "render/texture_cache.h"
#include "screens/mes_log.h"
#include "screens/mes_wnd_layer.h"
#include "screens/select_layer.h"
#include "screens/text_box_fixture.h"
#include "support/input_feed.h"
#include "support/scn_builder.h"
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

// A BGM played to its end by the session a load leaves fades out without
// releasing the saved frame's key of the same number.
TEST_F(SoundLoads, TheBgmFadedOutByALoadReleasesNoSavedKey) {
  const CFileID menu(u"adv", u"idle.adb");
  StartIdleScript();
  const uint32_t line = g_ScenarioVM.BeginWait();
  ASSERT_TRUE(g_ScenarioVM.CallScenarioFile(menu));
  ASSERT_EQ(g_SaveLoad.SaveSlot(3), 0);

  // Started again, the keys count from 1 again.
  g_ScenarioVM.Reset();
  StartIdleScript();
  const uint32_t music = g_ScenarioVM.BeginWait();
  ASSERT_EQ(music, line);
  ASSERT_TRUE(g_BGM.Open(CFileID(u"bgm", u"a.wav")));
  g_BGM.Play(false, 0, 80, music);
  ASSERT_TRUE(g_ScenarioVM.CallScenarioFile(menu));
  ASSERT_EQ(g_SaveLoad.LoadSlot(3), 0);
  ASSERT_EQ(g_BGM.State(), channel::kFadingOut);
  g_BGM.Update(600, false);
  ASSERT_EQ(g_BGM.State(), channel::kClosed);
  g_ScenarioVM.Return();
  EXPECT_TRUE(g_ScenarioVM.IsWaiting());
  EXPECT_EQ(g_ScenarioVM.CurrentWaitKey(), line);
}


}  // namespace
}  // namespace tovrik

namespace tovrik {
namespace {

CMesWndLayer* g_storyWindow = nullptr;

// The real message window and choices over the payload picture layers, run
// frame by frame as the game thread runs them. The story saves and loads
// from a menu script called on top of it, as the window's buttons and the
// hot keys call the save and load screens.
class StoryLoads : public SaveTest {
 protected:
  static constexpr int32_t kW = 1280, kH = 720;

  void SetUp() override {
    SaveTest::SetUp();
    g_GraphicsDevice.Configure(kW, kH, u"test");
    g_SystemSetting.screenWidth = kW;
    g_SystemSetting.screenHeight = kH;
    g_SystemSetting.fontSizes = {16, 20, 24, 32, 40, 12, 40, 20};
    g_SystemSetting.lineSpacings = {18, 24, 28, 36, 44, 14, 44, 0};
    g_SystemVariables[sysvar::FadeTime3] = 0;
    CreateTextureCache();
    store.Init(100);
    dir.Write("system/window/window.scn", test::ScnBuilder()
                                              .Control({.name = "名前", .pos = {{60, 506, 560, 552}}})
                                              .Control({.name = "テキスト", .pos = {{60, 552, 1100, 696}}})
                                              .Build());
    Script("adv/story.adb", 20);
    Script("adv/menu.adb", 4);
    BuildLayers(1, &wnd, &choices);
    ASSERT_TRUE(wnd.Create());
    ASSERT_TRUE(choices.Create());
    g_storyWindow = &wnd;
    SetSlotTextHook([](std::u16string& name, std::u16string& text) { g_storyWindow->CopySlotTexts(name, text); });
    StartStory();
  }
  void TearDown() override {
    CloseMoviePlayer();
    g_Movie.SetServices({});
    SetSlotTextHook(nullptr);
    g_storyWindow = nullptr;
    wnd.Reset();
    choices.Reset();
    log.Reset();
    store.Free();
    SaveTest::TearDown();
    DestroyTextureCache();
  }

  void Script(const std::string& rel, uint32_t commands) {
    test::AdbBuilder b;
    for (uint32_t i = 0; i < commands; ++i) b.Command(op::kValClear);
    dir.Write(rel, b.Build());
  }
  static void StartStory() {
    ASSERT_TRUE(g_ScenarioVM.GotoScenarioFile(true, CFileID(u"adv", u"story.adb"), gotomode::kJump, std::nullopt));
    g_ScenarioVM.SetScenarioPos(5);
  }
  // A line of the story: the window shows the speaker and types the text
  // while the script waits on the line's key.
  uint32_t Say(const std::u16string& name, const std::u16string& text) {
    EXPECT_EQ(wnd.SetWindow(0, true, false, &name, 0xFFFF, 0, nullptr, nullptr, 0), 0);
    const uint32_t key = g_ScenarioVM.BeginWait();
    EXPECT_TRUE(wnd.SetText(0, key, text, g_ScenarioVM.Depth()));
    return key;
  }
  // One game-thread frame: the poll, the input passes from the top, the
  // updates, the redraw test (which types the text on).
  void Frame(const std::vector<int>& down = {}) {
    test::FeedPoll(input, 640, 300, down, kH);
    if (choices.Input(16, false) == kInputPassed) wnd.Input(16, false);
    wnd.Update(16, false);
    choices.Update(16, false);
    wnd.NeedsRedraw();
  }
  template <typename F>
  bool FramesUntil(F f) {
    for (int i = 0; i < 200; ++i) {
      Frame();
      if (f()) return true;
    }
    return false;
  }
  // The menu script called on top of the story; it waits on the key of the
  // job `run` stands for, then leaves (EXIT TYPE=SCRIPT).
  template <typename F>
  static void FromMenu(F run) {
    ASSERT_TRUE(g_ScenarioVM.CallScenarioFile(CFileID(u"adv", u"menu.adb")));
    const uint32_t job = g_ScenarioVM.BeginWait();
    run();
    ResumeScript(job);
    g_ScenarioVM.Return();
  }
  // Slot 1 saved from the menu; the body as it was written.
  static std::vector<uint8_t> SaveFromMenu() {
    std::vector<uint8_t> saved;
    FromMenu([&saved] {
      ASSERT_EQ(g_SaveLoad.SaveSlot(1), 0);
      saved = Body();
    });
    return saved;
  }
  // Slot 1 loaded from the menu once the variables, a picture layer and
  // the title changed too: every block written again equals the saved one.
  void LoadFromMenu(const std::vector<uint8_t>& saved) {
    SetScenarioVariable(u"story", GetScenarioVariable(u"story") + 1);
    pictures[0]->payload.push_back(7);
    g_SaveLoad.SetSaveTitle(u"elsewhere");
    FromMenu([&saved] {
      ASSERT_NE(Body(), saved);
      ASSERT_EQ(g_SaveLoad.LoadSlot(1), 0);
      EXPECT_EQ(Body(), saved);
    });
  }
  static bool WaitsOn(uint32_t key) { return g_ScenarioVM.IsWaiting() && g_ScenarioVM.CurrentWaitKey() == key; }
  static std::u16string WindowText() {
    std::u16string name, text;
    g_storyWindow->CopySlotTexts(name, text);
    return name + u":" + text;
  }

  InputState input;
  test::RecordingFonts fonts;
  MesLogStore store;
  CMesLogLayer log{{g_ScenarioVM, input, fonts, g_GraphicsDevice}, store};
  CSelectLayer choices{{g_ScenarioVM, input, fonts, g_GraphicsDevice}};
  CMesWndLayer wnd{{g_ScenarioVM, input, fonts, g_GraphicsDevice}, &log, &choices};
};

TEST_F(StoryLoads, AHalfTypedNamedLineComesBackAndTheStoryGoesOnWhereItWas) {
  const uint32_t line = Say(u"太郎", u"あいうえお");
  Frame();
  Frame();
  const int32_t cursor = wnd.TextBox().Cursor();
  ASSERT_GT(cursor, 0);
  ASSERT_LT(cursor, 5);
  const uint32_t pc = g_ScenarioVM.Pc();
  const std::vector<uint8_t> saved = SaveFromMenu();
  ASSERT_TRUE(WaitsOn(line));
  // The slot header has the speaker and the whole line.
  const std::vector<uint8_t> file = ReadSave("save1.dat");
  SlotHeaderContent header;
  ASSERT_TRUE(ParseSlotHeader(file.data() + 48, U32At(file, 8), header));
  EXPECT_EQ(header.name, u"太郎");
  EXPECT_EQ(header.text, u"あいうえお");

  // The game is started again and played to another line. A new session
  // hands out the same keys: the line's key is the saved line's again.
  wnd.Reset();
  g_ScenarioVM.Reset();
  StartStory();
  g_ScenarioVM.SetScenarioPos(12);
  const uint32_t other = Say(u"花子", u"かきくけこさしすせそ");
  EXPECT_EQ(other, line);
  Frame();
  LoadFromMenu(saved);

  // Back where it was saved: the same line, half typed, the script waiting
  // on it; once it is typed out the story runs on from there.
  EXPECT_TRUE(WaitsOn(line));
  EXPECT_EQ(g_ScenarioVM.Pc(), pc);
  EXPECT_EQ(WindowText(), u"太郎:あいうえお");
  EXPECT_EQ(wnd.TextBox().Cursor(), cursor);
  ASSERT_TRUE(FramesUntil([] { return !g_ScenarioVM.IsWaiting(); }));
  EXPECT_TRUE(wnd.TextBox().AtEnd());
  EXPECT_EQ(g_ScenarioVM.Pc(), pc);
  EXPECT_EQ(g_ScenarioVM.Step(), CScenarioVM::StepResult::kRan);
  EXPECT_EQ(g_ScenarioVM.Pc(), pc + 1);
}

// The same with a movie of the new session waiting on the saved line's key:
// stopping it at the load does not release the saved line either.
TEST_F(StoryLoads, AMovieOfTheSessionLeftDoesNotReleaseTheSavedLine) {
  const uint32_t line = Say(u"太郎", u"あいうえお");
  Frame();
  const std::vector<uint8_t> saved = SaveFromMenu();

  wnd.Reset();
  g_ScenarioVM.Reset();
  StartStory();
  std::vector<std::shared_ptr<test::FakeGraphState>> graphs;
  MovieServices services;
  services.makeGraph = [&graphs](const MovieGraphServices& gs) {
    graphs.push_back(std::make_shared<test::FakeGraphState>());
    return std::make_unique<test::FakeGraph>(graphs.back(), gs.sink);
  };
  services.notify = [] {};
  g_Movie.SetServices(std::move(services));
  ASSERT_EQ(InitMoviePlayer(320, 240), 0);
  std::vector<uint8_t> mpeg = {0, 0, 1, 0xBA, 0x21};
  mpeg.resize(2048, 0xFF);
  dir.Write("movie/a.mpg", mpeg);
  ASSERT_EQ(g_Movie.Open(CFileID(u"movie", u"a.mpg")), hresult::kOk);
  const uint32_t movie = g_ScenarioVM.BeginWait();
  ASSERT_EQ(movie, line);
  ASSERT_TRUE(g_Movie.Play(-1, -1, movie, false));
  LoadFromMenu(saved);
  EXPECT_FALSE(g_Movie.IsRunning());
  EXPECT_TRUE(WaitsOn(line));
  EXPECT_EQ(WindowText(), u"太郎:あいうえお");
}

TEST_F(StoryLoads, ShownChoicesComeBackAndTheChoiceTakenThenMovesTheStory) {
  const uint32_t line = Say(u"太郎", u"どうする");
  ASSERT_TRUE(FramesUntil([line] { return !WaitsOn(line); }));
  ASSERT_EQ(g_ScenarioVM.Step(), CScenarioVM::StepResult::kRan);
  const uint32_t pc = g_ScenarioVM.Pc();
  const uint32_t key = g_ScenarioVM.BeginWait();
  ScriptKey script{};
  script[0] = 7;
  choices.BeginChoices(2, 1, script);
  choices.AddChoice(u"はい", 12);
  choices.AddChoice(u"いいえ", 15);
  ASSERT_TRUE(choices.WaitForChoice(key, g_ScenarioVM.Depth()));
  ASSERT_TRUE(FramesUntil([this] { return choices.State() == scnstate::kWaiting; }));
  const std::vector<uint8_t> saved = SaveFromMenu();
  ASSERT_TRUE(WaitsOn(key));

  // Played on: the first choice is taken and the story says another line.
  Frame({button::kOk});
  ASSERT_TRUE(FramesUntil([] { return !g_ScenarioVM.IsWaiting(); }));
  ASSERT_EQ(g_ScenarioVM.Pc(), 12u);
  Say(u"花子", u"そう");
  Frame();
  LoadFromMenu(saved);

  // The choices are shown again under the saved line and the script waits
  // on them; the other choice taken now moves the story to its target.
  EXPECT_TRUE(WaitsOn(key));
  EXPECT_EQ(g_ScenarioVM.Pc(), pc);
  EXPECT_EQ(WindowText(), u"太郎:どうする");
  EXPECT_EQ(choices.Count(), 2);
  EXPECT_EQ(choices.State(), scnstate::kWaiting);
  Frame({button::kDown});
  Frame();
  Frame({button::kOk});
  ASSERT_TRUE(FramesUntil([] { return !g_ScenarioVM.IsWaiting(); }));
  EXPECT_EQ(g_ScenarioVM.Pc(), 15u);
  EXPECT_EQ(choices.State(), scnstate::kEmpty);
}

}  // namespace
}  // namespace tovrik
