// The picture layer's save block on arbitrary input: checked, restored (its
// pictures and rule image may name the scratch folder's files), stepped and
// drawn without a device, then saved again; the new block must be accepted
// and, once restored, save to bytes that restore to themselves. A refused
// block must leave the layer as it was.
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "render/game_layer.h"
#include "script/system_variables.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace tovrik;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// a\p.png: a small picture; r\r.png: a grey rule. The corpus's blocks name
// them.
struct Folder {
  test::TempDir dir;
  CScenarioVM vm;
  CEffectLayer effects{g_GraphicsDevice, vm};
  Folder() {
    SetGameFolder(dir.path());
    dir.Write("a/p.png", test::EncodePng(test::MakeTrueColorPng(6, 4, true, [](int32_t x, int32_t y) {
                return 0xFF000000u | uint32_t(x * 40) << 8 | uint32_t(y * 60);
              })));
    dir.Write("r/r.png", test::EncodePng(test::MakeGreyPng(6, 4, [](int32_t x, int32_t) { return uint8_t(x * 50); })));
    g_GraphicsDevice.Configure(640, 480, u"fuzz");
    InitSystemVariables();
    CreateTextureCache();
    vm.Stop();
  }
};

std::vector<uint8_t> Save(CGameLayer& l) {
  ByteWriter w;
  Check(l.SaveState(w) == w.Size());
  Check(w.Size() == l.GetStateSize());
  return w.Data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  g_PictureEffect.Set({});
  size_t used = 0;
  const bool taken = CGameLayer::CheckBlock(data, size, &used);
  Check(!taken || (used >= 4 && used <= size));

  CGameLayer l(folder.vm, g_GraphicsDevice, folder.effects);
  Check(l.LoadPicture(CFileID(u"a\\p.png"), 0, 0, 100, false, false) == 0);
  ByteReader in(data, size);
  l.LoadState(in);
  if (taken) {
    Check(in.Ok() && in.Position() == used);
  } else {
    Check(l.GetStatus().incomingId == CFileID(u"a\\p.png"));
  }
  l.Input(16, false);
  for (uint32_t ms : {0u, 16u, 100u, 100u}) l.Update(ms, false);
  l.NeedsRedraw();
  l.Draw();

  // What a restore leaves out (opacities, non-finite values) goes with the
  // first round; the second gives the same bytes back.
  std::vector<uint8_t> block = Save(l);
  for (int round = 0; round < 2; ++round) {
    Check(CGameLayer::CheckBlock(block.data(), block.size()));
    CGameLayer again(folder.vm, g_GraphicsDevice, folder.effects);
    ByteReader r(block.data(), block.size());
    again.LoadState(r);
    Check(r.Ok() && r.Position() == block.size());
    std::vector<uint8_t> next = Save(again);
    if (round == 1) Check(next == block);
    block = std::move(next);
  }
  return 0;
}
