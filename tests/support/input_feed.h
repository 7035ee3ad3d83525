// Feeds an input state as the game thread's poll would: the cursor in
// pixels of the game, the buttons held, their edges against the last poll.
#pragma once

#include <algorithm>
#include <vector>

#include "script/input_state.h"

namespace tovrik::test {

inline void FeedPoll(InputState& in, float x, float y, const std::vector<int>& down, float screenHeight) {
  in.prevCursorX = in.cursorX;
  in.prevCursorY = in.cursorY;
  in.cursorX = x / screenHeight;
  in.cursorY = y / screenHeight;
  for (int b = 0; b < kButtonCount; ++b) {
    const uint8_t before = in.buttons[size_t(b)].load();
    const bool now = std::find(down.begin(), down.end(), b) != down.end();
    uint8_t v = now ? kButtonDown : 0;
    if (now && !(before & kButtonDown)) v |= kButtonPressed;
    if (!now && (before & kButtonDown)) v |= kButtonReleased;
    in.prevButtons[size_t(b)] = before;
    in.buttons[size_t(b)] = v;
  }
}

}  // namespace tovrik::test
