/*
 * Builds the default key table at compile time, copies it into the live one at start and on reset,
 * and scans that linearly to rebind or find a button.
 */
#include "script/key_bindings.h"

#include "script/input_state.h"

namespace tovrik {
namespace {

constexpr std::array<KeyBinding, kKeyBindingRows + 1> MakeDefault() {
  std::array<KeyBinding, kKeyBindingRows + 1> t{};
  const KeyBinding fixed[12] = {
      {button::kLeft, vk::kLButton, 0},   {button::kRight, vk::kRButton, 0},
      {button::kMiddle, vk::kMButton, 0}, {button::kOk, vk::kReturn, 0},
      {button::kOk, vk::kSpace, 0},       {button::kCancel, vk::kEscape, 0},
      {button::kCancel, vk::kDelete, 0},  {button::kCancel, vk::kBack, 0},
      {button::kUp, vk::kUp, 0},          {button::kDown, vk::kDown, 0},
      {button::kLeftArrow, vk::kLeft, 0}, {button::kRightArrow, vk::kRight, 0},
  };
  for (int i = 0; i < 12; ++i) t[size_t(i)] = fixed[i];
  // Button 9 lands in row 12 and button 31 in row 34, just before the end row.
  for (int b = button::kPageUp; b < kButtonCount; ++b)
    t[size_t(12 + b - button::kPageUp)] = {b, vk::kUnbound, 0};
  t[kKeyBindingRows] = {-1, vk::kUnbound, 0};
  return t;
}

constexpr auto kDefault = MakeDefault();

}  // namespace

std::array<KeyBinding, kKeyBindingRows + 1> g_KeyBindings = kDefault;

void ResetKeyBindings() { g_KeyBindings = kDefault; }

// Only the first match changes: rebinding OK replaces Return in row 3 and leaves Space in row 4.
bool BindKey(int32_t button, int32_t virtualKey, bool needsShift) {
  for (auto& row : g_KeyBindings) {
    // Without this stop, a button of -1 would match the end row and overwrite its key.
    if (row.button < 0) break;
    if (row.button == button) {
      row.virtualKey = virtualKey;
      row.needsShift = needsShift ? 1 : 0;
      return true;
    }
  }
  return false;
}

const KeyBinding* FindKeyBinding(int32_t button) {
  for (const auto& row : g_KeyBindings) {
    if (row.button < 0) break;
    if (row.button == button) return &row;
  }
  return nullptr;
}

}  // namespace tovrik
