/*
 * Checks the arithmetic behind the window: its first size and place, its shape while an edge is
 * dragged, wheel steps, keyboard commands and the icon's pixels. The functions under test take
 * plain numbers and return a result, so no window is opened and most tests are tables of cases. In
 * the sizing tests the frame is taken off first, the aspect is applied to the client area alone,
 * and the frame is then added back.
 */
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <limits>

#include "platform/window_rules.h"

namespace tovrik {
namespace {

TEST(WindowFit, HalvesUntilTheFramedWindowFitsAndCentres) {
  struct Case {
    int32_t w, h;
    FrameBorders frame;
    WindowRect desktop;
    // Empty when no placement is possible; x and y are then not looked at.
    std::optional<WindowSize> client;
    int32_t x, y;  // framed window's origin
  } cases[] = {
      {1920, 1080, {}, {0, 0, 1366, 768}, WindowSize{960, 540}, 203, 114},
      {1280, 720, {}, {0, 0, 1920, 1080}, WindowSize{1280, 720}, 320, 180},
      // The frame counts: a client of the desktop's size no longer fits.
      {1920, 1080, {8, 31, 8, 8}, {0, 0, 1920, 1080}, WindowSize{960, 540}, 472, 250},
      {1920, 1080, {}, {0, 0, 1920, 1080}, WindowSize{1920, 1080}, 0, 0},
      // A second display's origin.
      {800, 600, {}, {1920, 0, 1280, 1024}, WindowSize{800, 600}, 2160, 212},
      // Two halvings; odd sizes truncate.
      {1921, 1081, {}, {0, 0, 600, 400}, WindowSize{480, 270}, 60, 65},
      // A side that would halve to 0 stays 1.
      {16384, 1, {}, {0, 0, 1920, 1080}, WindowSize{1024, 1}, 448, 539},
      {1, 16384, {}, {0, 0, 1920, 1080}, WindowSize{1, 1024}, 959, 28},
      {1280, 720, {}, {0, 0, 0, 0}, std::nullopt, 0, 0},
      // A frame wider than the desktop: not even 1 x 1 fits.
      {1280, 720, {900, 30, 900, 10}, {0, 0, 1366, 768}, std::nullopt, 0, 0},
      {1280, 0, {}, {0, 0, 1920, 1080}, std::nullopt, 0, 0},
      {1280, -720, {}, {0, 0, 1920, 1080}, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " on " << c.desktop.w << "x" << c.desktop.h);
    // In the first row 1920 x 1080 is too large for 1366 x 768, so it is halved once to 960 x 540.
    // Centring gives (1366 - 960) / 2 = 203 and (768 - 540) / 2 = 114.
    auto p = FitWindowToDesktop(c.w, c.h, c.frame, c.desktop);
    ASSERT_EQ(p.has_value(), c.client.has_value());
    if (!p) continue;
    EXPECT_EQ(p->client, *c.client);
    EXPECT_EQ(p->window.x, c.x);
    EXPECT_EQ(p->window.y, c.y);
    // The frame is added to the client and the sum is centred. With borders 8, 31, 8, 8 the halved
    // window is 976 x 579, so x is (1920 - 976) / 2 = 472 and y is 501 / 2, cut to 250.
    EXPECT_EQ(p->window.w, c.client->w + c.frame.Width());
    EXPECT_EQ(p->window.h, c.client->h + c.frame.Height());
    // The client area starts inside the left and top borders: 472 + 8 = 480 in the framed row.
    EXPECT_EQ(p->clientX, c.x + c.frame.left);
    EXPECT_EQ(p->clientY, c.y + c.frame.top);
  }
}

TEST(KeepClientAspect, SidesKeepTheDraggedDimensionCornersFollowTheSmaller) {
  // 16:9, no frame unless given; the window starts at 100,50.
  struct Case {
    const char* what;
    // The outer rectangle as the drag would leave it, frame included.
    WindowRect proposed;
    SizingEdge edge;
    // Total width and height of the frame, both sides together.
    int32_t fw, fh;
    WindowRect expected;
  } cases[] = {
      // Width 100 is raised to 192 for the computation: 192 / (16/9) = 108.
      {"right to 100", {100, 50, 100, 300}, SizingEdge::kRight, 0, 0, {100, 50, 100, 108}},
      {"bottom to 540", {100, 50, 500, 540}, SizingEdge::kBottom, 0, 0, {100, 50, 960, 540}},
      {"left keeps the right edge", {300, 50, 640, 100}, SizingEdge::kLeft, 0, 0, {300, 50, 640, 360}},
      {"top keeps the bottom edge", {100, 200, 700, 360}, SizingEdge::kTop, 0, 0, {100, 200, 640, 360}},
      {"top below the minimum", {100, 200, 700, 20}, SizingEdge::kTop, 0, 0, {100, 200, 192, 20}},
      {"bottom-right, width smaller", {0, 0, 640, 720}, SizingEdge::kBottomRight, 0, 0, {0, 0, 640, 360}},
      {"bottom-right, height smaller", {0, 0, 1920, 360}, SizingEdge::kBottomRight, 0, 0, {0, 0, 640, 360}},
      {"top-left anchors bottom-right",
       {400, 300, 1000, 360},
       SizingEdge::kTopLeft,
       0,
       0,
       {760, 300, 640, 360}},
      {"top-right anchors bottom-left",
       {400, 300, 640, 720},
       SizingEdge::kTopRight,
       0,
       0,
       {400, 660, 640, 360}},
      {"bottom-left anchors top-right",
       {400, 300, 640, 720},
       SizingEdge::kBottomLeft,
       0,
       0,
       {400, 300, 640, 360}},
      {"corner below the minimum", {0, 0, 50, 50}, SizingEdge::kBottomRight, 0, 0, {0, 0, 192, 108}},
      // The frame is added back after the computation.
      {"right with a frame", {0, 0, 656, 500}, SizingEdge::kRight, 16, 39, {0, 0, 656, 399}},
      {"bottom with a frame", {0, 0, 500, 399}, SizingEdge::kBottom, 16, 39, {0, 0, 656, 399}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A dragged side sets the other dimension: height 540 gives width 540 x 16 / 9 = 960. A corner
    // takes the smaller of the two fits and holds the opposite corner still. For the top-left row
    // the right edge is 400 + 1000 = 1400, so the new x is 1400 - 640 = 760. With a frame, 656 -
    // 16 = 640 gives 360, and 360 + 39 = 399. Below the minimum a side keeps its dragged size, but
    // a corner grows to 192 x 108.
    WindowRect r = KeepClientAspect(c.proposed, c.edge, c.fw, c.fh, 1920, 1080);
    EXPECT_EQ(r, c.expected) << r.x << "," << r.y << " " << r.w << "x" << r.h;
  }
}

TEST(KeepClientAspect, FourByThree) {
  WindowRect r = KeepClientAspect({0, 0, 1000, 10}, SizingEdge::kRight, 0, 0, 800, 600);
  // Only the width counts when the right edge is dragged: 1000 x 600 / 800 = 750, whatever the
  // height was.
  EXPECT_EQ(r, (WindowRect{0, 0, 1000, 750}));
}

TEST(SizingEdge, FoundFromTheRectangleBeforeAndAfter) {
  // The right edge lies at 740 and the bottom at 460. A row whose right edge is still 740 while
  // its width changed, such as 40 + 700, was dragged by the left.
  const WindowRect before{100, 100, 640, 360};
  struct Case {
    WindowRect after;
    std::optional<SizingEdge> edge;
  } cases[] = {
      {{100, 100, 700, 360}, SizingEdge::kRight},
      {{40, 100, 700, 360}, SizingEdge::kLeft},
      {{100, 100, 640, 400}, SizingEdge::kBottom},
      {{100, 60, 640, 400}, SizingEdge::kTop},
      {{100, 100, 700, 400}, SizingEdge::kBottomRight},
      {{40, 60, 700, 400}, SizingEdge::kTopLeft},
      {{100, 60, 700, 400}, SizingEdge::kTopRight},
      {{40, 100, 700, 400}, SizingEdge::kBottomLeft},
      // Moved and resized at once: the left edge did not stay, so it is the right.
      {{0, 100, 700, 360}, SizingEdge::kRight},
      {{300, 300, 640, 360}, std::nullopt},
      {before, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.after.x << "," << c.after.y << " " << c.after.w << "x" << c.after.h);
    // With the size unchanged there is no edge to find, even if the window moved.
    EXPECT_EQ(DetectSizingEdge(before, c.after), c.edge);
  }
}

TEST(ClientRefit, KeepsTheScreensAspect) {
  struct Case {
    WindowSize got;
    WindowSize expected;
  } cases[] = {
      {{960, 540}, {960, 540}},    // Alt+2 of 1920 x 1080
      {{1366, 700}, {1366, 768}},  // limited by the desktop: width below W
      {{1920, 1000}, {1777, 1000}},
      {{2000, 1080}, {1920, 1080}},
  };
  // While the width is below 1920 the height follows it: 1366 x 9 / 16 is 768.4, cut to 768.
  // Otherwise the width follows the height: 1000 x 16 / 9 is 1777.8, cut to 1777.
  for (const Case& c : cases) EXPECT_EQ(RefitClientToAspect(c.got, 1920, 1080), c.expected);
}

TEST(Wheel, NotchesRoundAwayFromZeroToAtLeastOne) {
  struct Case {
    int32_t delta, notches;
  } cases[] = {{60, 1}, {-60, -1}, {120, 1}, {240, 2}, {-250, -2}, {359, 2}, {1, 1}, {-1, -1}, {0, 0}};
  // One notch is 120 units and the division drops the remainder, so 359 gives 2. Only a nonzero
  // delta that would give 0 is raised to one notch, with its sign kept.
  for (const Case& c : cases) EXPECT_EQ(WheelNotches(c.delta), c.notches) << c.delta;
}

TEST(Wheel, SdlEventsBecomeWindowsUnits) {
  EXPECT_EQ(WheelDeltaFromSdl(1.0f, 1, false), 120);
  EXPECT_EQ(WheelDeltaFromSdl(-2.0f, -2, false), -240);
  EXPECT_EQ(WheelDeltaFromSdl(0.5f, 0, false), 60);
  EXPECT_EQ(WheelDeltaFromSdl(0.0f, 3, false), 360);  // no precise value
  // The last argument marks a reversed wheel and turns the sign round.
  EXPECT_EQ(WheelDeltaFromSdl(1.0f, 1, true), -120);
  // Held to a limit, because converting a float too large for the integer type is undefined.
  EXPECT_EQ(WheelDeltaFromSdl(1e30f, 0, false), 1 << 24);
  EXPECT_EQ(WheelDeltaFromSdl(std::numeric_limits<float>::quiet_NaN(), 0, false), 0);
}

TEST(Accelerators, AltWithTheKeyAndNoOtherModifier) {
  struct Case {
    int32_t scancode;
    // SDL's modifier bits. Num Lock is a state and not a held key, so it does not spoil the match.
    uint16_t mod;
    // Set for the repeats of a key held down; acting on them would switch the mode over and over.
    bool repeat;
    std::optional<WindowCommand> command;
  } cases[] = {
      {SDL_SCANCODE_RETURN, KMOD_LALT, false, WindowCommand::kToggleFullScreen},
      {SDL_SCANCODE_RETURN, KMOD_RALT, false, WindowCommand::kToggleFullScreen},
      {SDL_SCANCODE_KP_ENTER, KMOD_LALT, false, WindowCommand::kToggleFullScreen},
      {SDL_SCANCODE_1, KMOD_LALT, false, WindowCommand::kFullSize},
      {SDL_SCANCODE_2, KMOD_LALT | KMOD_NUM, false, WindowCommand::kHalfSize},
      {SDL_SCANCODE_KP_1, KMOD_LALT, false, std::nullopt},  // main-row digits only
      {SDL_SCANCODE_RETURN, KMOD_NONE, false, std::nullopt},
      {SDL_SCANCODE_RETURN, KMOD_LALT | KMOD_LCTRL, false, std::nullopt},
      {SDL_SCANCODE_1, KMOD_LALT | KMOD_LSHIFT, false, std::nullopt},
      {SDL_SCANCODE_RETURN, KMOD_LALT | KMOD_MODE, false, std::nullopt},
      {SDL_SCANCODE_RETURN, KMOD_LALT, true, std::nullopt},
      {SDL_SCANCODE_3, KMOD_LALT, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scancode << " mod " << c.mod);
    EXPECT_EQ(AcceleratorForKey(c.scancode, c.mod, c.repeat), c.command);
  }
}

TEST(Icon, OpaqueInsideTransparentCorners) {
  std::vector<uint32_t> px = MakeIconPixels(32);
  ASSERT_EQ(px.size(), 32u * 32u);
  // The alpha is the top byte of a pixel, and pixels are found by row x 32 + column. These two are
  // opposite corners.
  EXPECT_EQ(px[0] >> 24, 0u);
  EXPECT_EQ(px[31 * 32 + 31] >> 24, 0u);
  EXPECT_EQ(px[16 * 32 + 4] >> 24, 0xFFu);
  EXPECT_NE(px[8 * 32 + 16], px[20 * 32 + 4]);  // the letter stands out
}

}  // namespace
}  // namespace tovrik
