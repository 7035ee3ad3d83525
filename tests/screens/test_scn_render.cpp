// A small layout drawn offscreen under a virtual display, halfway through
// its fade-in, and its pixels compared with the expected blend.
#include <gtest/gtest.h>

#include "screens/display_controls.h"
#include "screens/scn_fixture.h"
#include "screens/render_support.h"

namespace tovrik::test {
namespace {

// A 160 x 80 game: one screen unit is 80 pixels.
constexpr int32_t kGameW = 160, kGameH = 80;

class ScnRender : public ScnFolderTest {
 protected:
  void SetUp() override {
    if (!fixture_.Ok()) GTEST_SKIP() << fixture_.Error();
    ScnFolderTest::SetUp();
    g_GraphicsDevice.Configure(kGameW, kGameH, u"test");
    g_SystemSetting.screenWidth = kGameW;
    g_SystemSetting.screenHeight = kGameH;
    g_SystemSetting.fontSizes[2] = 10;
    g_SystemSetting.textStyles[0] = {0, 0xFFFFFFFFu, 0};
    screen_ = gfx::Texture::CreateRenderTarget(kGameW, kGameH, gfx::Format::kX8R8G8B8);
  }
  void TearDown() override {
    if (!fixture_.Ok()) return;
    layer_.Reset();
    ScnFolderTest::TearDown();
  }

  void DrawFrame() {
    pixels_ = DrawLayerOffscreen(fixture_.Device(), screen_, layer_);
    ASSERT_FALSE(pixels_.empty()) << "the frame could not be read back";
  }
  ::testing::AssertionResult Near(int x, int y, Rgb want) const { return NearPixel(pixels_, kGameW, x, y, want); }

  GlDeviceFixture fixture_{kGameW, kGameH};
  CScenarioVM vm_;
  InputState input_;
  BlockFonts fonts_;
  CSCNLayer layer_{{vm_, input_, fonts_, fixture_.Device()}};
  std::shared_ptr<gfx::Texture> screen_;
  std::vector<uint8_t> pixels_;
};

TEST_F(ScnRender, ALayoutHalfwayThroughItsFade) {
  Png("system/green.png", 40, 20, 0xFF00FF00u);
  Png("system/white.png", 40, 20, 0xFFFFFFFFu);
  Png("system/yellow.png", 40, 20, 0xFFFFFF00u);
  Png("system/red.png", 40, 20, 0xFFFF0000u);
  Png("system/thumb.png", 10, 10, 0xFFFFFFFFu);
  ScnBuilder b;
  b.Color("FF0000FF")
      .Control({.name = "画像", .pos = {{0, 0, 40, 20}}, .image = "green.png", .alpha = 100})
      .Control({.name = "ボタンA(非選択)", .pos = {{40, 0, 80, 20}}, .image = "white.png", .alpha = 100})
      .Control({.name = "ボタンA", .pos = {{40, 0, 80, 20}}, .image = "yellow.png", .alpha = 100})
      .Control({.name = "ボタンB(非選択)", .pos = {{80, 0, 120, 20}}, .image = "white.png", .alpha = 100})
      .Control({.name = "ボタンB", .pos = {{80, 0, 120, 20}}, .image = "yellow.png", .alpha = 100})
      .Control({.name = "スライダー", .pos = {{0, 40, 100, 50}}, .image = "thumb.png", .alpha = 100})
      .Control({.name = "ウィンドウ", .pos = {{120, 0, 160, 20}}, .image = "red.png", .alpha = 100})
      .Control({.name = "フルスクリーン", .pos = {{120, 20, 160, 40}}, .image = "red.png", .alpha = 100})
      .Control({.name = "テキスト", .pos = {{100, 50, 160, 80}}, .alpha = 100});
  WriteLayout(b, "render");
  ASSERT_EQ(layer_.LoadLayout(LayoutId("render")), 0);
  ASSERT_TRUE(layer_.WithControl(u"スライダー", [](CControl& c) { c.SetValue(50); }));
  ASSERT_TRUE(layer_.WithControl(u"テキスト",
                                 [](CControl& c) { static_cast<CTextControl&>(c).SetText(u"AB", 0, 2); }));
  ASSERT_TRUE(layer_.FadeIn(1000, 0));
  layer_.SetFocusByName(u"ボタンA", false);
  // Halfway: everything at alpha 127, but the focused picture blinks and
  // stands at full strength after 500 ms.
  layer_.Update(500, false);
  DrawFrame();

  const Rgb back{0, 0, 127};  // blue over the black clear colour
  EXPECT_TRUE(Near(10, 70, back));
  EXPECT_TRUE(Near(20, 10, {0, 127, 64}));      // the picture
  EXPECT_TRUE(Near(60, 10, {255, 255, 0}));     // the focused button
  EXPECT_TRUE(Near(100, 10, {127, 127, 191}));  // the plain button
  EXPECT_TRUE(Near(50, 45, {64, 64, 128}));     // the slider's thumb at 50, grey
  EXPECT_TRUE(Near(30, 45, back));
  EXPECT_TRUE(Near(140, 30, {64, 0, 64}));  // the switch shows its value-1 picture, grey
  EXPECT_TRUE(Near(140, 10, back));
  EXPECT_TRUE(Near(130, 65, {127, 127, 191}));  // the text, centred
  EXPECT_TRUE(Near(110, 55, back));

  // Disabled, a picture goes and a colour rectangle stays.
  layer_.WithControl(u"画像", [](CControl& c) { c.SetEnabled(false); });
  layer_.WithControl(u"BACK", [](CControl& c) { c.SetEnabled(false); });
  DrawFrame();
  EXPECT_TRUE(Near(20, 10, back));
}

}  // namespace
}  // namespace tovrik::test
