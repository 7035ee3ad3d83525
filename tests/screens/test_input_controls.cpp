// Input controls driven frame by frame through a waiting layer: what the
// cursor, the buttons and the keys do to focus, capture, value, reports and
// sounds.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "screens/input_controls.h"
#include "screens/scn_fixture.h"

namespace tovrik::test {
namespace {

using namespace button;

constexpr int32_t S = kSwitchSound, C = kCursorSound;

// One frame and what it leaves: the cursor in pixels and the buttons held;
// reports counted from the start.
struct Step {
  float x, y;
  std::vector<int> down;
  bool focused;
  bool captured;
  int32_t value;
  size_t reports;
  std::vector<int32_t> sounds = {};
  uint32_t ms = 16;
};

class InputControls : public ScnTest {
 protected:
  void SetUp() override {
    ScnTest::SetUp();
    Png("system/a.png", 100, 50, 0xFFFF0000u);
    Png("system/b.png", 100, 50, 0xFF00FF00u);
    Png("system/t.png", 20, 20, 0xFF0000FFu);
  }
  // Loads the layout and waits on it, the cursor resting at (x, y).
  void Wait(const ScnBuilder& b, float x = 0, float y = 0) {
    ASSERT_EQ(Load(b), 0);
    ASSERT_TRUE(layer.WaitInput(0, WaitingScript(), -1));
    Frame(x, y);
    PlayedSounds().clear();
  }
  void Run(const char* what, const CControl& c, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      PlayedSounds().clear();
      Frame(s.x, s.y, s.down, s.ms);
      SCOPED_TRACE(std::string(what) + ", frame " + std::to_string(i));
      EXPECT_EQ(static_cast<const CInputControl&>(c).Focused(), s.focused);
      EXPECT_EQ(layer.GetCapture() == &c, s.captured);
      EXPECT_EQ(c.GetValue(), s.value);
      EXPECT_EQ(layer.activated.size(), s.reports);
      EXPECT_EQ(PlayedSounds(), s.sounds);
    }
  }
  static ScnBuilder Button() {
    ScnBuilder b;
    b.Control({.name = "ボタン1(非選択)", .pos = {{100, 100, 200, 150}}, .image = "a.png"})
        .Control({.name = "ボタン1", .pos = {{100, 100, 200, 150}}, .image = "b.png"});
    return b;
  }
};

TEST_F(InputControls, ButtonActivatesOnAReleaseOverItself) {
  Wait(Button(), 50, 50);
  const CControl& b = Control<CControl>(u"ボタン1");
  Run("inside", b,
      {
          {150, 120, {}, true, false, 0, 0, {C}},
          {150, 120, {kLeft}, true, true, 0, 0},
          {150, 125, {kLeft}, true, true, 0, 0},
          {150, 125, {}, false, false, 0, 1},  // the focus goes with the click
      });
  Run("outside", b,
      {
          {160, 120, {}, true, false, 0, 1, {C}},
          {160, 120, {kLeft}, true, true, 0, 1},
          {250, 120, {kLeft}, false, true, 0, 1},
          {250, 120, {}, false, false, 0, 1},
          // Back over it: no click, and no sound (the layer's focus never left it).
          {160, 120, {}, true, false, 0, 1},
      });
}

TEST_F(InputControls, ADisabledButtonIgnoresTheMouse) {
  Wait(Button(), 50, 50);
  CControl& b = Control<CControl>(u"ボタン1");
  b.SetEnabled(false);
  Run("disabled", b, {{150, 120, {}, false, false, 0, 0}, {150, 120, {kLeft}, false, false, 0, 0}});
}

TEST_F(InputControls, ToggleFlipsTheFrameAfterThePress) {
  Wait(ScnBuilder().Control({.name = "トグルSW1", .pos = {{100, 100, 200, 150}}, .image = "a.png"}), 50, 50);
  const CControl& t = Control<CControl>(u"トグルSW1");
  Run("toggle", t,
      {
          {150, 120, {}, true, false, 0, 0, {C}},
          {150, 120, {kLeft}, true, true, 0, 0},
          {150, 120, {kLeft}, false, false, 1, 1, {S}},  // still held
          {150, 120, {}, false, false, 1, 1},
      });
}

TEST_F(InputControls, SwitchReleasedOutsideChangesNothing) {
  ScnBuilder b;
  b.Control({.name = "ウィンドウ", .pos = {{100, 100, 200, 150}}, .image = "a.png"})
      .Control({.name = "フルスクリーン", .pos = {{300, 100, 400, 150}}, .image = "b.png"});
  Wait(b, 50, 50);
  const CControl& s = Control<CControl>(u"ウィンドウ");
  // Value 1 when made: the value-1 rectangle is the one that counts.
  Run("switch", s,
      {
          {150, 120, {}, false, false, 1, 0},
          {350, 120, {}, true, false, 1, 0, {C}},
          {350, 120, {kLeft}, true, true, 1, 0},
          {450, 120, {kLeft}, false, true, 1, 0},
          {450, 120, {}, false, false, 1, 0},
          {350, 120, {}, true, false, 1, 0},
          {350, 120, {kLeft}, true, true, 1, 0},
          {350, 120, {}, false, false, 0, 1},
      });
}

TEST_F(InputControls, RadioPressAndSlide) {
  ScnBuilder b;
  for (int i = 0; i < 3; ++i)
    b.Control({.name = "ラジオ(3," + std::to_string(i) + ")",
               .pos = {{100 + 50 * i, 100, 150 + 50 * i, 150}},
               .image = "t.png"});
  Wait(b, 50, 50);
  const CControl& r = Control<CControl>(u"ラジオ");
  Run("radio", r,
      {
          {125, 125, {}, true, false, 0, 0, {C}},
          {125, 125, {kLeft}, true, true, 0, 0},
          {125, 125, {kLeft}, true, true, 0, 0},  // on the selected item: nothing
          {175, 125, {kLeft}, false, false, 1, 1, {S}},
          {175, 125, {}, false, false, 1, 1},
          {225, 125, {}, true, false, 1, 1, {C}},
          {225, 125, {kLeft}, true, true, 1, 1},
          {225, 125, {}, false, false, 2, 2, {S}},  // released over another item
          {225, 126, {}, true, false, 2, 2, {C}},
          {225, 126, {kLeft}, true, true, 2, 2},
          {225, 126, {}, true, false, 2, 2},  // the selected one: the capture ends
      });
}

TEST_F(InputControls, SliderDragsAndSteps) {
  // The area 100 to 400, the thumb 20 wide.
  Wait(ScnBuilder().Control({.name = "スライダー1", .pos = {{100, 100, 400, 120}}, .image = "t.png"}), 50,
       50);
  const CControl& s = Control<CControl>(u"スライダー1");
  std::vector<Step> steps = {
      {251, 110, {kLeft}, true, true, 50, 1, {C}},
      {90, 110, {kLeft}, true, true, 0, 2},
      {420, 110, {kLeft}, true, true, 100, 3},
      {421, 110, {kLeft}, true, true, 100, 3},  // no change, no report
      {421, 110, {}, true, false, 100, 3},
      {421, 110, {kLeftArrow}, true, false, 99, 4, {}, 10},  // the press steps at once
  };
  // Held: after about 101 ms, three times, then every frame.
  size_t reports = 4;
  int32_t value = 99;
  for (int frame = 1; frame <= 35; ++frame) {
    if (frame == 11 || frame == 22 || frame == 33 || frame > 33) {
      --value;
      ++reports;
    }
    steps.push_back({421, 110, {kLeftArrow}, true, false, value, reports, {}, 10});
  }
  steps.push_back({421, 110, {}, true, false, value, reports, {}, 10});
  steps.push_back({421, 110, {kRightArrow}, true, false, value + 1, reports + 1, {}, 10});
  Run("slider", s, steps);
}

TEST_F(InputControls, ScrollBarThumbAndHeldArrow) {
  ScnBuilder b;
  b.Control({.name = "スクロール", .pos = {{500, 0, 520, 400}}, .image = "t.png"})
      .Control({.name = "スクロール(アップ)", .pos = {{500, 0, 520, 20}}, .image = "t.png"})
      .Control({.name = "スクロール(ダウン)", .pos = {{500, 380, 520, 400}}, .image = "t.png"})
      .Control({.name = "スクロール(バー・上)", .pos = {{0, 0, 20, 4}}, .image = "t.png"})
      .Control({.name = "スクロール(バー・中)", .pos = {{0, 0, 20, 4}}, .image = "t.png"})
      .Control({.name = "スクロール(バー・下)", .pos = {{0, 0, 20, 4}}, .image = "t.png"});
  Wait(b, 50, 50);
  auto& bar = Control<CVScrollControl>(u"スクロール");
  bar.SetRange(0, 100, 10);
  bar.SetValue(45);
  EXPECT_NEAR(bar.ThumbRect().top * kH, 182, 0.01);
  EXPECT_NEAR(bar.ThumbRect().bottom * kH, 218, 0.01);
  EXPECT_NEAR(bar.Quads().Pos(8).top * kH, 186, 0.01);  // the middle between the caps
  EXPECT_NEAR(bar.Quads().Pos(8).bottom * kH, 214, 0.01);
  // The down arrow held: a step at the press, at 500 ms, then every 50 ms.
  std::vector<Step> steps = {{510, 390, {kLeft}, true, true, 46, 1, {C}, 50}};
  int32_t value = 46;
  for (int frame = 1; frame <= 13; ++frame) {
    if (frame >= 10) ++value;
    steps.push_back({510, 390, {kLeft}, true, true, value, size_t(value - 45), {}, 50});
  }
  steps.push_back({510, 390, {}, true, false, value, size_t(value - 45), {}, 50});
  Run("arrow", bar, steps);
  EXPECT_EQ(bar.PressedPart(), CVScrollControl::kNone);
  // The thumb (at 50) dragged 91 of 324 pixels of travel down: 25 more.
  const float thumbTop = bar.ThumbRect().top * kH;
  Frame(510, thumbTop + 5, {kLeft});
  EXPECT_EQ(bar.PressedPart(), CVScrollControl::kThumb);
  Frame(510, thumbTop + 5 + 91, {kLeft});
  EXPECT_EQ(bar.GetValue(), 75);
  Frame(510, 1000, {kLeft});
  EXPECT_EQ(bar.GetValue(), 90);  // maximum - page
  Frame(510, 1000);
}

TEST_F(InputControls, ZeroTravel) {
  // A thumb as wide as the slider's area, and a scroll-bar thumb that fills
  // its area: any drag gives 0, or min(minimum, maximum - page).
  Png("system/wide.png", 300, 20, 0xFF0000FFu);
  ScnBuilder b;
  b.Control({.name = "スライダー1", .pos = {{100, 100, 400, 120}}, .image = "wide.png"})
      .Control({.name = "スクロール", .pos = {{500, 0, 520, 400}}, .image = "t.png"})
      .Control({.name = "スクロール(アップ)", .pos = {{500, 0, 520, 20}}})
      .Control({.name = "スクロール(ダウン)", .pos = {{500, 380, 520, 400}}})
      .Control({.name = "スクロール(バー・上)", .pos = {{0, 0, 20, 4}}})
      .Control({.name = "スクロール(バー・下)", .pos = {{0, 0, 20, 4}}});
  Wait(b, 50, 50);
  auto& slider = Control<CSlideControl>(u"スライダー1");
  slider.SetValue(30);
  Frame(390, 110, {kLeft});
  EXPECT_EQ(slider.GetValue(), 0);
  Frame(390, 110);
  auto& bar = Control<CVScrollControl>(u"スクロール");
  bar.SetRange(5, 8, 10);
  bar.SetValue(5);
  EXPECT_NEAR(bar.ThumbRect().top * kH, 20, 0.01);
  EXPECT_NEAR(bar.ThumbRect().bottom * kH, 380, 0.01);
  Frame(510, 200, {kLeft});
  Frame(510, 300, {kLeft});
  EXPECT_EQ(bar.GetValue(), -2);
  Frame(510, 300);
  // With minimum 0, maximum 10 and page 10 the arrows do nothing.
  bar.SetRange(0, 10, 10);
  bar.SetValue(0);
  const size_t reports = layer.activated.size();
  Frame(510, 390, {kLeft});
  Frame(510, 390);
  Frame(510, 10, {kLeft});
  Frame(510, 10);
  EXPECT_EQ(bar.GetValue(), 0);
  EXPECT_EQ(layer.activated.size(), reports);
}

TEST_F(InputControls, SetValuePerClass) {
  ScnBuilder b = Button();
  b.Control({.name = "スライダー1", .pos = {{100, 200, 400, 220}}, .image = "t.png"})
      .Control({.name = "ウィンドウ", .pos = {{0, 300, 10, 310}}})
      .Control({.name = "トグルSW1", .pos = {{0, 400, 10, 410}}})
      .Control({.name = "スクロール", .pos = {{500, 0, 520, 400}}})
      .Control({.name = "ラジオ(3,0)", .pos = {{0, 500, 10, 510}}});
  ASSERT_EQ(Load(b), 0);
  struct Case {
    const char16_t* name;
    int32_t afterSet;
  };
  for (const Case& c : {Case{u"ボタン1", 0}, Case{u"スライダー1", 100}, Case{u"ウィンドウ", 1},
                        Case{u"トグルSW1", 1}, Case{u"スクロール", 150}, Case{u"ラジオ", 2}}) {
    CControl& ctl = Control<CControl>(c.name);
    ctl.SetValue(150);
    EXPECT_EQ(ctl.GetValue(), c.afterSet) << Utf16ToUtf8(c.name);
    EXPECT_FALSE(ctl.IsPassive());
  }
  Control<CControl>(u"スライダー1").SetValue(-3);
  EXPECT_EQ(Control<CControl>(u"スライダー1").GetValue(), 0);
}

TEST_F(InputControls, FocusBlinks) {
  Wait(Button(), 150, 120);  // the wait's first frame focuses it
  auto& b = Control<CBtnControl>(u"ボタン1");
  ASSERT_TRUE(b.Focused());
  b.OnFocus();  // the phase at 500
  layer.Update(100, false);
  EXPECT_EQ(b.Quads().Alpha(1), 51);  // |600 - 500| x 255 / 500
  layer.Update(400, false);
  EXPECT_EQ(b.Quads().Alpha(1), 255);
  layer.Update(600, false);  // past 1000 the phase starts again
  EXPECT_EQ(b.Quads().Alpha(1), 51);
}

TEST_F(InputControls, RadioGroupWithoutItems) {
  Wait(ScnBuilder().Control({.name = "ラジオ(CSR)", .pos = {{100, 100, 150, 150}}, .image = "t.png"}), 50,
       50);
  auto& r = Control<CRadioControl>(u"ラジオ");
  EXPECT_EQ(r.ItemCount(), 0);
  layer.SetFocus(&r, false, false);
  Frame(50, 50, {kLeftArrow});
  Frame(50, 50, {kRightArrow});
  EXPECT_EQ(r.GetValue(), 0);
  EXPECT_TRUE(layer.activated.empty());
  r.SetValue(5);
  EXPECT_EQ(r.GetValue(), 0);
}

TEST_F(InputControls, RadioKeysAndRLButtons) {
  ScnBuilder b;
  for (int i = 0; i < 3; ++i)
    b.Control(
        {.name = "ラジオ(3," + std::to_string(i) + ")", .pos = {{100 + 50 * i, 100, 150 + 50 * i, 150}}});
  b.Control({.name = "はい", .pos = {{0, 300, 100, 350}}, .image = "a.png"})
      .Control({.name = "いいえ", .pos = {{200, 300, 300, 350}}, .image = "a.png"});
  Wait(b, 50, 50);
  auto& r = Control<CRadioControl>(u"ラジオ");
  layer.SetFocus(&r, false, false);
  Frame(50, 50, {kLeftArrow});
  EXPECT_EQ(r.GetValue(), 2);  // wraps
  EXPECT_EQ(PlayedSounds(), std::vector<int32_t>{S});
  EXPECT_EQ(layer.Focus(), nullptr);
  // RL buttons move the focus with LEFT and RIGHT too, enabled or not.
  auto& yes = Control<CBtnControl>(u"はい");
  yes.SetEnabled(false);
  layer.SetFocus(&yes, false, false);
  Frame(50, 50, {kRightArrow});
  EXPECT_EQ(layer.Focus(), &Control<CControl>(u"いいえ"));
}

}  // namespace
}  // namespace tovrik::test
