// Arbitrary text box state blocks. A block is either refused with nothing
// changed or consumed within its size; what was accepted writes back to a
// block that restores to the same text, cursor and bytes, and draws to its
// end.
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"
#include "render/font.h"
#include "screens/mes_text_box.h"
#include "script/system_variables.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class NoFonts : public IFontSet {
 public:
  void DrawText(int32_t font, TextureRecord&, const char16_t* text, int32_t, int32_t, uint32_t, int32_t,
                uint32_t) override {
    // One character at a time (a ruby reading may hold a 0, which draws
    // nothing).
    Check(font >= 0 && font <= 5 && text && (!text[0] || !text[1]));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NoFonts fonts;
  static const bool ready = (InitSystemVariables(), true);
  (void)ready;
  TextureRecord target;
  Check(target.Create(64, 48, gfx::Format::kA8R8G8B8));
  CMesTextBox box(fonts);
  box.Attach(&target);
  box.AppendText(2, u"xy", 0);

  const int32_t consumed = box.RestoreText(data, size);
  if (consumed == 0) {
    Check(box.Length() == 2 && box.Cursor() == 0 && box.Text()[0] == u'x');
    return 0;
  }
  Check(consumed > 0 && size_t(consumed) <= size && size_t(consumed) >= 12);
  Check(box.Length() <= CMesTextBox::kMaxText && box.Cursor() <= box.Length() &&
        box.Text()[box.Length()] == 0);

  ByteWriter first;
  box.WriteState(first);
  CMesTextBox again(fonts);
  again.Attach(&target);
  Check(again.RestoreText(first.Data().data(), first.Size()) == int32_t(first.Size()));
  ByteWriter second;
  again.WriteState(second);
  Check(second.Data() == first.Data());

  for (int steps = 0; !box.AtEnd(); ++steps) {
    Check(steps <= CMesTextBox::kCapacity);
    box.DrawStep(true, true);
  }
  return 0;
}
