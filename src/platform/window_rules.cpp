/*
 * Turns plain numbers into window geometry, wheel units, key commands and icon pixels; it keeps no
 * state and takes only key constants from SDL. DetectSizingEdge yields the edge that
 * KeepClientAspect needs, and WheelDeltaFromSdl yields the 1/120 units that WheelNotches makes
 * whole. Sizes that are not above 0 are answered at once, before a division or a loop could meet
 * them.
 */
#include "platform/window_rules.h"

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include <algorithm>
#include <cmath>

namespace tovrik {

namespace {
constexpr int32_t kMinAspectWidth = 192;
constexpr int32_t kMinAspectHeight = 108;
}  // namespace

std::optional<WindowPlacement> FitWindowToDesktop(int32_t screenW, int32_t screenH, FrameBorders frame,
                                                  WindowRect desktop) {
  int32_t w = screenW, h = screenH;
  if (h <= 0 || w <= 0) return std::nullopt;
  // For example, 1920 x 1080 without a frame on a 1366 x 768 desktop fails once, then fits as 960
  // x 540 at offset (203, 114). The sums are 64-bit so that a huge configured size plus the frame
  // cannot overflow.
  for (;;) {
    int64_t ww = int64_t(w) + frame.Width();
    int64_t wh = int64_t(h) + frame.Height();
    if (ww <= desktop.w && wh <= desktop.h) {
      WindowPlacement p;
      p.client = {w, h};
      p.window.w = int32_t(ww);
      p.window.h = int32_t(wh);
      p.window.x = desktop.x + (desktop.w - p.window.w) / 2;
      p.window.y = desktop.y + (desktop.h - p.window.h) / 2;
      p.clientX = p.window.x + frame.left;
      p.clientY = p.window.y + frame.top;
      return p;
    }
    // 1 x 1 is the last size tried, which ends the loop even when the frame alone is larger than
    // the desktop.
    if (w == 1 && h == 1) return std::nullopt;
    // A side never halves to nothing (a very wide screen keeps its one row).
    w = std::max(w / 2, 1);
    h = std::max(h / 2, 1);
  }
}

std::optional<SizingEdge> DetectSizingEdge(const WindowRect& before, const WindowRect& after) {
  bool wChanged = before.w != after.w;
  bool hChanged = before.h != after.h;
  if (!wChanged && !hChanged) return std::nullopt;
  // A left drag moves x and leaves the right side still: x 100, w 400 becoming x 80, w 420 keeps
  // Right() at 500. Any other width change counts as a right drag; top and bottom work the same
  // way.
  bool left = wChanged && before.x != after.x && before.Right() == after.Right();
  bool top = hChanged && before.y != after.y && before.Bottom() == after.Bottom();
  if (wChanged && hChanged) {
    if (left) return top ? SizingEdge::kTopLeft : SizingEdge::kBottomLeft;
    return top ? SizingEdge::kTopRight : SizingEdge::kBottomRight;
  }
  if (wChanged) return left ? SizingEdge::kLeft : SizingEdge::kRight;
  return top ? SizingEdge::kTop : SizingEdge::kBottom;
}

WindowRect KeepClientAspect(const WindowRect& proposed, SizingEdge edge, int32_t fw, int32_t fh,
                            int32_t screenW, int32_t screenH) {
  if (screenW <= 0 || screenH <= 0) return proposed;
  // The minimums feed the computation only. A side drag overwrites the other dimension from the
  // ratio, so that one may still end below its minimum.
  int32_t cw = std::max(proposed.w - fw, kMinAspectWidth);
  int32_t ch = std::max(proposed.h - fh, kMinAspectHeight);
  const double a = double(screenW) / double(screenH);
  switch (edge) {
    case SizingEdge::kLeft:
    case SizingEdge::kRight:
      ch = int32_t(cw / a);
      break;
    case SizingEdge::kTop:
    case SizingEdge::kBottom:
      cw = int32_t(a * ch);
      break;
    default: {
      // A corner drag shrinks whichever side is too long. At ratio 2, a 1000 x 400 client becomes
      // 800 x 400 and a 700 x 400 client becomes 700 x 350.
      int32_t w2 = int32_t(a * ch);
      if (cw < w2)
        ch = int32_t(cw / a);
      else
        cw = w2;
    }
  }
  const int32_t W = cw + fw, H = ch + fh;
  WindowRect r = proposed;
  const int32_t right = proposed.Right(), bottom = proposed.Bottom();
  switch (edge) {
    case SizingEdge::kLeft:
    case SizingEdge::kRight:
      r.h = H;
      break;
    case SizingEdge::kTop:
    case SizingEdge::kBottom:
      r.w = W;
      break;
    // The corner opposite the dragged one must stay in place, so a left or top drag recomputes the
    // origin from the old right or bottom side.
    case SizingEdge::kTopLeft:
      r = {right - W, bottom - H, W, H};
      break;
    case SizingEdge::kTopRight:
      r = {proposed.x, bottom - H, W, H};
      break;
    case SizingEdge::kBottomLeft:
      r = {right - W, proposed.y, W, H};
      break;
    case SizingEdge::kBottomRight:
      r = {proposed.x, proposed.y, W, H};
      break;
  }
  return r;
}

WindowSize RefitClientToAspect(WindowSize client, int32_t screenW, int32_t screenH) {
  if (screenW <= 0 || screenH <= 0) return client;
  // A client narrower than the screen size keeps its width, otherwise its height: for 640 x 480,
  // 500 x 400 becomes 500 x 375 and 900 x 600 becomes 800 x 600. The products are 64-bit to avoid
  // overflow.
  if (client.w < screenW) return {client.w, int32_t(int64_t(client.w) * screenH / screenW)};
  return {int32_t(int64_t(client.h) * screenW / screenH), client.h};
}

int32_t WheelNotches(int32_t delta) {
  // Division truncates toward zero, so 300 gives 2 and -30 gives 0, which the next lines raise to
  // one notch in its direction. A delta of 0 stays 0.
  int32_t n = delta / 120;
  if (delta < 0) n = std::min(n, -1);
  if (delta > 0) n = std::max(n, 1);
  return n;
}

int32_t WheelDeltaFromSdl(float preciseY, int32_t y, bool flipped) {
  // A wheel event never carries more than a few thousand notches; the clamp
  // keeps the conversion defined for any value.
  constexpr double kLimit = double(1 << 24);
  double units = preciseY != 0.0f ? double(preciseY) * 120.0 : double(y) * 120.0;
  // NaN would pass through the clamp and has no defined integer result, so it must be dropped
  // first.
  if (!std::isfinite(units)) return 0;
  units = std::clamp(units, -kLimit, kLimit);
  int32_t d = int32_t(std::lround(units));
  return flipped ? -d : d;
}

std::optional<WindowCommand> AcceleratorForKey(int32_t scancode, uint16_t modifiers, bool repeat) {
  if (repeat) return std::nullopt;
  // Either Alt key will do. KMOD_MODE (AltGr) blocks the command as Ctrl and Shift do, while lock
  // keys such as Caps Lock are ignored.
  if (!(modifiers & KMOD_ALT) || (modifiers & (KMOD_CTRL | KMOD_SHIFT | KMOD_MODE))) return std::nullopt;
  switch (scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      return WindowCommand::kToggleFullScreen;
    case SDL_SCANCODE_1:
      return WindowCommand::kFullSize;
    case SDL_SCANCODE_2:
      return WindowCommand::kHalfSize;
    default:
      return std::nullopt;
  }
}

std::vector<uint32_t> MakeIconPixels(int32_t size) {
  if (size <= 0) return {};
  // Pixels left at 0 are fully transparent; these are the ones outside the rounded square.
  std::vector<uint32_t> px(size_t(size) * size, 0);
  const double s = size / 32.0;  // drawn on a 32-unit grid
  const double radius = 6 * s;
  auto inRoundedSquare = [&](double x, double y) {
    double lo = 1 * s, hi = size - 1 * s;
    if (x < lo || y < lo || x >= hi || y >= hi) return false;
    // (cx, cy) is the nearest point of the inner square, so only the corners are rounded. At size
    // 32, (1.5, 1.5) is measured from (7, 7): 60.5 exceeds 36, so it lies outside.
    double cx = std::clamp(x, lo + radius, hi - radius);
    double cy = std::clamp(y, lo + radius, hi - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
  auto inLetter = [&](double x, double y) {
    bool bar = x >= 7 * s && x < 25 * s && y >= 7 * s && y < 11 * s;
    bool stem = x >= 13.5 * s && x < 18.5 * s && y >= 7 * s && y < 26 * s;
    return bar || stem;
  };
  for (int32_t y = 0; y < size; ++y) {
    // Deep indigo at the top to violet at the bottom.
    double t = size > 1 ? double(y) / (size - 1) : 0.0;
    uint32_t r = uint32_t(0x3A + (0x7B - 0x3A) * t);
    uint32_t g = uint32_t(0x2E + (0x4F - 0x2E) * t);
    uint32_t b = uint32_t(0x8C + (0xD0 - 0x8C) * t);
    for (int32_t x = 0; x < size; ++x) {
      // Shapes are tested at the pixel's centre, which keeps the drawing symmetric.
      double fx = x + 0.5, fy = y + 0.5;
      uint32_t& p = px[size_t(y) * size + x];
      if (!inRoundedSquare(fx, fy)) continue;
      p = inLetter(fx, fy) ? 0xFFF8F4FFu : (0xFF000000u | (r << 16) | (g << 8) | b);
    }
  }
  return px;
}

}  // namespace tovrik
