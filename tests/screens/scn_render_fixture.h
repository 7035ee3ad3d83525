// A screen layer of its own on a 160 x 80 game (one screen unit is 80
// pixels), drawn offscreen under a virtual display into a target whose
// pixels are read back and compared within a tolerance. Text is drawn as a
// block of its colour, as wide as the layout rule says and as high as the
// font, where the text control puts it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "screens/render_support.h"
#include "screens/scn_fixture.h"
#include "support/gl_device_fixture.h"

namespace tovrik::test {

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

  // The layer alone over the black clear colour (this fixture's screen
  // layer unless another is given).
  void DrawFrame() { DrawFrame(layer_); }
  void DrawFrame(CLayer& layer) {
    pixels_ = DrawLayerOffscreen(fixture_.Device(), screen_, layer);
    ASSERT_FALSE(pixels_.empty()) << "the frame could not be read back";
  }
  Rgb At(int x, int y) const { return PixelAt(pixels_, kGameW, x, y); }
  ::testing::AssertionResult Near(int x, int y, Rgb want) const { return NearPixel(pixels_, kGameW, x, y, want); }

  GlDeviceFixture fixture_{kGameW, kGameH};
  CScenarioVM vm_;
  InputState input_;
  BlockFonts fonts_;
  CSCNLayer layer_{{vm_, input_, fonts_, fixture_.Device()}};
  std::shared_ptr<gfx::Texture> screen_;
  std::vector<uint8_t> pixels_;
};

}  // namespace tovrik::test
