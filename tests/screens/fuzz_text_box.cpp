// Arbitrary compiled text appended to a text box and drawn to its end with
// the real fonts, on a texture and with kinsoku sets the input picks. Every
// step must move on, the text must stay within the box, and the state block
// must restore to the same text and cursor.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/bytes.h"
#include "render/font.h"
#include "screens/mes_text_box.h"
#include "script/settings.h"
#include "script/system_variables.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Small sizes keep FreeType quick; index 5 is the ruby's.
void Setup() {
  InitSystemVariables();
  g_SystemSetting.fontSizes = {6, 8, 10, 12, 14, 5, 10, 10};
  g_SystemSetting.lineSpacings = {7, 9, 12, 14, 16, 6, 12, 0};
  g_SystemSetting.textStyles[0] = {1, 0xFFFFFFFFu, 0xFF000000u};
  g_SystemSetting.textStyles[1] = {2, 0xFFFF0000u, 0xFF0000FFu};
  for (int i = 0; i < 6; ++i)
    g_Fonts[size_t(i)].Create(u"ＭＳ ゴシック", g_SystemSetting.fontSizes[size_t(i)]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  if (size < 4) return 0;
  const int32_t width = 1 + data[0], height = 1 + data[1];
  const uint8_t flags = data[2], sets = data[3];
  g_SystemSetting.kinsokuStart.reset();
  g_SystemSetting.kinsokuEnd.reset();
  if (sets & 1) g_SystemSetting.kinsokuStart = u"。、」a";
  if (sets & 2) g_SystemSetting.kinsokuEnd = u"」）b\u3002";
  SetSystemVariable(sysvar::MesReadView, (sets >> 2) & 1, false);

  std::u16string text((size - 4) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(LoadU16(data + 4 + 2 * i));

  TextureRecord target;
  Check(target.Create(width, height, gfx::Format::kA8R8G8B8));
  CMesTextBox box;
  box.Attach(&target);
  // The text in up to two parts, the second appended over a half-drawn first.
  const size_t split = (flags & 0x80) ? text.size() / 2 : text.size();
  box.AppendText(int32_t(split), text.data(), flags & 3);
  for (int i = 0; i < (flags >> 4 & 7) && !box.AtEnd(); ++i) box.DrawStep(true, false);
  if (split < text.size()) box.AppendText(int32_t(text.size() - split), text.data() + split, flags & 3);
  Check(box.Length() >= 0 && box.Length() <= CMesTextBox::kMaxText && box.Text()[box.Length()] == 0);

  const bool oneCharacter = flags & 4, stopAtLineEnd = flags & 8;
  for (int steps = 0; !box.AtEnd(); ++steps) {
    Check(steps <= CMesTextBox::kCapacity);
    box.DrawStep(oneCharacter, stopAtLineEnd);
  }
  Check(box.Cursor() == box.Length());

  char16_t plain[CMesTextBox::kCapacity];
  const int32_t chars = box.CountChars();
  Check(chars <= box.Length() && box.CopyPlainText(plain) == 2 * chars + 2 && plain[chars] == 0);

  ByteWriter state;
  box.WriteState(state);
  Check(state.Size() == box.StateSize());
  CMesTextBox restored;
  restored.Attach(&target);
  Check(restored.RestoreText(state.Data().data(), state.Size()) == int32_t(state.Size()));
  Check(restored.Length() == box.Length() && restored.Cursor() == box.Cursor());
  Check(std::memcmp(restored.Text(), box.Text(), 2 * size_t(box.Length())) == 0);
  return 0;
}
