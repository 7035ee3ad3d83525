// The whole load of a game save through the real block readers (call
// stack, variables, the base picture layer, a picture layer, the effect
// layer, the movie record, the sound snapshot, the title). A refused body
// changes nothing; an accepted one leaves a state whose save is accepted.
// Input with its first byte even is a save file as it stands; otherwise it
// overwrites bytes of a valid body at places it chooses.
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/movie.h"
#include "platform/bytes.h"
#include "render/effect_layer.h"
#include "render/game_layer.h"
#include "render/graphics_device.h"
#include "render/layer.h"
#include "save/save_format.h"
#include "script/named_variables.h"
#include "script/read_marks.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"
#include "support/temp_dir.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> Body() {
  const std::vector<uint8_t> file = BuildGameSave(nullptr, u"", SaveKey());
  return std::vector<uint8_t>(file.begin() + long(kSaveHeaderBytes), file.end());
}

struct Game {
  Game() {
    g_GraphicsDevice.Configure(640, 480, u"fuzz");
    InitSystemVariables();
    InitScenarioVariables();
    LayerSlots slots;
    slots.basePicture = &base;
    slots.effect = &g_EffectLayer;
    slots.makePictureLayer = [] { return std::make_unique<CGameLayer>(); };
    g_Layers.Build(1, false, slots);
    SetScenarioVariable(u"seed", 7);
    seed = BuildGameSave(nullptr, u"seed", SaveKey());
  }
  test::TempDir dir;
  test::ScopedGameFolder folder{dir.path()};
  CGameLayer base;
  std::vector<uint8_t> seed;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Game game;
  std::vector<uint8_t> file;
  if (size > 0 && (data[0] & 1) == 0) {
    file.assign(data + 1, data + size);
  } else {
    file = game.seed;
    // Pairs of (offset into the body, byte).
    for (size_t i = 1; i + 1 < size; i += 2) {
      const size_t at = kSaveHeaderBytes + data[i] % (file.size() - kSaveHeaderBytes);
      file[at] = data[i + 1];
    }
  }
  GameSaveHeader h;
  if (!ParseGameSaveHeader(file.data(), file.size(), h, file.size())) return 0;
  const uint8_t* body = file.data() + kSaveHeaderBytes + h.slotHeaderSize;
  const std::vector<uint8_t> before = Body();
  std::u16string title = u"before";
  const bool accepted = CheckGameSave(h, body, size_t(h.BodySize()));
  Check(ApplyGameSave(h, body, size_t(h.BodySize()), title) == (accepted ? 0 : 2));
  if (!accepted) {
    Check(Body() == before && title == u"before");
    return 0;
  }
  const std::vector<uint8_t> again = BuildGameSave(nullptr, title, SaveKey());
  GameSaveHeader h2;
  Check(ParseGameSaveHeader(again.data(), again.size(), h2, again.size()));
  Check(CheckGameSave(h2, again.data() + kSaveHeaderBytes, size_t(h2.BodySize())));
  g_Movie.Stop();
  return 0;
}
