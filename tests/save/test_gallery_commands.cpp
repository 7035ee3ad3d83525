// The gallery commands on the real script machine, with hand-built images,
// lists on a game folder, a layout in a screen layer and the BGM channel on
// the null sound output.
#include <gtest/gtest.h>

#include <functional>

#include "media/sound.h"
#include "media/sound_channel.h"
#include "media/sound_fakes.h"
#include "platform/text.h"
#include "render/texture_cache.h"
#include "save/gallery.h"
#include "save/gallery_commands.h"
#include "screens/display_controls.h"
#include "screens/scn_layer.h"
#include "script/named_variables.h"
#include "script/settings.h"
#include "support/box_capture.h"
#include "support/manual_timers.h"
#include "support/ogg_writer.h"
#include "support/png_writer.h"
#include "support/scn_builder.h"
#include "support/wave_writer.h"

namespace tovrik {
namespace {

using test::AdbBuilder;

// Runs gallery commands as bytecode and checks what they leave behind. SetUp writes the three
// lists to a game folder, loads the galleries from them, and installs the unlock hooks and command
// handlers. Each test then builds a script with AdbBuilder, hands it to RunScript and reads the
// result from scenario variables, the trace of scripts passed, the BGM channel or the controls of
// screen layer 0. The galleries, layer, channels and handlers are globals, so TearDown has to undo
// what SetUp and the test put in them.
constexpr uint16_t kWait = 2;
constexpr uint16_t kCallMode = 0, kRootMode = 2;

class GalleryCommands : public test::SoundStateTest {
 protected:
  void SetUp() override {
    SoundStateTest::SetUp();
    InitScenarioVariables();
    // The manual timers are in place before the sound starts, and TearDown takes them away only
    // after ReleaseSound, so the running sound never loses its timers.
    SetSoundTimers(&timers);
    ASSERT_EQ(InitSound(), 0u);
    CreateTextureCache();
    // The row "h" is a heading and is not counted. Category 0 has two entries: entry 0 with two
    // images and entry 1 with one, which gives the 3 images and 2 lines expected below.
    dir.Write("system/album/list.csv", "h\n0,th\\a.png,cg\\a1.png,cg\\a2.png\n0,th\\b.png,cg\\b1.png\n");
    // Entries are numbered within their category, so s03 is entry 0 of category 1. S01.ADV differs
    // from the file adv/s01.adb in case and extension, and missing.adv gets no file at all.
    dir.Write("system/flashback/list.csv",
              "h\n0,th\\s1.png,adv\\S01.ADV\n0,th\\s2.png,adv\\missing.adv\n1,th\\s3.png,adv\\s03.adb\n");
    dir.Write("system/music/list.csv",
              "h\nOne,th\\1.png,img\\1.png,bgm\\a.wav,1:00\nTwo,th\\2.png,img\\2.png,bgm\\b.wav\n");
    // Track 0 is the one with a sound file. Track 1's bgm\b.wav is listed but not written, which
    // the music test needs.
    dir.Write("bgm/a.wav", test::MakeWave(test::Ramp(4800, 2), 2, 48000));
    // The thumbnail is 8 pixels wide and the default blank written later is 4, so a picture's
    // width tells which of them a slot shows.
    dir.Write("th/a.png", test::EncodePng(test::MakeTrueColorPng(
                              8, 8, true, [](int32_t, int32_t) { return 0xFFFF0000u; })));
    ASSERT_EQ(g_CGMemorial.Load(), memload::kLoaded);
    ASSERT_EQ(g_SceneMemorial.Load(), memload::kLoaded);
    ASSERT_EQ(g_BGMMemorial.Load(), memload::kLoaded);
    memorial::InstallUnlockHooks(true);
    RegisterGalleryCommands();
  }
  void TearDown() override {
    UnregisterGalleryCommands();
    memorial::InstallUnlockHooks(false);
    // The layer's controls can still hold pictures from the texture cache, so it is emptied before
    // the cache is destroyed.
    g_ScnLayers[0].Reset();
    g_CGMemorial.Clear();
    g_SceneMemorial.Clear();
    g_BGMMemorial.Clear();
    CloseSoundChannels();
    ReleaseSound();
    DestroyTextureCache();
    SetSoundTimers(nullptr);
    SoundStateTest::TearDown();
    FreeScenarioVariables();
  }
  static int32_t Var(const char16_t* name) { return GetScenarioVariable(name); }
  // Appends the operands in the order the command reads them: category, entry, then the 16-bit
  // GOTO mode. It returns the builder so that calls can be nested or chained.
  static AdbBuilder& SceneStart(AdbBuilder& b, int32_t category, int32_t entry, uint16_t mode) {
    return b.Command(op::kFbStart).Number(category).Number(entry).U16(mode);
  }

  test::BoxCapture boxes;
  test::ManualTimers timers;
};

TEST_F(GalleryCommands, CountsAndChecks) {
  // The file a2.png is image 1 of entry 0. One image of three is therefore seen, while entry 1
  // stays at 0 of 1.
  g_CGMemorial.UnlockFile(CFileID(u"cg", u"a2.png"));
  g_BGMMemorial.UnlockFile(CFileID(u"bgm", u"b.wav"));
  AdbBuilder b;
  // ALBUMMF_GETCOUNT without CATEGORY and FLAGNO (their -1), then of a
  // category and of an entry.
  b.Command(op::kAlbumGetCount).Number(-1).Number(-1).Var(u"compAll").Var(u"countAll");
  b.Command(op::kAlbumGetCount).Number(0).Number(-1).Var(u"compCat").Var(u"countCat");
  b.Command(op::kAlbumGetCount).Number(0).Number(1).Var(u"compOne").Var(u"countOne");
  b.Command(op::kAlbumGetLineC).Number(-1).Var(u"lines");
  b.Command(op::kAlbumGetLineC).Number(1).Var(u"linesBeyond");
  // The third number is the image within the entry: 1 is the unlocked a2.png, and 2 is past the
  // entry's two images and stores 0.
  b.Command(op::kAlbumCheck).Number(0).Number(0).Number(1).Var(u"seen");
  b.Command(op::kAlbumCheck).Number(0).Number(0).Number(2).Var(u"seenBeyond");
  // FBMF_GETCOUNT beyond the list stores 0 in both.
  b.Command(op::kFbGetCount).Number(5).Var(u"fbComp").Var(u"fbCount");
  b.Command(op::kFbGetCount).Number(-1).Var(u"fbCompAll").Var(u"fbCountAll");
  // Here -1 does not stand for every category as it does in the count above; the check stores 0.
  b.Command(op::kFbCheck).Number(-1).Number(0).Var(u"fbNegative");
  b.Command(op::kMusicGetCount).Var(u"heard").Var(u"tracks");
  b.Command(op::kMusicCheck).Number(1).Var(u"track1");
  // Inside the last word but beyond the list; outside the words.
  b.Command(op::kMusicCheck).Number(5).Var(u"track5");
  b.Command(op::kMusicCheck).Number(32).Var(u"track32");
  b.Command(op::kMusicCheck).Number(-1).Var(u"trackNegative");
  // These four are expected to become 0. Starting them at 9 makes a command that stores nothing
  // fail the comparison.
  for (const char16_t* v : {u"fbComp", u"fbCount", u"track5", u"seenBeyond"}) SetScenarioVariable(v, 9);
  EXPECT_FALSE(RunScript(b));

  const struct {
    const char16_t* name;
    int32_t value;
  } kCases[] = {
      {u"compAll", 1},       {u"countAll", 3}, {u"compCat", 1},     {u"countCat", 3},   {u"compOne", 0},
      {u"countOne", 1},      {u"lines", 2},    {u"linesBeyond", 0}, {u"seen", 1},       {u"seenBeyond", 0},
      {u"fbComp", 0},        {u"fbCount", 0},  {u"fbCompAll", 0},   {u"fbCountAll", 3}, {u"fbNegative", 0},
      {u"heard", 1},         {u"tracks", 2},   {u"track1", 1},      {u"track5", 0},     {u"track32", 0},
      {u"trackNegative", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(Var(c.name), c.value) << Utf16ToUtf8(c.name);
}

// Where the scripts pass: TRPALBUM, which the engine only steps over, notes
// its ID and the machine's depth.
std::vector<std::pair<int, int>> g_Trace;
bool TraceHandler(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  g_Trace.emplace_back(OperandReader(p, end).U16(), vm.Depth());
  return true;
}
AdbBuilder& Trace(AdbBuilder& b, uint16_t id) { return b.Command(op::kTrpAlbum).U16(id); }

TEST_F(GalleryCommands, SceneReplays) {
  const OpcodeRow trace[] = {{op::kTrpAlbum, TraceHandler}};
  // The tracing handler serves this test alone and is unregistered at its end, because the handler
  // table outlives the test.
  RegisterOpcodeHandlers(trace);
  // The scenes: s01 returns, s03 (replayed from the root) ends there.
  AdbBuilder s01;
  Trace(s01, 5).Command(op::kExitScript);
  dir.Write("adv/s01.adb", s01.Build());
  AdbBuilder s03;
  Trace(s03, 6);
  dir.Write("adv/s03.adb", s03.Build());

  using Path = std::vector<std::pair<int, int>>;
  // Each path lists (ID, depth) pairs. In the first row the outer script notes 1 at depth 0, the
  // gallery 2 at depth 1 and the scene 5 at depth 2; then the returns let the gallery note 3 and
  // the outer script 9. With GOTO=ROOT, 3 and 9 are missing because no caller is left to return
  // to.
  const struct {
    const char* what;
    int32_t category, entry;
    uint16_t mode;
    Path path;
    bool box;
  } kCases[] = {
      {"without GOTO the scene's EXIT TYPE=SCRIPT returns after FBMF_START",
       0,
       0,
       kCallMode,
       {{1, 0}, {2, 1}, {5, 2}, {3, 1}, {9, 0}},
       false},
      {"a scene that cannot be loaded goes on at the same depth",
       0,
       1,
       kCallMode,
       {{1, 0}, {2, 1}, {3, 1}, {9, 0}},
       true},
      {"an entry outside the list does nothing", 0, 2, kCallMode, {{1, 0}, {2, 1}, {3, 1}, {9, 0}}, false},
      {"GOTO=ROOT empties the stack", 1, 0, kRootMode, {{1, 0}, {2, 1}, {6, 0}}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    g_Trace.clear();
    // The captured boxes add up over the rows, so a row is judged by whether their number grew.
    const size_t boxesBefore = boxes.Texts().size();
    // The gallery runs as a call from another script.
    AdbBuilder gallery;
    // The inner Trace call is evaluated first, so ID 2 stands before FBMF_START in the bytecode
    // and ID 3 after it. Noting 3 thus proves that the gallery script went on.
    SceneStart(Trace(gallery, 2), c.category, c.entry, c.mode);
    Trace(gallery, 3).Command(op::kExitScript);
    dir.Write("adv/gallery.adb", gallery.Build());
    AdbBuilder outer;
    Trace(outer, 1).Command(op::kScriptFile).U16(kCallMode).File(u"adv", u"gallery.adb");
    Trace(outer, 9);
    EXPECT_FALSE(RunScript(outer));
    EXPECT_EQ(g_Trace, c.path);
    EXPECT_EQ(boxes.Texts().size() > boxesBefore, c.box);
  }
  // The real machine loaded adv\s01.adb (listed as adv\S01.ADV): unlocked;
  // so is the scene it tried to load and could not.
  EXPECT_TRUE(g_SceneMemorial.IsSceneSeen(0, 0));
  EXPECT_TRUE(g_SceneMemorial.IsSceneSeen(0, 1));
  EXPECT_TRUE(g_SceneMemorial.IsSceneSeen(1, 0));
  EXPECT_EQ(g_SceneMemorial.CountSeenScenes(-1), 3);
  UnregisterOpcodeHandlers(trace);
}

TEST_F(GalleryCommands, MusicRoomPlays) {
  AdbBuilder b;
  // WAIT outside the list: no wait key.
  b.Command(op::kMusicPlay).Number(7).U16(kWait).U16(100).Number(0);
  b.Command(op::kMusicPlay).Number(1).U16(kWait).U16(100).Number(0);  // its file is missing
  EXPECT_FALSE(RunScript(b));
  // Both commands asked to wait, yet the script ran to its end and the channel never opened. A
  // wait key taken for a track that cannot play would have nothing to release it.
  EXPECT_EQ(g_BGM.State(), channel::kClosed);

  // A track plays with its fade-in and is not unlocked by it.
  AdbBuilder play;
  play.Command(op::kMusicPlay).Number(0).U16(1).U16(80).Number(30);
  EXPECT_FALSE(RunScript(play));
  EXPECT_NE(g_BGM.State(), channel::kClosed);
  // The fade operand 30 reaches the channel as a duration of 500.
  EXPECT_EQ(g_BGM.Fade().duration, 500);
  // The unlock hooks are installed during this play, so the zero shows that listening in the music
  // room does not count as hearing the track in the story.
  EXPECT_EQ(g_BGMMemorial.CountHeardMusic(), 0);

  // WAIT waits for the channel.
  AdbBuilder wait;
  wait.Command(op::kMusicPlay).Number(0).U16(kWait).U16(100).Number(0);
  // True means that the script stopped on a wait key. No timer is run here, so SkipWait has to
  // release it.
  EXPECT_TRUE(RunScript(wait));
  g_BGM.SkipWait();
  EXPECT_FALSE(g_ScenarioVM.IsWaiting());

  // The BGM command does unlock it.
  AdbBuilder bgm;
  // The case differs from the list's bgm\a.wav, so the unlock must match names without regard to
  // case.
  bgm.Command(op::kSoundBgm + op::kSoundOpen).FileRef(u"BGM", u"A.wav");
  EXPECT_FALSE(RunScript(bgm));
  EXPECT_TRUE(g_BGMMemorial.IsHeard(0));
}

TEST_F(GalleryCommands, ThumbnailsGoToTheNamedScreenLayer) {
  g_SystemSetting = CSystemSetting();
  test::ScnBuilder layout;
  // The digit ending each control name is the slot number, which the command passes as its fourth
  // number after layer, category and entry.
  layout.Control({.name = "サム固定0", .pos = {{0, 0, 8, 8}}, .alpha = 100})
      .Control({.name = "サム固定1", .pos = {{10, 0, 18, 8}}, .alpha = 100});
  dir.Write("system/gallery.scn", layout.Build());
  ASSERT_EQ(g_ScnLayers[0].LoadLayout(CFileID(u"system", u"gallery.scn")), 0);
  // One seen image is enough for entry 0 to show its thumbnail.
  g_CGMemorial.UnlockFile(CFileID(u"cg", u"a1.png"));
  // Returns null while the slot has no picture. The cast is unchecked, so the name must belong to
  // an image control.
  auto picture = [](const char16_t* name) {
    const TextureRecord* p = nullptr;
    g_ScnLayers[0].WithControl(name, [&](CControl& c) { p = static_cast<CImgControl&>(c).Picture(); });
    return p;
  };

  AdbBuilder b;
  b.Command(op::kAlbumThumbCtrl).Number(7).Number(0).Number(0).Number(0).U16(0);  // LAYER 7: nothing
  // Layer -1 is refused like layer 7. The two commands aim at different slots, so a picture in
  // either one tells which command got through.
  b.Command(op::kAlbumThumbCtrl).Number(-1).Number(0).Number(0).Number(1).U16(0);
  EXPECT_FALSE(RunScript(b));
  EXPECT_EQ(picture(u"サム固定0"), nullptr);
  EXPECT_EQ(picture(u"サム固定1"), nullptr);

  AdbBuilder shown;
  shown.Command(op::kAlbumThumbCtrl).Number(0).Number(0).Number(0).Number(0).U16(0);
  EXPECT_FALSE(RunScript(shown));
  ASSERT_NE(picture(u"サム固定0"), nullptr);
  EXPECT_EQ(picture(u"サム固定0")->width, 8u);

  // An album without a list: every slot is outside it and shows the blank,
  // the default one (a loose file) or BRANK's.
  dir.Write("system/album/al_blank.png", test::EncodePng(test::MakeTrueColorPng(
                                             4, 4, true, [](int32_t, int32_t) { return 0xFF0000FFu; })));
  // With the album emptied, category 0 entry 0, shown a moment ago, now lies outside it.
  g_CGMemorial.Clear();
  AdbBuilder empty;
  empty.Command(op::kAlbumThumbCtrl).Number(0).Number(0).Number(0).Number(0).U16(0);
  empty.Command(op::kAlbumThumbCtrl).Number(0).Number(0).Number(0).Number(1).File(u"th", u"a.png");
  EXPECT_FALSE(RunScript(empty));
  ASSERT_NE(picture(u"サム固定0"), nullptr);
  // Slot 0 held the 8-pixel thumbnail before, so a width of 4 proves that the blank replaced it.
  EXPECT_EQ(picture(u"サム固定0")->width, 4u);
  ASSERT_NE(picture(u"サム固定1"), nullptr);
  EXPECT_EQ(picture(u"サム固定1")->width, 8u);
}

}  // namespace
}  // namespace tovrik
