/*
 * Holds the polled input; Reset clears buttons one by one, so another thread can see a mix.
 */
#include "script/input_state.h"

namespace tovrik {

InputState g_Input;

void InputState::Reset() {
  for (auto& b : buttons) b.store(0);
  cursorX = cursorY = prevCursorX = prevCursorY = 0;
  wheel = 0;
  prevButtons.fill(0);
  repeatTimer = 0;
}

}  // namespace tovrik
