// Sequential read of a 64 MiB file in 64 KiB pieces: through an enciphered
// archive, a plain archive and as a loose file. BM_Ratios times the three in
// turn and reports archive / loose throughput (targets: enciphered >= 0.35,
// plain >= 0.8).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fs/aes.h"
#include "fs/archive.h"
#include "fs/file_read.h"
#include "fs/file_system.h"
#include "platform/paths.h"
#include "support/archive_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace tovrik;

// Builds one set of test data, then times whole-file reads of it along three paths. Setup writes
// the same bytes into two archives and a loose file and starts the global file system, and Fixture
// keeps that single instance for both benchmarks. ReadOnce opens and drains one file, so the cost
// of opening is timed too. Fixture has to run before the first ReadOnce.
constexpr size_t kFileSize = 64u << 20;
constexpr uint32_t kPiece = 64u << 10;

struct Setup {
  test::TempDir dir;
  std::unique_ptr<test::ScopedGameFolder> scope;

  Setup() {
    std::vector<uint8_t> data(kFileSize);
    uint32_t s = 1;
    for (auto& b : data) {
      s = s * 1103515245u + 12345u;
      // Bits 16 to 23 are taken because the low bits of such a generator repeat after short
      // cycles.
      b = uint8_t(s >> 16);
    }
    test::ArchiveFiles files = {{u"big.bin", data}};
    test::ArchiveOptions enc;
    enc.encrypted = true;
    enc.extra.assign(64, 0x5A);
    if (!test::WriteArchive(dir.path() + "enc", files, enc) || !test::WriteArchive(dir.path() + "plain", files))
      std::abort();
    dir.Write("big.bin", data);
    scope = std::make_unique<test::ScopedGameFolder>(dir.path());
    InitArchiveKeys(test::kTestArchivePassPhrase);
    if (g_FileSystem.Init() != 0 || !g_FileSystem.WaitForLoader(60000)) std::abort();
  }
  // The body runs before the members are destroyed, so the file system shuts down while the folder
  // still exists.
  ~Setup() { g_FileSystem.Finalize(); }
};

Setup& Fixture() {
  static Setup s;
  return s;
}

// Reads the whole file once; the bytes read.
size_t ReadOnce(const char16_t* id, std::vector<uint8_t>& buf) {
  CFileRead r;
  if (!r.Open(CFileID(id))) std::abort();
  size_t total = 0;
  while (uint32_t got = r.Read(buf.data(), kPiece)) total += got;
  // A zero from Read ends the loop wherever it comes, so only the total tells a full read from one
  // cut short.
  if (total != kFileSize) std::abort();
  return total;
}

// The labels in BM_Read and the divisions in BM_Ratios both depend on this order.
const char16_t* const kIds[] = {u"enc\\big.bin", u"plain\\big.bin", u"big.bin"};

void BM_Read(benchmark::State& state) {
  Fixture();
  std::vector<uint8_t> buf(kPiece);
  const char16_t* id = kIds[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(ReadOnce(id, buf));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  state.SetLabel(state.range(0) == 0 ? "enciphered archive" : state.range(0) == 1 ? "plain archive" : "loose file");
}
BENCHMARK(BM_Read)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Ratios(benchmark::State& state) {
  Fixture();
  std::vector<uint8_t> buf(kPiece);
  double seconds[3] = {};
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(ReadOnce(kIds[i], buf));
      seconds[i] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
  }
  // The bytes are equal, so the throughput ratio is the inverse time ratio: 2 s loose against 5 s
  // enciphered gives 0.4.
  state.counters["enciphered_vs_loose"] = seconds[2] / seconds[0];
  state.counters["plain_vs_loose"] = seconds[2] / seconds[1];
  state.SetLabel(CurrentAesPath() == AesPath::kAesNi ? "AES-NI" : "portable AES");
}
BENCHMARK(BM_Ratios)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
