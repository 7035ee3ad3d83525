// The script machine's hot paths: validating an image at load, and running
// commands one pass at a time.
#include <benchmark/benchmark.h>

#include "script/expression.h"
#include "script/named_variables.h"
#include "script/opcodes.h"
#include "script/scenario_image.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"
#include "support/adb_builder.h"
#include "support/box_capture.h"
#include "support/temp_dir.h"

using namespace tovrik;

namespace {

// A story-like mix: conditions, expressions, waits, choices, pictures.
test::AdbBuilder StoryImage(int blocks) {
  test::AdbBuilder b;
  // Compiled once and appended to each block's IF, so building a large image does not repeat the
  // expression compiler's work.
  const auto expr = CompileExpressionText(u"flag = flag + 1").stored;
  for (int i = 0; i < blocks; ++i) {
    // Read before the block adds its commands, so base + 3 in the IF moves along with the block
    // instead of pointing back into the first one.
    const uint32_t base = b.CommandCount();
    // The suffix runs from a to z and then starts again: blocks 0 and 26 both get "blocka", so an
    // image of more than 26 blocks repeats its labels.
    b.Label(u"block" + std::u16string(1, char16_t(u'a' + i % 26)));
    b.Command(op::kIf).U32(base + 3).Raw(expr);
    b.Command(op::kMessage).U16(uint16_t(i)).U16(12).Text(u"Hello, world");
    b.Command(op::kKeyWait).U16(1).U16(1);
    b.Command(op::kImgRead).U16(1).Number(0).Number(0).Number(100).U16(0).File(u"bg", u"room.png");
    b.Command(op::kImgTransition).U16(1).U16(1).U16(500).U16(0);
    b.Command(op::kWait).SysVar(sysvar::FadeTime1);
    b.Command(op::kSysVSet).U16(sysvar::MesSpeed).Var(u"speed");
  }
  return b;
}

void BM_ValidateImage(benchmark::State& state) {
  // Built before the timed loop, so only parsing is measured.
  const std::vector<uint8_t> bytes = StoryImage(int(state.range(0))).Build();
  for (auto _ : state) {
    ScenarioImage image;
    benchmark::DoNotOptimize(ParseAdbImage(bytes.data(), bytes.size(), image));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ValidateImage)->Arg(100)->Arg(10000);

void BM_CommandPass(benchmark::State& state) {
  InitSystemVariables();
  InitScenarioVariables();
  test::TempDir dir;
  test::ScopedGameFolder folder(dir.path());
  test::BoxCapture boxes;
  test::AdbBuilder b;
  b.Command(op::kExp).U16(0).Raw(CompileExpressionText(u"i = i + 1").stored);
  b.Command(op::kSysVGet).U16(sysvar::FadeTime1).Var(u"f");
  b.Command(0x0004);  // no handler
  // Goes back to the first command, so this short image can feed as many Step calls as the
  // benchmark asks for.
  b.Command(op::kJump).U32(0);
  dir.Write("adv/loop.adb", b.Build());
  CScenarioVM vm;
  if (!vm.GotoScenarioFile(true, CFileID(u"adv", u"loop.adb"), gotomode::kJump, std::nullopt)) {
    state.SkipWithError("load failed");
    // SkipWithError does not leave the function by itself.
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(vm.Step());
  // One item is one Step call, so the rate averages over the loop's mix of commands.
  state.SetItemsProcessed(int64_t(state.iterations()));
  vm.Reset();
  FreeScenarioVariables();
}
BENCHMARK(BM_CommandPass);

}  // namespace
