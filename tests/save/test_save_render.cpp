// A save made with pictures on the layers, drawn offscreen under a virtual
// display: after the screen changed, the load draws the saved frame again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "render/effect_layer.h"
#include "render/game_layer.h"
#include "render/layer.h"
#include "render/texture_cache.h"
#include "save/save_load.h"
#include "script/named_variables.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "support/gl_device_fixture.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

constexpr int32_t kW = 80, kH = 40;

// Builds a small layer stack on an offscreen device and compares whole frames as pixels. The
// fixture owns the base and effect layers and lends them to g_Layers, while the picture layers
// belong to g_Layers and are kept here as plain pointers. Those pointers are good until g_Layers
// is torn down.
class SaveRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once, but TearDown still runs, so it repeats this check before
    // touching what was never created.
    if (!fixture_.Ok()) GTEST_SKIP() << fixture_.Error();
    g_GraphicsDevice.Configure(kW, kH, u"test");
    InitSystemVariables();
    InitScenarioVariables();
    g_PictureEffect.Set({});
    CreateTextureCache();
    // The effect layer comes first because the game layers are constructed with a reference to it.
    effects_ = std::make_unique<CEffectLayer>(fixture_.Device(), g_ScenarioVM);
    ASSERT_TRUE(effects_->Create());
    base_ = std::make_unique<CGameLayer>(g_ScenarioVM, fixture_.Device(), *effects_);
    base_->SetOpaqueBase(true);
    LayerSlots slots;
    slots.basePicture = base_.get();
    slots.effect = effects_.get();
    slots.makePictureLayer = [this]() -> std::unique_ptr<CLayer> {
      auto l = std::make_unique<CGameLayer>(g_ScenarioVM, fixture_.Device(), *effects_);
      // Note the pointer before ownership moves to the caller; the tests reach the picture layers
      // through this list.
      pictures_.push_back(l.get());
      return l;
    };
    g_Layers.Build(2, false, slots);
    g_SystemSetting = CSystemSetting();
    g_SystemSetting.saveKeyword = "render";
    // The length is stored beside the keyword and must match its six characters.
    g_SystemSetting.saveKeywordLength = 6;
    ASSERT_EQ(g_SaveLoad.Init(), 0u);
    // Red grows with x and green with y, so a shifted or rescaled picture changes the pixels. The
    // largest values are 79 * 3 = 237 and 39 * 6 = 234, so neither spills into the next colour
    // byte.
    Png("bg/room.png", kW, kH, [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 3) << 16 | uint32_t(y * 6) << 8 | 0x40; });
    Png("bg/blue.png", kW, kH, [](int32_t, int32_t) { return 0xFF0000FFu; });
    Png("chara/girl.png", 20, 20, [](int32_t, int32_t) { return 0xFFFFE000u; });
  }
  void TearDown() override {
    if (!fixture_.Ok()) return;
    g_SaveLoad.Release();
    // The stack still points at the base and effect layers, so it is dismantled while both exist.
    g_Layers.TearDown();
    effects_->Destroy();
    DestroyTextureCache();
    FreeScenarioVariables();
    FreeSystemVariables();
  }
  void Png(const std::string& rel, int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)>& f) {
    dir_.Write(rel, test::EncodePng(test::MakeTrueColorPng(w, h, true, f)));
  }
  static void Show(CGameLayer& l, std::u16string_view picture, int32_t x, int32_t y) {
    ASSERT_EQ(l.LoadPicture(CFileID(picture), x, y, 100, false, false), 0);
    // A cut of zero length puts the picture up at once, so Frame need not step through a fade.
    l.StartTransition(kImgCut, 0, 0, {}, 0);
  }
  // One frame of the whole stack into an offscreen target, read back.
  std::vector<uint8_t> Frame() {
    auto screen = gfx::Texture::CreateRenderTarget(kW, kH, gfx::Format::kX8R8G8B8);
    GraphicsDevice& device = fixture_.Device();
    EXPECT_TRUE(device.BeginFrame());
    gfx::GlDevice& gl = device.Gl();
    gl.SetRenderTarget(screen);
    gl.Clear(0xFF000000u);
    // Set the drawing state anew for each frame, so that two frames differ by what the layers draw
    // and not by state left over from the last one.
    gl.SetBlendMode(gfx::BlendMode::kSrcAlphaInvSrcAlpha);
    gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
    gl.SetRuleStage(gfx::RuleStage::kDisabled);
    gl.SetFilter(gfx::Filter::kLinear, gfx::Filter::kLinear);
    gl.SetTransform(gfx::TransformKind::kWorld, device.world.Data());
    device.SetViewport();
    device.SetViewProjection();
    effects_->PrepareScreenEffect();
    // Later layers are drawn over earlier ones, so the order of the indices is the stacking order.
    for (int32_t i = 0; i < g_Layers.Count(); ++i) g_Layers.At(i)->Draw();
    std::vector<uint8_t> pixels = test::ReadTargetPixels(gl, *screen);
    EXPECT_FALSE(pixels.empty()) << "the frame could not be read back";
    return pixels;
  }
  // The largest difference of any colour byte.
  static int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int most = 0;
    // The fourth byte of each pixel is the unused X of X8R8G8B8, and its value means nothing.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (i % 4 != 3) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    // Frames of different sizes count as fully different, so one failed read cannot pass for a
    // match. Two empty frames would give 0, which is why Frame checks its own result.
    return a.size() == b.size() ? most : 255;
  }

  test::GlDeviceFixture fixture_{kW, kH};
  test::TempDir dir_;
  // Declared after dir_ because it is built from its path; effects_ likewise precedes base_, which
  // refers to it and is destroyed first.
  test::ScopedGameFolder folder_{dir_.path()};
  std::unique_ptr<CEffectLayer> effects_;
  std::unique_ptr<CGameLayer> base_;
  std::vector<CGameLayer*> pictures_;
};

TEST_F(SaveRender, TheLoadedSaveDrawsTheSavedFrame) {
  Show(*base_, u"bg\\room.png", 0, 0);
  Show(*pictures_[1], u"chara\\girl.png", 50, 10);
  const std::vector<uint8_t> saved = Frame();
  ASSERT_EQ(g_SaveLoad.SaveSlot(1), 0);

  // Change every layer the save covers: another base picture, layer 1 emptied and layer 0 filled.
  // The load must then restore two layers and clear the third.
  Show(*base_, u"bg\\blue.png", 0, 0);
  pictures_[1]->Reset();
  Show(*pictures_[0], u"chara\\girl.png", 0, 0);
  // Make sure the screen really changed, or the last check would prove nothing. Where just the
  // backgrounds show, the blue byte goes from 0x40 to 0xFF, a difference of 191.
  ASSERT_GT(MaxDifference(Frame(), saved), 100);

  ASSERT_EQ(g_SaveLoad.LoadSlot(1), 0);
  // Allow a difference of 3 in a colour byte for rounding.
  EXPECT_LE(MaxDifference(Frame(), saved), 3);
}

}  // namespace
}  // namespace tovrik
