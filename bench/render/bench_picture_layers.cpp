// Picture layers on a GL device (under a virtual display), 1280 x 720: the
// game thread's CPU time for a frame (the layers' Update and Draw, then the
// present) with 7 picture layers drawn, a background and six characters,
// against the background's layer alone, both in each iteration ("ratio",
// target at most 2); and a frame of a full-screen rule wipe, whose rule
// image is rewritten every frame. Under Mesa's llvmpipe the rasterizing runs
// on the driver's threads: the figures are the game thread's own work.
#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>
#include <vector>

#include "render/effect_layer.h"
#include "render/game_layer.h"
#include "script/system_variables.h"
#include "support/gl_device_fixture.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

constexpr int32_t kW = 1280, kH = 720;

uint64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

struct Bench {
  Bench() : fixture(kW, kH) {
    if (!fixture.Ok()) return;
    g_GraphicsDevice.Configure(kW, kH, u"bench");
    InitSystemVariables();
    CreateTextureCache();
    vm.Stop();
    effects = std::make_unique<CEffectLayer>(fixture.Device(), vm);
    dir.Write("bg/room.png", test::EncodePng(test::MakeTrueColorPng(kW, kH, false, [](int32_t x, int32_t y) {
                return 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | 0x40;
              })));
    dir.Write("bg/night.png", test::EncodePng(test::MakeTrueColorPng(kW, kH, false, [](int32_t x, int32_t y) {
                return 0xFF000000u | uint32_t(y & 0xFF) << 16 | 0x2000 | uint32_t(x & 0xFF);
              })));
    dir.Write("chara/c.png", test::EncodePng(test::MakeTrueColorPng(320, 640, true, [](int32_t x, int32_t y) {
                const int32_t dx = x - 160, dy = y - 320;
                return dx * dx / 4 + dy * dy / 16 < 6400 ? 0xFF3A6EA5u : 0u;
              })));
    dir.Write("rule/r.png", test::EncodePng(test::MakeGreyPng(kW, kH, [](int32_t x, int32_t y) {
                return uint8_t((x * 255 / (kW - 1) + y * 255 / (kH - 1)) / 2);
              })));
    ok = true;
  }
  ~Bench() {
    for (auto* set : {&one, &seven, &wipe})
      for (auto& l : *set) l->Destroy();
    if (effects) effects->Destroy();
    DestroyTextureCache();
    FreeSystemVariables();
  }

  std::unique_ptr<CGameLayer> Layer(bool base) {
    auto l = std::make_unique<CGameLayer>(vm, fixture.Device(), *effects);
    l->SetOpaqueBase(base);
    return l;
  }
  void Show(CGameLayer& l, const char16_t* file, int32_t x) {
    l.LoadPicture(CFileID(file), x, 80, 100, false, false);
    l.StartTransition(kImgCut, 0, 0, {}, 0);
  }
  void Build() {
    one.push_back(Layer(true));
    Show(*one[0], u"bg\\room.png", 0);
    seven.push_back(Layer(true));
    Show(*seven[0], u"bg\\room.png", 0);
    for (int i = 0; i < 6; ++i) {
      seven.push_back(Layer(false));
      Show(*seven.back(), u"chara\\c.png", i * 160);
    }
    wipe.push_back(Layer(true));
    Show(*wipe[0], u"bg\\room.png", 0);
  }
  // A wipe of 1000 ms from the room to the night, started again once done.
  void KeepWiping() {
    if (wipe[0]->GetStatus().kind != kTransitionNone) return;
    const char16_t* next = wipe[0]->GetStatus().currentId == CFileID(u"bg\\room.png") ? u"bg\\night.png"
                                                                                        : u"bg\\room.png";
    wipe[0]->LoadPicture(CFileID(next), 0, 0, 100, false, false);
    wipe[0]->StartTransition(kImgMask, 1000, 0, CFileID(u"rule\\r.png"), 50);
  }

  // One frame of the set as the game loop draws it; its thread CPU time.
  uint64_t Frame(std::vector<std::unique_ptr<CGameLayer>>& set) {
    const uint64_t t0 = ThreadCpuNs();
    GraphicsDevice& d = fixture.Device();
    d.BeginFrame();
    gfx::GlDevice& gl = d.Gl();
    d.ClearScreen();
    gl.SetBlendMode(gfx::BlendMode::kSrcAlphaInvSrcAlpha);
    gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
    gl.SetRuleStage(gfx::RuleStage::kDisabled);
    gl.SetFilter(gfx::Filter::kLinear, gfx::Filter::kLinear);
    d.SetViewport();
    d.SetViewProjection();
    for (auto& l : set) l->Update(16, false);
    for (auto& l : set) benchmark::DoNotOptimize(l->NeedsRedraw());
    for (auto& l : set) l->Draw();
    d.Present();
    return ThreadCpuNs() - t0;
  }

  test::GlDeviceFixture fixture;
  test::TempDir dir;
  test::ScopedGameFolder folder{dir.path()};
  CScenarioVM vm;
  std::unique_ptr<CEffectLayer> effects;
  std::vector<std::unique_ptr<CGameLayer>> one, seven, wipe;
  bool ok = false;
};

void BM_SevenPictureLayersAgainstOne(benchmark::State& state) {
  Bench b;
  if (!b.ok) {
    state.SkipWithError("no GL device");
    return;
  }
  b.Build();
  // The first draws upload the textures.
  b.Frame(b.one);
  b.Frame(b.seven);
  uint64_t one = 0, seven = 0;
  for (auto _ : state) {
    one += b.Frame(b.one);
    seven += b.Frame(b.seven);
  }
  const double n = double(state.iterations());
  state.counters["one_us"] = double(one) / n / 1000;
  state.counters["seven_us"] = double(seven) / n / 1000;
  state.counters["ratio"] = one ? double(seven) / double(one) : 0;
}
BENCHMARK(BM_SevenPictureLayersAgainstOne)->Unit(benchmark::kMicrosecond);

void BM_FullScreenRuleWipeFrame(benchmark::State& state) {
  Bench b;
  if (!b.ok) {
    state.SkipWithError("no GL device");
    return;
  }
  b.Build();
  b.KeepWiping();
  b.Frame(b.wipe);
  uint64_t total = 0;
  for (auto _ : state) {
    b.KeepWiping();
    total += b.Frame(b.wipe);
  }
  state.counters["frame_us"] = double(total) / double(state.iterations()) / 1000;
}
BENCHMARK(BM_FullScreenRuleWipeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tovrik
