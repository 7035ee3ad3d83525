// The input state: 32 buttons, the cursor and the wheel, polled once a frame
// by the game thread and read by every layer (on the game thread).
#pragma once

#include <cstdint>

namespace tovrik {

inline constexpr int kButtonCount = 32;

// Bits of a button.
inline constexpr uint8_t kButtonDown = 1;      // down now
inline constexpr uint8_t kButtonPressed = 2;   // down now, up at the previous poll
inline constexpr uint8_t kButtonReleased = 4;  // up now, down at the previous poll

namespace button {
enum : int {
  kLeft = 0,
  kRight = 1,
  kMiddle = 2,
  kOk = 3,
  kCancel = 4,
  kUp = 5,
  kDown = 6,
  kLeftArrow = 7,
  kRightArrow = 8,
  kPageUp = 9,
  kPageDown = 10,
  kLoad = 11,
  kSave = 12,
  kConfig = 13,
  kQuickLoad = 14,
  kQuickSave = 15,
  kLog = 16,
  kAuto = 17,
  kSkip = 18,
  kClose = 19,
  kMenu1 = 20,
  kMenu2 = 21,
  kMessageSkip = 22,
  kSkipMode = 23,
  kCommand1 = 24,  // to kCommand1 + 7
};
}  // namespace button

struct InputState {
  uint8_t buttons[kButtonCount] = {};
  // Screen-height units: x from 0 to W / H, y from 0 (top) to 1 (bottom)
  // inside the game picture; outside it in the letterbox bars or beyond the
  // window.
  float cursorX = 0, cursorY = 0;
  float prevCursorX = 0, prevCursorY = 0;
  int32_t wheel = 0;  // notches of this frame, positive away from the user
  uint8_t prevButtons[kButtonCount] = {};
  // Milliseconds until the next synthetic press of the arrow buttons.
  uint32_t repeatTimer = 0;

  bool Down(int b) const { return Bit(b, kButtonDown); }
  bool Pressed(int b) const { return Bit(b, kButtonPressed); }
  bool Released(int b) const { return Bit(b, kButtonReleased); }

 private:
  bool Bit(int b, uint8_t bit) const { return b >= 0 && b < kButtonCount && (buttons[b] & bit) != 0; }
};

extern InputState g_Input;

// Zeroes the state.
void ResetInput(InputState& state);

}  // namespace tovrik
