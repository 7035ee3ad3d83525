#include "shell/input_poll.h"

#include "shell/virtual_keys.h"

namespace tovrik {

std::vector<KeyRow> DefaultKeyRows() {
  std::vector<KeyRow> rows = {
      {button::kLeft, vk::kLButton, false},   {button::kRight, vk::kRButton, false},
      {button::kMiddle, vk::kMButton, false}, {button::kOk, vk::kReturn, false},
      {button::kOk, vk::kSpace, false},       {button::kCancel, vk::kEscape, false},
      {button::kCancel, vk::kDelete, false},  {button::kCancel, vk::kBack, false},
      {button::kUp, vk::kUp, false},          {button::kDown, vk::kDown, false},
      {button::kLeftArrow, vk::kLeft, false}, {button::kRightArrow, vk::kRight, false},
  };
  for (int32_t b = button::kPageUp; b < kButtonCount; ++b) rows.push_back({b, -1, false});
  rows.push_back({-1, -1, false});
  return rows;
}

void PollInput(InputState& state, uint32_t elapsed, InputSource& source, CursorMapper& mapper,
               std::span<const KeyRow> rows) {
  if (!source.ReceivesInput()) {
    for (uint8_t& b : state.buttons) b &= kButtonDown;
    state.wheel = 0;
    return;
  }

  state.prevCursorX = state.cursorX;
  state.prevCursorY = state.cursorY;
  float px, py;
  source.CursorPixels(px, py);
  mapper.ToScreenUnits(px, py, state.cursorX, state.cursorY);
  state.wheel = source.TakeWheel();

  for (int i = 0; i < kButtonCount; ++i) {
    state.prevButtons[i] = state.buttons[i];
    state.buttons[i] = 0;
  }

  const bool shift = source.IsKeyDown(vk::kShift);
  const bool ctrl = source.IsKeyDown(vk::kControl);
  const bool alt = source.IsKeyDown(vk::kMenu);
  if (!ctrl && !alt) {
    for (const KeyRow& row : rows) {
      if (row.button < 0) break;
      if (row.button >= kButtonCount) continue;
      const bool down =
          row.virtualKey >= 0 && row.virtualKey < vk::kCount && source.IsKeyDown(row.virtualKey);
      if (row.needsShift ? (down && shift) : (down && !shift)) state.buttons[row.button] |= kButtonDown;
    }
  }

  const float w = mapper.PictureWidth();
  if (state.cursorX < 0 || state.cursorX > w || state.cursorY < 0 || state.cursorY > 1)
    state.buttons[button::kLeft] = state.buttons[button::kRight] = state.buttons[button::kMiddle] = 0;

  for (int i = 0; i < kButtonCount; ++i) {
    const bool now = state.buttons[i] & kButtonDown;
    const bool before = state.prevButtons[i] & kButtonDown;
    if (now && !before) state.buttons[i] |= kButtonPressed;
    if (before && !now) state.buttons[i] |= kButtonReleased;
  }

  bool anyDown = false, anyPressed = false;
  for (int b = button::kUp; b <= button::kRightArrow; ++b) {
    anyDown = anyDown || state.Down(b);
    anyPressed = anyPressed || state.Pressed(b);
  }
  if (!anyDown) return;
  const uint32_t t = anyPressed ? kArrowRepeatDelayMs : state.repeatTimer;
  if (t >= elapsed) {
    state.repeatTimer = t - elapsed;
    return;
  }
  for (int b = button::kUp; b <= button::kRightArrow; ++b)
    if (state.Down(b)) state.buttons[b] |= kButtonPressed;
  state.repeatTimer = kArrowRepeatMs;
}

}  // namespace tovrik
