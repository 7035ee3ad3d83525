// The asynchronous key state: the window thread writes it from SDL events,
// the game thread's input poll reads it. Keys are indexed by Windows
// virtual-key codes (mouse buttons included); the cursor is kept in drawable
// pixels of the window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "shell/virtual_keys.h"

union SDL_Event;

namespace tovrik {

class KeyStateTable {
 public:
  KeyStateTable() { Clear(); }

  // Window thread. scaleX, scaleY: drawable pixels per window unit (above 1
  // on HiDPI displays).
  void OnEvent(const SDL_Event& e, float scaleX = 1.0f, float scaleY = 1.0f);
  // Every key up, focus and size as at the start.
  void Clear();

  // Any thread. Codes outside 0 to 255 read as up. kShift, kControl and
  // kMenu are down while either of their two keys is.
  bool IsDown(int32_t virtualKey) const;
  // The cursor's last position in drawable pixels, or far outside the
  // window once it has left it.
  void Cursor(float& x, float& y) const;
  // False while the window is minimised or has lost the focus.
  bool ReceivesInput() const { return focused_.load() && !minimised_.load(); }

 private:
  void Set(int32_t virtualKey, bool down);
  void SetCursor(float x, float y) {
    cursorX_.store(x);
    cursorY_.store(y);
  }

  std::array<std::atomic<uint8_t>, vk::kCount> keys_;
  std::atomic<float> cursorX_{0}, cursorY_{0};
  std::atomic<bool> focused_{true};
  std::atomic<bool> minimised_{false};
  // Window thread: the code each physical key went down as, so its release
  // clears the same code even when the layout changed in between.
  std::array<uint8_t, 512> downAs_{};
};

extern KeyStateTable g_KeyState;

// The virtual key of an SDL key: letters and digits by the layout's
// character, every other key by its position. 0 when it has none.
int32_t VirtualKeyOf(int32_t sdlScancode, int32_t sdlKeycode);
// The virtual key of an SDL mouse button, 0 when it has none.
int32_t VirtualKeyOfMouseButton(uint8_t sdlButton);

}  // namespace tovrik
