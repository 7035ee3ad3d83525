// The frame's drawing on a real GL device under a virtual display: the
// thumbnail renders the layers up to the choice layer into a target and
// reads back blue, green, red bytes, rows top to bottom.
#include <gtest/gtest.h>

#include <cstdlib>

#include "render/quad_buffer.h"
#include "shell/game_fakes.h"
#include "shell/gl_frame_device.h"
#include "support/gl_device_fixture.h"

namespace tovrik {
namespace {

using namespace test;

// A 64 x 32 game: screen units run 0 to 2 across and 0 to 1 down.
constexpr int32_t kW = 64, kH = 32;

class QuadLayer : public CLayer {
 public:
  QuadLayer(gfx::GlDevice& gl, uint32_t argb, QuadRect pos) : gl_(gl), argb_(argb), pos_(pos) {}
  void Draw() override {
    if (!quad_.buffer) {
      ASSERT_TRUE(quad_.Create(1, false));
      quad_.SetPlainQuad(0, argb_, pos_);
    }
    gl_.SetAlphaBlend(false);
    quad_.BindPlain(gl_);
    gl_.SetTexture(0, nullptr);
    DrawUntexturedQuad(gl_);
    ++draws;
  }
  int draws = 0;

 private:
  gfx::GlDevice& gl_;
  uint32_t argb_;
  QuadRect pos_;
  QuadBuffer quad_;
};

class FrameRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture_.Ok()) GTEST_SKIP() << fixture_.Error();
    gfx::GlDevice& gl = fixture_.Device().Gl();
    base_ = std::make_unique<QuadLayer>(gl, 0xFFFF0000u, QuadRect{0, 0, 2, 1});       // red, everywhere
    choice_ = std::make_unique<QuadLayer>(gl, 0xFF0000FFu, QuadRect{0, 0, 1, 0.5f});  // blue, top left
    backlog_ = std::make_unique<QuadLayer>(gl, 0xFF00FF00u, QuadRect{0, 0, 2, 1});    // green, above
    LayerSlots s;
    s.basePicture = base_.get();
    s.choice = choice_.get();
    s.backlog = backlog_.get();
    layers_.Build(7, false, s);
    device_ = std::make_unique<GlFrameDevice>(fixture_.Device());
    GameLoopDeps d{context_, input_,  layers_, script_,  *device_, sound_,
                   clock_,   source_, mapper_, control_, saveJob_, thumbnail_};
    loop_ = std::make_unique<GameLoop>(d, GameLoopConfig{});
    loop_->Start();
  }
  void TearDown() override { layers_.TearDown(); }

  GlDeviceFixture fixture_{kW, kH};
  std::unique_ptr<QuadLayer> base_, choice_, backlog_;
  GameContext context_;
  InputState input_;
  LayerStack layers_;
  FakeScript script_;
  std::unique_ptr<GlFrameDevice> device_;
  FakeSound sound_;
  FakeClock clock_;
  FakeSource source_;
  FakeMapper mapper_;
  FakeControl control_;
  SaveJobSlot saveJob_;
  ThumbnailRequest thumbnail_{context_};
  std::unique_ptr<GameLoop> loop_;
};

struct Bgr {
  int b, g, r;
};
::testing::AssertionResult PixelIs(const std::vector<uint8_t>& px, int w, int x, int y, Bgr want) {
  const uint8_t* p = px.data() + (size_t(y) * w + x) * 3;
  if (std::abs(p[0] - want.b) <= 2 && std::abs(p[1] - want.g) <= 2 && std::abs(p[2] - want.r) <= 2)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << x << "," << y << ") is b" << int(p[0]) << " g" << int(p[1]) << " r" << int(p[2]);
}

TEST_F(FrameRender, TheThumbnailShowsTheLayersUpToTheChoiceLayer) {
  // The request alone makes the next frame draw.
  context_.redrawRequest = 0;
  ASSERT_TRUE(thumbnail_.Request(8, 4));
  clock_.now += 16;
  loop_->RunFrame();
  ASSERT_FALSE(thumbnail_.Pending());
  std::vector<uint8_t> px = thumbnail_.WaitAndTake();
  ASSERT_EQ(px.size(), 8u * 4 * 3);
  const Bgr red{0, 0, 255}, blue{255, 0, 0};
  // The blue quad covers the top half of the left half; rows run top down.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_TRUE(PixelIs(px, 8, x, y, x < 4 && y < 2 ? blue : red));
  // The frame itself drew every layer; the thumbnail stopped at the choice.
  EXPECT_EQ(base_->draws, 2);
  EXPECT_EQ(choice_->draws, 2);
  EXPECT_EQ(backlog_->draws, 1);
}

TEST_F(FrameRender, AThumbnailOfAnotherSizeScalesThePicture) {
  std::vector<uint8_t> px(16u * 16 * 3, 0x80);
  ASSERT_EQ(loop_->DrawLayersToTarget(16, 16, px), kTargetDrawn);
  EXPECT_TRUE(PixelIs(px, 16, 0, 0, {255, 0, 0}));
  EXPECT_TRUE(PixelIs(px, 16, 7, 7, {255, 0, 0}));
  EXPECT_TRUE(PixelIs(px, 16, 8, 7, {0, 0, 255}));
  EXPECT_TRUE(PixelIs(px, 16, 7, 8, {0, 0, 255}));
  EXPECT_TRUE(PixelIs(px, 16, 15, 15, {0, 0, 255}));
}

TEST_F(FrameRender, EmptyLayersGiveTheClearColour) {
  layers_.Build(7, false);
  std::vector<uint8_t> px(4u * 2 * 3, 0x80);
  ASSERT_EQ(loop_->DrawLayersToTarget(4, 2, px), kTargetDrawn);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_TRUE(PixelIs(px, 4, x, y, {0, 0, 0}));
}

}  // namespace
}  // namespace tovrik
