// The input poll with an injected key and cursor source: modifier rules,
// bound keys, the letterbox, edges, the arrow repeat and a window that
// receives no input.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "render/graphics_device.h"
#include "shell/input_poll.h"
#include "shell/virtual_keys.h"

namespace tovrik {
namespace {

// The table as the settings reader starts it.
std::vector<KeyBinding> Defaults() {
  ResetKeyBindings();
  return CurrentKeyBindings();
}

class FakeSource : public InputSource {
 public:
  std::set<int32_t> down;
  float px = 640, py = 360;
  int32_t wheel = 0;
  bool receives = true;

  bool ReceivesInput() override { return receives; }
  bool IsKeyDown(int32_t k) override { return down.count(k) != 0; }
  void CursorPixels(float& x, float& y) override {
    x = px;
    y = py;
  }
  int32_t TakeWheel() override { return std::exchange(wheel, 0); }
};

// A 1280 x 720 game, windowed at its size or full screen on a 1920 x 1200
// display (picture at y 60 to 1140).
class FakeMapper : public CursorMapper {
 public:
  bool fullScreen = false;
  void ToScreenUnits(float px, float py, float& x, float& y) override {
    gfx::Viewport lb = ComputeLetterbox(1280, 720, fullScreen ? 1920 : 1280, fullScreen ? 1200 : 720);
    MapCursorToScreenUnits(fullScreen, lb, fullScreen ? 1200 : 720, px, py, x, y);
  }
  float PictureWidth() override { return 1280.0f / 720.0f; }
};

// The default table with the load key on L, save on Shift+S, and the log
// key bound to an out-of-range code.
std::vector<KeyBinding> BoundRows() {
  std::vector<KeyBinding> rows = Defaults();
  for (KeyBinding& r : rows) {
    if (r.button == button::kLoad) r.virtualKey = vk::kA + ('L' - 'A');
    if (r.button == button::kSave) r = {button::kSave, vk::kA + ('S' - 'A'), 1};
    if (r.button == button::kLog) r.virtualKey = 300;
  }
  return rows;
}

struct PollCase {
  const char* name;
  std::set<int32_t> down;
  float px, py;
  bool fullScreen;
  std::set<int> buttonsDown;
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class OnePoll : public ::testing::TestWithParam<PollCase> {};

TEST_P(OnePoll, ButtonsDown) {
  const PollCase& c = GetParam();
  FakeSource src;
  src.down = c.down;
  src.px = c.px;
  src.py = c.py;
  FakeMapper map;
  map.fullScreen = c.fullScreen;
  InputState st;
  std::vector<KeyBinding> rows = BoundRows();
  PollInput(st, 16, src, map, rows);
  std::set<int> got;
  for (int b = 0; b < kButtonCount; ++b) {
    if (IsDown(st, b)) got.insert(b);
    // Everything down was up before: each is pressed this frame.
    EXPECT_EQ(IsDown(st, b), IsPressed(st, b)) << b;
  }
  EXPECT_EQ(got, c.buttonsDown);
}

const int32_t kL = vk::kA + ('L' - 'A');
const int32_t kS = vk::kA + ('S' - 'A');

INSTANTIATE_TEST_SUITE_P(
    Table, OnePoll,
    ::testing::Values(
        PollCase{"LeftClick", {vk::kLButton}, 640, 360, false, {button::kLeft}},
        PollCase{"EveryFixedKey",
                 {vk::kLButton, vk::kRButton, vk::kMButton, vk::kReturn, vk::kEscape, vk::kUp, vk::kDown,
                  vk::kLeft, vk::kRight},
                 640,
                 360,
                 false,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        PollCase{"SpaceIsOk", {vk::kSpace}, 640, 360, false, {button::kOk}},
        PollCase{"DeleteAndBackAreCancel", {vk::kDelete, vk::kBack}, 640, 360, false, {button::kCancel}},
        PollCase{"CtrlHeld", {vk::kControl, vk::kLButton, vk::kReturn, kL}, 640, 360, false, {}},
        PollCase{"AltHeld", {vk::kMenu, vk::kRButton, vk::kEscape}, 640, 360, false, {}},
        PollCase{
            "ShiftHidesRowsWithoutShift", {vk::kShift, vk::kLButton, vk::kReturn, kL}, 640, 360, false, {}},
        PollCase{"ShiftRowWithShift", {vk::kShift, kS, vk::kLButton}, 640, 360, false, {button::kSave}},
        PollCase{"ShiftRowWithoutShift", {kS}, 640, 360, false, {}},
        PollCase{"BoundKey", {kL}, 640, 360, false, {button::kLoad}},
        PollCase{"OutOfRangeCodeReadsUp", {300}, 640, 360, false, {}},
        PollCase{"CursorInTheUpperBar",
                 {vk::kLButton, vk::kRButton, vk::kMButton, vk::kReturn},
                 960,
                 30,
                 true,
                 {button::kOk}},
        PollCase{"CursorInThePicture", {vk::kLButton}, 960, 600, true, {button::kLeft}},
        PollCase{"CursorRightOfThePicture", {vk::kLButton}, 1281, 360, false, {}},
        PollCase{"CursorOnTheRightEdge", {vk::kLButton}, 1280, 720, false, {button::kLeft}}),
    [](const ::testing::TestParamInfo<PollCase>& i) { return std::string(i.param.name); });

TEST(PollInput, TheEndRowEndsTheTable) {
  FakeSource src;
  FakeMapper map;
  InputState st;
  std::vector<KeyBinding> rows = {
      {button::kOk, vk::kReturn, false}, {-1, -1, false}, {button::kCancel, vk::kEscape, false}};
  src.down = {vk::kReturn, vk::kEscape};
  PollInput(st, 16, src, map, rows);
  EXPECT_TRUE(IsDown(st, button::kOk));
  EXPECT_FALSE(IsDown(st, button::kCancel));
  // A row naming a button that does not exist is skipped.
  rows = {{40, vk::kReturn, 0}, {button::kOk, vk::kReturn, 0}, {-1, -1, 0}};
  PollInput(st, 16, src, map, rows);
  EXPECT_TRUE(IsDown(st, button::kOk));
}

TEST(PollInput, EdgesCursorAndWheel) {
  FakeSource src;
  FakeMapper map;
  InputState st;
  std::vector<KeyBinding> rows = Defaults();

  src.down = {vk::kReturn};
  src.wheel = 2;
  PollInput(st, 16, src, map, rows);
  EXPECT_EQ(st.Button(button::kOk), kButtonDown | kButtonPressed);
  EXPECT_EQ(st.wheel, 2);
  EXPECT_FLOAT_EQ(st.cursorX, 640.0f / 720.0f);
  EXPECT_FLOAT_EQ(st.cursorY, 0.5f);

  src.px = 0;
  src.py = 72;
  PollInput(st, 16, src, map, rows);
  EXPECT_EQ(st.Button(button::kOk), kButtonDown);
  EXPECT_EQ(st.prevButtons[button::kOk], kButtonDown | kButtonPressed);
  EXPECT_EQ(st.wheel, 0);
  EXPECT_FLOAT_EQ(st.prevCursorX, 640.0f / 720.0f);
  EXPECT_FLOAT_EQ(st.cursorY, 0.1f);

  src.down.clear();
  PollInput(st, 16, src, map, rows);
  EXPECT_EQ(st.Button(button::kOk), kButtonReleased);
  PollInput(st, 16, src, map, rows);
  EXPECT_EQ(st.Button(button::kOk), 0);
}

// While the window is minimised or in the background nothing changes, but
// an edge and the wheel of the last poll are seen once only.
TEST(PollInput, NoInputKeepsTheStateAndClearsTheEdges) {
  FakeSource src;
  FakeMapper map;
  InputState st;
  std::vector<KeyBinding> rows = Defaults();
  src.down = {vk::kLButton, vk::kEscape};
  src.wheel = -1;
  PollInput(st, 16, src, map, rows);
  ASSERT_TRUE(IsPressed(st, button::kLeft));
  const float x = st.cursorX, y = st.cursorY;

  src.receives = false;
  src.down.clear();
  src.px = 0;
  src.wheel = 5;
  for (int i = 0; i < 3; ++i) {
    PollInput(st, 16, src, map, rows);
    EXPECT_EQ(st.Button(button::kLeft), kButtonDown);
    EXPECT_EQ(st.Button(button::kCancel), kButtonDown);
    EXPECT_FALSE(IsReleased(st, button::kLeft));
    EXPECT_EQ(st.wheel, 0);
    EXPECT_EQ(st.cursorX, x);
    EXPECT_EQ(st.cursorY, y);
  }
  // The notches that came meanwhile wait for the next poll.
  src.receives = true;
  PollInput(st, 16, src, map, rows);
  EXPECT_EQ(st.wheel, 5);
  EXPECT_TRUE(IsReleased(st, button::kLeft));
}

std::vector<uint32_t> PressTimes(const std::set<int32_t>& held, int button, uint32_t frameMs,
                                 uint32_t untilMs) {
  FakeSource src;
  FakeMapper map;
  InputState st;
  std::vector<KeyBinding> rows = Defaults();
  src.down = held;
  std::vector<uint32_t> times;
  for (uint32_t t = 0; t <= untilMs; t += frameMs) {
    PollInput(st, frameMs, src, map, rows);
    if (IsPressed(st, button)) times.push_back(t);
  }
  return times;
}

TEST(PollInput, AHeldArrowRepeats) {
  EXPECT_EQ(PressTimes({vk::kDown}, button::kDown, 10, 1000),
            (std::vector<uint32_t>{0, 500, 610, 720, 830, 940}));
  // At 60 frames a second: after about 500 ms, then about every 100 ms.
  EXPECT_EQ(PressTimes({vk::kUp}, button::kUp, 16, 1000),
            (std::vector<uint32_t>{0, 496, 608, 720, 832, 944}));
  // Two arrows held together repeat together.
  EXPECT_EQ(PressTimes({vk::kLeft, vk::kUp}, button::kLeftArrow, 10, 620),
            (std::vector<uint32_t>{0, 500, 610}));
  // Other buttons do not repeat.
  EXPECT_EQ(PressTimes({vk::kReturn}, button::kOk, 10, 1000), (std::vector<uint32_t>{0}));
}

TEST(PollInput, ANewArrowRestartsTheDelay) {
  FakeSource src;
  FakeMapper map;
  InputState st;
  std::vector<KeyBinding> rows = Defaults();
  src.down = {vk::kDown};
  for (int i = 0; i < 30; ++i) PollInput(st, 10, src, map, rows);  // 300 ms into the delay
  src.down = {vk::kDown, vk::kRight};
  PollInput(st, 10, src, map, rows);
  EXPECT_TRUE(IsPressed(st, button::kRightArrow));
  EXPECT_EQ(st.repeatTimer, 490u);
  // Released arrows keep the timer as it was.
  src.down.clear();
  PollInput(st, 10, src, map, rows);
  EXPECT_EQ(st.repeatTimer, 490u);
}

}  // namespace
}  // namespace tovrik
