// Pictures and screen effects drawn offscreen under a virtual display: the
// frame goes into a render target that stands for the back buffer, and is
// read back and compared with a small tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "render/effect_layer.h"
#include "render/picture.h"
#include "script/system_variables.h"
#include "support/gl_device_fixture.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

// An 80 x 40 game: screen units run 0 to 2 across and 0 to 1 down, one
// unit is 40 pixels.
constexpr int32_t kW = 80, kH = 40;

struct Bgr {
  int b, g, r;
  bool operator==(const Bgr&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Bgr& p) {
  return o << "(b" << p.b << " g" << p.g << " r" << p.r << ")";
}

::testing::AssertionResult Near(const Bgr& got, const Bgr& want, int tol = 3) {
  if (std::abs(got.b - want.b) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.r - want.r) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

constexpr Bgr kBlack{0, 0, 0}, kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kWhite{255, 255, 255};

class EffectRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture_.Ok()) GTEST_SKIP() << fixture_.Error();
    g_GraphicsDevice.Configure(kW, kH, u"test");  // pictures take H from it
    InitSystemVariables();
    CreateTextureCache();
    layer_ = std::make_unique<CEffectLayer>(Device(), vm_);
    ASSERT_TRUE(layer_->Create());
    screen_ = gfx::Texture::CreateRenderTarget(kW, kH, gfx::Format::kX8R8G8B8);
  }
  void TearDown() override {
    if (layer_) layer_->Destroy();
    DestroyTextureCache();
    FreeSystemVariables();
  }

  GraphicsDevice& Device() { return fixture_.Device(); }
  gfx::GlDevice& Gl() { return fixture_.Device().Gl(); }

  // One frame as the game loop draws it: the frame's states, the effect's
  // preparation, the layers below, the effect layer, the layers above.
  void Frame(const std::function<void()>& below, const std::function<void()>& above = {}) {
    ASSERT_TRUE(Device().BeginFrame());
    gfx::GlDevice& gl = Gl();
    gl.SetRenderTarget(screen_);
    Device().ClearScreen();
    gl.SetBlendMode(gfx::BlendMode::kSrcAlphaInvSrcAlpha);
    gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
    gl.SetRuleStage(gfx::RuleStage::kDisabled);
    gl.SetFilter(gfx::Filter::kLinear, gfx::Filter::kLinear);
    gl.SetTransform(gfx::TransformKind::kWorld, Device().world.Data());
    Device().SetViewport();
    Device().SetViewProjection();
    layer_->PrepareScreenEffect();
    if (below) below();
    layer_->Draw();
    if (above) above();
    EXPECT_EQ(gl.GetRenderTarget(), screen_);  // the effect went back to the frame's target
    Read();
  }

  void Read() {
    auto dest = gfx::Texture::Create(kW, kH, gfx::Format::kA8R8G8B8);
    ASSERT_TRUE(Gl().ReadRenderTarget(*screen_, *dest));
    gfx::LockedRect lr;
    ASSERT_TRUE(dest->Lock(lr, nullptr, true));
    pixels_.assign(lr.bits, lr.bits + size_t(kW) * kH * 4);
    dest->Unlock();
  }
  Bgr At(int x, int y) const {
    const uint8_t* p = pixels_.data() + (size_t(y) * kW + size_t(x)) * 4;
    return {p[0], p[1], p[2]};
  }

  // A plain quad in screen pixels.
  void Fill(uint32_t argb, float l = 0, float t = 0, float r = kW, float b = kH) {
    QuadBuffer q;
    ASSERT_TRUE(q.Create(1, false));
    q.SetPlainQuad(0, argb, {l / kH, t / kH, r / kH, b / kH});
    gfx::GlDevice& gl = Gl();
    gl.SetAlphaBlend(true);
    gl.SetTransform(gfx::TransformKind::kWorld, Device().world.Data());
    gl.SetTexture(0, nullptr);
    q.BindPlain(gl);
    DrawUntexturedQuad(gl);
  }
  // A full-screen texture of one colour per pixel.
  void Picture(const std::function<uint32_t(int, int)>& argb) {
    if (!texture_) {
      texture_ = gfx::Texture::Create(kW, kH, gfx::Format::kA8R8G8B8);
      gfx::LockedRect lr;
      ASSERT_TRUE(texture_->Lock(lr));
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const uint32_t v = argb(x, y);
          std::memcpy(lr.bits + size_t(y) * size_t(lr.pitch) + size_t(x) * 4, &v, 4);
        }
      texture_->Unlock();
    }
    QuadBuffer q;
    ASSERT_TRUE(q.Create(1, true));
    q.SetQuad(0, 0xFFFFFFFFu, {0, 0, float(kW) / kH, 1}, {0, 0, 1, 1});
    gfx::GlDevice& gl = Gl();
    gl.SetAlphaBlend(true);
    gl.SetTexture(0, texture_);
    q.Bind(gl);
    gl.DrawStrip(0, 2);
  }
  // A picture centred on the screen.
  void DrawPicture(CPicture& p) {
    Matrix4 m;
    SetIdentityMatrix(m);
    m.m[3][0] = float(kW) / kH / 2;
    m.m[3][1] = 0.5f;
    gfx::GlDevice& gl = Gl();
    gl.SetTransform(gfx::TransformKind::kWorld, m.Data());
    gl.SetAlphaBlend(true);
    gl.SetFilter(gfx::Filter::kPoint, gfx::Filter::kPoint);
    p.Draw(gl);
    gl.SetFilter(gfx::Filter::kLinear, gfx::Filter::kLinear);
  }

  void Png(const std::string& rel, int32_t w, int32_t h,
           const std::function<uint32_t(int32_t, int32_t)>& argb) {
    dir_.Write(rel, test::EncodePng(test::MakeTrueColorPng(w, h, true, argb)));
  }

  test::GlDeviceFixture fixture_{kW, kH};
  test::TempDir dir_;
  test::ScopedGameFolder folder_{dir_.path()};
  CScenarioVM vm_;
  std::unique_ptr<CEffectLayer> layer_;
  std::shared_ptr<gfx::Texture> screen_, texture_;
  std::vector<uint8_t> pixels_;
};

TEST_F(EffectRender, SpritesArePlacedByDestAndSrcAndFlip) {
  // 20 x 10: left half red, right half blue; the sprite shows its right
  // half at canvas (30, 10), and the whole of it at (0, 30).
  Png("chara/pat.png", 20, 10, [](int32_t x, int32_t) { return x < 10 ? 0xFFFF0000u : 0xFF0000FFu; });
  dir_.Write(
      "chara/pat.anm",
      "SIZE 80,40\nFRAME\n SPRITE\n  FILE \"pat.png\"\n  DEST 30,10\n  SRC  10,0\n  SIZE 10,10\n SPRITE END\n"
      " SPRITE\n  FILE \"pat.png\"\n  DEST 0,30\n  SRC  0,0\n  SIZE 20,10\n SPRITE END\nFRAME END\n");
  for (uint8_t flip : {0, 1}) {
    CPicture p;
    ASSERT_EQ(p.Load(CFileID(u"chara\\pat.anm"), nullptr, 1, flip, 0), 0);
    Frame([&] { DrawPicture(p); });
    const int x = flip ? kW - 40 : 30;  // the canvas mirrored
    EXPECT_TRUE(Near(At(x + 2, 12), kBlue));
    EXPECT_TRUE(Near(At(x + 7, 17), kBlue));
    EXPECT_TRUE(Near(At(x - 2, 15), kBlack));
    EXPECT_TRUE(Near(At(x + 12, 15), kBlack));
    EXPECT_TRUE(Near(At(x + 5, 7), kBlack));
    // The whole image, mirrored with the picture.
    EXPECT_TRUE(Near(At(flip ? kW - 3 : 2, 35), kRed));
    EXPECT_TRUE(Near(At(flip ? kW - 17 : 16, 35), kBlue));
    EXPECT_TRUE(Near(At(flip ? kW - 25 : 24, 35), kBlack));
  }
}

TEST_F(EffectRender, EyesShowTheirCellAndMissingFilesNothing) {
  // Cells 4 pixels apart: red (open), green, blue.
  Png("chara/eye.png", 4, 12, [](int32_t, int32_t y) {
    return y < 4 ? 0xFFFF0000u : y < 8 ? 0xFF00FF00u : 0xFF0000FFu;
  });
  Png("chara/body.png", 4, 4, [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  dir_.Write(
      "chara/e.anm",
      "SIZE 80,40\nFRAME\n"
      " SPRITE\n  FILE \"missing.png\"\n  DEST 0,0\n  SIZE 40,40\n SPRITE END\n"
      " SPRITE\n  FILE \"body.png\"\n  DEST 60,0\n  SIZE 4,4\n SPRITE END\n"
      " SPRITE\n  FILE \"eye.png\"\n  DEST 50,20\n  SIZE 4,4\n  OFFSET 0,4\n  TYPE EYE\n  ID 1\n SPRITE END\n"
      "FRAME END\n");
  CPicture p;
  ASSERT_EQ(p.Load(CFileID(u"chara\\e.anm"), nullptr, 1, 0, 0), 0);
  Frame([&] { DrawPicture(p); });
  EXPECT_TRUE(Near(At(52, 22), kRed));
  EXPECT_TRUE(Near(At(62, 2), kWhite));
  for (int x : {5, 20, 35}) EXPECT_TRUE(Near(At(x, 20), kBlack));
  // The blink's first step: cell 1.
  p.Animate(p.Parts()[1].duration, 255);
  ASSERT_EQ(p.Parts()[1].step, 1);
  Frame([&] { DrawPicture(p); });
  EXPECT_TRUE(Near(At(52, 22), kGreen));
  EXPECT_TRUE(Near(At(62, 2), kWhite));
}

TEST_F(EffectRender, AFadeToBlackOverWhite) {
  layer_->StartFade(false, 0x000000, 510, 0);
  layer_->Update(200, false);
  Frame([&] { Fill(0xFFFFFFFFu); });
  EXPECT_TRUE(Near(At(40, 20), {155, 155, 155}, 2));
  // A coloured fade: the colour's first digits are red.
  layer_->StartFade(true, 0xFF0000, 0, 0);
  Frame([&] { Fill(0xFFFFFFFFu); });
  EXPECT_TRUE(Near(At(10, 10), kRed, 1));
}

TEST_F(EffectRender, MosaicBlocksTheRightWayUp) {
  // Every pixel of the scene its own colour: red across, green down.
  auto pattern = [](int x, int y) { return 0xFF000000u | uint32_t(x * 3) << 16 | uint32_t(y * 6) << 8; };
  layer_->SetScreenEffect(0, 1000, kMosaicGrow, 20);
  layer_->Update(500, false);
  Frame([&] { Picture(pattern); });
  ASSERT_EQ(layer_->GetStatus().sceneWidth, kW / 5);
  ASSERT_EQ(layer_->GetStatus().sceneHeight, kH / 5);
  // 5 x 5 blocks, each one colour, that of the scene around its middle.
  for (int by = 0; by < kH / 5; ++by)
    for (int bx = 0; bx < kW / 5; ++bx) {
      const Bgr c = At(bx * 5, by * 5);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(At(bx * 5 + x, by * 5 + y), c) << bx << "," << by;
      EXPECT_NEAR(c.r, (bx * 5 + 2.5) * 3 - 1.5, 3) << bx;
      EXPECT_NEAR(c.g, (by * 5 + 2.5) * 6 - 3, 4) << by;
    }
  EXPECT_FALSE(At(0, 0) == At(5, 0));
  EXPECT_FALSE(At(0, 0) == At(0, 5));
}

TEST_F(EffectRender, ABlurredLineFollowsTheWeights) {
  // A one-pixel white column at x = 40; a blur of scale 2 at once.
  layer_->SetScreenEffect(0, 0, kBlurGrow, 2);
  Frame([&] { Fill(0xFFFFFFFFu, 40, 0, 41, kH); });
  const auto status = layer_->GetStatus();
  ASSERT_EQ(status.target0Width, kW);
  // The copies' alphas, as trunc(weight x 255) of normalised Gaussians
  // with sigma 2 texels.
  double w[21], sum = 0;
  for (int k = -10; k <= 10; ++k) sum += w[k + 10] = std::exp(-k * k / 8.0);
  int alpha[21], total = 0;
  for (int k = 0; k < 21; ++k) total += alpha[k] = int(w[k] / sum * 255);
  for (int k = -6; k <= 6; ++k) {
    // Across: the column's copies; down: the column is uniform, so every
    // copy adds its share.
    const double want = 255.0 * alpha[k + 10] / 255 * total / 255;
    EXPECT_NEAR(At(40 + k, 20).r, want, 4) << k;
    EXPECT_NEAR(At(40 - k, 20).g, want, 4) << k;
  }
  EXPECT_LE(At(20, 20).r, 1);
}

TEST_F(EffectRender, TheWaveMovesInnerVertices) {
  auto pattern = [](int x, int y) { return 0xFF000000u | uint32_t(x * 3) << 16 | uint32_t(y * 6) << 8; };
  // No strength: the scene as it is.
  layer_->SetScreenEffect(0, 0, kWaveGrow, 0);
  layer_->Update(16, false);
  Frame([&] { Picture(pattern); });
  for (int y : {3, 20, 36})
    for (int x : {3, 40, 76}) EXPECT_TRUE(Near(At(x, y), {0, y * 6, x * 3}, 4)) << x << "," << y;
  // Strength 4: inner vertices leave the grid by up to 4 pixels, the border
  // stays.
  layer_->SetScreenEffect(0, 0, kWaveGrow, 4);
  layer_->Update(16, false);
  Frame([&] { Picture(pattern); });
  const auto m = layer_->GetMesh();
  const std::vector<TexturedVertex> v = layer_->MeshVertices();
  const int c = m.columns;
  bool moved = false;
  for (int i = 0; i <= 10; ++i)
    for (int j = 0; j <= c; ++j) {
      const TexturedVertex& p = v[size_t(i * (c + 1) + j)];
      const float gx = float(j) * kW / c / kH, gy = float(i) / 10;
      EXPECT_LE(std::fabs(p.x - gx), 4.0f / kH + 1e-5f);
      EXPECT_LE(std::fabs(p.y - gy), 4.0f / kH + 1e-5f);
      if (j == 0 || j == c) {
        EXPECT_EQ(p.x, gx);
      }
      if (i == 0 || i == 10) {
        EXPECT_EQ(p.y, gy);
      }
      moved = moved || std::fabs(p.x - gx) > 0.5f / kH;
      EXPECT_NEAR(p.u, float(j) / c, 1e-6f);
    }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(Near(At(1, 1), {0, 6, 3}, 4));  // the corner stays
}

TEST_F(EffectRender, FreezeHoldsAndCrossFadeMixes) {
  uint32_t colour = 0xFFFF0000u;  // red
  auto below = [&] { Fill(colour); };
  layer_->SetScreenEffect(0, 0, kFreeze, 0);
  Frame(below);
  EXPECT_TRUE(Near(At(40, 20), kRed));
  colour = 0xFF0000FFu;  // blue below now
  for (int i = 0; i < 2; ++i) {
    layer_->Update(16, false);
    Frame(below);
    EXPECT_TRUE(Near(At(40, 20), kRed));
  }
  layer_->SetScreenEffect(0, 1000, kCrossFade, 0);
  layer_->Update(500, false);
  Frame(below);
  EXPECT_TRUE(Near(At(40, 20), {128, 0, 127}, 3));
  layer_->Update(500, false);
  Frame(below);
  EXPECT_TRUE(Near(At(40, 20), kBlue));
}

TEST_F(EffectRender, KindsOutsideTheTableLeaveTheFrameAlone) {
  auto below = [&] { Fill(0xFFFF0000u, 0, 0, 40, kH); };
  auto above = [&] { Fill(0xFF00FF00u, 0, 30, kW, kH); };  // the message window
  Frame(below, above);
  const std::vector<uint8_t> plain = pixels_;
  for (int32_t kind : {50, 66}) {
    layer_->SetScreenEffect(0, 500, kind, 10);
    layer_->Update(16, false);
    Frame(below, above);
    EXPECT_EQ(pixels_, plain) << kind;
  }
}

TEST_F(EffectRender, AResetDuringAFreezeThenCaptureAnew) {
  Device().SetReleaseTargetsHook([this] { layer_->ReleaseRenderTargets(); });
  uint32_t colour = 0xFFFF0000u;
  auto below = [&] { Fill(colour); };
  layer_->SetScreenEffect(0, 0, kFreeze, 0);
  Frame(below);
  colour = 0xFF0000FFu;
  Device().ResetDevice();  // applied at the next frame
  layer_->SetScreenEffect(0, 0, kFreeze, 0);
  Frame(below);
  EXPECT_TRUE(Near(At(40, 20), kBlue));
  colour = 0xFF00FF00u;
  layer_->Update(16, false);
  Frame(below);
  EXPECT_TRUE(Near(At(40, 20), kBlue));  // held again
  Device().SetReleaseTargetsHook(nullptr);
}

}  // namespace
}  // namespace tovrik
