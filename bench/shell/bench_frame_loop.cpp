// The game thread on a GL device (under a virtual display), with the idle
// effect layer and 16 base layers that have nothing to draw, or one
// full-screen textured layer drawn every frame, alone or under a full-screen
// blur (scale 10, so target 0 is shrunk) or a cross-fade from a frozen
// picture:
// - BM_Frame*: CPU time of one frame (its waits left out); under Mesa's
//   llvmpipe the rasterizing runs on the driver's threads, so the figure is
//   the game thread's own work;
// - BM_Loop*: the real loop with the real clock for a few seconds of wall
//   time: the CPU time it costs per second ("cpu_pct", the loop's thread;
//   "process_cpu_pct" with the GL driver's threads) and the frames it
//   presents per second ("fps"). The drawing loop runs with vsync off, so
//   only the frame limiter holds it to the refresh rate ("refresh_hz").
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "render/effect_layer.h"
#include "render/quad_buffer.h"
#include "render/texture.h"
#include "shell/game_fakes.h"
#include "shell/gl_frame_device.h"
#include "shell/tick_clock.h"
#include "support/gl_device_fixture.h"

namespace tovrik {
namespace {

using namespace test;

constexpr int32_t kW = 1280, kH = 720;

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

class CountingDevice : public GlFrameDevice {
 public:
  using GlFrameDevice::GlFrameDevice;
  void EndSceneAndPresent() override {
    GlFrameDevice::EndSceneAndPresent();
    ++presents;
  }
  int64_t presents = 0;
};

// A game loop on the fixture's device with fakes for everything else.
struct Game {
  Game(GlDeviceFixture& fixture, GameClock& clock, bool drawPicture)
      : effects(fixture.Device()), device(fixture.Device()) {
    LayerSlots slots;
    if (drawPicture) {
      picture = std::make_unique<PictureLayer>(fixture.Device().Gl());
      slots.basePicture = picture.get();
    }
    slots.effect = &effects;
    layers.Build(7, false, slots);
    layers.CreateAll();
    control.context = &context;
    GameLoopConfig config;
    config.prepareScreenEffect = [this] { effects.PrepareScreenEffect(); };
    loop = std::make_unique<GameLoop>(GameLoopDeps{context, input, layers, script, device, sound, clock,
                                                   source, mapper, control, job, thumbnail},
                                      std::move(config));
  }
  ~Game() { layers.TearDown(); }

  GameContext context;
  InputState input;
  LayerStack layers;
  std::unique_ptr<PictureLayer> picture;
  CEffectLayer effects;
  FakeScript script;
  CountingDevice device;
  FakeSound sound;
  FakeSource source;
  FakeMapper mapper;
  FakeControl control;
  SaveJobSlot job;
  ThumbnailRequest thumbnail{context};
  std::unique_ptr<GameLoop> loop;
};

enum class Effect { kNone, kBlur, kCrossFade };

void RunFrames(benchmark::State& state, bool drawPicture, Effect effect = Effect::kNone) {
  GlDeviceFixture fixture(kW, kH);
  if (!fixture.Ok()) {
    state.SkipWithError(("no GL device: " + fixture.Error()).c_str());
    return;
  }
  BenchClock clock;
  Game game(fixture, clock, drawPicture);
  GameLoop& loop = *game.loop;
  loop.Start();
  game.context.redrawRequest = 0;
  if (effect == Effect::kBlur) game.effects.SetScreenEffect(0, 0, kBlurGrow, 10);
  if (effect == Effect::kCrossFade) {
    game.effects.SetScreenEffect(0, 0, kFreeze, 0);
    loop.RunFrame();  // the capture
    game.effects.SetScreenEffect(0, 100000000, kCrossFade, 0);
  }
  loop.RunFrame();  // the first draw uploads the texture and makes the targets
  for (auto _ : state) loop.RunFrame();
  state.SetItemsProcessed(state.iterations());
}

void BM_FrameNothingToDraw(benchmark::State& state) { RunFrames(state, false); }
void BM_FrameFullScreenPicture(benchmark::State& state) { RunFrames(state, true); }
void BM_FrameBlur(benchmark::State& state) { RunFrames(state, true, Effect::kBlur); }
void BM_FrameCrossFade(benchmark::State& state) { RunFrames(state, true, Effect::kCrossFade); }

BENCHMARK(BM_FrameNothingToDraw);
BENCHMARK(BM_FrameFullScreenPicture);
BENCHMARK(BM_FrameBlur);
BENCHMARK(BM_FrameCrossFade);

uint64_t CpuUs(clockid_t which) {
  timespec t{};
  clock_gettime(which, &t);
  return uint64_t(t.tv_sec) * 1000000 + uint64_t(t.tv_nsec) / 1000;
}

void RunLoop(benchmark::State& state, bool drawPicture) {
  GlDeviceFixture fixture(kW, kH);
  if (!fixture.Ok()) {
    state.SkipWithError(("no GL device: " + fixture.Error()).c_str());
    return;
  }
  // Presents that do not wait: only the limiter paces the drawn frames.
  SDL_GL_SetSwapInterval(0);
  constexpr uint32_t kRunMs = 3000;
  TickClock clock;
  Game game(fixture, clock, drawPicture);
  for (auto _ : state) {
    game.context.quitRequest = 0;
    game.context.redrawRequest = drawPicture ? 1 : 0;
    game.device.presents = 0;
    std::thread stopper([&] {
      SleepMs(kRunMs);
      game.context.RequestQuit();
    });
    const uint64_t wall0 = GetTickUs(), cpu0 = CpuUs(CLOCK_THREAD_CPUTIME_ID),
                   proc0 = CpuUs(CLOCK_PROCESS_CPUTIME_ID);
    game.loop->Run();
    const double wall = double(GetTickUs() - wall0);
    const double cpu = double(CpuUs(CLOCK_THREAD_CPUTIME_ID) - cpu0);
    const double proc = double(CpuUs(CLOCK_PROCESS_CPUTIME_ID) - proc0);
    stopper.join();
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    state.counters["process_cpu_pct"] = 100.0 * proc / wall;
    state.counters["fps"] = double(game.device.presents) * 1e6 / wall;
    state.counters["refresh_hz"] = 1e6 / double(game.loop->FrameInterval());
  }
}

void BM_LoopNothingToDraw(benchmark::State& state) { RunLoop(state, false); }
void BM_LoopFullScreenPictureLimited(benchmark::State& state) { RunLoop(state, true); }

BENCHMARK(BM_LoopNothingToDraw)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopFullScreenPictureLimited)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrik
