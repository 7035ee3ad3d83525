// The main window's pure rules: fitting it to the desktop, keeping the
// client area's aspect ratio while a border is dragged, the client refit of
// the size hot keys, wheel notches, the accelerator keys and the icon.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tovrik {

struct WindowRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  int32_t Right() const { return x + w; }
  int32_t Bottom() const { return y + h; }
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

struct WindowSize {
  int32_t w = 0, h = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// Window frame around the client area, per side.
struct FrameBorders {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return left + right; }
  int32_t Height() const { return top + bottom; }
};

struct WindowPlacement {
  WindowSize client;                 // client area
  WindowRect window;                 // framed window, centred on the desktop
  int32_t clientX = 0, clientY = 0;  // the client area's origin
};

// The screen size W x H from the settings, halved (both sides, toward zero,
// each kept at least 1) until the framed window fits the desktop, then
// centred. nullopt when a side is not above 0 or not even 1 x 1 fits.
std::optional<WindowPlacement> FitWindowToDesktop(int32_t screenW, int32_t screenH, FrameBorders frame,
                                                  WindowRect desktop);

enum class SizingEdge { kLeft, kRight, kTop, kBottom, kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// The dragged edge, found by comparing the window before and after a resize
// (there is no sizing hook here). nullopt when only the position changed.
std::optional<SizingEdge> DetectSizingEdge(const WindowRect& before, const WindowRect& after);

// The proposed window rectangle changed so that its client area keeps the
// screen's aspect ratio W : H. fw and fh are the frame's total width and
// height. The computation uses at least 192 x 108; a side edge keeps the
// dragged dimension as proposed.
WindowRect KeepClientAspect(const WindowRect& proposed, SizingEdge edge, int32_t fw, int32_t fh,
                            int32_t screenW, int32_t screenH);

// After a client resize that did not end at exactly W x H: the client
// refitted to the screen's aspect ratio.
WindowSize RefitClientToAspect(WindowSize client, int32_t screenW, int32_t screenH);

// Wheel: d in 1/120 notch units; at least one notch in the direction moved.
int32_t WheelNotches(int32_t delta);
// The 1/120 units of an SDL wheel event.
int32_t WheelDeltaFromSdl(float preciseY, int32_t y, bool flipped);

enum class WindowCommand { kToggleFullScreen, kFullSize, kHalfSize };
// Alt+Enter, Alt+1, Alt+2 (main-row digits), Alt held with neither Shift nor
// Ctrl; key repeats are not commands.
std::optional<WindowCommand> AcceleratorForKey(int32_t scancode, uint16_t modifiers, bool repeat);

// The application icon, size x size ARGB pixels, drawn here.
std::vector<uint32_t> MakeIconPixels(int32_t size);

}  // namespace tovrik
