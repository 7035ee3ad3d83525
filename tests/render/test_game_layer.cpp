// The picture layer's logic without a device: loads (on their threads and
// directly), transitions and their waits, motions, the click that ends a
// transition, the tile span, and the save block.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <thread>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "render/game_layer.h"
#include "script/input_state.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

constexpr float kEps = 1e-5f;
// A 1280 x 720 game: a pixel is 1 / 720 screen units.
constexpr float kPx = 1.0f / 720;

class GameLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The size fixes the unit of every position here: one screen unit is 720 pixels, on both axes.
    g_GraphicsDevice.Configure(1280, 720, u"test");
    InitSystemVariables();
    g_SystemSetting = CSystemSetting();
    g_Input.Reset();
    g_PictureEffect.Set({});
    CreateTextureCache();
    vm_.Stop();  // waits can begin; nothing runs
    Png("bg/a.png", 64, 36, 0xFFFF0000u);
    Png("bg/b.png", 32, 18, 0xFF0000FFu);
    // Grey 100, 0, 255 and 128 from left to right.
    dir_.Write("rule/r.png", test::EncodePng(test::MakeGreyPng(4, 1, [](int32_t x, int32_t) {
                 const uint8_t g[4] = {100, 0, 255, 128};
                 return g[x];
               })));
  }
  void TearDown() override {
    // Destroy leaves no load thread behind, so it comes before the texture cache and the other
    // globals are taken down. Resetting those globals keeps one test's settings out of the next.
    layer_.Destroy();
    SetUnlockCGImageHook(nullptr);
    g_PictureEffect.Set({});
    DestroyTextureCache();
    g_Input.Reset();
    g_SystemSetting = CSystemSetting();
    FreeSystemVariables();
  }

  void Png(const std::string& rel, int32_t w, int32_t h, uint32_t argb) {
    dir_.Write(rel, test::EncodePng(test::MakeTrueColorPng(w, h, true, [argb](int32_t, int32_t) { return argb; })));
  }

  // Ends whatever wait is open and begins a new one. The returned key is what a transition or load
  // must end, and tests compare against it.
  uint32_t Wait() {
    vm_.EndWait(vm_.CurrentWaitKey());
    return vm_.BeginWait();
  }
  bool Waiting(uint32_t key) const { return vm_.IsWaiting() && vm_.CurrentWaitKey() == key; }
  // Until the machine no longer waits on key (a load thread resumes it).
  bool ResumedWithin(uint32_t key, uint32_t ms = 5000) {
    const uint64_t end = GetTickUs() + uint64_t(ms) * 1000;
    while (Waiting(key)) {
      if (GetTickUs() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  int32_t Load(CGameLayer& l, std::u16string_view path, int32_t x = 0, int32_t y = 0, int32_t zoom = 100,
               bool flip = false) {
    return l.LoadPicture(CFileID(path), x, y, zoom, flip, false);
  }
  // a.png shown, b.png waiting.
  void Shown(CGameLayer& l, std::u16string_view first = u"bg\\a.png", std::u16string_view second = u"bg\\b.png") {
    ASSERT_EQ(Load(l, first), 0);
    l.StartTransition(kImgCut, 0, 0, {}, 0);
    ASSERT_EQ(Load(l, second, 128, 72), 0);
  }
  CGameLayer::Status S(const CGameLayer& l) const { return l.GetStatus(); }
  // Reads the mask's alpha from its first row: byte 3 of a four-byte pixel, or the first byte in
  // other formats. The result is also 0 when there is no mask or it cannot be locked.
  uint8_t RuleAlpha(const CGameLayer& l, int32_t x) const {
    auto t = S(l).rule;
    if (!t) return 0;
    gfx::LockedRect lr;
    if (!t->Lock(lr, nullptr, true)) return 0;
    const int32_t bpp = gfx::BytesPerPixel(t->GetFormat());
    const uint8_t a = lr.bits[size_t(x) * size_t(bpp) + (bpp == 4 ? 3 : 0)];
    t->Unlock();
    return a;
  }

  // Members are destroyed in reverse order: the layer goes before the effects and the machine it
  // refers to, and the folder is removed last.
  test::TempDir dir_;
  test::ScopedGameFolder folder_{dir_.path()};
  CScenarioVM vm_;
  CEffectLayer effects_{g_GraphicsDevice, vm_};
  CGameLayer layer_{vm_, g_GraphicsDevice, effects_};
};

TEST_F(GameLayerTest, CrossFadesOnACharacterLayerAndOnTheBottomLayer) {
  for (bool base : {false, true}) {
    CGameLayer l(vm_, g_GraphicsDevice, effects_);
    l.SetOpaqueBase(base);
    Shown(l);
    const uint32_t key = Wait();
    l.StartTransition(kImgFade, 1000, key, {}, 0);
    EXPECT_EQ(S(l).kind, kTransitionCrossFade);
    EXPECT_EQ(S(l).incomingAlpha, 0) << "starts invisible";
    l.Update(500, false);
    // 255 * 500 / 1000 truncates to 127, and the old picture has the rest, 128. On the bottom
    // layer the old picture stays at 255, as nothing lies behind it and two half-transparent
    // pictures would let the background through.
    EXPECT_EQ(S(l).incomingAlpha, 127);
    EXPECT_EQ(S(l).currentAlpha, base ? 255 : 128) << base;
    EXPECT_TRUE(S(l).dirty);
    EXPECT_TRUE(Waiting(key));
    // The full second is reached exactly: the wait ends, the incoming picture takes the current
    // slot and brings its position along.
    l.Update(500, false);
    EXPECT_FALSE(vm_.IsWaiting());
    EXPECT_EQ(S(l).kind, kTransitionNone);
    EXPECT_FALSE(S(l).hasIncoming);
    EXPECT_EQ(S(l).currentId, CFileID(u"bg\\b.png"));
    EXPECT_EQ(S(l).currentAlpha, 255);
    EXPECT_NEAR(S(l).slots[0].position.x, 128 * kPx, kEps);
    l.Destroy();
  }
}

TEST_F(GameLayerTest, ACrossFadeThatWouldChangeNothingEndsInItsCommand) {
  const struct {
    const char* what;
    int32_t zoom;
    bool flip;
    int32_t effect;
    bool atOnce;
  } kCases[] = {
      {"same file, scale and flip", 100, false, kPictureEffectNone, true},
      {"another scale", 50, false, kPictureEffectNone, false},
      {"flipped", 100, true, kPictureEffectNone, false},
      {"with a colour effect", 100, false, kPictureEffectTint, false},
  };
  for (const auto& c : kCases) {
    CGameLayer l(vm_, g_GraphicsDevice, effects_);
    ASSERT_EQ(Load(l, u"bg\\a.png"), 0);
    l.StartTransition(kImgCut, 0, 0, {}, 0);
    PictureEffect e;
    e.kind = c.effect;
    g_PictureEffect.Set(e);
    ASSERT_EQ(Load(l, u"bg\\a.png", 0, 0, c.zoom, c.flip), 0);
    // The effect is cleared again before the transition starts, so the layer has to compare the
    // effects the pictures were loaded with, not the one set now.
    g_PictureEffect.Set({});
    const uint32_t key = Wait();
    l.StartTransition(kImgFade, 1000, key, {}, 0);
    // No Update has run yet. When nothing would change, StartTransition itself must have ended the
    // wait.
    EXPECT_EQ(!vm_.IsWaiting(), c.atOnce) << c.what;
    EXPECT_EQ(S(l).kind, c.atOnce ? kTransitionNone : kTransitionCrossFade) << c.what;
    l.Destroy();
  }
}

TEST_F(GameLayerTest, SlidesMoveByOneScreenHeight) {
  const struct {
    int32_t kind;
    Vec2 step;
  } kCases[] = {{kImgScrollUp, {0, -1}},
                {kImgScrollDown, {0, 1}},
                {kImgScrollLeft, {-1, 0}},
                {kImgScrollRight, {1, 0}}};
  // The incoming picture starts one step behind its place and moves with the old one. For a slide
  // to the left at half time, the old picture is at x = -0.5 and the new one at 0.178 + 0.5 =
  // 0.678. Sideways slides also cover one screen height, 720 pixels, not the width.
  const Vec2 a{0, 0}, b{128 * kPx, 72 * kPx};
  for (const auto& c : kCases) {
    CGameLayer l(vm_, g_GraphicsDevice, effects_);
    Shown(l);
    const uint32_t key = Wait();
    l.StartTransition(c.kind, 1000, key, {}, 0);
    EXPECT_EQ(S(l).kind, kTransitionSlide);
    l.Update(500, false);
    const CGameLayer::Status s = S(l);
    EXPECT_NEAR(s.slots[0].position.x, a.x + c.step.x / 2, kEps) << c.kind;
    EXPECT_NEAR(s.slots[0].position.y, a.y + c.step.y / 2, kEps) << c.kind;
    EXPECT_NEAR(s.slots[1].position.x, b.x - c.step.x / 2, kEps) << c.kind;
    EXPECT_NEAR(s.slots[1].position.y, b.y - c.step.y / 2, kEps) << c.kind;
    // A slide fades as well, with the same alphas as a cross fade.
    EXPECT_EQ(s.incomingAlpha, 127);
    EXPECT_EQ(s.currentAlpha, 128);
    l.Update(500, false);
    EXPECT_FALSE(vm_.IsWaiting());
    EXPECT_NEAR(S(l).slots[0].position.x, b.x, kEps) << "the incoming picture ends where it was placed";
    EXPECT_NEAR(S(l).slots[0].position.y, b.y, kEps);
    l.Destroy();
  }
}

TEST_F(GameLayerTest, RuleWipesFollowTheirNumbers) {
  // The divisor is 256 * softness / 100, at least 1, and the map holds grey * 256 / divisor. The
  // offset runs from -(255 * 256 / divisor) to 255, and the alpha is map plus offset, held within
  // 0 to 255. For softness 0 at half time: -65280 + 65535 / 2 = -32513, and grey 128 gives 32768 -
  // 32513 = 255.
  const struct {
    int32_t kind, softness;
    int32_t divisor, startOffset, offsetAt500;
    int32_t pixel;
    uint8_t alphaAt500;
  } kCases[] = {
      // 50 %: the map is grey x 2, the offset runs from -510: at 500 ms
      // -128, and grey 100 shows 200 - 128.
      {kImgMask, 50, 128, -510, -128, 0, 72},
      // 100 %: the map is the grey itself, the offset runs from -255 to 255.
      {kImgMask, 100, 256, -255, 0, 0, 100},
      {kImgMask, 100, 256, -255, 0, 2, 255},
      // Reversed: 255 - grey.
      {kImgMaskNegative, 100, 256, -255, 0, 0, 155},
      {kImgMaskNegative, 100, 256, -255, 0, 2, 0},
      // 0 %: the divisor is at least 1.
      {kImgMask, 0, 1, -65280, -32513, 3, 255},
  };
  for (const auto& c : kCases) {
    CGameLayer l(vm_, g_GraphicsDevice, effects_);
    Shown(l);
    const uint32_t key = Wait();
    l.StartTransition(c.kind, 1000, key, CFileID(u"rule\\r.png"), c.softness);
    ASSERT_EQ(S(l).kind, c.kind == kImgMask ? kTransitionRule : kTransitionRuleReversed);
    EXPECT_EQ(S(l).divisor, c.divisor);
    // At the starting offset even the brightest grey comes to 0, so the first frame shows the old
    // picture alone.
    EXPECT_EQ(RuleAlpha(l, c.pixel), 0) << "nothing of the incoming picture at the start";
    EXPECT_EQ(S(l).incomingAlpha, 255) << "the rule image alone hides it";
    l.Update(1, false);
    EXPECT_EQ(S(l).lastOffset, c.startOffset + int32_t((int64_t(255) - c.startOffset) / 1000));
    l.Update(499, false);
    EXPECT_EQ(S(l).lastOffset, c.offsetAt500) << c.softness;
    EXPECT_EQ(RuleAlpha(l, c.pixel), c.alphaAt500) << c.softness << " pixel " << c.pixel;
    // Now at 999 ms, one short of the end. At 100 % the offset is -255 + 510 * 999 / 1000 = 254,
    // and the wait must still be open.
    l.Update(499, false);
    if (c.softness == 100) {
      EXPECT_EQ(S(l).lastOffset, 254);
    }
    EXPECT_TRUE(Waiting(key));
    l.Update(1, false);
    EXPECT_FALSE(vm_.IsWaiting());
    EXPECT_EQ(S(l).rule, nullptr);
    EXPECT_EQ(S(l).currentId, CFileID(u"bg\\b.png"));
    l.Destroy();
  }
  EXPECT_EQ(TextureCacheSize(), 0u) << "the masks are released";
}

// Both masks come from one file but differ in direction and progress, so a mask shared through the
// texture cache would be overwritten by the other layer.
TEST_F(GameLayerTest, TwoLayersWipingWithOneRuleImageEachHaveTheirOwnMask) {
  CGameLayer a(vm_, g_GraphicsDevice, effects_), b(vm_, g_GraphicsDevice, effects_);
  Shown(a);
  Shown(b);
  a.StartTransition(kImgMask, 1000, 0, CFileID(u"rule\\r.png"), 100);
  b.StartTransition(kImgMaskNegative, 1000, 0, CFileID(u"rule\\r.png"), 100);
  a.Update(500, false);
  b.Update(250, false);
  EXPECT_NE(S(a).rule, S(b).rule);
  EXPECT_EQ(RuleAlpha(a, 0), 100);
  // After 250 ms the offset is -255 + 510 / 4 = -128, and the reversed grey is 255 - 100 = 155.
  EXPECT_EQ(RuleAlpha(b, 0), 155 - 128);
  EXPECT_EQ(S(a).ruleId, CFileID(u"rule\\r.png"));
  a.Destroy();
  b.Destroy();
}

TEST_F(GameLayerTest, AMissingRuleImageIsACutThatEndsTheWait) {
  Shown(layer_);
  const uint32_t key = Wait();
  layer_.StartTransition(kImgMask, 1000, key, CFileID(u"rule\\none.png"), 50);
  // Checked without an Update: the command itself must end the wait, or a script would stay on a
  // key that no transition holds.
  EXPECT_FALSE(vm_.IsWaiting());
  EXPECT_EQ(S(layer_).kind, kTransitionNone);
  EXPECT_EQ(S(layer_).currentId, CFileID(u"bg\\b.png"));
}

// The kind comes from outside and can be any number. An unknown one must still show the new
// picture and end the key it was given.
TEST_F(GameLayerTest, EffectsOutsideTheTableAreCutsThatNeverHang) {
  for (int32_t kind : {8, 65535, -1}) {
    CGameLayer l(vm_, g_GraphicsDevice, effects_);
    Shown(l);
    const uint32_t key = Wait();
    l.StartTransition(kind, 1000, key, {}, 0);
    EXPECT_FALSE(vm_.IsWaiting()) << kind;
    EXPECT_EQ(S(l).kind, kTransitionNone);
    EXPECT_EQ(S(l).currentId, CFileID(u"bg\\b.png"));
    l.Destroy();
  }
}

TEST_F(GameLayerTest, AnEmptyNameThenACrossFadeEmptiesTheLayer) {
  for (bool base : {false, true}) {
    CGameLayer l(vm_, g_GraphicsDevice, effects_);
    l.SetOpaqueBase(base);
    ASSERT_EQ(Load(l, u"bg\\a.png"), 0);
    l.StartTransition(kImgCut, 0, 0, {}, 0);
    // An empty name succeeds and leaves no picture waiting, so the transition has something to
    // fade out and nothing to bring in.
    ASSERT_EQ(Load(l, u""), 0);
    l.StartTransition(kImgFade, 1000, 0, {}, 0);
    l.Update(500, false);
    // Unlike a cross fade between two pictures, the bottom layer does not hold the old one at 255
    // here, since no incoming picture covers it.
    EXPECT_EQ(S(l).currentAlpha, 128) << "the old picture fades out, also on the bottom layer";
    l.Update(500, false);
    EXPECT_FALSE(S(l).hasCurrent);
    EXPECT_FALSE(S(l).hasIncoming);
    l.Destroy();
  }
}

TEST_F(GameLayerTest, LoadsOverAWaitingPicture) {
  int loads = 0;
  // Counts the loads and then does the real work, so the test can tell a load from a mere change
  // of layout.
  layer_.SetPictureLoader([&loads](CPicture& p, const CFileID& id, const PictureEffect& e, float scale, uint8_t flip) {
    ++loads;
    return p.Load(id, e.params.data(), scale, flip, e.kind);
  });
  // A second file: the waiting one takes the current place at once.
  Shown(layer_);
  ASSERT_EQ(Load(layer_, u"bg\\a.png"), 0);
  EXPECT_EQ(S(layer_).currentId, CFileID(u"bg\\b.png"));
  EXPECT_EQ(S(layer_).incomingId, CFileID(u"bg\\a.png"));
  // Two loads by Shown and one for a.png. Moving b.png to the current slot reuses the loaded
  // picture.
  EXPECT_EQ(loads, 3);
  // The same file again: only laid out anew.
  ASSERT_EQ(Load(layer_, u"bg\\a.png", 10, 20, 50, true), 0);
  EXPECT_EQ(loads, 3);
  EXPECT_EQ(S(layer_).currentId, CFileID(u"bg\\b.png"));
  EXPECT_FLOAT_EQ(S(layer_).incomingScale, 0.5f);
  EXPECT_NEAR(S(layer_).slots[1].position.y, 20 * kPx, kEps);
  // With another colour effect it loads anew.
  PictureEffect e;
  e.kind = kPictureEffectXor;
  g_PictureEffect.Set(e);
  // The effect is part of a loaded picture's identity. The same file with another effect counts as
  // a new picture, and the waiting a.png moves to the current slot first.
  ASSERT_EQ(Load(layer_, u"bg\\a.png"), 0);
  EXPECT_EQ(loads, 4);
  EXPECT_EQ(S(layer_).currentId, CFileID(u"bg\\a.png"));
  // A file that cannot be loaded leaves the incoming slot empty.
  EXPECT_EQ(Load(layer_, u"bg\\none.png"), kPictureNoTexture);
  EXPECT_FALSE(S(layer_).hasIncoming);
  EXPECT_TRUE(S(layer_).hasCurrent);
}

TEST_F(GameLayerTest, ALoadDuringATransitionEndsItFirst) {
  Shown(layer_);
  const uint32_t key = Wait();
  layer_.StartTransition(kImgFade, 1000, key, {}, 0);
  layer_.Update(100, false);
  // At 100 of 1000 ms the fade is finished at once: its key is ended and b.png becomes current.
  // Then a.png can take the incoming slot without dropping a picture.
  ASSERT_EQ(Load(layer_, u"bg\\a.png"), 0);
  EXPECT_FALSE(vm_.IsWaiting());
  EXPECT_EQ(S(layer_).kind, kTransitionNone);
  EXPECT_EQ(S(layer_).currentId, CFileID(u"bg\\b.png"));
  EXPECT_EQ(S(layer_).incomingId, CFileID(u"bg\\a.png"));
}

TEST_F(GameLayerTest, Motions) {
  // 0 ms jumps; motions add to the previous one's end.
  ASSERT_EQ(Load(layer_, u"bg\\a.png"), 0);
  layer_.StartTransition(kImgCut, 0, 0, {}, 0);
  // The arguments are pixels and percentages to add: 72 / 720 = 0.1, -36 / 720 = -0.05, and zooms
  // of 1 + 100 % = 2 and 1 + 50 % = 1.5.
  layer_.SetMotion(72, -36, 100, 50, 0, 1.0f, false);
  PicturePlacement p = S(layer_).slots[0];
  EXPECT_NEAR(p.offset.x, 0.1f, kEps);
  EXPECT_NEAR(p.offset.y, -0.05f, kEps);
  EXPECT_NEAR(p.zoom.x, 2.0f, kEps);
  EXPECT_NEAR(p.zoom.y, 1.5f, kEps);
  EXPECT_NEAR(p.rotation, 1.0f, kEps);
  // Starts at the 0.1 reached before and ends at 0.2, so a quarter of the time gives 0.1 + 0.1 / 4
  // = 0.125.
  layer_.SetMotion(72, 0, 0, 0, 1000, 0, false);
  layer_.Update(250, false);
  EXPECT_NEAR(S(layer_).slots[0].offset.x, 0.125f, kEps);
  layer_.Update(750, false);
  p = S(layer_).slots[0];
  EXPECT_NEAR(p.offset.x, 0.2f, kEps);
  EXPECT_EQ(p.motionDuration, 0) << "done";

  // A looping motion of 1000 ms restarts every second, also after a long
  // frame.
  layer_.SetMotion(0, 720, 0, 0, 1000, 0, true);
  layer_.Update(900, false);
  EXPECT_NEAR(S(layer_).slots[0].offset.y, -0.05f + 0.9f, 1e-4f);
  layer_.Update(200, false);
  EXPECT_NEAR(S(layer_).slots[0].offset.y, -0.05f + 0.1f, 1e-4f);
  layer_.Update(2300, false);
  EXPECT_NEAR(S(layer_).slots[0].offset.y, -0.05f + 0.4f, 1e-4f);
  // A loop keeps its duration, while a finished single motion sets it to 0.
  EXPECT_EQ(S(layer_).slots[0].motionDuration, 1000);

  // A waiting picture moves, the shown one does not.
  ASSERT_EQ(Load(layer_, u"bg\\b.png"), 0);
  // With a picture waiting, the motion goes to slot 1 and starts from that picture's own offset of
  // 0, giving 720 / 720 = 1. The shown picture keeps its 0.2.
  layer_.SetMotion(720, 0, 0, 0, 0, 0, false);
  EXPECT_NEAR(S(layer_).slots[1].offset.x, 1.0f, kEps);
  EXPECT_NEAR(S(layer_).slots[0].offset.x, 0.2f, kEps);
}

TEST_F(GameLayerTest, PausedStandsStill) {
  Shown(layer_);
  layer_.StartTransition(kImgFade, 1000, 0, {}, 0);
  layer_.SetMotion(72, 0, 0, 0, 1000, 0, false);
  // The pause has to hold both clocks, the transition's and the motion's, although the frame
  // reports 300 ms.
  layer_.Update(300, true);
  const CGameLayer::Status s = S(layer_);
  EXPECT_EQ(s.elapsed, 0);
  EXPECT_EQ(s.incomingAlpha, 0);
  EXPECT_EQ(s.slots[1].motionElapsed, 0);
  EXPECT_NEAR(s.slots[1].offset.x, 0, kEps);
}

TEST_F(GameLayerTest, AClickEndsATransitionOnlyWithWaitCancel) {
  for (int32_t waitCancel : {1, 0}) {
    g_SystemSetting.waitCancel = waitCancel;
    CGameLayer l(vm_, g_GraphicsDevice, effects_);
    Shown(l);
    const uint32_t key = Wait();
    l.StartTransition(kImgFade, 1000, key, {}, 0);
    g_Input.buttons[button::kLeft] = kButtonDown | kButtonPressed;
    // The click is passed on in both cases, so the layer does not take it away from whoever
    // handles input next.
    EXPECT_EQ(l.Input(16, false), kInputPassed);
    // Cleared before Update, so the transition can end only through what Input saw. The 16 ms are
    // far too short for it to run out by itself.
    g_Input.Reset();
    l.Update(16, false);
    EXPECT_EQ(!vm_.IsWaiting(), waitCancel == 1) << waitCancel;
    l.Destroy();
  }
}

TEST_F(GameLayerTest, TheCGGalleryHearsOfEachIncomingPicture) {
  // Static, so the lambda can reach it without a capture. It outlives the test body and is cleared
  // in case the test is repeated in one process.
  static std::vector<CFileID> seen;
  seen.clear();
  SetUnlockCGImageHook([](const CFileID& id) { seen.push_back(id); });
  Shown(layer_);
  layer_.StartTransition(kImgFade, 1000, 0, {}, 0);
  layer_.StartTransition(kImgCut, 0, 0, {}, 0);  // no incoming picture now
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], CFileID(u"bg\\a.png"));
  EXPECT_EQ(seen[1], CFileID(u"bg\\b.png"));
}

// Draw runs without a GL context (it draws nothing) and clears the flag.
// (A single image reports a change at every Animate, so the layer is kept
// empty.)
TEST_F(GameLayerTest, TheShakeMakesAFollowingLayerRedraw) {
  layer_.Reset();
  layer_.Update(16, false);
  EXPECT_TRUE(layer_.NeedsRedraw());
  layer_.Draw();
  layer_.Update(16, false);
  EXPECT_FALSE(layer_.NeedsRedraw());
  // Following the shake is not a change in itself; the picture has to move before a redraw is due.
  layer_.SetFollowsShake(true);
  EXPECT_FALSE(layer_.NeedsRedraw()) << "no shake runs";
  effects_.SetShake(kShakeGrowBoth, 10, 0);
  // The effects advance but the layer's own Update is not called, so NeedsRedraw has to notice the
  // moved shake by itself.
  effects_.Update(16, false);
  EXPECT_TRUE(layer_.NeedsRedraw());
  layer_.Draw();
  EXPECT_FALSE(layer_.NeedsRedraw());
  // Ending the shake moves the picture too. Without this redraw it would stay where the last
  // shaken frame put it.
  effects_.ClearEffects();
  EXPECT_TRUE(layer_.NeedsRedraw()) << "back in place";
  layer_.SetFollowsShake(false);
  layer_.Draw();
  EXPECT_FALSE(layer_.NeedsRedraw());
}

TEST_F(GameLayerTest, LipSyncMovesTheMouthsOfBothPictures) {
  dir_.Write("chara/m.png", test::EncodePng(test::MakeTrueColorPng(4, 8, true, [](int32_t, int32_t) {
               return 0xFFFFFFFFu;
             })));
  // The mouth part carries ID 3, the number StartLipSync is called with below.
  dir_.Write("chara/m.anm",
             "SIZE 40,40\nFRAME\n SPRITE\n  FILE \"m.png\"\n  SIZE 4,4\n  OFFSET 0,4\n  TYPE MOUTH\n  ID 3\n"
             " SPRITE END\nFRAME END\n");
  Shown(layer_, u"chara\\m.anm", u"chara\\m.anm");
  // A transition keeps both pictures alive, so the lip sync has to reach the current and the
  // incoming parts.
  layer_.StartTransition(kImgScrollLeft, 1000, 0, {}, 0);
  auto mouth = [](const std::vector<AnmPart>& parts) { return parts.at(1); };
  EXPECT_EQ(mouth(S(layer_).currentParts).duration, kPartStopped);
  layer_.StartLipSync(3);
  layer_.Update(16, false);
  for (const auto& parts : {S(layer_).currentParts, S(layer_).incomingParts}) {
    EXPECT_NE(mouth(parts).duration, kPartStopped);
    EXPECT_EQ(mouth(parts).step, 1);
  }
  // Stopping takes effect at once, without an Update, and returns the mouth to step 0 so that it
  // does not stay open.
  layer_.StopLipSync(3);
  for (const auto& parts : {S(layer_).currentParts, S(layer_).incomingParts}) {
    EXPECT_EQ(mouth(parts).duration, kPartStopped);
    EXPECT_EQ(mouth(parts).step, 0);
  }
}

// A loader that holds the load until the test lets it go.
struct GatedLoader {
  // entered tells the test that the load thread is inside the loader, and release holds it there.
  // One Set must let later loads through too, as a test below runs two loads on one gate.
  Event entered{true, false}, release{true, false};
  CGameLayer::PictureLoader Make() {
    // The lambda keeps a pointer to this object, so the gate must live until the layer's last load
    // has ended.
    return [this](CPicture& p, const CFileID& id, const PictureEffect& e, float scale, uint8_t flip) {
      entered.Set();
      release.Wait();
      return p.Load(id, e.params.data(), scale, flip, e.kind);
    };
  }
};

TEST_F(GameLayerTest, LoadThreadsPlaceThePictureAndEndTheWait) {
  const uint32_t key = Wait();
  ASSERT_TRUE(layer_.BeginLoad(key, CFileID(u"bg\\a.png"), 64, 0, 100, false, false));
  // The wait may end only after the picture is in place, which is why the status can be read right
  // after it.
  ASSERT_TRUE(ResumedWithin(key));
  EXPECT_EQ(S(layer_).incomingId, CFileID(u"bg\\a.png"));
  // A second load waits for nothing; the first thread is joined by then or
  // at the next load.
  const uint32_t k2 = Wait();
  ASSERT_TRUE(layer_.BeginLoad(k2, CFileID(u"bg\\none.png"), 0, 0, 100, false, false));
  ASSERT_TRUE(ResumedWithin(k2)) << "a failed load also ends the wait";
  // The waiting a.png was moved up before the failed load, as with a direct one.
  EXPECT_EQ(S(layer_).currentId, CFileID(u"bg\\a.png"));
  EXPECT_FALSE(S(layer_).hasIncoming);
  // A thread that has finished may still be counted until it is joined, so up to two are allowed
  // here. After Destroy none may be left.
  EXPECT_LE(S(layer_).loadThreads, 2u);
  layer_.Destroy();
  EXPECT_EQ(S(layer_).loadThreads, 0u);
}

TEST_F(GameLayerTest, ResetAndShutDownWhileALoadRuns) {
  for (bool shutDown : {false, true}) {
    CGameLayer l(vm_, g_GraphicsDevice, effects_);
    GatedLoader gate;
    l.SetPictureLoader(gate.Make());
    const uint32_t key = Wait();
    ASSERT_TRUE(l.BeginLoad(key, CFileID(u"bg\\a.png"), 0, 0, 100, false, false));
    // Makes sure the load is really under way, so the reset or shutdown meets it halfway and not
    // before it started.
    ASSERT_TRUE(gate.entered.Wait(5000));
    // Runs on its own thread because it may have to wait for the held load. Called directly, it
    // could block this thread before the gate is opened.
    std::thread other([&] {
      if (shutDown)
        l.Destroy();
      else
        l.Reset();
    });
    gate.release.Set();
    other.join();
    // The reset came after the picture was placed.
    EXPECT_FALSE(S(l).hasIncoming);
    // A picture that is thrown away still has to end its wait, or the script would hang after a
    // reset.
    EXPECT_TRUE(ResumedWithin(key));
    if (shutDown) {
      EXPECT_EQ(S(l).loadThreads, 0u);
    }
    // After the shutdown case this is a second Destroy, which must do no harm.
    l.Destroy();
  }
}

TEST_F(GameLayerTest, ANewLoadWaitsUntilTheRunningOneHasPlacedItsPicture) {
  GatedLoader gate;
  layer_.SetPictureLoader(gate.Make());
  // This load is given key 0, so the wait begun below belongs to the second load alone.
  ASSERT_TRUE(layer_.BeginLoad(0, CFileID(u"bg\\a.png"), 0, 0, 100, false, false));
  ASSERT_TRUE(gate.entered.Wait(5000));
  const uint32_t key = Wait();
  // Started on another thread, as BeginLoad may block until the first load has placed its picture
  // and that load is still held here.
  std::thread second([&] { layer_.BeginLoad(key, CFileID(u"bg\\b.png"), 0, 0, 100, false, false); });
  gate.release.Set();
  second.join();
  ASSERT_TRUE(ResumedWithin(key));
  // The order shows in the slots: a.png was placed first and then moved up by the second load. If
  // b.png had overtaken it, the two would be swapped.
  EXPECT_EQ(S(layer_).currentId, CFileID(u"bg\\a.png"));
  EXPECT_EQ(S(layer_).incomingId, CFileID(u"bg\\b.png"));
  layer_.Destroy();
  EXPECT_EQ(S(layer_).loadThreads, 0u);
}

// ---- tiling ----

TEST(TileSpan, CoversTheScreenAndRefusesWhatIsNotFinite) {
  const float screenW = 16.0f / 9;
  TileSpan s;
  // A picture of 0.25 x 0.25 at the top-left: 8 columns (7.1 rounded up)
  // and 4 rows.
  ASSERT_TRUE(ComputeTileSpan(PictureWorld({1, 1}, 0, {0.125f, 0.125f}), 0.25f, 0.25f, screenW, s));
  EXPECT_EQ(s.x0, 0);
  EXPECT_EQ(s.x1, 8);
  EXPECT_EQ(s.y0, 0);
  EXPECT_EQ(s.y1, 4);
  // Zoomed to 50 % about the screen's centre: copies on both sides of the
  // box, in its own units.
  ASSERT_TRUE(ComputeTileSpan(PictureWorld({0.5f, 0.5f}, 0, {0.5f, 0.5f}), 0.25f, 0.25f, screenW, s));
  EXPECT_EQ(s.x0, -4);
  EXPECT_EQ(s.x1, 11);
  EXPECT_EQ(s.y0, -4);
  EXPECT_EQ(s.y1, 5);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // A span is refused for a zoom or angle that is not finite, a box without width, and a zoom of
  // 0, which cannot be inverted.
  EXPECT_FALSE(ComputeTileSpan(PictureWorld({nan, 1}, 0, {0, 0}), 0.25f, 0.25f, screenW, s));
  EXPECT_FALSE(ComputeTileSpan(PictureWorld({1, 1}, inf, {0, 0}), 0.25f, 0.25f, screenW, s));
  EXPECT_FALSE(ComputeTileSpan(PictureWorld({1, 1}, 0, {0, 0}), 0, 0.25f, screenW, s));
  EXPECT_FALSE(ComputeTileSpan(PictureWorld({0, 1}, 0, {0, 0}), 0.25f, 0.25f, screenW, s));
  // A tiny box gives a span far beyond the copies' cap, which Draw stops at.
  ASSERT_TRUE(ComputeTileSpan(PictureWorld({1, 1}, 0, {0, 0}), 1e-6f, 1e-6f, screenW, s));
  // About 1.8 million columns by 1 million rows.
  EXPECT_GT((s.x1 - s.x0) * (s.y1 - s.y0), int64_t(kMaxTileCopies));
}

// ---- the save block ----

std::vector<uint8_t> Save(CGameLayer& l) {
  ByteWriter w;
  const uint32_t size = l.SaveState(w);
  EXPECT_EQ(size, w.Size());
  EXPECT_EQ(size, l.GetStateSize());
  EXPECT_EQ(LoadU32(w.Data().data()), size - 4);
  return w.Data();
}

TEST_F(GameLayerTest, BlockSizes) {
  // 78 bytes of fixed fields, then 4 bytes each for the rule, the current and the incoming
  // picture, all empty: 78 + 12 = 90.
  EXPECT_EQ(Save(layer_).size(), 90u) << "an empty layer";
  ASSERT_EQ(Load(layer_, u"bg\\a.png"), 0);
  layer_.StartTransition(kImgCut, 0, 0, {}, 0);
  // A filled slot is a picture block of 74 bytes and a tail of 80. These 154 replace the 4 of an
  // empty slot: 90 - 4 + 154 = 240.
  EXPECT_EQ(Save(layer_).size(), 240u) << "bg\\a.png alone";
  ASSERT_EQ(Load(layer_, u"bg\\b.png"), 0);
  layer_.StartTransition(kImgMask, 1000, 0, CFileID(u"rule\\r.png"), 50);
  // rule\r.png: 12 + 4 x (2 + 2) bytes, with the divisor and offset.
  EXPECT_EQ(Save(layer_).size(), 240u - 4 + 28 + 8 - 4 + 154u);
}

TEST_F(GameLayerTest, ABlockRestoresWhatWasSaved) {
  PictureEffect effect;
  effect.kind = kPictureEffectTint;
  effect.params = {10, 20, 30};
  g_PictureEffect.Set(effect);
  Shown(layer_);
  layer_.SetFollowsShake(true);
  const uint32_t key = Wait();
  layer_.StartTransition(kImgMaskNegative, 1000, key, CFileID(u"rule\\r.png"), 100);
  layer_.SetMotion(72, 0, 10, 0, 1000, 0.5f, true);
  layer_.Update(300, false);
  const std::vector<uint8_t> block = Save(layer_);
  ASSERT_TRUE(CGameLayer::CheckBlock(block.data(), block.size()));

  // Cleared so that the effect found after loading can only come from the block.
  g_PictureEffect.Set({});
  CGameLayer other(vm_, g_GraphicsDevice, effects_);
  ByteReader r(block.data(), block.size());
  other.LoadState(r);
  // The reader must stop exactly at the block's end, because whatever is saved next begins there.
  EXPECT_EQ(r.Position(), block.size());
  const CGameLayer::Status a = S(layer_), b = S(other);
  EXPECT_EQ(g_PictureEffect.Get().kind, kPictureEffectTint);
  EXPECT_EQ(g_PictureEffect.Get().params, effect.params);
  EXPECT_EQ(b.kind, kTransitionRuleReversed);
  EXPECT_EQ(b.elapsed, 300);
  EXPECT_EQ(b.waitKey, key);
  EXPECT_TRUE(other.FollowsShake());
  EXPECT_EQ(b.currentId, a.currentId);
  EXPECT_EQ(b.incomingId, a.incomingId);
  EXPECT_EQ(b.ruleId, CFileID(u"rule\\r.png"));
  EXPECT_EQ(b.lastOffset, a.lastOffset);
  EXPECT_EQ(RuleAlpha(other, 0), RuleAlpha(layer_, 0));
  // The restored layer has a mask of its own with the same content: at 300 ms the offset is -255 +
  // 153 = -102, and pixel 0 shows 155 - 102 = 53.
  EXPECT_NE(b.rule, a.rule);
  EXPECT_EQ(b.slots[1].motionElapsed, 300);
  EXPECT_NEAR(b.slots[1].offset.x, a.slots[1].offset.x, kEps);
  EXPECT_NEAR(b.slots[1].rotationEnd, 0.5f, kEps);
  EXPECT_TRUE(b.slots[1].loop);
  EXPECT_NEAR(b.slots[1].position.x, 128 * kPx, kEps);
  // Saving the restored layer gives the same bytes, which also covers the fields not compared one
  // by one above.
  EXPECT_EQ(Save(other), block);
  // It goes on and ends the saved key.
  other.Update(700, false);
  EXPECT_FALSE(vm_.IsWaiting());
  EXPECT_EQ(S(other).currentId, CFileID(u"bg\\b.png"));
  other.Destroy();
}

TEST_F(GameLayerTest, ARestoredWipeWhoseRuleImageIsGoneRunsUnmasked) {
  Shown(layer_);
  layer_.StartTransition(kImgMask, 1000, 0, CFileID(u"rule\\r.png"), 100);
  const std::vector<uint8_t> block = Save(layer_);
  std::filesystem::remove(std::filesystem::path(dir_.path()) / "rule" / "r.png");
  layer_.Destroy();
  // The cache is rebuilt as well, or the deleted rule image could still be served from memory.
  DestroyTextureCache();
  CreateTextureCache();
  CGameLayer other(vm_, g_GraphicsDevice, effects_);
  ByteReader r(block.data(), block.size());
  other.LoadState(r);
  // Unlike a wipe started without its image, which becomes a cut, a restored one keeps its kind
  // and its time. The incoming picture shows in full, and the transition still ends after 1000 ms.
  EXPECT_EQ(S(other).kind, kTransitionRule);
  EXPECT_EQ(S(other).rule, nullptr);
  EXPECT_EQ(S(other).incomingAlpha, 255);
  other.Update(1000, false);
  EXPECT_EQ(S(other).kind, kTransitionNone);
  other.Destroy();
}

// Offsets into a block of bg\a.png shown and bg\b.png waiting, no rule.
constexpr size_t kKindAt = 26, kDurationAt = 30, kKeyAt = 38, kRuleAt = 78;

TEST_F(GameLayerTest, CraftedBlocks) {
  Shown(layer_);
  const std::vector<uint8_t> good = Save(layer_);
  // An empty rule takes 4 bytes, so the first picture starts at 82, its tail at 156 and the second
  // picture at 236. These offsets hold as long as both names have the length of bg\a.png.
  const size_t firstSlot = kRuleAt + 4, firstTail = firstSlot + 74, secondSlot = firstTail + 80;
  auto f32 = [](float v) { return std::bit_cast<uint32_t>(v); };
  // edit damages a copy of the good block, taken is the verdict CheckBlock must give, and check
  // looks at the layer after loading. Where an edit shortens the block it also corrects the
  // leading length, so the refusal has to come from the contents.
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
    bool taken;
    std::function<void(const CGameLayer&)> check;
  } kCases[] = {
      {"a length past the end", [](std::vector<uint8_t>& b) { StoreU32(b.data(), uint32_t(b.size())); }, false, {}},
      {"a block cut in the fixed fields", [](std::vector<uint8_t>& b) { b.resize(40), StoreU32(b.data(), 36); },
       false, {}},
      {"a picture block longer than what is left",
       [&](std::vector<uint8_t>& b) { StoreU32(b.data() + firstSlot, 70000); }, false, {}},
      {"a tail cut short",
       [&](std::vector<uint8_t>& b) {
         // One byte short of the second tail's 80.
         b.resize(secondSlot + 74 + 79);
         StoreU32(b.data(), uint32_t(b.size() - 4));
       },
       false, {}},
      {"a rule identity that does not fit",
       [&](std::vector<uint8_t>& b) { StoreU32(b.data() + kRuleAt, 0xFFFF0001u); }, false, {}},
      {"the length 0 restores nothing",
       [](std::vector<uint8_t>& b) {
         // Only a length field, holding 0. It is accepted, and the layer keeps the picture it had.
         b.assign(4, 0);
       },
       true, [](const CGameLayer& l) { EXPECT_EQ(l.GetStatus().incomingId, CFileID(u"bg\\a.png")); }},
      {"a transition kind outside 0 to 4 is done at once, its key ended",
       [&](std::vector<uint8_t>& b) {
         StoreU32(b.data() + kKindAt, 9);
         // Works because the loop begins a new wait before it calls edit, so this is the key of
         // the current round.
         StoreU32(b.data() + kKeyAt, vm_.CurrentWaitKey());
       },
       true,
       [&](const CGameLayer& l) {
         EXPECT_EQ(l.GetStatus().kind, kTransitionNone);
         EXPECT_EQ(l.GetStatus().currentId, CFileID(u"bg\\b.png"));
         EXPECT_FALSE(vm_.IsWaiting());
       }},
      {"non-finite floats: positions 0, zooms 1",
       [&](std::vector<uint8_t>& b) {
         // The tail begins with the x position, and the x zoom lies 56 bytes in. A bad number is
         // replaced by a neutral one, and the rest of the block still loads.
         StoreU32(b.data() + firstTail, f32(std::numeric_limits<float>::quiet_NaN()));
         StoreU32(b.data() + firstTail + 56, f32(std::numeric_limits<float>::infinity()));
       },
       true,
       [](const CGameLayer& l) {
         EXPECT_EQ(l.GetStatus().slots[0].position.x, 0);
         EXPECT_EQ(l.GetStatus().slots[0].zoom.x, 1);
       }},
      {"a rule wipe saved without its rule runs unmasked",
       [&](std::vector<uint8_t>& b) {
         StoreU32(b.data() + kKindAt, kTransitionRule);
         StoreU32(b.data() + kDurationAt, 1000);
       },
       true, [](const CGameLayer& l) { EXPECT_EQ(l.GetStatus().kind, kTransitionRule); }},
  };
  for (const auto& c : kCases) {
    std::vector<uint8_t> b = good;
    Wait();
    c.edit(b);
    EXPECT_EQ(CGameLayer::CheckBlock(b.data(), b.size()), c.taken) << c.what;
    CGameLayer l(vm_, g_GraphicsDevice, effects_);
    // Gives the layer something to lose, so a refused block that had already changed the layer
    // would be noticed.
    ASSERT_EQ(Load(l, u"bg\\a.png"), 0);
    ByteReader r(b.data(), b.size());
    l.LoadState(r);
    if (!c.taken) {
      EXPECT_EQ(S(l).incomingId, CFileID(u"bg\\a.png")) << c.what << ": nothing changed";
      // After a refusal the reader has either failed or skipped the whole block. Stopping in the
      // middle would make the next reader take picture data for its own.
      EXPECT_TRUE(!r.Ok() || r.Position() == b.size()) << c.what;
    } else if (c.check) {
      EXPECT_EQ(r.Position(), b.size()) << c.what;
      c.check(l);
    }
    l.Destroy();
  }
}

}  // namespace
}  // namespace tovrik
