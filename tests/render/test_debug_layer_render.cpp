// The debug layer drawn with the real fonts over a white layer into a
// 1920 x 1080 target under a virtual display, against the same text drawn
// by font 7 into a plain texture and composited over white here.
#include <gtest/gtest.h>

#include <cstdlib>

#include "render/debug_layer.h"
#include "render/matrix.h"
#include "script/settings.h"
#include "support/gl_device_fixture.h"
#include "support/glyph_reference.h"

namespace tovrik {
namespace {

constexpr int32_t kW = 1920, kH = 1080, kSize = 20;
// The box of font size 20 on this screen.
constexpr int32_t kLeft = 1492, kTop = 20, kBoxW = 408, kBoxH = 152;

int Channel(uint32_t v, int shift) { return int((v >> shift) & 0xFF); }

// An ARGB texel over opaque white, as the blend computes it.
uint32_t OverWhite(uint32_t argb) {
  const int a = Channel(argb, 24);
  uint32_t out = 0;
  for (int shift : {0, 8, 16})
    out |= uint32_t((Channel(argb, shift) * a + 255 * (255 - a) + 127) / 255) << shift;
  return out;
}

bool Near(uint32_t got, uint32_t want, int tol) {
  for (int shift : {0, 8, 16})
    if (std::abs(Channel(got, shift) - Channel(want, shift)) > tol) return false;
  return true;
}

class DebugLayerRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture_.Ok()) GTEST_SKIP() << fixture_.Error();
    g_SystemSetting = CSystemSetting();
    g_SystemSetting.screenWidth = kW;
    g_SystemSetting.screenHeight = kH;
    g_SystemSetting.fontSizes[size_t(kDebugFont)] = kSize;
    ASSERT_EQ(g_Fonts[size_t(kDebugFont)].Create(g_SystemSetting.fontFace, kSize), fontresult::kOk);
    layer_ = std::make_unique<CDebugLayer>(EngineFonts(), fixture_.Device());
    ASSERT_TRUE(layer_->Create());
  }
  void TearDown() override {
    if (layer_) layer_->Destroy();
    g_Fonts[size_t(kDebugFont)].Release();
    g_SystemSetting = CSystemSetting();
  }

  // A white picture with the debug layer on top, read back.
  std::vector<uint32_t> DrawFrame() {
    GraphicsDevice& device = fixture_.Device();
    gfx::GlDevice& gl = device.Gl();
    auto target = gfx::Texture::CreateRenderTarget(kW, kH, gfx::Format::kA8R8G8B8);
    gl.SetRenderTarget(target);
    gl.Clear(0xFF000000u);
    gl.SetBlendMode(gfx::BlendMode::kSrcAlphaInvSrcAlpha);
    gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
    gl.SetFilter(gfx::Filter::kLinear, gfx::Filter::kLinear);
    device.SetViewProjection();
    Matrix4 world;
    SetIdentityMatrix(world);
    gl.SetTransform(gfx::TransformKind::kWorld, world.Data());

    QuadBuffer white;
    EXPECT_TRUE(white.Create(1, false));
    white.SetPlainQuad(0, 0xFFFFFFFFu, {0, 0, float(kW) / float(kH), 1});
    gl.SetAlphaBlend(false);
    white.BindPlain(gl);
    gl.SetTexture(0, nullptr);
    DrawUntexturedQuad(gl);

    layer_->Draw();
    auto dest = gfx::Texture::Create(kW, kH, gfx::Format::kA8R8G8B8);
    EXPECT_TRUE(gl.ReadRenderTarget(*target, *dest));
    gl.SetRenderTarget(nullptr);
    return test::ReadPixels(*dest);
  }

  test::GlDeviceFixture fixture_{kW, kH};
  std::unique_ptr<CDebugLayer> layer_;
};

TEST_F(DebugLayerRender, TheBoxShowsEachLineAsFontSevenDrawsIt) {
  layer_->SetScriptTrace({u"system\\title.adb", u"1: :adv\\start.adb", u"0:P:system\\漢字.adb"});
  for (int i = 0; i < 101; ++i) layer_->Update(16, false);
  ASSERT_EQ(layer_->Line(0), u"16 ms");
  ASSERT_TRUE(layer_->NeedsRedraw());
  const std::vector<uint32_t> px = DrawFrame();
  ASSERT_EQ(px.size(), size_t(kW) * kH);
  const auto at = [&](int x, int y) { return px[size_t(y) * kW + size_t(x)] & 0xFFFFFFu; };

  size_t notWhite = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if ((x < kLeft || x >= kLeft + kBoxW || y < kTop || y >= kTop + kBoxH) && at(x, y) != 0xFFFFFFu)
        ++notWhite;
  EXPECT_EQ(notWhite, 0u) << "pixels outside the box";

  // The reference: the bands filled and the texts drawn into a plain texture.
  TextureRecord ref;
  ASSERT_TRUE(ref.Create(kBoxW, kBoxH, gfx::Format::kA8R8G8B8));
  FillTexture(kDebugBoxColour, ref, nullptr);
  for (int i = 0; i < kDebugLineCount; ++i) {
    const std::u16string text = layer_->Line(i);
    g_Fonts[size_t(kDebugFont)].DrawText(ref, text.c_str(), 4, i * (kSize + 4) + 6, 0xFFFFFFFFu, kGlyphPlain,
                                         0);
  }
  const std::vector<uint32_t> want = test::ReadPixels(*ref.texture);
  const uint32_t grey = 0x3F3F3Fu;  // 192 parts black over white
  for (int i = 0; i < kDebugLineCount; ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    const gfx::Rect band = DebugLineBand(i, kSize, kBoxW);
    size_t wrong = 0, inked = 0, greyWrong = 0;
    for (int y = band.top; y < band.bottom; ++y)
      for (int x = 0; x < kBoxW; ++x) {
        const uint32_t w = want[size_t(y) * kBoxW + size_t(x)];
        const uint32_t got = at(kLeft + x, kTop + y);
        if (w == kDebugBoxColour) {
          greyWrong += !Near(got, grey, 1);
        } else {
          ++inked;
          wrong += !Near(got, OverWhite(w), 3);
        }
      }
    EXPECT_EQ(greyWrong, 0u) << "box pixels without text";
    EXPECT_EQ(wrong, 0u) << "text pixels";
    // Lines 4 and 5 are empty: their bands are the box alone.
    EXPECT_EQ(inked > 0, i < 4) << inked;
  }
  // The margins above the first band and below the last are the box too.
  for (int x = 0; x < kBoxW; ++x)
    for (int y : {0, 1, 2, 3, kBoxH - 4, kBoxH - 1})
      ASSERT_TRUE(Near(at(kLeft + x, kTop + y), grey, 1)) << x << "," << y;
}

// Only the lines that changed are drawn again; the texture keeps the rest.
TEST_F(DebugLayerRender, AChangedLineReplacesItsOldText) {
  layer_->SetScriptTrace({u"system\\title.adb", u"0: :adv\\a-long-script-name.adb"});
  ASSERT_TRUE(layer_->NeedsRedraw());
  layer_->SetScriptTrace({u"system\\title.adb", u"0: :a.adb"});
  ASSERT_TRUE(layer_->NeedsRedraw());
  ASSERT_FALSE(layer_->NeedsRedraw());
  const std::vector<uint32_t> got = test::ReadPixels(*layer_->Texture().texture);

  TextureRecord ref;
  ASSERT_TRUE(ref.Create(kBoxW, kBoxH, gfx::Format::kA8R8G8B8));
  FillTexture(kDebugBoxColour, ref, nullptr);
  g_Fonts[size_t(kDebugFont)].DrawText(ref, u"system\\title.adb", 4, kSize + 4 + 6, 0xFFFFFFFFu, kGlyphPlain,
                                       0);
  g_Fonts[size_t(kDebugFont)].DrawText(ref, u"0: :a.adb", 4, 2 * (kSize + 4) + 6, 0xFFFFFFFFu, kGlyphPlain,
                                       0);
  EXPECT_EQ(got, test::ReadPixels(*ref.texture));
}

}  // namespace
}  // namespace tovrik
