// The input poll: once a frame the game thread turns the key state, the
// cursor and the wheel into the input state's buttons and edges.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "script/input_state.h"
#include "script/key_bindings.h"

namespace tovrik {

// Where the poll reads the keys, the cursor and the wheel.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // False while the window is minimised or not the foreground window.
  virtual bool ReceivesInput() = 0;
  virtual bool IsKeyDown(int32_t virtualKey) = 0;
  // The cursor in drawable pixels of the window.
  virtual void CursorPixels(float& x, float& y) = 0;
  // Wheel notches since the last call.
  virtual int32_t TakeWheel() = 0;
};

// Drawable pixels to screen units, and the picture's width in them (W / H).
class CursorMapper {
 public:
  virtual ~CursorMapper() = default;
  virtual void ToScreenUnits(float px, float py, float& x, float& y) = 0;
  virtual float PictureWidth() = 0;
};

// The key table as it stands (the settings have bound their keys).
std::vector<KeyBinding> CurrentKeyBindings();

// One poll, walking rows to the end row. While the source receives no
// input the state stays as it was, except that this frame's edges and wheel
// are cleared, so a press is seen once. With Ctrl or Alt down every button
// is up; with Shift down only the rows that need Shift count. Codes outside
// 0 to 255 read as up. A cursor outside the picture lets no mouse button be
// down. A held arrow repeats its press after 500 ms, then every 100 ms.
void PollInput(InputState& state, uint32_t elapsed, InputSource& source, CursorMapper& mapper,
               std::span<const KeyBinding> rows);

inline constexpr uint32_t kArrowRepeatDelayMs = 500;
inline constexpr uint32_t kArrowRepeatMs = 100;

}  // namespace tovrik
