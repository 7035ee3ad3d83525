/*
 * Each poll builds the buttons in a local array: bindings first, then the cursor test, then the
 * edges against the last poll, then the arrow repeat. The order matters, since the edges must see
 * the final down bits and the repeat needs the fresh presses. The result is stored into the shared
 * state at the end.
 */
#include "shell/input_poll.h"

#include "shell/virtual_keys.h"

namespace tovrik {

std::vector<KeyBinding> CurrentKeyBindings() { return {g_KeyBindings.begin(), g_KeyBindings.end()}; }

void PollInput(InputState& state, uint32_t elapsed, InputSource& source, CursorMapper& mapper,
               std::span<const KeyBinding> rows) {
  if (!source.ReceivesInput()) {
    // The down bits stay, so a key let go meanwhile gives its release edge at the first poll that
    // receives input again.
    for (auto& b : state.buttons) b &= kButtonDown;
    state.wheel = 0;
    return;
  }

  state.prevCursorX = state.cursorX;
  state.prevCursorY = state.cursorY;
  float px, py;
  source.CursorPixels(px, py);
  mapper.ToScreenUnits(px, py, state.cursorX, state.cursorY);
  state.wheel = source.TakeWheel();

  // Built here and published once, so a reader on another thread never sees
  // a button half polled.
  uint8_t now[kButtonCount] = {};
  for (int i = 0; i < kButtonCount; ++i) state.prevButtons[size_t(i)] = state.buttons[size_t(i)].load();

  const bool shift = source.IsKeyDown(vk::kShift);
  const bool ctrl = source.IsKeyDown(vk::kControl);
  const bool alt = source.IsKeyDown(vk::kMenu);
  if (!ctrl && !alt) {
    for (const KeyBinding& row : rows) {
      if (row.button < 0) break;
      if (row.button >= kButtonCount) continue;
      const bool down =
          row.virtualKey >= 0 && row.virtualKey < vk::kCount && source.IsKeyDown(row.virtualKey);
      // Rows are or-ed together, so several keys can hold one button and it is released when the
      // last of them goes up.
      if (row.needsShift ? (down && shift) : (down && !shift)) now[row.button] |= kButtonDown;
    }
  }

  const float w = mapper.PictureWidth();
  // Cleared before the edges are worked out: dragging a held button out of the picture reads as a
  // release, and coming back as a new press.
  if (state.cursorX < 0 || state.cursorX > w || state.cursorY < 0 || state.cursorY > 1)
    now[button::kLeft] = now[button::kRight] = now[button::kMiddle] = 0;

  for (int i = 0; i < kButtonCount; ++i) {
    const bool isDown = now[i] & kButtonDown;
    const bool wasDown = state.prevButtons[size_t(i)] & kButtonDown;
    if (isDown && !wasDown) now[i] |= kButtonPressed;
    if (wasDown && !isDown) now[i] |= kButtonReleased;
  }

  bool anyDown = false, anyPressed = false;
  for (int b = button::kUp; b <= button::kRightArrow; ++b) {
    anyDown = anyDown || (now[b] & kButtonDown);
    anyPressed = anyPressed || (now[b] & kButtonPressed);
  }
  if (anyDown) {
    // One timer serves all four arrows, and a fresh press of one restarts the delay. At 16 ms a
    // frame the press leaves 484, thirty more frames leave 4, and the next frame, with 4 < 16,
    // repeats.
    const uint32_t t = anyPressed ? kArrowRepeatDelayMs : state.repeatTimer;
    if (t >= elapsed) {
      state.repeatTimer = t - elapsed;
    } else {
      for (int b = button::kUp; b <= button::kRightArrow; ++b)
        if (now[b] & kButtonDown) now[b] |= kButtonPressed;
      state.repeatTimer = kArrowRepeatMs;
    }
  }

  for (int i = 0; i < kButtonCount; ++i) state.buttons[size_t(i)].store(now[i]);
}

}  // namespace tovrik
