// A slot save of a full game state (build every block, encipher the body,
// write, fsync, rename) against a plain write + fsync of the same bytes in
// the same folder on disk. The target is a ratio of at most 1.5.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/secrets.h"
#include "platform/bytes.h"
#include "platform/format.h"
#include "render/effect_layer.h"
#include "render/game_layer.h"
#include "render/layer.h"
#include "save/save_load.h"
#include "script/named_variables.h"
#include "script/read_marks.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "support/temp_dir.h"

namespace {

using namespace tovrik;

// A layer standing for a picture layer with two pictures placed.
class StateLayer : public CLayer {
 public:
  uint32_t SaveState(ByteWriter& out) override {
    out.U32(uint32_t(state.size()));
    out.Bytes(state.data(), state.size());
    return uint32_t(4 + state.size());
  }
  std::vector<uint8_t> state = std::vector<uint8_t>(600, 0x5A);
};

struct Game {
  Game() {
    SetCipherIVForTesting(kIV);
    InitSystemVariables();
    InitScenarioVariables();
    g_SystemSetting = CSystemSetting();
    g_SystemSetting.saveFolder = u"";
    g_SystemSetting.saveKeyword = "bench-keyword";
    g_SystemSetting.saveKeywordLength = 13;
    g_SystemSetting.thumbnailWidth = 192;
    g_SystemSetting.thumbnailHeight = 108;
    // A full page of variables, a thumbnail of the default size.
    for (int i = 0; i < 300; ++i) SetScenarioVariable(Format(u"flag_%d", i), i + 1);
    LayerSlots slots;
    slots.basePicture = &base;
    slots.effect = &g_EffectLayer;
    slots.makePictureLayer = [] { return std::make_unique<StateLayer>(); };
    g_Layers.Build(7, false, slots);
    g_SaveLoad.Init();
    g_SaveLoad.SetSaveTitle(u"第三章　雨の駅で");
  }
  ~Game() {
    g_SaveLoad.Release();
    g_Layers.TearDown();
    FreeScenarioVariables();
    FreeSystemVariables();
    SetCipherIVForTesting(nullptr);
  }
  static constexpr uint8_t kIV[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
  CGameLayer base;
};

void BM_SlotSave(benchmark::State& state) {
  test::TempDir dir;
  test::ScopedGameFolder folder(dir.path());
  Game game;
  for (auto _ : state) benchmark::DoNotOptimize(g_SaveLoad.SaveSlot(0));
  std::vector<uint8_t> file;
  g_SaveLoad.Folder().ReadWhole("save0.dat", file);
  state.counters["bytes"] = double(file.size());
}
BENCHMARK(BM_SlotSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWriteFsync(benchmark::State& state) {
  test::TempDir dir;
  test::ScopedGameFolder folder(dir.path());
  std::vector<uint8_t> bytes;
  {
    Game game;
    g_SaveLoad.SaveSlot(0);
    g_SaveLoad.Folder().ReadWhole("save0.dat", bytes);
  }
  const std::string path = dir.path() + "plain.dat";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::fsync(fd);
    ::close(fd);
  }
  state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
