// Acquiring a picture that is already in the texture cache (the hit path),
// with the entry near the front and at the end of a cache of 200 entries.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/text.h"
#include "render/texture_cache.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace tovrik;

constexpr int kEntries = 200;

void BM_AcquireCachedTexture(benchmark::State& state) {
  test::TempDir dir;
  test::ScopedGameFolder folder(dir.path());
  auto png =
      test::EncodePng(test::MakeTrueColorPng(4, 4, true, [](int x, int y) { return uint32_t(x * 16 + y); }));
  std::vector<CFileID> ids;
  std::vector<TextureRecord*> held;
  for (int i = 0; i < kEntries; ++i) {
    std::string name = "pic" + std::to_string(i) + ".png";
    dir.Write("cg/" + name, png);
    ids.emplace_back(u"cg", Utf8ToUtf16(name));
    held.push_back(AcquireTexture(ids.back(), kTexturePlain, nullptr));
  }
  const CFileID& wanted = ids[size_t(state.range(0))];
  for (auto _ : state) {
    TextureRecord* rec = AcquireTexture(wanted, kTexturePlain, nullptr);
    benchmark::DoNotOptimize(rec);
    ReleaseTexture(rec);
  }
  for (auto* r : held) ReleaseTexture(r);
}
BENCHMARK(BM_AcquireCachedTexture)->Arg(0)->Arg(kEntries - 1);

}  // namespace
