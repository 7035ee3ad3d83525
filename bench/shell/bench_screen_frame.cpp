// A screen layer in the game loop on a GL device (under a virtual display):
// the game thread's CPU time of one frame (the input poll with the cursor
// moving over the controls, the layer's input pass, update, draw and
// present) with 60 buttons, each with a picture of its own, against a
// layout of one picture. Both draw every frame. The target is a ratio of
// at most 4.
#include <benchmark/benchmark.h>

#include <string>

#include "frame_bench.h"
#include "render/texture_cache.h"
#include "screens/scn_layer.h"
#include "script/system_variables.h"
#include "support/png_writer.h"
#include "support/scn_builder.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

using namespace test;

constexpr int32_t kW = 1280, kH = 720;

// The cursor sweeps the screen, a few pixels a frame.
class SweepingCursor : public InputSource {
 public:
  bool ReceivesInput() override { return true; }
  bool IsKeyDown(int32_t) override { return false; }
  void CursorPixels(float& x, float& y) override {
    step_ = (step_ + 7) % (kW * 4);
    x = float(step_ % kW);
    y = float(40 + (step_ / kW) * 170);
  }
  int32_t TakeWheel() override { return 0; }

 private:
  int32_t step_ = 0;
};

// A game loop whose screen layer waits on a layout of the folder.
struct ScreenGame : BenchGame {
  ScreenGame(GlDeviceFixture& fixture, const std::string& layout)
      : BenchGame(fixture), layer({vm, input, EngineFonts(), fixture.Device()}) {
    LayerSlots slots;
    slots.screens[0] = &layer;
    layers.Build(7, false, slots);
    layers.CreateAll();
    ok = layer.LoadLayout(CFileID(u"system", std::u16string(layout.begin(), layout.end()))) == 0 &&
         layer.WaitInput(0, 0, -1);
    StartLoop(cursor);
    Frame();  // the first draw uploads the pictures
  }
  ~ScreenGame() { StopLoop(); }

  SweepingCursor cursor;
  CSCNLayer layer;
  bool ok = false;
};

// The folder: 60 buttons of 100 x 60 in a grid, each with its picture (the
// plain cell above the focused one), and a layout of one such picture.
struct Folder {
  TempDir dir;
  ScopedGameFolder scope{dir.path()};
  Folder() {
    g_GraphicsDevice.Configure(kW, kH, u"bench");
    InitSystemVariables();
    CreateTextureCache();
    ScnBuilder many, one;
    for (int i = 0; i < 60; ++i) {
      const std::string png = "b" + std::to_string(i) + ".png";
      dir.Write("system/" + png, EncodePng(MakeTrueColorPng(100, 120, true, [i](int32_t, int32_t y) {
                  return (y < 60 ? 0xFF203040u : 0xFFE0C080u) + uint32_t(i);
                })));
      const int x = 20 + (i % 10) * 124, y = 20 + (i / 10) * 115;
      const std::string name = "ボタン" + std::to_string(i);
      many.Control({.name = name + "(非選択)", .pos = {{x, y, x + 100, y + 60}}, .image = png, .alpha = 100})
          .Control(
              {.name = name, .pos = {{x, y, x + 100, y + 60}}, .image = png, .src = {{0, 60}}, .alpha = 100});
    }
    one.Control({.name = "画像", .pos = {{20, 20, 120, 80}}, .image = "b0.png", .alpha = 100});
    dir.Write("system/many.scn", many.Build());
    dir.Write("system/one.scn", one.Build());
  }
  ~Folder() { DestroyTextureCache(); }
};

void BM_ScreenFrameSixtyButtonsAgainstOnePicture(benchmark::State& state) {
  GlDeviceFixture fixture(kW, kH);
  if (!fixture.Ok()) {
    state.SkipWithError(("no GL device: " + fixture.Error()).c_str());
    return;
  }
  Folder folder;
  ScreenGame many(fixture, "many.scn"), one(fixture, "one.scn");
  if (!many.ok || !one.ok || many.layer.ControlCount() != 60) {
    state.SkipWithError("the layouts did not load");
    return;
  }
  // In turn in each iteration, so that the machine's load weighs on both.
  uint64_t manyNs = 0, oneNs = 0;
  for (auto _ : state) {
    const uint64_t t0 = ThreadCpuNs();
    many.Frame();
    const uint64_t t1 = ThreadCpuNs();
    one.Frame();
    const uint64_t t2 = ThreadCpuNs();
    manyNs += t1 - t0;
    oneNs += t2 - t1;
  }
  const double n = double(state.iterations());
  state.counters["sixty_us"] = double(manyNs) / n / 1000;
  state.counters["one_us"] = double(oneNs) / n / 1000;
  state.counters["ratio"] = oneNs ? double(manyNs) / double(oneNs) : 0;
}
BENCHMARK(BM_ScreenFrameSixtyButtonsAgainstOnePicture)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tovrik
