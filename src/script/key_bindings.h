// The key table the input poll walks: which virtual key (and whether Shift
// must be held) drives each input button. Twelve fixed rows for the mouse,
// OK, CANCEL and the arrows, then one unbound row for each of buttons 9 to
// 31 that the settings file's hot-key entries bind, then an end row.
//
// Filled at start-up before the game thread starts; read-only afterwards.
#pragma once

#include <array>
#include <cstdint>

namespace tovrik {

// The virtual-key codes the engine's key names stand for.
namespace vk {
inline constexpr int32_t kLButton = 0x01;
inline constexpr int32_t kRButton = 0x02;
inline constexpr int32_t kMButton = 0x04;
inline constexpr int32_t kBack = 0x08;
inline constexpr int32_t kTab = 0x09;
inline constexpr int32_t kReturn = 0x0D;
inline constexpr int32_t kShift = 0x10;
inline constexpr int32_t kControl = 0x11;
inline constexpr int32_t kMenu = 0x12;  // Alt
inline constexpr int32_t kEscape = 0x1B;
inline constexpr int32_t kSpace = 0x20;
inline constexpr int32_t kPrior = 0x21;  // page up
inline constexpr int32_t kNext = 0x22;   // page down
inline constexpr int32_t kEnd = 0x23;
inline constexpr int32_t kHome = 0x24;
inline constexpr int32_t kLeft = 0x25;
inline constexpr int32_t kUp = 0x26;
inline constexpr int32_t kRight = 0x27;
inline constexpr int32_t kDown = 0x28;
inline constexpr int32_t kInsert = 0x2D;
inline constexpr int32_t kDelete = 0x2E;
// '0' to '9' and 'A' to 'Z' are their character codes.
inline constexpr int32_t kF1 = 0x70;  // to kF24 = 0x87
inline constexpr int32_t kF24 = 0x87;
inline constexpr int32_t kUnbound = -1;
}  // namespace vk

struct KeyBinding {
  int32_t button;      // input button; negative ends the table
  int32_t virtualKey;  // vk::kUnbound when none
  uint8_t needsShift;
};

inline constexpr int kKeyBindingRows = 35;

extern std::array<KeyBinding, kKeyBindingRows + 1> g_KeyBindings;

// The table as it starts: fixed rows, unbound rows, end row.
void ResetKeyBindings();
// Binds a key into the first row of the button; false when the table has
// no row for it.
bool BindKey(int32_t button, int32_t virtualKey, bool needsShift);
// The first row of a button, or nullptr.
const KeyBinding* FindKeyBinding(int32_t button);

}  // namespace tovrik
