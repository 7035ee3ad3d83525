// The screen layer's states, fades, waits, bindings and decisions, with a
// real machine blocked on the layer's key.
#include <gtest/gtest.h>

#include "screens/display_controls.h"
#include "screens/input_controls.h"
#include "screens/scn_fixture.h"

namespace tovrik::test {
namespace {

using namespace button;
using namespace scnstate;

// Drives a screen layer through its states while a real script machine waits on a key the layer
// must end. Tests load the menu layout, start a fade or an input wait with that key, then advance
// time with Frame or Update. They check three things together: the layer's state, whether the
// machine still waits, and its program counter, which moves only when a decision has a bound
// target.
class ScnLayer : public ScnTest {
 protected:
  void SetUp() override {
    ScnTest::SetUp();
    Png("system/a.png", 100, 50, 0xFFFF0000u);
  }
  // A picture and two buttons (A above B), a slider.
  ScnBuilder Menu() {
    ScnBuilder b;
    // The order fixes the indices the tests use: picture 0, ボタンA 1, ボタンB 2, slider 3.
    b.Control({.name = "画像", .pos = {{0, 0, 100, 50}}, .image = "a.png"})
        .Control({.name = "ボタンA", .pos = {{100, 100, 200, 150}}, .image = "a.png"})
        .Control({.name = "ボタンB", .pos = {{100, 200, 200, 250}}, .image = "a.png"})
        .Control({.name = "スライダー", .pos = {{300, 100, 600, 120}}, .image = "a.png"});
    return b;
  }
  uint32_t LoadAndWait(int32_t seconds = 0) {
    EXPECT_EQ(Load(Menu()), 0);
    const uint32_t key = WaitingScript();
    EXPECT_TRUE(layer.WaitInput(seconds, key, -1));
    Frame(1000, 700);  // the wait's first frame, the cursor over nothing
    // Sounds made while settling are dropped, so a test compares only those its own input causes.
    PlayedSounds().clear();
    return key;
  }
  // The alpha is the top byte of the vertex colour, and the layout's 100 arrives there as 100, not
  // scaled to 255.
  uint32_t PictureAlpha() {
    return static_cast<CImgControl*>(layer.ControlAt(0))->Vertices().TexturedVertices().at(0).diffuse >> 24;
  }
};

// The cases run in order on one layer, each entering its state from the one before, so they cannot
// be reordered freely.
TEST_F(ScnLayer, InputAnswersPerState) {
  struct Case {
    const char* what;
    std::function<void()> enter;
    int32_t state;
    int answer;
  };
  uint32_t key = 0;
  const Case cases[] = {
      {"empty", [&] { layer.Reset(); }, kEmpty, kInputPassed},
      {"loaded", [&] { ASSERT_EQ(Load(Menu()), 0); }, kLoaded, kInputPassed},
      {"fading in", [&] { layer.FadeIn(1000, 0); }, kFadingIn, kInputExclusive},
      {"shown", [&] { layer.Show(true); }, kShown, kInputExclusive},
      {"waiting", [&] { layer.WaitInput(0, key = WaitingScript(), -1); }, kWaiting, kInputExclusive},
      {"decided",
       [&] {
         // The same key waits again, now with a limit of 1 s; 1001 ms is just past it and decides
         // without any input.
         layer.WaitInput(1, key, -1);
         layer.Update(1001, false);
       },
       kDecided, kInputExclusive},
      {"fading out", [&] { layer.FadeOut(1000, 0); }, kFadingOut, kInputExclusive},
      {"hidden", [&] { layer.Show(false); }, kHidden, kInputPassed},
  };
  for (const Case& c : cases) {
    c.enter();
    EXPECT_EQ(layer.State(), c.state) << c.what;
    EXPECT_EQ(layer.Input(16, false), c.answer) << c.what;
  }
  // Waiting, paused or under a script called on top: passed on.
  layer.WaitInput(0, 0, 0);
  EXPECT_EQ(layer.Input(16, true), kInputPassed);
  // The wait above was tied to depth 0, so the pushed frame takes input away from it. A depth of
  // -1 ties the wait to no frame and the layer answers again.
  ASSERT_TRUE(vm.PushScenarioFrame(true));
  EXPECT_EQ(layer.Input(16, false), kInputPassed);
  layer.WaitInput(0, 0, -1);
  EXPECT_EQ(layer.Input(16, false), kInputExclusive);
}

TEST_F(ScnLayer, ARightClickFiresOkOnlyWhileOkIsBound) {
  LoadAndWait();
  // A full press and release with nothing bound to OK leaves both the layer and the script
  // waiting.
  Frame(1000, 700, {kRight});
  Frame(1000, 700);
  EXPECT_EQ(layer.State(), kWaiting);
  EXPECT_TRUE(vm.IsWaiting());

  layer.SetControlJump(u"OK", 7);
  EXPECT_EQ(Frame(1000, 700, {kRight}), kInputExclusive);
  EXPECT_EQ(Frame(1000, 700, {kRight}), kInputExclusive);
  EXPECT_EQ(layer.State(), kWaiting);  // still down
  // The release decides, not the press, and the script goes on at the bound target 7.
  Frame(1000, 700);
  EXPECT_EQ(layer.State(), kDecided);
  EXPECT_FALSE(vm.IsWaiting());
  EXPECT_EQ(vm.Pc(), 7u);
}

TEST_F(ScnLayer, BoundKeysComeBeforeTheFocusedControl) {
  LoadAndWait();
  layer.SetControlJump(u"CANCEL", 5);
  layer.SetControlJump(u"ボタンA", 9);
  layer.SetFocusByName(u"ボタンA", false);
  // Both keys arrive in one frame. Target 5 rather than 9, and no activated control, show that the
  // bound key ends the handling before the button sees OK.
  Frame(1000, 700, {kCancel, kOk});  // OK on the focused button, CANCEL bound
  EXPECT_EQ(vm.Pc(), 5u);
  EXPECT_TRUE(layer.activated.empty());
}

TEST_F(ScnLayer, UpAndDownWithoutAFocus) {
  LoadAndWait();
  // With no focus, up enters the ring at its last control and down at its first enabled one.
  Frame(1000, 700, {kUp});
  EXPECT_EQ(layer.Focus(), layer.ControlAt(layer.FindControl(u"スライダー")));
  EXPECT_EQ(PlayedSounds(), std::vector<int32_t>{kCursorSound});
  layer.SetFocus(nullptr, false, false);
  // A frame without keys releases up, so the down that follows counts as a fresh press.
  Frame(1000, 700);
  layer.ControlAt(1)->SetEnabled(false);  // skipped
  PlayedSounds().clear();
  Frame(1000, 700, {kDown});
  EXPECT_EQ(layer.Focus(), layer.ControlAt(layer.FindControl(u"ボタンB")));
  EXPECT_EQ(PlayedSounds(), std::vector<int32_t>{kCursorSound});
}

TEST_F(ScnLayer, FocusReportsTheBoundLabel) {
  LoadAndWait();
  // Moving the focus onto ボタンB is enough to decide; no OK is pressed in this test.
  layer.SetFocusTarget(u"ボタンB", 12);
  Frame(1000, 700, {kDown});  // ボタンA: no label
  EXPECT_EQ(layer.State(), kWaiting);
  Frame(1000, 700);
  Frame(1000, 700, {kDown});
  EXPECT_EQ(layer.State(), kDecided);
  EXPECT_EQ(vm.Pc(), 12u);
}

TEST_F(ScnLayer, FadeInEndsItsWait) {
  ASSERT_EQ(Load(Menu()), 0);
  const uint32_t key = WaitingScript();
  ASSERT_TRUE(layer.FadeIn(500, key));
  EXPECT_EQ(PictureAlpha(), 0u);
  // The picture's alpha is 100 (no ALPHA line).
  for (uint32_t alpha : {20u, 40u, 60u, 80u}) {
    // Each step adds 100 x 100 / 500 = 20 to the alpha.
    layer.Update(100, false);
    EXPECT_EQ(PictureAlpha(), alpha);
    EXPECT_TRUE(vm.IsWaiting());
  }
  // Paused time is not made up later: the next 100 ms take the alpha from 80 to 100, not beyond
  // the fade's own count.
  layer.Update(100, true);  // paused: it stands
  EXPECT_EQ(PictureAlpha(), 80u);
  layer.Update(100, false);
  EXPECT_EQ(PictureAlpha(), 100u);
  EXPECT_EQ(layer.State(), kShown);
  EXPECT_FALSE(vm.IsWaiting());
  EXPECT_EQ(vm.Pc(), 0u);  // a fade never moves the script
}

TEST_F(ScnLayer, FadesOfNoTime) {
  ASSERT_EQ(Load(Menu()), 0);
  // Zero and negative times both finish on the first update instead of dividing the fade into
  // steps. The fade in ends its key in that same update, the fade out one update later.
  ASSERT_TRUE(layer.FadeIn(0, WaitingScript()));
  layer.Update(16, false);
  EXPECT_EQ(layer.State(), kShown);
  EXPECT_EQ(PictureAlpha(), 100u);
  EXPECT_FALSE(vm.IsWaiting());
  ASSERT_TRUE(layer.FadeOut(-5, vm.BeginWait()));
  layer.Update(16, false);
  EXPECT_EQ(layer.State(), kHidden);
  EXPECT_EQ(PictureAlpha(), 0u);
  EXPECT_TRUE(vm.IsWaiting());  // the hidden layer's next update ends it
  layer.Update(16, false);
  EXPECT_FALSE(vm.IsWaiting());
}

TEST_F(ScnLayer, AWaitThatIsReplacedOrAbandonedEnds) {
  struct Case {
    const char* what;
    std::function<void()> abandon;
  };
  const Case cases[] = {
      {"shown during the fade", [&] { layer.Show(true); }},
      {"a new fade", [&] { layer.FadeOut(100, 0); }},
      {"reset", [&] { layer.Reset(); }},
      {"the same layout loaded again", [&] { layer.LoadLayout(LayoutId("menu")); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Load(Menu()), 0);
    // No update runs after the fade starts, so only the abandoning call itself can have ended the
    // key. A key left behind would block the script for good.
    ASSERT_TRUE(layer.FadeIn(1000, WaitingScript()));
    c.abandon();
    EXPECT_FALSE(vm.IsWaiting()) << c.what;
  }
}

TEST_F(ScnLayer, ATimeoutResumesWithoutMovingTheScript) {
  LoadAndWait(3);  // one frame of 16 ms
  Frame(1000, 700, {}, 1000);
  Frame(1000, 700, {}, 1984);
  // 16 + 1000 + 1984 = 3000 ms, exactly the limit; the wait ends only once the time exceeds it, at
  // 3001.
  EXPECT_TRUE(vm.IsWaiting());  // 3000 ms is not yet past 3 s
  Frame(1000, 700, {}, 1);
  EXPECT_EQ(layer.State(), kDecided);
  EXPECT_FALSE(vm.IsWaiting());
  EXPECT_EQ(vm.Pc(), 0u);
  // Seconds far beyond the limit saturate and wait.
  const uint32_t key = vm.BeginWait();
  ASSERT_TRUE(layer.WaitInput(INT32_MAX, key, -1));
  EXPECT_EQ(layer.WaitKey(), key);
  Frame(1000, 700, {}, 100);
  EXPECT_EQ(layer.State(), kWaiting);
  EXPECT_TRUE(vm.IsWaiting());
}

TEST_F(ScnLayer, ReloadingKeepsValuesAndBindings) {
  ASSERT_EQ(Load(Menu()), 0);
  layer.SetControlJump(u"OK", 3);
  layer.SetControlJump(u"ボタンA", 4);
  // A name that matches no control must not disturb the bindings around it.
  layer.SetControlJump(u"nothing", 5);
  Control<CControl>(u"スライダー").SetValue(70);
  layer.SetFocusByName(u"ボタンA", false);
  CControl* before = layer.ControlAt(1);
  ASSERT_EQ(layer.LoadLayout(LayoutId("menu")), 0);
  EXPECT_EQ(layer.State(), kLoaded);
  // The same pointer shows that reloading the same layout keeps the control objects, which is how
  // the slider's 70 survives.
  EXPECT_EQ(layer.ControlAt(1), before);
  EXPECT_EQ(Control<CControl>(u"スライダー").GetValue(), 70);
  // Key bindings share one index range with the controls and follow them: with four controls, OK
  // is at 4 + kScnKeyOk.
  EXPECT_EQ(layer.JumpTarget(layer.ControlCount() + kScnKeyOk), 3);
  EXPECT_EQ(layer.JumpTarget(1), 4);
  // Focus is not kept, and the control's own flag must be cleared along with the layer's index.
  EXPECT_EQ(layer.GetFocusIndex(), -1);
  EXPECT_FALSE(static_cast<CInputControl*>(before)->Focused());
  // Another layout starts afresh.
  ASSERT_EQ(Load(ScnBuilder().Control({.name = "ボタンA"}), "other"), 0);
  // The new layout has a control of the same name, yet the old target 4 does not carry over to it.
  EXPECT_EQ(layer.JumpTarget(0), -1);
}

TEST_F(ScnLayer, NavigationRing) {
  ASSERT_EQ(Load(Menu()), 0);
  auto* a = static_cast<CInputControl*>(layer.ControlAt(1));
  auto* b = static_cast<CInputControl*>(layer.ControlAt(2));
  auto* s = static_cast<CInputControl*>(layer.ControlAt(3));
  // The picture takes no focus, so the ring is ボタンA, ボタンB, slider and back to ボタンA.
  EXPECT_EQ(a->Previous(), s);
  EXPECT_EQ(a->Next(), b);
  EXPECT_EQ(s->Next(), a);
  // With one focusable control left nobody's neighbours change.
  b->SetEnabled(false);
  // Disabling ボタンB relinks its neighbours around it at once.
  EXPECT_EQ(a->Next(), s);
  s->SetEnabled(false);
  // The link still names the slider although it is disabled, so a neighbour is not proof of an
  // enabled control.
  EXPECT_EQ(a->Next(), s);
  ASSERT_EQ(Load(ScnBuilder().Control({.name = "ボタン"}), "one"), 0);
  EXPECT_EQ(static_cast<CInputControl*>(layer.ControlAt(0))->Next(), nullptr);
}

TEST_F(ScnLayer, ReportsCountOnlyWhileWaiting) {
  ASSERT_EQ(Load(Menu()), 0);
  layer.SetControlJump(u"ボタンA", 4);
  const uint32_t key = WaitingScript();
  layer.Show(true);
  // A report outside a wait is dropped, not stored: the binding exists, but the script stays
  // blocked until a report arrives during the wait below.
  layer.OnControlActivated(layer.ControlAt(1));
  EXPECT_EQ(layer.State(), kShown);
  EXPECT_TRUE(vm.IsWaiting());
  ASSERT_TRUE(layer.WaitInput(0, key, -1));
  layer.OnControlActivated(layer.ControlAt(1));
  EXPECT_EQ(vm.Pc(), 4u);
  // The first report wins.
  layer.SetControlJump(u"ボタンB", 8);
  // The layer has already decided, so target 8 is ignored and the script stays at 4.
  layer.OnControlActivated(layer.ControlAt(2));
  EXPECT_EQ(vm.Pc(), 4u);
}

}  // namespace
}  // namespace tovrik::test
