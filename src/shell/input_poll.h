// The input poll: once a frame the game thread turns the key state, the
// cursor and the wheel into the input state's buttons and edges.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "render/input_state.h"

namespace tovrik {

// A row of the key table: a key that holds a button down. A negative button
// ends the table; a virtual key of -1 is unbound.
struct KeyRow {
  int32_t button = -1;
  int32_t virtualKey = -1;
  bool needsShift = false;
};

// The table before the settings bind keys: the twelve fixed rows (left,
// right and middle mouse button, Return and Space for OK, Escape, Delete and
// Back for CANCEL, the four arrows), one unbound row for each of the buttons
// 9 to 31, and the end row.
std::vector<KeyRow> DefaultKeyRows();

// Where the poll reads the keys, the cursor and the wheel.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // False while the window is minimised or not the foreground window.
  virtual bool ReceivesInput() = 0;
  // Codes outside 0 to 255 read as up.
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

// One poll. While the source receives no input the state stays as it was,
// except that this frame's edges and wheel are cleared, so a press is seen
// once. With Ctrl or Alt down every button is up; with Shift down only the
// rows that need Shift count. A cursor outside the picture lets no mouse
// button be down. A held arrow repeats its press after 500 ms, then every
// 100 ms.
void PollInput(InputState& state, uint32_t elapsed, InputSource& source, CursorMapper& mapper,
               std::span<const KeyRow> rows);

inline constexpr uint32_t kArrowRepeatDelayMs = 500;
inline constexpr uint32_t kArrowRepeatMs = 100;

}  // namespace tovrik
