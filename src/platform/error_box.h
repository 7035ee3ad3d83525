// The engine's error boxes, callable from any thread. The shell installs
// the caption (the game's title) and the pause hooks; until then boxes have
// an empty caption and pause nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tovrik {

// text + "\nErrorCode %08X".
void ShowErrorBox(std::u16string_view text, uint32_t code);
// The string-table entry, then as ShowErrorBox.
void ShowResourceErrorBox(uint32_t stringId, uint32_t code);
inline void ShowStringErrorBox(const std::u16string& text, uint32_t code) { ShowErrorBox(text, code); }
// "%s\nErrorCode : %08X" with the game paused while it is open.
void ShowPausedErrorBox(std::u16string_view text, uint32_t code);
// The text unchanged, with the game paused while it is open.
void ShowPausedMessageBox(std::u16string_view text);

struct ErrorBoxHooks {
  std::function<std::u16string()> caption;  // the settings' title
  std::function<void()> pauseBegin;         // raise the box-open pause reason
  std::function<void()> pauseEnd;           // lower it
  std::function<void()> afterPausedBox;     // e.g. check the device, end the game
};
void SetErrorBoxHooks(ErrorBoxHooks hooks);

}  // namespace tovrik
