// The key-state table fed from SDL events: virtual-key codes, modifiers,
// mouse buttons with the cursor in drawable pixels, focus and size.
#include <SDL.h>
#include <gtest/gtest.h>

#include "shell/key_state.h"

namespace tovrik {
namespace {

// Position and typed symbol are given apart, so a test can pair them as another keyboard layout
// would.
SDL_Event Key(bool down, SDL_Scancode sc, SDL_Keycode sym, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

SDL_Event Mouse(bool down, uint8_t button, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}

SDL_Event Window(SDL_WindowEventID id) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = id;
  return e;
}

// Letters follow the typed symbol, while digits fall back on the position. The ends of each run
// are tried because SDL's scancodes do not run on evenly: 0 comes after 9, and F13 does not
// directly follow F12.
TEST(KeyState, VirtualKeysOfKeys) {
  struct {
    SDL_Scancode sc;
    SDL_Keycode sym;
    int32_t want;
  } cases[] = {
      {SDL_SCANCODE_A, SDLK_a, vk::kA},
      {SDL_SCANCODE_Q, SDLK_a, vk::kA},  // a layout where that key types a
      {SDL_SCANCODE_Z, SDLK_z, vk::kA + 25},
      {SDL_SCANCODE_0, SDLK_0, vk::k0},
      {SDL_SCANCODE_1, SDLK_AMPERSAND, vk::k0 + 1},  // digits by position where the layout has none
      {SDL_SCANCODE_KP_5, SDLK_KP_5, vk::kNumpad0 + 5},
      {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, vk::kReturn},
      {SDL_SCANCODE_RETURN, SDLK_RETURN, vk::kReturn},
      {SDL_SCANCODE_SPACE, SDLK_SPACE, vk::kSpace},
      {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, vk::kEscape},
      {SDL_SCANCODE_DELETE, SDLK_DELETE, vk::kDelete},
      {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, vk::kBack},
      {SDL_SCANCODE_UP, SDLK_UP, vk::kUp},
      {SDL_SCANCODE_LEFT, SDLK_LEFT, vk::kLeft},
      {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, vk::kPrior},
      {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, vk::kNext},
      {SDL_SCANCODE_F1, SDLK_F1, vk::kF1},
      {SDL_SCANCODE_F12, SDLK_F12, vk::kF1 + 11},
      {SDL_SCANCODE_F13, SDLK_F13, vk::kF1 + 12},
      {SDL_SCANCODE_F24, SDLK_F24, vk::kF1 + 23},
      {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, vk::kRShift},
      {SDL_SCANCODE_LCTRL, SDLK_LCTRL, vk::kLControl},
      {SDL_SCANCODE_RALT, SDLK_RALT, vk::kRMenu},
      {SDL_SCANCODE_MUTE, SDLK_MUTE, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(VirtualKeyOf(c.sc, c.sym), c.want) << SDL_GetScancodeName(c.sc);
  EXPECT_EQ(VirtualKeyOfMouseButton(SDL_BUTTON_LEFT), vk::kLButton);
  EXPECT_EQ(VirtualKeyOfMouseButton(SDL_BUTTON_RIGHT), vk::kRButton);
  EXPECT_EQ(VirtualKeyOfMouseButton(SDL_BUTTON_MIDDLE), vk::kMButton);
  EXPECT_EQ(VirtualKeyOfMouseButton(SDL_BUTTON_X2), vk::kXButton2);
  // SDL names buttons 1 to 5; a number beyond them gives 0, the same answer as a key with no code.
  EXPECT_EQ(VirtualKeyOfMouseButton(9), 0);
}

TEST(KeyState, KeysGoDownAndUp) {
  KeyStateTable t;
  t.OnEvent(Key(true, SDL_SCANCODE_Q, SDLK_a));
  EXPECT_TRUE(t.IsDown(vk::kA));
  // A repeat is a second press with no release between, so the single release below must still
  // clear the key.
  t.OnEvent(Key(true, SDL_SCANCODE_Q, SDLK_a, true));
  // The layout changed while the key was held: its release still clears A.
  t.OnEvent(Key(false, SDL_SCANCODE_Q, SDLK_q));
  EXPECT_FALSE(t.IsDown(vk::kA));
  EXPECT_FALSE(t.IsDown(vk::kA + ('Q' - 'A')));

  // Each side's key also sets the code that names no side, while the other side stays up.
  t.OnEvent(Key(true, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT));
  t.OnEvent(Key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL));
  t.OnEvent(Key(true, SDL_SCANCODE_RALT, SDLK_RALT));
  EXPECT_TRUE(t.IsDown(vk::kShift));
  EXPECT_TRUE(t.IsDown(vk::kRShift));
  EXPECT_FALSE(t.IsDown(vk::kLShift));
  EXPECT_TRUE(t.IsDown(vk::kControl));
  EXPECT_TRUE(t.IsDown(vk::kMenu));
  t.OnEvent(Key(false, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT));
  EXPECT_FALSE(t.IsDown(vk::kShift));

  // 0 is what VirtualKeyOf gives for a key with no code, so it must not read as held; the others
  // lie outside a byte's range, just past its ends and far off.
  for (int32_t code : {-1, 0, 256, 1 << 20}) EXPECT_FALSE(t.IsDown(code)) << code;
}

TEST(KeyState, MouseButtonsAndTheCursorInDrawablePixels) {
  KeyStateTable t;
  // A button event places the cursor by itself, with no motion event before it: 100 * 2 = 200 and
  // 50 * 2 = 100.
  t.OnEvent(Mouse(true, SDL_BUTTON_RIGHT, 100, 50), 2.0f, 2.0f);
  EXPECT_TRUE(t.IsDown(vk::kRButton));
  float x, y;
  t.Cursor(x, y);
  EXPECT_FLOAT_EQ(x, 200);
  EXPECT_FLOAT_EQ(y, 100);

  SDL_Event m{};
  m.type = SDL_MOUSEMOTION;
  m.motion.x = 10;
  m.motion.y = 20;
  // The scale belongs to the call, not to the table: 10 * 1.5 = 15 despite the 2.0 used before.
  t.OnEvent(m, 1.5f, 1.5f);
  t.Cursor(x, y);
  EXPECT_FLOAT_EQ(x, 15);
  EXPECT_FLOAT_EQ(y, 30);

  t.OnEvent(Mouse(false, SDL_BUTTON_RIGHT, 10, 20));
  EXPECT_FALSE(t.IsDown(vk::kRButton));

  // Leaving the window moves the cursor far to the upper left, so its last place inside no longer
  // counts.
  t.OnEvent(Window(SDL_WINDOWEVENT_LEAVE));
  t.Cursor(x, y);
  EXPECT_LT(x, -1000);
  EXPECT_LT(y, -1000);
}

TEST(KeyState, FocusAndMinimising) {
  KeyStateTable t;
  EXPECT_TRUE(t.ReceivesInput());
  t.OnEvent(Key(true, SDL_SCANCODE_SPACE, SDLK_SPACE));
  t.OnEvent(Mouse(true, SDL_BUTTON_LEFT, 1, 1));
  t.OnEvent(Window(SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_FALSE(t.ReceivesInput());
  // Releases while unfocused never arrive: nothing stays held.
  EXPECT_FALSE(t.IsDown(vk::kSpace));
  EXPECT_FALSE(t.IsDown(vk::kLButton));
  t.OnEvent(Window(SDL_WINDOWEVENT_FOCUS_GAINED));
  EXPECT_TRUE(t.ReceivesInput());

  // No focus event is sent here: minimising must block input on its own, and restoring must be
  // enough to bring it back.
  t.OnEvent(Window(SDL_WINDOWEVENT_MINIMIZED));
  EXPECT_FALSE(t.ReceivesInput());
  t.OnEvent(Window(SDL_WINDOWEVENT_RESTORED));
  EXPECT_TRUE(t.ReceivesInput());
}

}  // namespace
}  // namespace tovrik
