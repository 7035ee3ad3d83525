// The message window in the game loop on a GL device (under a virtual
// display): the game thread's CPU time of a frame that draws a whole page
// of four lines into the window (the last page cleared, the next one
// appended and shown at once; the window draws a line per redraw test, so
// three more tests before the frame's own draw all four), against the same
// window idle with its text complete. Both draw and present every frame.
// The target is a ratio of at most 4.
#include <benchmark/benchmark.h>

#include <string>

#include "frame_bench.h"
#include "render/font.h"
#include "render/texture_cache.h"
#include "screens/mes_log.h"
#include "screens/mes_wnd_layer.h"
#include "screens/select_layer.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "support/png_writer.h"
#include "support/scn_builder.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

using namespace test;

constexpr int32_t kW = 1280, kH = 720;

class StillCursor : public InputSource {
 public:
  bool ReceivesInput() override { return true; }
  bool IsKeyDown(int32_t) override { return false; }
  void CursorPixels(float& x, float& y) override { x = y = 10; }
  int32_t TakeWheel() override { return 0; }
};

// Four lines of 28 characters, kana and kanji.
const std::u16string& Page() {
  static const std::u16string page = [] {
    const std::u16string line = u"今日はいい天気ですね。公園まで歩きましょうか、それとも家で本を";
    std::u16string p;
    for (int i = 0; i < 4; ++i) {
      if (i) p += u'\n';
      p += line.substr(0, 28);
    }
    return p;
  }();
  return page;
}

struct MessageGame : BenchGame {
  explicit MessageGame(GlDeviceFixture& fixture)
      : BenchGame(fixture),
        log({vm, input, EngineFonts(), fixture.Device()}, store),
        choices({vm, input, EngineFonts(), fixture.Device()}),
        wnd({vm, input, EngineFonts(), fixture.Device()}, &log, &choices) {
    LayerSlots slots;
    slots.messageWindow = &wnd;
    slots.choice = &choices;
    slots.backlog = &log;
    layers.Build(7, false, slots);
    layers.CreateAll();
    const std::u16string name = u"少女";
    ok = wnd.SetWindow(0, true, false, &name, 0xFFFF, 0, nullptr, nullptr, 0) == 0;
    StartLoop(cursor);
    NewPage();
    for (int i = 0; i < 8; ++i) Frame();
  }
  ~MessageGame() { StopLoop(); }
  // The page replaced (the clear the next update makes) and appended; the
  // skip mode shows it at once.
  void NewPage() {
    wnd.EndMessage(0);
    wnd.Update(0, false);
    wnd.SetText(1, 0, Page(), -1);
  }

  StillCursor cursor;
  MesLogStore store;
  CMesLogLayer log;
  CSelectLayer choices;
  CMesWndLayer wnd;
  bool ok = false;
};

struct Folder {
  TempDir dir;
  ScopedGameFolder scope{dir.path()};
  bool fonts = false;
  Folder() {
    g_GraphicsDevice.Configure(kW, kH, u"bench");
    InitSystemVariables();
    g_SystemSetting.fontSizes[2] = 28;
    g_SystemSetting.lineSpacings[2] = 34;
    g_SystemVariables[sysvar::MesSkipMode] = 1;
    CreateTextureCache();
    fonts = g_Fonts[2].Create(u"IPAGothic", 28) == fontresult::kOk;
    dir.Write("system/window/back.png", EncodePng(MakeTrueColorPng(1200, 200, true, [](int32_t, int32_t) {
                return 0xFF101830u;
              })));
    dir.Write("system/window/window.scn",
              ScnBuilder()
                  .Control({.name = "名前", .pos = {{60, 506, 560, 552}}, .alpha = 100})
                  .Control({.name = "テキスト", .pos = {{60, 552, 1100, 696}}, .alpha = 100})
                  .Control({.name = "ウィンドウ背景", .pos = {{40, 500, 1240, 700}}, .image = "back.png"})
                  .Build());
  }
  ~Folder() {
    g_Fonts[2].Release();
    DestroyTextureCache();
  }
};

void BM_MessageFrameWholePageAgainstIdle(benchmark::State& state) {
  GlDeviceFixture fixture(kW, kH);
  if (!fixture.Ok()) {
    state.SkipWithError(("no GL device: " + fixture.Error()).c_str());
    return;
  }
  Folder folder;
  if (!folder.fonts) {
    state.SkipWithError("no Japanese font");
    return;
  }
  MessageGame typing(fixture), idle(fixture);
  if (!typing.ok || !idle.ok || !idle.wnd.TextBox().AtEnd()) {
    state.SkipWithError("the window did not load");
    return;
  }
  uint64_t typingNs = 0, idleNs = 0;
  for (auto _ : state) {
    const uint64_t t0 = ThreadCpuNs();
    typing.NewPage();
    for (int line = 0; line < 3; ++line) typing.wnd.NeedsRedraw();
    typing.Frame();
    const uint64_t t1 = ThreadCpuNs();
    idle.Frame();
    const uint64_t t2 = ThreadCpuNs();
    typingNs += t1 - t0;
    idleNs += t2 - t1;
  }
  const double n = double(state.iterations());
  state.counters["page_us"] = double(typingNs) / n / 1000;
  state.counters["idle_us"] = double(idleNs) / n / 1000;
  state.counters["ratio"] = idleNs ? double(typingNs) / double(idleNs) : 0;
}
BENCHMARK(BM_MessageFrameWholePageAgainstIdle)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tovrik
