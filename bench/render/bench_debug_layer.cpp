// The debug layer at font size 20: redrawing one changed call-stack line
// (the trace, the band's fill and the text) against font 7 drawing the same
// text into the same texture alone, whose ratio's target is at most 1.3;
// and a frame in which no line changed (the frame time's bookkeeping and
// the redraw check).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "render/debug_layer.h"
#include "render/graphics_device.h"
#include "script/settings.h"

namespace {

using namespace tovrik;

constexpr int32_t kSize = 20;
// Two call-stack lines of the same length, so that each redraw changes the
// line and the glyph cache holds every character.
const char16_t* const kFrameLines[2] = {u"0: :system\\title\\title.adb", u"1:P:system\\title\\title.adb"};
const std::u16string kScript = u"adv\\start.adb";

struct DebugBench {
  DebugBench() {
    g_SystemSetting = CSystemSetting();
    g_SystemSetting.fontSizes[size_t(kDebugFont)] = kSize;
    ok = g_Fonts[size_t(kDebugFont)].Create(g_SystemSetting.fontFace, kSize) == fontresult::kOk &&
         layer.Create();
    Redraw();
    Redraw();
  }
  ~DebugBench() {
    layer.Destroy();
    g_Fonts[size_t(kDebugFont)].Release();
  }
  void Redraw() {
    layer.SetScriptTrace({kScript, kFrameLines[next]});
    next ^= 1;
    benchmark::DoNotOptimize(layer.NeedsRedraw());
  }
  void FontAlone() {
    TextureRecord target = layer.Texture();
    g_Fonts[size_t(kDebugFont)].DrawText(target, kFrameLines[nextAlone], 4, 2 * (kSize + 4) + 6, 0xFFFFFFFFu,
                                         kGlyphPlain, 0);
    nextAlone ^= 1;
  }

  CDebugLayer layer{EngineFonts(), g_GraphicsDevice};
  int next = 0, nextAlone = 0;
  bool ok = false;
};

void BM_DebugLayerRedrawsOneLine(benchmark::State& state) {
  DebugBench b;
  if (!b.ok) state.SkipWithError("no font");
  for (auto _ : state) b.Redraw();
}
BENCHMARK(BM_DebugLayerRedrawsOneLine)->Unit(benchmark::kMicrosecond);

void BM_FontSevenDrawsTheLineAlone(benchmark::State& state) {
  DebugBench b;
  if (!b.ok) state.SkipWithError("no font");
  for (auto _ : state) b.FontAlone();
}
BENCHMARK(BM_FontSevenDrawsTheLineAlone)->Unit(benchmark::kMicrosecond);

// Both in turn in each iteration, so that the machine's load weighs on them
// alike.
void BM_DebugLineAgainstFontAlone(benchmark::State& state) {
  DebugBench b;
  if (!b.ok) state.SkipWithError("no font");
  double layer = 0, font = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    b.Redraw();
    auto t1 = std::chrono::steady_clock::now();
    b.FontAlone();
    auto t2 = std::chrono::steady_clock::now();
    layer += std::chrono::duration<double, std::micro>(t1 - t0).count();
    font += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["layer_us"] = layer / n;
  state.counters["font_us"] = font / n;
  state.counters["ratio"] = font > 0 ? layer / font : 0;
}
BENCHMARK(BM_DebugLineAgainstFontAlone)->Unit(benchmark::kMicrosecond);

// What a frame costs the layer when nothing changed: Update, then
// NeedsRedraw answering false (Draw then only shows the cached texture).
void BM_DebugLayerFrameWithoutChange(benchmark::State& state) {
  DebugBench b;
  if (!b.ok) state.SkipWithError("no font");
  for (int i = 0; i < 101; ++i) b.layer.Update(16, false);
  b.layer.NeedsRedraw();
  for (auto _ : state) {
    b.layer.Update(16, false);
    benchmark::DoNotOptimize(b.layer.NeedsRedraw());
  }
}
BENCHMARK(BM_DebugLayerFrameWithoutChange)->Unit(benchmark::kNanosecond);

}  // namespace
