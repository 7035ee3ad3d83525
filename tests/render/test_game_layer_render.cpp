// Picture layers drawn offscreen under a virtual display: cross-fades,
// slides, rule wipes (also letterboxed and inside the effect layer's scene
// target), tiling and the shake, read back and compared with a tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "render/effect_layer.h"
#include "render/game_layer.h"
#include "script/system_variables.h"
#include "support/gl_device_fixture.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

// An 80 x 40 game: screen units run 0 to 2 across and 0 to 1 down, one
// unit is 40 pixels.
constexpr int32_t kW = 80, kH = 40;

struct Rgb {
  int r, g, b;
};
std::ostream& operator<<(std::ostream& o, const Rgb& p) { return o << "(r" << p.r << " g" << p.g << " b" << p.b << ")"; }

::testing::AssertionResult Near(const Rgb& got, const Rgb& want, int tol = 3) {
  if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

constexpr Rgb kBlack{0, 0, 0}, kRed{255, 0, 0}, kBlue{0, 0, 255};

// The gradient rule: grey x * 255 / 79 across, the same down every column.
int32_t Grey(int32_t x) { return x * 255 / (kW - 1); }

// Time moves only through Step, and nothing is drawn until Frame, which copies the result into
// pixels_. At and BlueEdge therefore describe the last Frame, not the current state of the layers.
class GameLayerRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, but TearDown still runs, so effects_ can be null
    // there.
    if (!fixture_.Ok()) GTEST_SKIP() << fixture_.Error();
    g_GraphicsDevice.Configure(kW, kH, u"test");  // pictures take H from it
    InitSystemVariables();
    g_PictureEffect.Set({});
    CreateTextureCache();
    vm_.Stop();
    effects_ = std::make_unique<CEffectLayer>(Device(), vm_);
    ASSERT_TRUE(effects_->Create());
    Png("bg/red.png", kW, kH, 0xFFFF0000u);
    Png("bg/blue.png", kW, kH, 0xFF0000FFu);
    Png("bg/red_half.png", kW, kH / 2, 0xFFFF0000u);
    Png("bg/blue_half.png", kW, kH / 2, 0xFF0000FFu);
    Png("chara/square.png", 20, 20, 0xFFFF0000u);
    // The rule is as wide as the pictures, so each of its columns lines up with one picture column
    // and an edge can be worked out from Grey alone.
    dir_.Write("rule/gradient.png",
               test::EncodePng(test::MakeGreyPng(kW, kH, [](int32_t x, int32_t) { return uint8_t(Grey(x)); })));
  }
  void TearDown() override {
    // Layers hold a reference to *effects_, so they go before it is destroyed.
    layers_.clear();
    if (effects_) effects_->Destroy();
    DestroyTextureCache();
    FreeSystemVariables();
  }

  GraphicsDevice& Device() { return fixture_.Device(); }
  gfx::GlDevice& Gl() { return fixture_.Device().Gl(); }

  void Png(const std::string& rel, int32_t w, int32_t h, uint32_t argb) {
    dir_.Write(rel, test::EncodePng(test::MakeTrueColorPng(w, h, true, [argb](int32_t, int32_t) { return argb; })));
  }
  // Each layer is owned through its own pointer, so a returned reference stays good while more
  // layers are added; layers_.clear() ends it. Layers draw in the order they were made here.
  CGameLayer& NewLayer(bool base = false) {
    layers_.push_back(std::make_unique<CGameLayer>(vm_, Device(), *effects_));
    layers_.back()->SetOpaqueBase(base);
    return *layers_.back();
  }
  // current shown, incoming waiting at y pixels.
  void Pictures(CGameLayer& l, std::u16string_view current, std::u16string_view incoming, int32_t y = 0) {
    // A loaded picture waits as the incoming one. The zero-length cut makes it current, which
    // frees the waiting place for the second load; the caller then starts the transition under
    // test.
    ASSERT_EQ(l.LoadPicture(CFileID(current), 0, y, 100, false, false), 0);
    l.StartTransition(kImgCut, 0, 0, {}, 0);
    ASSERT_EQ(l.LoadPicture(CFileID(incoming), 0, y, 100, false, false), 0);
  }

  // One frame as the game loop draws it, into a target of the given size
  // with the game's picture in the viewport.
  void Frame(const gfx::Viewport* viewport = nullptr, int32_t width = kW) {
    if (!screen_ || screen_->Width() != width)
      screen_ = gfx::Texture::CreateRenderTarget(width, kH, gfx::Format::kX8R8G8B8);
    ASSERT_TRUE(Device().BeginFrame());
    gfx::GlDevice& gl = Gl();
    gl.SetRenderTarget(screen_);
    // The clear comes before the viewport is narrowed, so letterbox bars start black like any
    // pixel no layer covers.
    gl.Clear(0xFF000000u);
    gl.SetBlendMode(gfx::BlendMode::kSrcAlphaInvSrcAlpha);
    gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
    // Blend, stage and filter state is set again for each frame, so a wipe drawn in one frame
    // can't leak its rule into the next.
    gl.SetRuleStage(gfx::RuleStage::kDisabled);
    gl.SetFilter(gfx::Filter::kLinear, gfx::Filter::kLinear);
    gl.SetTransform(gfx::TransformKind::kWorld, Device().world.Data());
    if (viewport)
      gl.SetViewport(*viewport);
    else
      Device().SetViewport();
    Device().SetViewProjection();
    // This must come before the layers, since a screen effect may redirect their drawing into its
    // own target; effects_->Draw() afterwards brings that picture to the screen.
    effects_->PrepareScreenEffect();
    for (auto& l : layers_) l->Draw();
    effects_->Draw();
    auto dest = gfx::Texture::Create(width, kH, gfx::Format::kA8R8G8B8);
    ASSERT_TRUE(gl.ReadRenderTarget(*screen_, *dest));
    gfx::LockedRect lr;
    ASSERT_TRUE(dest->Lock(lr, nullptr, true));
    width_ = width;
    // One block copy takes the rows as packed, four bytes a pixel, and At uses the same stride.
    // The copy is what stays readable after Unlock.
    pixels_.assign(lr.bits, lr.bits + size_t(width) * kH * 4);
    dest->Unlock();
  }
  Rgb At(int x, int y) const {
    const uint8_t* p = pixels_.data() + (size_t(y) * size_t(width_) + size_t(x)) * 4;
    // The bytes lie in memory as blue, green, red, alpha, so red is the third.
    return {p[2], p[1], p[0]};
  }
  // The first column of row y, counted from x0, where the blue crosses 128
  // (up or down); -1 when it never does.
  int BlueEdge(int y, int x0 = 0) const {
    // The state at x0 is the reference, so one scan serves wipes from either side. The result is
    // relative to x0: with a 20 pixel bar, an edge at target column 60 gives 40.
    const bool first = At(x0, y).b >= 128;
    for (int x = x0; x < x0 + kW; ++x)
      if ((At(x, y).b >= 128) != first) return x - x0;
    return -1;
  }
  // ms is the time since the last step, not the total.
  void Step(CGameLayer& l, uint32_t ms) { l.Update(ms, false); }

  // Order matters here: folder_ needs dir_'s path, and effects_ and layers_ need the device and
  // vm_. Destruction runs in reverse, so the textures and layers go while the device still exists.
  test::GlDeviceFixture fixture_{kW, kH};
  test::TempDir dir_;
  test::ScopedGameFolder folder_{dir_.path()};
  CScenarioVM vm_;
  std::unique_ptr<CEffectLayer> effects_;
  std::vector<std::unique_ptr<CGameLayer>> layers_;
  std::shared_ptr<gfx::Texture> screen_;
  int32_t width_ = kW;
  std::vector<uint8_t> pixels_;
};

TEST_F(GameLayerRender, RedToBlueCrossFades) {
  for (bool base : {false, true}) {
    layers_.clear();
    CGameLayer& l = NewLayer(base);
    Pictures(l, u"bg\\red.png", u"bg\\blue.png");
    l.StartTransition(kImgFade, 1000, 0, {}, 0);
    uint32_t at = 0;
    for (uint32_t t : {0u, 250u, 500u, 750u, 1000u}) {
      Step(l, t - at);
      at = t;
      Frame();
      // Blue over the red: on a character layer the red fades out beneath.
      const double in = t >= 1000 ? 1.0 : double(int64_t(t) * 255 / 1000) / 255;
      // At t = 500 the alpha is 500 * 255 / 1000 = 127, so blue is 127. A base layer keeps its red
      // opaque beneath, leaving 128; on a character layer the red is itself at 128 / 255, leaving
      // 64.
      const double red = t >= 1000 ? 0 : 255 * (base ? 1 - in : (1 - in) * (1 - in));
      for (int x : {5, 40, 75}) EXPECT_TRUE(Near(At(x, 20), {int(red + 0.5), 0, int(255 * in + 0.5)})) << base << " " << t;
    }
  }
}

TEST_F(GameLayerRender, ASlideHalfway) {
  CGameLayer& l = NewLayer();
  Pictures(l, u"bg\\red.png", u"bg\\blue.png");
  l.StartTransition(kImgScrollLeft, 1000, 0, {}, 0);
  Step(l, 500);
  Frame();
  // Red moved 20 pixels left at alpha 128, blue comes from 20 pixels right
  // at 127.
  EXPECT_TRUE(Near(At(10, 20), {128, 0, 0}));
  // Both pictures overlap here: red at 128 is covered by blue at alpha 127, and 128 * 128 / 255 is
  // 64.
  EXPECT_TRUE(Near(At(40, 20), {64, 0, 127}));
  EXPECT_TRUE(Near(At(70, 20), {0, 0, 127}));
  // Columns 18 and 22 bracket the incoming picture's left edge at column 20.
  EXPECT_TRUE(Near(At(18, 5), {128, 0, 0}));
  EXPECT_TRUE(Near(At(22, 5), {64, 0, 127}));
}

// The incoming blue's own channel is the rule image's alpha, 255 x
// clamp(map + offset).
struct WipeCase {
  int32_t kind, softness;
  // Milliseconds into a wipe of 1000.
  uint32_t at;
};
int ExpectedEdge(const WipeCase& c) {
  // The divisor is the softness on a scale of 256, held at 1 or more so that softness 0 can't
  // divide by zero. The base is the offset at which even white only reaches 0, so nothing shows at
  // the start; at the end the offset is 255 and even black shows fully.
  const int32_t divisor = std::max<int32_t>(1, c.softness * 256 / 100), base = -65280 / divisor;
  // Softness 10 at 500 ms: divisor 25, base -2611, offset -2611 + 1433 = -1178. Grey 128 is the
  // first to pass, as 1310 - 1178 = 132, and column 40 is the first that light, so the edge is 40.
  const int32_t offset = int32_t(base + (int64_t(255) - base) * c.at / 1000);
  auto shown = [&](int x) {
    const int32_t g = c.kind == kImgMask ? Grey(x) : 255 - Grey(x);
    // The same threshold of 128 as in BlueEdge, so the two can be compared.
    return g * 256 / divisor + offset >= 128;
  };
  for (int x = 0; x < kW; ++x)
    if (shown(x) != shown(0)) return x;
  return -1;
}

TEST_F(GameLayerRender, GradientRuleWipesPutTheirEdgeWhereTheNumbersSay) {
  const WipeCase kCases[] = {
      {kImgMask, 100, 500}, {kImgMask, 100, 600}, {kImgMask, 10, 300}, {kImgMask, 10, 700},
      {kImgMaskNegative, 100, 600}, {kImgMaskNegative, 10, 300}, {kImgMaskNegative, 10, 600},
  };
  for (const WipeCase& c : kCases) {
    layers_.clear();
    CGameLayer& l = NewLayer();
    Pictures(l, u"bg\\red.png", u"bg\\blue.png");
    l.StartTransition(c.kind, 1000, 0, CFileID(u"rule\\gradient.png"), c.softness);
    Step(l, c.at);
    Frame();
    const int want = ExpectedEdge(c);
    // An expected -1 would mean the case has no edge to measure.
    ASSERT_GT(want, 0) << c.kind << " " << c.softness << " " << c.at;
    for (int y : {2, 20, 37}) EXPECT_NEAR(BlueEdge(y), want, 2) << c.kind << " " << c.softness << " " << c.at;
    // Lightest first, or darkest first when reversed.
    const bool rightFirst = c.kind == kImgMask;
    EXPECT_TRUE(Near(At(rightFirst ? kW - 1 : 0, 20), kBlue, 40));
    // At softness 100 the ramp spans the whole grey range: at 600 ms the offset is 51, so even the
    // last column to change already holds some blue. Only the narrow ramp leaves plain red there.
    if (c.softness == 10) {
      EXPECT_TRUE(Near(At(rightFirst ? 0 : kW - 1, 20), kRed, 3));
    }
  }
}

TEST_F(GameLayerRender, TheRuleSpansThePictureLetterboxedAndInTheSceneTarget) {
  const WipeCase c{kImgMask, 10, 500};
  const int want = ExpectedEdge(c);
  CGameLayer& l = NewLayer();
  Pictures(l, u"bg\\red.png", u"bg\\blue.png");
  l.StartTransition(c.kind, 1000, 0, CFileID(u"rule\\gradient.png"), c.softness);
  Step(l, c.at);
  // Bars of 20 pixels left and right.
  const gfx::Viewport box{20, 0, kW, kH, 0.0f, 1.0f};
  Frame(&box, kW + 40);
  // Counted from the picture's left side. A rule looked up by target position would put the edge
  // elsewhere.
  EXPECT_NEAR(BlueEdge(20, 20), want, 2);
  EXPECT_TRUE(Near(At(10, 20), kBlack));
  EXPECT_TRUE(Near(At(kW + 30, 20), kBlack));
  // Drawn into the effect layer's target, held and shown.
  effects_->SetScreenEffect(0, 0, kFreeze, 0);
  Frame();
  // Shows that this frame really took the redirected path; without it the edge check could pass on
  // a direct draw.
  EXPECT_TRUE(effects_->GetStatus().redirected);
  EXPECT_NEAR(BlueEdge(20), want, 2);
}

TEST_F(GameLayerRender, TwoLayersWipeWithOneRuleImageAtOnce) {
  CGameLayer& top = NewLayer();
  CGameLayer& bottom = NewLayer();
  Pictures(top, u"bg\\red_half.png", u"bg\\blue_half.png");
  Pictures(bottom, u"bg\\red_half.png", u"bg\\blue_half.png", kH / 2);
  // Opposite directions and different times put the edges at columns 58 and 49, far enough apart
  // that a rule setting shared between the layers would fail one check.
  const WipeCase a{kImgMask, 10, 300}, b{kImgMaskNegative, 10, 600};
  top.StartTransition(a.kind, 1000, 0, CFileID(u"rule\\gradient.png"), a.softness);
  bottom.StartTransition(b.kind, 1000, 0, CFileID(u"rule\\gradient.png"), b.softness);
  Step(top, a.at);
  Step(bottom, b.at);
  Frame();
  EXPECT_NEAR(BlueEdge(10), ExpectedEdge(a), 2);
  EXPECT_NEAR(BlueEdge(30), ExpectedEdge(b), 2);
}

TEST_F(GameLayerRender, ATiledPictureAtHalfSizeTurnedCoversTheCorners) {
  for (bool tile : {false, true}) {
    layers_.clear();
    CGameLayer& l = NewLayer();
    ASSERT_EQ(l.LoadPicture(CFileID(u"chara\\square.png"), 30, 10, 100, false, tile), 0);
    l.StartTransition(kImgCut, 0, 0, {}, 0);
    // The -50 is added to the load's 100 %, giving a 10 pixel square turned by 45 degrees. No Step
    // follows, so the motion has to take effect at once.
    l.SetMotion(0, 0, -50, -50, 0, float(std::numbers::pi / 4), false);
    Frame();
    for (auto [x, y] : {std::pair{0, 0}, {kW - 1, 0}, {0, kH - 1}, {kW - 1, kH - 1}})
      EXPECT_TRUE(Near(At(x, y), tile ? kRed : kBlack)) << tile << " " << x << "," << y;
    // The picture itself: a diamond about (40, 20).
    EXPECT_TRUE(Near(At(40, 20), kRed));
    if (!tile) {
      // The diamond reaches about 7 pixels from its centre along each axis, so this point lies
      // outside. An unscaled, unturned square would reach 10 and cover it.
      EXPECT_TRUE(Near(At(40 + 7, 20 + 7), kBlack));
    }
  }
}

TEST_F(GameLayerRender, ANegativeZoomHides) {
  // -100 % as the load's zoom, and as a motion's end.
  CGameLayer& a = NewLayer();
  ASSERT_EQ(a.LoadPicture(CFileID(u"bg\\red.png"), 0, 0, -100, false, false), 0);
  a.StartTransition(kImgCut, 0, 0, {}, 0);
  CGameLayer& b = NewLayer();
  ASSERT_EQ(b.LoadPicture(CFileID(u"bg\\red.png"), 0, 0, 100, false, false), 0);
  b.StartTransition(kImgCut, 0, 0, {}, 0);
  b.SetMotion(0, 0, -200, -200, 0, 0, false);
  Frame();
  // Either layer would fill the screen with red if it were drawn, so one frame checks both.
  for (int x : {5, 40, 75}) EXPECT_TRUE(Near(At(x, 20), kBlack));
}

TEST_F(GameLayerRender, OnlyAFollowingLayerMovesWithTheShake) {
  CGameLayer& still = NewLayer();
  CGameLayer& shaken = NewLayer();
  ASSERT_EQ(still.LoadPicture(CFileID(u"chara\\square.png"), 30, 0, 100, false, false), 0);
  ASSERT_EQ(shaken.LoadPicture(CFileID(u"chara\\square.png"), 30, 20, 100, false, false), 0);
  still.StartTransition(kImgCut, 0, 0, {}, 0);
  shaken.StartTransition(kImgCut, 0, 0, {}, 0);
  shaken.SetFollowsShake(true);
  effects_->SetShake(kShakeGrowHorizontal, 20, 0);
  float sx = 0, sy = 0;
  // The shake may swing either way, so its size is tested. An offset of at least 4 pixels can't be
  // mistaken for the 1 pixel tolerance below; the loop gives up after 50 ticks of 16 ms.
  for (int i = 0; i < 50 && std::fabs(sx) < 4; ++i) {
    effects_->Update(16, false);
    effects_->GetShakeOffset(sx, sy);
  }
  ASSERT_GE(std::fabs(sx), 4.0f) << "the shake hardly moved";
  ASSERT_TRUE(shaken.NeedsRedraw());
  Frame();
  auto left = [&](int y) {
    for (int x = 0; x < kW; ++x)
      if (At(x, y).r >= 128) return x;
    return -1;
  };
  // Row 10 crosses only the still square and row 30 only the shaken one. The signed offset is
  // used, so the direction is checked as well as the distance.
  EXPECT_EQ(left(10), 30);
  EXPECT_NEAR(left(30), 30 + sx, 1);
}

}  // namespace
}  // namespace tovrik
