// Compiling a generated 20,000-line scenario against only reading the file
// and decoding it from CP932, the floor any compilation pays.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"
#include "script/compiler.h"
#include "support/adv_source.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

constexpr int kLines = 20000;

struct ScriptFile {
  test::TempDir dir;
  std::string path;
  size_t bytes = 0;
  ScriptFile() {
    const std::string src = test::GenerateAdvScript(kLines);
    bytes = src.size();
    dir.Write("a.adv", src);
    path = dir.path() + "a.adv";
  }
};

const ScriptFile& File() {
  static const ScriptFile file;
  return file;
}

void BM_ReadAndDecode(benchmark::State& state) {
  const ScriptFile& f = File();
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    if (!ReadWholeFile(f.path, bytes)) state.SkipWithError("read failed");
    std::u16string text = Cp932ToUtf16(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}
BENCHMARK(BM_ReadAndDecode)->Unit(benchmark::kMillisecond);

void BM_ReadAndCompile(benchmark::State& state) {
  const ScriptFile& f = File();
  const CFileID source(u"adv", u"a.adv");
  std::vector<uint8_t> bytes;
  size_t commands = 0;
  for (auto _ : state) {
    if (!ReadWholeFile(f.path, bytes)) state.SkipWithError("read failed");
    CompiledScenario out;
    if (!CompileScenario(source, bytes.data(), bytes.size(), out)) state.SkipWithError("compile failed");
    commands = out.offsets.size();
    benchmark::DoNotOptimize(out.commands.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
  state.counters["commands"] = double(commands);
}
BENCHMARK(BM_ReadAndCompile)->Unit(benchmark::kMillisecond);

// A chain of n IF blocks, or a choice group of n options: every block of
// the run shares the run's end, which must be found once, not once per
// block (the time grows with n, not n squared).
void CompileRun(benchmark::State& state, const char* block) {
  const int n = int(state.range(0));
  std::string src;
  for (int i = 0; i < n; ++i) src += block;
  src += "\n";
  const CFileID source(u"adv", u"a.adv");
  for (auto _ : state) {
    CompiledScenario out;
    if (!CompileScenario(source, reinterpret_cast<const uint8_t*>(src.data()), src.size(), out))
      state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(out.commands.data());
  }
  state.SetComplexityN(n);
}
void BM_CompileIfChain(benchmark::State& state) { CompileRun(state, "<IF COND=1><END>"); }
void BM_CompileChoiceGroup(benchmark::State& state) { CompileRun(state, "<SELECT><END>"); }
BENCHMARK(BM_CompileIfChain)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity(benchmark::oN);
BENCHMARK(BM_CompileChoiceGroup)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity(benchmark::oN);

}  // namespace
}  // namespace tovrik
