// The CG album's list of 20,000 images (2,000 entries of ten pictures in 20
// categories) loaded as the game starts, against CCSVRead::Load of the same
// file alone; BM_LoadRatio reports album / CSV time (target: at most 2).
// BM_Unlock times UnlockFile for a listed picture and for one that is not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "fs/csv.h"
#include "fs/file_system.h"
#include "save/gallery.h"
#include "support/temp_dir.h"

namespace {

using namespace tovrik;

constexpr int kEntries = 2000, kImagesPerEntry = 10, kCategories = 20;

struct Setup {
  test::TempDir dir;
  std::unique_ptr<test::ScopedGameFolder> scope;

  Setup() {
    std::string csv = "category,thumbnail,images\r\n";
    for (int e = 0; e < kEntries; ++e) {
      csv += std::to_string(e % kCategories) + ",thumb\\t" + std::to_string(e) + ".png";
      for (int i = 0; i < kImagesPerEntry; ++i)
        csv += ",CG\\EV" + std::to_string(e) + "_" + std::to_string(i) + ".PNG";
      csv += "\r\n";
    }
    dir.Write("system/album/list.csv", csv);
    scope = std::make_unique<test::ScopedGameFolder>(dir.path());
    if (g_FileSystem.Init() != 0 || !g_FileSystem.WaitForLoader(60000)) std::abort();
  }
  ~Setup() { g_FileSystem.Finalize(); }
};

Setup& Fixture() {
  static Setup s;
  return s;
}

const CFileID kList(u"system\\album\\list.csv");

// Each load fills a new object, as the game's start does; freeing it is not
// timed.
void LoadCsv(CCSVRead& csv) {
  if (!csv.Load(kList)) std::abort();
}

void LoadAlbum(CCGMemorial& album) {
  if (album.Load() != memload::kLoaded || album.KeyCount() != kEntries * kImagesPerEntry) std::abort();
}

template <typename T, typename F>
void TimeLoads(benchmark::State& state, F load) {
  Fixture();
  for (auto _ : state) {
    auto object = std::make_unique<T>();
    load(*object);
    state.PauseTiming();
    object.reset();
    state.ResumeTiming();
  }
}

void BM_CsvLoad(benchmark::State& state) { TimeLoads<CCSVRead>(state, LoadCsv); }
BENCHMARK(BM_CsvLoad)->Unit(benchmark::kMillisecond);

void BM_AlbumLoad(benchmark::State& state) { TimeLoads<CCGMemorial>(state, LoadAlbum); }
BENCHMARK(BM_AlbumLoad)->Unit(benchmark::kMillisecond);

// The album's own part: the list already read.
void BM_AlbumFromList(benchmark::State& state) {
  Fixture();
  CCSVRead list;
  LoadCsv(list);
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<CCSVRead>(list);
    auto album = std::make_unique<CCGMemorial>();
    state.ResumeTiming();
    album->LoadFrom(std::move(*copy));
    state.PauseTiming();
    album.reset();
    copy.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AlbumFromList)->Unit(benchmark::kMillisecond);

// Both in turn, each timed on its own.
void BM_LoadRatio(benchmark::State& state) {
  Fixture();
  double csv = 0, full = 0;
  for (auto _ : state) {
    auto list = std::make_unique<CCSVRead>();
    auto album = std::make_unique<CCGMemorial>();
    auto t0 = std::chrono::steady_clock::now();
    LoadCsv(*list);
    auto t1 = std::chrono::steady_clock::now();
    LoadAlbum(*album);
    auto t2 = std::chrono::steady_clock::now();
    csv += std::chrono::duration<double>(t1 - t0).count();
    full += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["album_vs_csv"] = full / csv;
}
BENCHMARK(BM_LoadRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Unlock(benchmark::State& state) {
  Fixture();
  static CCGMemorial album;
  if (album.KeyCount() == 0) LoadAlbum(album);
  const CFileID hit(u"cg", u"ev1234_5.png"), miss(u"cg", u"ev1234_55.png");
  const CFileID& id = state.range(0) ? hit : miss;
  for (auto _ : state) benchmark::DoNotOptimize(album.UnlockFile(id));
  state.SetLabel(state.range(0) ? "hit" : "miss");
}
BENCHMARK(BM_Unlock)->Arg(1)->Arg(0);

}  // namespace
