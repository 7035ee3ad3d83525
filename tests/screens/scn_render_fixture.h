// A screen layer of its own on a 160 x 80 game (one screen unit is 80
// pixels), drawn offscreen under a virtual display into a target whose
// pixels are read back and compared within a tolerance. Text is drawn as a
// block of its colour, as wide as the layout rule says and as high as the
// font, where the text control puts it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "screens/scn_fixture.h"
#include "support/gl_device_fixture.h"

namespace tovrik::test {

struct Rgb {
  int r, g, b;
};
inline std::ostream& operator<<(std::ostream& o, const Rgb& p) {
  return o << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

class BlockFonts : public IFontSet {
 public:
  void DrawText(int32_t font, TextureRecord& target, const char16_t* text, int32_t x, int32_t y,
                uint32_t colour, int32_t, uint32_t) override {
    const int32_t size = g_SystemSetting.fontSizes[size_t(font)];
    const gfx::Rect r{x, y, x + EstimateTextWidth(text, 0, size), y + size};
    FillTexture(colour, target, &r);
  }
};

class ScnRenderTest : public ScnFolderTest {
 protected:
  static constexpr int32_t kGameW = 160, kGameH = 80;

  void SetUp() override {
    if (!fixture_.Ok()) GTEST_SKIP() << fixture_.Error();
    ScnFolderTest::SetUp();
    g_GraphicsDevice.Configure(kGameW, kGameH, u"test");
    g_SystemSetting.screenWidth = kGameW;
    g_SystemSetting.screenHeight = kGameH;
    g_SystemSetting.textStyles[0] = {0, 0xFFFFFFFFu, 0};
    screen_ = gfx::Texture::CreateRenderTarget(kGameW, kGameH, gfx::Format::kX8R8G8B8);
  }
  void TearDown() override {
    if (!fixture_.Ok()) return;
    layer_.Reset();
    ScnFolderTest::TearDown();
  }

  // The layer alone over the black clear colour.
  void DrawFrame() {
    GraphicsDevice& device = fixture_.Device();
    ASSERT_TRUE(device.BeginFrame());
    gfx::GlDevice& gl = device.Gl();
    gl.SetRenderTarget(screen_);
    device.ClearScreen();
    gl.SetBlendMode(gfx::BlendMode::kSrcAlphaInvSrcAlpha);
    gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
    gl.SetFilter(gfx::Filter::kPoint, gfx::Filter::kPoint);
    device.SetViewport();
    device.SetViewProjection();
    layer_.Draw();
    pixels_ = ReadTargetPixels(gl, *screen_);
    ASSERT_FALSE(pixels_.empty()) << "the frame could not be read back";
  }
  Rgb At(int x, int y) const {
    const uint8_t* p = pixels_.data() + (size_t(y) * kGameW + size_t(x)) * 4;
    return {p[2], p[1], p[0]};
  }
  ::testing::AssertionResult Near(int x, int y, Rgb want) const {
    const Rgb got = At(x, y);
    if (std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << x << "," << y << " got " << got << ", want " << want;
  }

  GlDeviceFixture fixture_{kGameW, kGameH};
  CScenarioVM vm_;
  InputState input_;
  BlockFonts fonts_;
  CSCNLayer layer_{{vm_, input_, fonts_, fixture_.Device()}};
  std::shared_ptr<gfx::Texture> screen_;
  std::vector<uint8_t> pixels_;
};

}  // namespace tovrik::test
