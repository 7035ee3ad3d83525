// The settings file: CSystemSetting::Apply on arbitrary bytes, with every
// reader it calls (numbers, colours, keys, shared variables, file variables,
// the save-folder check). Whatever the file says, the record stays within
// its limits and every file variable can be saved back.
#include <cstdint>

#include "fs/file_id.h"
#include "platform/paths.h"
#include "script/key_bindings.h"
#include "script/named_variables.h"
#include "script/settings.h"
#include "script/system_variables.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool InRange(int32_t v, int32_t max) { return v >= 1 && v <= max; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InitSystemVariables();
  InitScenarioVariables();
  ResetKeyBindings();
  CSystemSetting s;
  s.Apply(reinterpret_cast<const char*>(data), size);

  Check(InRange(s.screenWidth, kMaxScreenSide) && InRange(s.screenHeight, kMaxScreenSide));
  Check(InRange(s.layerCount, kMaxLayerCount) && InRange(s.backlogSize, kMaxBacklogSize));
  Check(InRange(s.thumbnailWidth, kMaxThumbnailSide) && InRange(s.thumbnailHeight, kMaxThumbnailSide));
  for (int32_t f : s.fontSizes) Check(InRange(f, kMaxFontSize));
  for (const TextStyle& t : s.textStyles) {
    Check(t.effect >= 0 && t.effect <= 2);
    Check((t.color >> 24) == 0xFF && (t.effectColor >> 24) == 0xFF);
  }
  Check(s.namePlacement >= 0 && s.namePlacement <= 2);
  Check(s.saveKeywordLength == int32_t(s.saveKeyword.size()));
  // The save folder is one the path layer maps beneath the game folder.
  if (!s.saveFolder.empty()) {
    Check(s.saveFolder.back() == u'\\');
    Check(StaysBeneath(GameFolder(), std::u16string_view(s.saveFolder).substr(0, s.saveFolder.size() - 1)));
  }
  for (int i = 0; i < kSystemVariableCount; ++i)
    if (IsFileSystemVariable(i)) Check(g_SystemVariables.GetFile(i).Serializable());
  for (const KeyBinding& k : g_KeyBindings) Check(k.virtualKey == vk::kUnbound || (k.virtualKey > 0 && k.virtualKey < 256));
  Check(g_KeyBindings.back().button < 0);

  ResetKeyBindings();
  FreeScenarioVariables();
  FreeSystemVariables();
  return 0;
}
