// The value commands of the screens against plain variable assignments: a
// pass of CTRLSET then CTRLGET on the last control of a 60-control layout,
// and a pass of two EXP commands doing the same assignments to named
// variables. BM_ControlPassAgainstExp runs both in turn and reports their
// ratio, whose target is at most 5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "render/texture_cache.h"
#include "screens/scn_layer.h"
#include "screens/screen_commands.h"
#include "script/expression.h"
#include "script/named_variables.h"
#include "script/opcodes.h"
#include "script/scenario_vm.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "support/adb_builder.h"
#include "support/box_capture.h"
#include "support/scn_builder.h"
#include "support/temp_dir.h"

using namespace tovrik;

namespace {

constexpr int kControls = 60;
constexpr int kPairs = 500;  // per image, so that its closing JUMP hardly counts
constexpr char16_t kLast[] = u"スライダー60";

// A game folder with the layout loaded on screen layer 0, and two machines:
// one running CTRLSET / CTRLGET pairs, one running the EXP pairs.
struct Passes {
  Passes() {
    g_GraphicsDevice.Configure(1280, 720, u"bench");
    g_SystemSetting.screenWidth = 1280;
    g_SystemSetting.screenHeight = 720;
    InitSystemVariables();
    InitScenarioVariables();
    CreateTextureCache();
    RegisterScreenCommands();
    test::ScnBuilder layout;
    for (int i = 1; i <= kControls; ++i) {
      const int y = 10 * i;
      layout.Control({.name = "スライダー" + std::to_string(i), .pos = {{100, y, 400, y + 8}}});
    }
    dir.Write("system/values.scn", layout.Build());
    ok = g_ScnLayers[0].LoadLayout(CFileID(u"system", u"values.scn")) == 0 &&
         g_ScnLayers[0].FindControl(kLast) == kControls - 1;

    test::AdbBuilder controls, exp;
    const auto set = CompileExpressionText(u"x = v").stored;
    const auto get = CompileExpressionText(u"w = x").stored;
    for (int i = 0; i < kPairs; ++i) {
      controls.Command(op::kCtrlSet).Number(0).Text(kLast).Var(u"v");
      controls.Command(op::kCtrlGet).Number(0).Text(kLast).Var(u"w");
      exp.Command(op::kExp).U16(0).Raw(set);
      exp.Command(op::kExp).U16(0).Raw(get);
    }
    controls.Command(op::kJump).U32(0);
    exp.Command(op::kJump).U32(0);
    dir.Write("adv/controls.adb", controls.Build());
    dir.Write("adv/exp.adb", exp.Build());
    SetScenarioVariable(u"v", 42);
    SetScenarioVariable(u"x", 0);
    SetScenarioVariable(u"w", 0);
    ok = ok &&
         controlVm.GotoScenarioFile(true, CFileID(u"adv", u"controls.adb"), gotomode::kJump, std::nullopt) &&
         expVm.GotoScenarioFile(true, CFileID(u"adv", u"exp.adb"), gotomode::kJump, std::nullopt);
  }
  ~Passes() {
    g_ScnLayers[0].Reset();
    controlVm.Reset();
    expVm.Reset();
    UnregisterScreenCommands();
    DestroyTextureCache();
    FreeScenarioVariables();
    FreeSystemVariables();
  }
  static void Pass(CScenarioVM& vm) {
    benchmark::DoNotOptimize(vm.Step());
    benchmark::DoNotOptimize(vm.Step());
  }
  bool Checked() const { return GetScenarioVariable(u"w") == 42; }

  test::TempDir dir;
  test::ScopedGameFolder folder{dir.path()};
  test::BoxCapture boxes;
  CScenarioVM controlVm, expVm;
  bool ok = false;
};

void BM_ControlSetGetPass(benchmark::State& state) {
  Passes p;
  if (!p.ok) state.SkipWithError("set-up failed");
  for (auto _ : state) Passes::Pass(p.controlVm);
  if (!p.Checked()) state.SkipWithError("CTRLGET did not read the value back");
}
BENCHMARK(BM_ControlSetGetPass);

void BM_ExpPass(benchmark::State& state) {
  Passes p;
  if (!p.ok) state.SkipWithError("set-up failed");
  for (auto _ : state) Passes::Pass(p.expVm);
  if (!p.Checked()) state.SkipWithError("EXP did not assign");
}
BENCHMARK(BM_ExpPass);

// Both in turn in each iteration, so that the machine's load weighs on them
// alike.
void BM_ControlPassAgainstExp(benchmark::State& state) {
  Passes p;
  if (!p.ok) state.SkipWithError("set-up failed");
  double controls = 0, exp = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) Passes::Pass(p.controlVm);
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) Passes::Pass(p.expVm);
    auto t2 = std::chrono::steady_clock::now();
    controls += std::chrono::duration<double, std::nano>(t1 - t0).count();
    exp += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double n = double(state.iterations()) * 100;
  state.counters["controls_ns"] = controls / n;
  state.counters["exp_ns"] = exp / n;
  state.counters["ratio"] = exp > 0 ? controls / exp : 0;
}
BENCHMARK(BM_ControlPassAgainstExp);

}  // namespace
