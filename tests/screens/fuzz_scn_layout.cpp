// Layout files on arbitrary input: the text is written as a layout whose
// pictures are missing, loaded into a screen layer by the reader and the
// factory, then faded, waited on and fed frames of input made from its
// bytes, each control's setters called, and the layer emptied. The corpus
// was made by the layout builder (support/scn_builder.h).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "render/text_file.h"
#include "render/texture_cache.h"
#include "screens/scn_layer.h"
#include "screens/scn_layout.h"
#include "script/input_state.h"
#include "script/system_variables.h"
#include "support/input_feed.h"
#include "support/temp_dir.h"

namespace {

using namespace tovrik;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class SilentFonts : public IFontSet {
 public:
  void DrawText(int32_t, TextureRecord&, const char16_t*, int32_t, int32_t, uint32_t, int32_t,
                uint32_t) override {}
};

struct World {
  test::TempDir dir;
  CScenarioVM vm;
  InputState input;
  SilentFonts fonts;
  World() {
    SetGameFolder(dir.path());
    g_GraphicsDevice.Configure(640, 480, u"fuzz");
    InitSystemVariables();
    CreateTextureCache();
  }
};

void Frames(CSCNLayer& layer, InputState& input, const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 2 < size && i < 48; i += 3) {
    std::vector<int> down;
    for (int b = 0; b < 8; ++b)
      if (data[i + 2] & (1 << b)) down.push_back(b == 0 ? button::kLeft : b == 1 ? button::kRight : b + 1);
    test::FeedPoll(input, float(data[i]) * 3, float(data[i + 1]) * 2, down, 480);
    layer.Input(uint32_t(data[i] % 120), false);
    layer.Update(uint32_t(data[i + 1] % 120), false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  world.dir.Write("system/f.scn", data, size);
  const CFileID id(u"system", u"f.scn");
  CSCNLayer layer({world.vm, world.input, world.fonts, g_GraphicsDevice});
  const int32_t code = layer.LoadLayout(id);
  Check(code == kTextOk || (code == kTextEmpty && size == 0));
  if (code != kTextOk) {
    Check(layer.State() == scnstate::kEmpty && layer.ControlCount() == 0);
    return 0;
  }
  std::string bytes;
  std::u16string text;
  Check(ReadTextFile(id, bytes) == kTextOk && AnsiTextToWide(bytes, text));
  Check(layer.ControlCount() <= CountSCNControls(text) + 1);
  Check(layer.State() == scnstate::kLoaded);

  layer.SetControlJump(u"OK", int32_t(size));
  for (int32_t i = 0; i < layer.ControlCount(); ++i) {
    CControl* c = layer.ControlAt(i);
    layer.SetControlJump(c->Name(), i);
    layer.SetFocusTarget(c->Name(), i + 1);
  }
  layer.FadeIn(int32_t(size % 40) - 5, 0);
  Frames(layer, world.input, data, size);
  layer.WaitInput(int32_t(size % 3), 0, -1);
  Frames(layer, world.input, data, size);
  for (int32_t i = 0; i < layer.ControlCount(); ++i) {
    CSCNLayer::Guard g(layer);
    CControl* c = layer.ControlAt(i);
    const int32_t v = int32_t(data[size_t(i) % size]) - 100;
    c->SetValue(v * 3);
    c->SetPos(v, -v);
    c->SetSrcPos(-v, v);
    c->SetAlpha(v);
    c->SetEnabled(v & 1);
    c->HandleKeys(16);
    c->Tick(v);
  }
  Frames(layer, world.input, data + size / 2, size - size / 2);
  layer.FadeOut(int32_t(size % 7), 0);
  layer.Update(10, false);
  Check(layer.LoadLayout(id) == kTextOk);  // the same file: kept
  layer.Reset();
  Check(layer.ControlCount() == 0);
  return 0;
}
