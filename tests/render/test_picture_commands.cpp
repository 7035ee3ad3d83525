// The picture and screen commands as scripts write them: .adv sources
// compiled by the real compiler and run on the script machine, on a stack of
// real picture layers and the effect layer (no device: nothing is drawn).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "render/effect_layer.h"
#include "render/game_layer.h"
#include "render/picture_commands.h"
#include "script/input_state.h"
#include "script/named_variables.h"
#include "script/opcodes.h"
#include "script/scenario_vm.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "support/adv_source.h"
#include "support/box_capture.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

using Step = CScenarioVM::StepResult;
// Layer 0 is the base picture and 1 to 7 are the ones the factory makes, so loops over layer
// numbers include kLayers itself.
constexpr int32_t kLayers = 7;

class PictureCommands : public ::testing::Test {
 protected:
  // The script machine, settings, input, layers and effects are globals shared by all tests of the
  // program, so each test sets them to a known state. Only the base layer belongs to the fixture;
  // the picture layers come from the factory and the effect layer is the global one.
  void SetUp() override {
    g_GraphicsDevice.Configure(1280, 720, u"test");
    InitSystemVariables();
    InitScenarioVariables();
    g_SystemSetting = CSystemSetting();
    g_Input.Reset();
    g_PictureEffect.Set({});
    CreateTextureCache();
    base_.SetOpaqueBase(true);
    LayerSlots slots;
    slots.basePicture = &base_;
    slots.makePictureLayer = [] { return std::make_unique<CGameLayer>(); };
    slots.effect = &g_EffectLayer;
    g_Layers.Build(kLayers, false, slots);
    RegisterPictureCommands();
    Png("bg/a.png", 0xFFFF0000u);
    Png("bg/b.png", 0xFF0000FFu);
  }
  // Taken down from the users to what they use: the script machine stops first, the layers let go
  // of their pictures before the texture cache is destroyed, and the variables go last. The stack
  // only borrows base_ and the global effect layer, and base_ outlives this call as a member.
  void TearDown() override {
    g_ScenarioVM.Stop();
    g_ScenarioVM.Reset();
    g_Layers.TearDown();
    g_EffectLayer.ClearEffects();
    g_EffectLayer.Reset();
    UnregisterPictureCommands();
    g_PictureEffect.Set({});
    DestroyTextureCache();
    g_Input.Reset();
    g_SystemSetting = CSystemSetting();
    FreeScenarioVariables();
    FreeSystemVariables();
  }

  void Png(const std::string& rel, uint32_t argb) {
    dir_.Write(rel, test::EncodePng(test::MakeTrueColorPng(8, 8, true, [argb](int32_t, int32_t) { return argb; })));
  }

  // Compiles the source as a new script and runs it until it blocks on
  // something that is not a load, or reaches the return the compiler ends
  // it with; true when it blocked. Loads end on their threads: the run goes
  // on once they have.
  bool Run(const std::string& utf8) {
    // A new name for each call, t1, t2 and so on, so no script can be mistaken for one run
    // earlier. Only the .adv source is written here; the .adb asked for below is what compiling it
    // yields.
    const std::string name = "t" + std::to_string(++scripts_);
    dir_.Write("adv/" + name + ".adv", test::AdvBytes(utf8 + "\n"));
    const std::u16string adb(name.begin(), name.end());
    EXPECT_TRUE(g_ScenarioVM.GotoScenarioFile(true, CFileID(u"adv", adb + u".adb"), gotomode::kJump, std::nullopt));
    for (;;) {
      if (g_ScenarioVM.IsWaiting()) {
        // While the machine waits, its position is already past the command that caused the wait,
        // hence the -1.
        if (Opcode(-1) != op::kImgRead) return true;
        // Five seconds in microseconds. A load that doesn't end by then counts as blocked, so the
        // test fails and does not hang.
        const uint64_t end = GetTickUs() + 5000000;
        while (g_ScenarioVM.IsWaiting() && GetTickUs() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (g_ScenarioVM.IsWaiting()) return true;
      }
      // The return is looked at before it is stepped, so the script ends here without running it.
      if (Opcode(0) == op::kExitScript || g_ScenarioVM.Step() == Step::kIdle) return false;
    }
  }
  // The opcode of the command at the position plus delta (0 past the end).
  static uint16_t Opcode(int32_t delta) {
    // Held over the whole lookup, so that the image, the position and the command count belong
    // together.
    CMutexLock l(g_ScenarioVM.Mutex());
    const ScenarioImage* image = g_ScenarioVM.RunningImage();
    // Signed and 64 bits wide, so position 0 with a delta of -1 gives -1 and is refused by the
    // check below, where an unsigned sum would wrap.
    const int64_t pc = int64_t(g_ScenarioVM.Pc()) + delta;
    return image && pc >= 0 && pc < int64_t(g_ScenarioVM.CommandCount()) ? image->Opcode(uint32_t(pc)) : 0;
  }
  // The result of the search is dereferenced unchecked, so the number must be from 0 to kLayers.
  static CGameLayer& Layer(int32_t number) { return *FindPictureLayer(g_Layers, number); }
  static CGameLayer::Status S(int32_t number) { return Layer(number).GetStatus(); }
  // Takes the place of the frame loop. Transitions advance by the given milliseconds and not by
  // the clock, which lets the cases test the exact end of a fade.
  static void StepLayers(uint32_t ms) {
    for (int32_t i = 0; i < g_Layers.Count(); ++i) g_Layers.At(i)->Update(ms, false);
  }

  test::TempDir dir_;
  test::ScopedGameFolder folder_{dir_.path()};
  test::BoxCapture boxes_;
  CGameLayer base_;
  int scripts_ = 0;
};

TEST_F(PictureCommands, TheCommandsAsTheirScriptsWriteThem) {
  const struct {
    const char* what;
    // Runs after the common reset and before the script, so a case can change input or settings
    // for itself alone.
    std::function<void()> before;
    std::string script;
    // What Run must return: true if the script is left waiting on something other than a load.
    bool blocks;
    std::function<void()> check;
  } kCases[] = {
      {"PERSON9 with 7 layers does nothing", {},
       "<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON9 EFFECT=FADE TIME=30>", false,
       [] {
         for (int32_t n = 0; n <= kLayers; ++n) EXPECT_FALSE(S(n).hasIncoming || S(n).hasCurrent) << n;
       }},
      {"FADE TIME=30 waits 500 ms", {}, "<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON1 EFFECT=FADE TIME=30>", true,
       [] {
         EXPECT_EQ(S(1).kind, kTransitionCrossFade);
         // Script times are in sixtieths of a second: 30 x 1000 / 60 = 500 ms. The wait must hold
         // through 499 ms, and the last millisecond both ends it and makes the new picture the
         // current one.
         EXPECT_EQ(S(1).duration, 500);
         StepLayers(499);
         EXPECT_TRUE(g_ScenarioVM.IsWaiting());
         StepLayers(1);
         EXPECT_FALSE(g_ScenarioVM.IsWaiting());
         EXPECT_EQ(S(1).currentId, CFileID(u"bg\\a.png"));
       }},
      {"with ASYNC it returns at once", {}, "<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON1 EFFECT=FADE TIME=30 ASYNC=ON>",
       false, [] { EXPECT_EQ(S(1).kind, kTransitionCrossFade); }},
      {"with the skip key it lasts 1 ms", [] { g_Input.buttons[button::kSkip] = kButtonDown; },
       "<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON1 EFFECT=FADE TIME=30>", true,
       [] {
         // Skipping shortens the transition but doesn't remove it: the script still blocks until
         // the next update.
         EXPECT_EQ(S(1).duration, 1);
         StepLayers(1);
         EXPECT_FALSE(g_ScenarioVM.IsWaiting());
       }},
      {"with skip mode 1 too", [] { SetSystemVariable(sysvar::MesSkipMode, 1, false); },
       "<IMG SRC=\"\\bg\\a.png\" EFFECT=MASK MASK=\"..\\bg\\b.png\" TIME=60>", true,
       [] { EXPECT_EQ(S(0).duration, 1); }},
      {"EffectMode 0 makes it a cut", [] { SetSystemVariable(sysvar::EffectMode, 0, false); },
       "<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON2 EFFECT=SCROLL_LEFT TIME=30>", false,
       [] {
         // A cut has no transition to wait for, so the script runs through and the picture is
         // current at once.
         EXPECT_EQ(S(2).kind, kTransitionNone);
         EXPECT_EQ(S(2).currentId, CFileID(u"bg\\a.png"));
       }},
      {"IMG without EFFECT shows at once", {}, "<IMG SRC=\"\\bg\\a.png\" X=128 Y=72 ZOOM=50>", false,
       [] {
         EXPECT_EQ(S(0).currentId, CFileID(u"bg\\a.png"));
         EXPECT_FALSE(S(0).hasIncoming);
         EXPECT_FLOAT_EQ(S(0).currentScale, 0.5f);
         // Positions are in screen heights: 128 / 720 = 0.178.
         EXPECT_NEAR(S(0).slots[0].position.x, 128.0f / 720, 1e-5f);
       }},
      {"IMGREAD stays invisible until IMG", {}, "<IMGREAD SRC=\"\\bg\\a.png\" PLACE=PERSON3>", false,
       [this] {
         // The loaded picture is held as the incoming one without a transition, and the later IMG
         // for the same file makes it current.
         EXPECT_EQ(S(3).incomingId, CFileID(u"bg\\a.png"));
         EXPECT_EQ(S(3).kind, kTransitionNone);
         EXPECT_FALSE(S(3).hasCurrent);
         Run("<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON3>");
         EXPECT_EQ(S(3).currentId, CFileID(u"bg\\a.png"));
         EXPECT_FALSE(S(3).hasIncoming);
       }},
      {"SCROLL TIME=60 OFFSETX=100 twice moves 200 pixels", {},
       "<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON4>\n<SCROLL PLACE=PERSON4 TIME=60 OFFSETX=100>", false,
       [this] {
         StepLayers(500);
         // TIME=60 is 1000 ms, so half the time gives half of the 100 pixels. Multiplying by 720
         // turns screen heights back into pixels.
         EXPECT_NEAR(S(4).slots[0].offset.x * 720, 50, 1e-3);
         StepLayers(500);
         Run("<SCROLL PLACE=PERSON4 TIME=60 OFFSETX=100 ROTATE=90>");
         StepLayers(1000);
         // The second scroll starts from where the first ended, so 100 more pixels make 200.
         // ROTATE is given in degrees and kept in radians.
         EXPECT_NEAR(S(4).slots[0].offset.x * 720, 200, 1e-3);
         EXPECT_NEAR(S(4).slots[0].rotation, 3.1415927f / 2, 1e-6f);
       }},
      {"SCREEN FADE DIR=IN comes out of black", {}, "<SCREEN EFFECT=FADE DIR=IN COLOR=000000 TIME=30>", true,
       [] {
         EXPECT_EQ(g_EffectLayer.GetStatus().fadeState, kFadeFromColour);
         EXPECT_EQ(g_EffectLayer.GetStatus().fadeDuration, 500);
         // This wait hangs on the effect layer's fade, so updating that layer alone ends it.
         g_EffectLayer.Update(500, false);
         EXPECT_FALSE(g_ScenarioVM.IsWaiting());
       }},
      {"SCREEN without EFFECT clears fades, shakes and effects", {},
       "<SCREEN EFFECT=VIBRATION_RAND TIME=60>\n<SCREEN EFFECT=HAZE TIME=60>", false,
       [this] {
         EXPECT_EQ(g_EffectLayer.GetStatus().shakeKind, kShakeGrowBoth);
         EXPECT_EQ(g_EffectLayer.GetStatus().effectKind, kWaveGrow);
         // Started directly, so that a fade, a shake and a wave are all running when the bare
         // SCREEN command has to clear them.
         g_EffectLayer.StartFade(false, 0, 1000, 0);
         Run("<SCREEN>");
         g_EffectLayer.Update(16, false);
         const CEffectLayer::Status s = g_EffectLayer.GetStatus();
         EXPECT_EQ(s.fadeState, kFadeNone);
         EXPECT_EQ(s.shakeKind, kShakeNone);
         EXPECT_EQ(s.effectKind, kScreenEffectNone);
       }},
      {"VIBRATION_HORZ PLACE=PERSON1 shakes layer 2 only", {},
       "<SCREEN EFFECT=VIBRATION_HORZ PLACE=PERSON1 LEVEL=HIGH TIME=60>", false,
       [] {
         for (int32_t n = 0; n <= kLayers; ++n) EXPECT_EQ(Layer(n).FollowsShake(), n == 2) << n;
         EXPECT_EQ(g_EffectLayer.GetStatus().shakeKind, kShakeGrowHorizontal);
       }},
      {"a shake without PLACE moves every picture layer, PLACE=BG the bottom one", {},
       "<SCREEN EFFECT=VIBRATION_VERT TIME=60>", false,
       [this] {
         for (int32_t n = 0; n <= kLayers; ++n) EXPECT_TRUE(Layer(n).FollowsShake()) << n;
         Run("<SCREEN EFFECT=VIBRATION_VERT PLACE=BG TIME=60>");
         for (int32_t n = 0; n <= kLayers; ++n) EXPECT_EQ(Layer(n).FollowsShake(), n == 0) << n;
         Run("<SCREEN EFFECT=VIBRATION_VERT PLACE=PERSON9 TIME=60>");
         // A place beyond the layers leaves no layer following, though the shake itself runs on in
         // the effect layer. Each new shake replaces the earlier choice of layers.
         for (int32_t n = 0; n <= kLayers; ++n) EXPECT_FALSE(Layer(n).FollowsShake()) << n;
         EXPECT_EQ(g_EffectLayer.GetStatus().shakeKind, kShakeGrowVertical);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The cases share one stack, so pictures, effects, keys and the two settings they change are
    // put back before each.
    for (int32_t i = 0; i < g_Layers.Count(); ++i) g_Layers.At(i)->Reset();
    g_EffectLayer.ClearEffects();
    g_Input.Reset();
    SetSystemVariable(sysvar::EffectMode, 1, false);
    SetSystemVariable(sysvar::MesSkipMode, 0, false);
    if (c.before) c.before();
    EXPECT_EQ(Run(c.script), c.blocks);
    c.check();
    // Some cases leave their script blocked, such as the MASK one, whose check moves no time.
    // Ending the wait frees the machine for the next case.
    g_ScenarioVM.EndWait(g_ScenarioVM.CurrentWaitKey());
  }
  // No command in the table may have raised a message box, not even those naming a layer that
  // doesn't exist.
  EXPECT_TRUE(boxes_.Texts().empty());
}

// The first texel of a layer's current picture, r, g, b: read from the
// cache entry of its file and colour effect, which the picture shares.
std::array<int, 3> Texel(int32_t number) {
  const CGameLayer::Status s = FindPictureLayer(g_Layers, number)->GetStatus();
  // Stays at -1 if the texture can't be had or locked, which no real colour equals.
  std::array<int, 3> rgb{-1, -1, -1};
  TextureRecord* t = AcquireTexture(s.currentId, PictureTextureKind(s.currentEffect), s.currentEffectParams.data());
  gfx::LockedRect lr;
  if (t && t->texture && t->texture->Lock(lr, nullptr, true)) {
    // The bytes lie in memory as blue, green, red, so they are read in reverse.
    rgb = {lr.bits[2], lr.bits[1], lr.bits[0]};
    t->texture->Unlock();
  }
  ReleaseTexture(t);
  return rgb;
}

TEST_F(PictureCommands, ColourMapsApplyToPicturesLoadedLater) {
  // One script loads the same red image five times with the colour map changed in between, so the
  // differences come from the map in force at each load.
  ASSERT_FALSE(Run("<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON1>\n<COLORMAP EFFECT=MONOCHROME>\n"
                   "<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON2>\n<COLORMAP EFFECT=MONOCHROME COLOR=FF0000>\n"
                   "<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON3>\n<COLORMAP EFFECT=SEPIA>\n"
                   "<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON4>\n<COLORMAP>\n<IMG SRC=\"\\bg\\a.png\" PLACE=PERSON5>"));
  // Red's luminance is 76 x 255 / 255.
  const struct {
    int32_t layer;
    int32_t effect;
    std::array<int, 3> rgb;
  } kCases[] = {
      {1, kPictureEffectNone, {255, 0, 0}},     // loaded before: unchanged
      {2, kPictureEffectTint, {76, 76, 76}},    // grey
      {3, kPictureEffectTint, {0, 0, 76}},      // COLOR FF0000 tints blue
      {4, kPictureEffectMatrix, {110, 88, 69}},  // 0.432, 0.349, 0.272 of red
      {5, kPictureEffectNone, {255, 0, 0}},     // off again
  };
  for (const auto& c : kCases) {
    // Each picture keeps the effect it was loaded with: the later COLORMAP commands don't touch
    // layers 2 to 4.
    EXPECT_EQ(S(c.layer).currentEffect, c.effect) << c.layer;
    // Products are cut, not rounded: 0.349 x 255 = 88.995 gives 88.
    EXPECT_EQ(Texel(c.layer), c.rgb) << c.layer;
  }
  EXPECT_EQ(g_PictureEffect.Get().kind, kPictureEffectNone);
}

}  // namespace
}  // namespace tovrik
