// The input state the game thread polls once a frame and every layer (and
// the timed-wait command on the script thread) reads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tovrik {

// Bits of a button's byte.
inline constexpr uint8_t kButtonDown = 1;      // down now
inline constexpr uint8_t kButtonPressed = 2;   // went down at this poll
inline constexpr uint8_t kButtonReleased = 4;  // went up at this poll

inline constexpr int kButtonCount = 32;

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
  // Written by the game thread's poll, read by the script thread too.
  std::array<std::atomic<uint8_t>, kButtonCount> buttons{};
  // Screen-height units; game thread only.
  float cursorX = 0, cursorY = 0;
  float prevCursorX = 0, prevCursorY = 0;
  // Notches of this frame; the window thread counts them between polls
  // (TakeWheelNotches in platform/window.h).
  int32_t wheel = 0;
  std::array<uint8_t, kButtonCount> prevButtons{};
  uint32_t repeatTimer = 0;

  uint8_t Button(int b) const { return (b >= 0 && b < kButtonCount) ? buttons[size_t(b)].load() : 0; }
  void Reset();
};

inline bool IsDown(const InputState& s, int b) { return (s.Button(b) & kButtonDown) != 0; }
inline bool IsPressed(const InputState& s, int b) { return (s.Button(b) & kButtonPressed) != 0; }
inline bool IsReleased(const InputState& s, int b) { return (s.Button(b) & kButtonReleased) != 0; }

extern InputState g_Input;

}  // namespace tovrik
