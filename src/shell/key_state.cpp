/*
 * Turns SDL events into a table of virtual-key states, with the cursor, focus and minimised flags
 * beside it. OnEvent translates a key by its character first and by its position second, and
 * remembers per scancode which code it set, so that the release clears the same entry. Mouse
 * buttons go into the same table as keys. IsDown answers from the table and derives the sideless
 * Shift, Ctrl and Alt from their left and right entries. Losing the focus empties the table.
 */
#include "shell/key_state.h"

#include <SDL.h>

namespace tovrik {

KeyStateTable g_KeyState;

namespace {

// Where the cursor reads once it has left the window: outside the picture
// in every mode.
constexpr float kOutside = -1.0e6f;

// The range tests rely on SDL numbering these keys consecutively. SDL puts 0 after 9, on the top
// row and the keypad alike, so the zeros are handled in the switch. Scancode 3 gives k0 + 1 + 2,
// the code of digit 3. A result of 0 means no virtual key.
int32_t VirtualKeyOfScancode(int32_t sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return vk::kA + (sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return vk::k0 + 1 + (sc - SDL_SCANCODE_1);
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return vk::kF1 + (sc - SDL_SCANCODE_F1);
  // SDL's codes for F13 to F24 do not follow F12 directly, while the virtual keys run on, so F13
  // becomes kF1 + 12.
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return vk::kF1 + 12 + (sc - SDL_SCANCODE_F13);
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return vk::kNumpad0 + 1 + (sc - SDL_SCANCODE_KP_1);
  switch (sc) {
    case SDL_SCANCODE_0:
      return vk::k0;
    case SDL_SCANCODE_KP_0:
      return vk::kNumpad0;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_RETURN2:
    case SDL_SCANCODE_KP_ENTER:
      return vk::kReturn;
    case SDL_SCANCODE_ESCAPE:
      return vk::kEscape;
    case SDL_SCANCODE_BACKSPACE:
      return vk::kBack;
    case SDL_SCANCODE_TAB:
      return vk::kTab;
    case SDL_SCANCODE_SPACE:
      return vk::kSpace;
    case SDL_SCANCODE_MINUS:
      return vk::kOemMinus;
    case SDL_SCANCODE_EQUALS:
      return vk::kOemPlus;
    case SDL_SCANCODE_LEFTBRACKET:
      return vk::kOem4;
    case SDL_SCANCODE_RIGHTBRACKET:
      return vk::kOem6;
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH:
      return vk::kOem5;
    case SDL_SCANCODE_SEMICOLON:
      return vk::kOem1;
    case SDL_SCANCODE_APOSTROPHE:
      return vk::kOem7;
    case SDL_SCANCODE_GRAVE:
      return vk::kOem3;
    case SDL_SCANCODE_COMMA:
      return vk::kOemComma;
    case SDL_SCANCODE_PERIOD:
      return vk::kOemPeriod;
    case SDL_SCANCODE_SLASH:
      return vk::kOem2;
    case SDL_SCANCODE_NONUSBACKSLASH:
    case SDL_SCANCODE_INTERNATIONAL1:
      return vk::kOem102;
    case SDL_SCANCODE_CAPSLOCK:
      return vk::kCapital;
    case SDL_SCANCODE_PRINTSCREEN:
      return vk::kSnapshot;
    case SDL_SCANCODE_SCROLLLOCK:
      return vk::kScroll;
    case SDL_SCANCODE_PAUSE:
      return vk::kPause;
    case SDL_SCANCODE_INSERT:
      return vk::kInsert;
    case SDL_SCANCODE_HOME:
      return vk::kHome;
    case SDL_SCANCODE_PAGEUP:
      return vk::kPrior;
    case SDL_SCANCODE_DELETE:
      return vk::kDelete;
    case SDL_SCANCODE_END:
      return vk::kEnd;
    case SDL_SCANCODE_PAGEDOWN:
      return vk::kNext;
    case SDL_SCANCODE_RIGHT:
      return vk::kRight;
    case SDL_SCANCODE_LEFT:
      return vk::kLeft;
    case SDL_SCANCODE_DOWN:
      return vk::kDown;
    case SDL_SCANCODE_UP:
      return vk::kUp;
    case SDL_SCANCODE_NUMLOCKCLEAR:
      return vk::kNumLock;
    case SDL_SCANCODE_KP_DIVIDE:
      return vk::kDivide;
    case SDL_SCANCODE_KP_MULTIPLY:
      return vk::kMultiply;
    case SDL_SCANCODE_KP_MINUS:
      return vk::kSubtract;
    case SDL_SCANCODE_KP_PLUS:
      return vk::kAdd;
    case SDL_SCANCODE_KP_PERIOD:
      return vk::kDecimal;
    case SDL_SCANCODE_APPLICATION:
      return vk::kApps;
    case SDL_SCANCODE_HELP:
      return vk::kHelp;
    case SDL_SCANCODE_SELECT:
      return vk::kSelect;
    case SDL_SCANCODE_EXECUTE:
      return vk::kExecute;
    case SDL_SCANCODE_CLEAR:
      return vk::kClear;
    // Modifiers are stored by side; the sideless codes never come from this mapping, and IsDown
    // works them out.
    case SDL_SCANCODE_LCTRL:
      return vk::kLControl;
    case SDL_SCANCODE_RCTRL:
      return vk::kRControl;
    case SDL_SCANCODE_LSHIFT:
      return vk::kLShift;
    case SDL_SCANCODE_RSHIFT:
      return vk::kRShift;
    case SDL_SCANCODE_LALT:
      return vk::kLMenu;
    case SDL_SCANCODE_RALT:
      return vk::kRMenu;
    case SDL_SCANCODE_LGUI:
      return vk::kLWin;
    case SDL_SCANCODE_RGUI:
      return vk::kRWin;
    case SDL_SCANCODE_LANG1:
      return vk::kKana;
    case SDL_SCANCODE_LANG2:
      return vk::kKanji;
    case SDL_SCANCODE_INTERNATIONAL4:
      return vk::kConvert;
    case SDL_SCANCODE_INTERNATIONAL5:
      return vk::kNonConvert;
    default:
      return 0;
  }
}

}  // namespace

// Letters follow the keyboard layout: on a French one, the key in the Q position sends 'a' and
// gives kA. Its unshifted top row sends no digits, so those keys fall back to their position and
// still give digits. Keypad digits have keycodes of their own and stay numpad keys.
int32_t VirtualKeyOf(int32_t sdlScancode, int32_t sdlKeycode) {
  if (sdlKeycode >= 'a' && sdlKeycode <= 'z') return vk::kA + (sdlKeycode - 'a');
  if (sdlKeycode >= '0' && sdlKeycode <= '9') return vk::k0 + (sdlKeycode - '0');
  return VirtualKeyOfScancode(sdlScancode);
}

int32_t VirtualKeyOfMouseButton(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT:
      return vk::kLButton;
    case SDL_BUTTON_RIGHT:
      return vk::kRButton;
    case SDL_BUTTON_MIDDLE:
      return vk::kMButton;
    case SDL_BUTTON_X1:
      return vk::kXButton1;
    case SDL_BUTTON_X2:
      return vk::kXButton2;
    default:
      return 0;
  }
}

// The window counts as focused and not minimised until an event says otherwise.
void KeyStateTable::Clear() {
  for (auto& k : keys_) k.store(0);
  downAs_.fill(0);
  focused_ = true;
  minimised_ = false;
  SetCursor(0, 0);
}

// Code 0 and codes out of range are dropped, so callers may pass an unmapped key or button
// straight in.
void KeyStateTable::Set(int32_t virtualKey, bool down) {
  if (virtualKey > 0 && virtualKey < vk::kCount) keys_[size_t(virtualKey)].store(down ? 1 : 0);
}

// With both Shift keys held, letting go of one leaves kShift down.
bool KeyStateTable::IsDown(int32_t virtualKey) const {
  auto down = [&](int32_t k) { return keys_[size_t(k)].load() != 0; };
  switch (virtualKey) {
    case vk::kShift:
      return down(vk::kLShift) || down(vk::kRShift);
    case vk::kControl:
      return down(vk::kLControl) || down(vk::kRControl);
    case vk::kMenu:
      return down(vk::kLMenu) || down(vk::kRMenu);
    default:
      return virtualKey > 0 && virtualKey < vk::kCount && down(virtualKey);
  }
}

void KeyStateTable::Cursor(float& x, float& y) const {
  x = cursorX_.load();
  y = cursorY_.load();
}

// The scales turn the event's window coordinates into the stored cursor units: at a scale of 2, x
// = 300 is stored as 600.
void KeyStateTable::OnEvent(const SDL_Event& e, float scaleX, float scaleY) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int32_t sc = e.key.keysym.scancode;
      if (sc < 0 || size_t(sc) >= downAs_.size()) break;
      if (e.type == SDL_KEYDOWN) {
        // A repeat is skipped only while its press is on record. After a focus loss has emptied
        // the record, the repeat of a key still held counts as its press.
        if (e.key.repeat && downAs_[size_t(sc)]) break;
        int32_t k = VirtualKeyOf(sc, e.key.keysym.sym);
        if (k == 0) break;
        downAs_[size_t(sc)] = uint8_t(k);
        Set(k, true);
      } else {
        // The recorded code wins over a new translation, because the layout may have changed while
        // the key was held and the old entry would then stay down.
        int32_t k = downAs_[size_t(sc)] ? downAs_[size_t(sc)] : VirtualKeyOf(sc, e.key.keysym.sym);
        downAs_[size_t(sc)] = 0;
        Set(k, false);
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // The cursor is stored before the button, so a reader that sees the press also finds the
      // cursor where the click happened.
      SetCursor(float(e.button.x) * scaleX, float(e.button.y) * scaleY);
      Set(VirtualKeyOfMouseButton(e.button.button), e.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_MOUSEMOTION:
      SetCursor(float(e.motion.x) * scaleX, float(e.motion.y) * scaleY);
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_LEAVE:
          // The next motion or button event brings the cursor back.
          SetCursor(kOutside, kOutside);
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          focused_ = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // Releases while unfocused never arrive.
          focused_ = false;
          for (auto& k : keys_) k.store(0);
          // Cleared together with the keys; a leftover record would make OnEvent ignore the
          // repeats of a key still held when the focus returns.
          downAs_.fill(0);
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
          minimised_ = true;
          break;
        // A minimised window can come back maximised as well as restored, so either event ends the
        // state.
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
          minimised_ = false;
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

}  // namespace tovrik
