// CPU time of one game-thread frame on a GL device (under a virtual
// display): the idle effect layer and 16 base layers with nothing to draw,
// one full-screen textured layer drawn and presented every frame, and that
// layer under a full-screen blur (scale 10, so target 0 is shrunk) or a
// cross-fade from a frozen picture. Under Mesa's llvmpipe the rasterizing
// runs on the driver's threads; the figure is the game thread's own work.
#include <benchmark/benchmark.h>

#include <cstring>

#include "render/effect_layer.h"
#include "render/quad_buffer.h"
#include "render/texture.h"
#include "shell/game_fakes.h"
#include "shell/gl_frame_device.h"
#include "support/gl_device_fixture.h"

namespace tovrik {
namespace {

using namespace test;

constexpr int32_t kW = 1280, kH = 720;

// Sleeps of the idle frames are left out: the figure is the work itself.
class BenchClock : public GameClock {
 public:
  uint32_t now = 0;
  uint32_t Now() override { return now += 16; }
  void Sleep(uint32_t) override {}
};

class PictureLayer : public CLayer {
 public:
  explicit PictureLayer(gfx::GlDevice& gl) : gl_(gl) {
    texture_ = gfx::Texture::Create(kW, kH, gfx::Format::kA8R8G8B8);
    gfx::LockedRect lr;
    if (texture_ && texture_->Lock(lr)) {
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          uint32_t v = 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8;
          std::memcpy(lr.bits + size_t(y) * size_t(lr.pitch) + size_t(x) * 4, &v, 4);
        }
      texture_->Unlock();
    }
    quad_.Create(1, true);
    quad_.SetQuad(0, 0xFFFFFFFFu, {0, 0, float(kW) / kH, 1}, {0, 0, 1, 1});
  }
  bool NeedsRedraw() override { return true; }
  void Draw() override {
    gl_.SetAlphaBlend(true);
    quad_.Bind(gl_);
    gl_.SetTexture(0, texture_);
    gl_.DrawStrip(0, 2);
  }

 private:
  gfx::GlDevice& gl_;
  std::shared_ptr<gfx::Texture> texture_;
  QuadBuffer quad_;
};

enum class Effect { kNone, kBlur, kCrossFade };

void RunFrames(benchmark::State& state, bool drawPicture, Effect effect = Effect::kNone) {
  GlDeviceFixture fixture(kW, kH);
  if (!fixture.Ok()) {
    state.SkipWithError(("no GL device: " + fixture.Error()).c_str());
    return;
  }
  GameContext context;
  InputState input;
  LayerStack layers;
  std::unique_ptr<PictureLayer> picture;
  LayerSlots slots;
  if (drawPicture) {
    picture = std::make_unique<PictureLayer>(fixture.Device().Gl());
    slots.basePicture = picture.get();
  }
  CEffectLayer effects(fixture.Device());
  slots.effect = &effects;
  layers.Build(7, false, slots);
  layers.CreateAll();
  FakeScript script;
  GlFrameDevice device(fixture.Device());
  FakeSound sound;
  BenchClock clock;
  FakeSource source;
  FakeMapper mapper;
  FakeControl control;
  control.context = &context;
  SaveJobSlot job;
  ThumbnailRequest thumbnail(context);
  GameLoopConfig config;
  config.prepareScreenEffect = [&effects] { effects.PrepareScreenEffect(); };
  GameLoop loop(
      {context, input, layers, script, device, sound, clock, source, mapper, control, job, thumbnail},
      std::move(config));
  loop.Start();
  context.redrawRequest = 0;
  if (effect == Effect::kBlur) effects.SetScreenEffect(0, 0, kBlurGrow, 10);
  if (effect == Effect::kCrossFade) {
    effects.SetScreenEffect(0, 0, kFreeze, 0);
    loop.RunFrame();  // the capture
    effects.SetScreenEffect(0, 100000000, kCrossFade, 0);
  }
  loop.RunFrame();  // the first draw uploads the texture and makes the targets
  for (auto _ : state) loop.RunFrame();
  state.SetItemsProcessed(state.iterations());
  layers.TearDown();
}

void BM_FrameNothingToDraw(benchmark::State& state) { RunFrames(state, false); }
void BM_FrameFullScreenPicture(benchmark::State& state) { RunFrames(state, true); }
void BM_FrameBlur(benchmark::State& state) { RunFrames(state, true, Effect::kBlur); }
void BM_FrameCrossFade(benchmark::State& state) { RunFrames(state, true, Effect::kCrossFade); }

BENCHMARK(BM_FrameNothingToDraw);
BENCHMARK(BM_FrameFullScreenPicture);
BENCHMARK(BM_FrameBlur);
BENCHMARK(BM_FrameCrossFade);

}  // namespace
}  // namespace tovrik
