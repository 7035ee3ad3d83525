// The system-dialog layer: its input pass per state, focus by the arrows
// without a ring, no key bindings or right click, and decisions that count
// only while the dialog's key is the one the machine waits on.
#include <gtest/gtest.h>

#include "screens/input_controls.h"
#include "screens/scn_fixture.h"
#include "screens/sys_mes_layer.h"

namespace tovrik::test {
namespace {

using namespace button;
using namespace scnstate;

// A dialog that can run something in the middle of its input pass.
class Dialog : public CSysMesLayer {
 public:
  using CSysMesLayer::CSysMesLayer;
  void OnControlActivated(CControl* c) override {
    if (onActivated) onActivated();
    CSysMesLayer::OnControlActivated(c);
  }
  std::function<void()> onActivated;
};

class SysMesLayer : public ScnTest {
 protected:
  void SetUp() override {
    ScnTest::SetUp();
    Png("system/a.png", 200, 50, 0xFFFF0000u);
    WriteLayout(ScnBuilder()
                    .Control({.name = "画像", .pos = {{0, 0, 100, 50}}, .image = "a.png"})
                    .Control({.name = "はい", .pos = {{300, 400, 500, 450}}, .image = "a.png"})
                    .Control({.name = "いいえ", .pos = {{700, 400, 900, 450}}, .image = "a.png"}),
                "dialog");
  }
  void TearDown() override {
    dialog.Reset();
    ScnTest::TearDown();
  }
  CSCNLayer& Of(bool isDialog) { return isDialog ? static_cast<CSCNLayer&>(dialog) : layer; }
  // Loaded into the layer, waiting with the machine's key; the cursor rests
  // over nothing.
  uint32_t LoadAndWait(CSCNLayer& l) {
    EXPECT_EQ(l.LoadLayout(LayoutId("dialog")), 0);
    const uint32_t key = WaitingScript();
    EXPECT_TRUE(l.WaitInput(0, key, vm.Depth()));
    DialogFrame(l, 1000, 700);
    PlayedSounds().clear();
    return key;
  }
  int DialogFrame(CSCNLayer& l, float x, float y, const std::vector<int>& down = {}) {
    Poll(x, y, down);
    const int r = l.Input(16, false);
    l.Update(16, false);
    return r;
  }
  // The cursor comes onto the point from outside, then a click.
  void Click(CSCNLayer& l, float x, float y) {
    DialogFrame(l, 1000, 700);
    DialogFrame(l, x, y);
    DialogFrame(l, x, y, {kLeft});
    DialogFrame(l, x, y);
  }
  std::u16string FocusName(CSCNLayer& l) { return l.Focus() ? l.Focus()->Name() : u"(none)"; }

  // A system script called on top of the waiting one; it returns at its
  // first command.
  void CallOnTop() {
    AdbBuilder sys;
    sys.Command(op::kExitScript);
    dir.Write("system/sys.adb", sys.Build());
    ASSERT_TRUE(vm.CallScenarioFile(CFileID(u"system", u"sys.adb")));
    ASSERT_EQ(vm.Depth(), 1);
  }

  Dialog dialog{{vm, input, fonts, g_GraphicsDevice}};
};

TEST_F(SysMesLayer, InputAnswersPerState) {
  struct Case {
    const char* what;
    std::function<void()> enter;
    int32_t state;
    int answer;
  };
  uint32_t key = 0;
  const Case cases[] = {
      {"empty", [&] { dialog.Reset(); }, kEmpty, kInputPassed},
      {"loaded", [&] { ASSERT_EQ(dialog.LoadLayout(LayoutId("dialog")), 0); }, kLoaded, kInputPassed},
      {"fading in", [&] { dialog.FadeIn(1000, 0); }, kFadingIn, kInputPassed},
      {"shown", [&] { dialog.Show(true); }, kShown, kInputExclusive},
      {"waiting", [&] { dialog.WaitInput(0, key = WaitingScript(), 0); }, kWaiting, kInputExclusive},
      {"decided",
       [&] {
         dialog.WaitInput(1, key, 0);
         dialog.Update(1001, false);
       },
       kDecided, kInputExclusive},
      {"fading out", [&] { dialog.FadeOut(1000, 0); }, kFadingOut, kInputExclusive},
      {"hidden", [&] { dialog.Show(false); }, kHidden, kInputPassed},
  };
  for (const Case& c : cases) {
    c.enter();
    EXPECT_EQ(dialog.State(), c.state) << c.what;
    EXPECT_EQ(dialog.Input(16, false), c.answer) << c.what;
    EXPECT_EQ(dialog.Input(16, true), kInputPassed) << c.what << ", paused";
  }
  // Waiting under a script called on top: the dialog still takes the input.
  dialog.WaitInput(0, WaitingScript(), 0);
  ASSERT_TRUE(vm.PushScenarioFrame(true));
  EXPECT_EQ(dialog.Input(16, false), kInputExclusive);
}

TEST_F(SysMesLayer, ArrowsWithoutAFocusPickAnEnd) {
  struct Case {
    bool dialog;
    int key;
    const char16_t* focus;
  } kCases[] = {
      {true, kLeftArrow, u"はい"},    {true, kUp, u"はい"},    {true, kRightArrow, u"いいえ"},
      {true, kDown, u"いいえ"},       {false, kUp, u"いいえ"}, {false, kDown, u"はい"},
      {false, kLeftArrow, u"(none)"},
  };
  for (const Case& c : kCases) {
    CSCNLayer& l = Of(c.dialog);
    LoadAndWait(l);
    l.SetFocusTarget(c.focus, 30);
    DialogFrame(l, 1000, 700, {c.key});
    const std::string what = std::string(c.dialog ? "dialog " : "layer ") + std::to_string(c.key);
    EXPECT_EQ(FocusName(l), c.focus) << what;
    if (c.dialog) {
      // A sound, and the focus set directly: no report of its label.
      EXPECT_EQ(PlayedSounds(), std::vector<int32_t>{kCursorSound}) << what;
      EXPECT_EQ(l.State(), kWaiting) << what;
    }
    l.Reset();
  }
}

TEST_F(SysMesLayer, NavigationStopsAtTheEnds) {
  struct Step {
    int key;
    const char16_t* dialog;  // the focus afterwards
    const char16_t* layer;
  } kSteps[] = {
      {kDown, u"いいえ", u"はい"},          // no focus yet: an end
      {kDown, u"いいえ", u"いいえ"},        // the last: no wrap on the dialog
      {kUp, u"はい", u"はい"},              //
      {kUp, u"はい", u"いいえ"},            // the first: the plain layer wraps
      {kRightArrow, u"いいえ", u"はい"},    // はい and いいえ also move sideways
      {kRightArrow, u"いいえ", u"いいえ"},  //
      {kLeftArrow, u"はい", u"はい"},       //
  };
  for (bool isDialog : {true, false}) {
    CSCNLayer& l = Of(isDialog);
    LoadAndWait(l);
    for (const Step& s : kSteps) {
      DialogFrame(l, 1000, 700, {s.key});
      DialogFrame(l, 1000, 700);
      EXPECT_EQ(FocusName(l), isDialog ? s.dialog : s.layer) << (isDialog ? "dialog " : "layer ") << s.key;
    }
  }
}

TEST_F(SysMesLayer, KeyBindingsAndTheRightClickNeverFire) {
  LoadAndWait(dialog);
  for (const char16_t* name : {u"OK", u"CANCEL", u"COMMAND1"}) dialog.SetControlJump(name, 20);
  EXPECT_EQ(dialog.JumpTarget(dialog.ControlCount() + kScnKeyOk), 20);  // stored
  for (int k : {kRight, kOk, kCancel, kCommand1}) {
    DialogFrame(dialog, 1000, 700, {k});
    DialogFrame(dialog, 1000, 700);
  }
  EXPECT_EQ(dialog.State(), kWaiting);
  EXPECT_TRUE(vm.IsWaiting());
  // A disabled はい takes the focus and answers OK all the same.
  dialog.SetControlJump(u"はい", 12);
  dialog.ControlAt(1)->SetEnabled(false);
  DialogFrame(dialog, 1000, 700, {kLeftArrow});
  DialogFrame(dialog, 1000, 700);
  DialogFrame(dialog, 1000, 700, {kOk});
  EXPECT_EQ(dialog.State(), kDecided);
  EXPECT_EQ(vm.Pc(), 12u);
}

TEST_F(SysMesLayer, TheMouseIsNeverForced) {
  DialogFrame(dialog, 400, 420);  // the cursor already on はい when the wait begins
  EXPECT_EQ(dialog.LoadLayout(LayoutId("dialog")), 0);
  dialog.WaitInput(0, WaitingScript(), 0);
  DialogFrame(dialog, 400, 420);
  EXPECT_EQ(dialog.Focus(), nullptr);
  DialogFrame(dialog, 401, 420);  // it moves: hovered
  EXPECT_EQ(FocusName(dialog), u"はい");
}

TEST_F(SysMesLayer, AClickDecidesOnlyForTheScriptThatWaits) {
  const uint32_t key = LoadAndWait(dialog);
  dialog.SetControlJump(u"いいえ", 25);
  CallOnTop();
  const uint32_t calledPc = vm.Pc();
  Click(dialog, 800, 420);
  EXPECT_EQ(dialog.State(), kWaiting);  // focus moved, nothing decided
  EXPECT_EQ(dialog.WaitKey(), key);
  EXPECT_EQ(vm.Pc(), calledPc);
  EXPECT_EQ(vm.Frame(0).savedKey, key);
  // The called script returns: the story waits on the dialog's key again.
  ASSERT_EQ(vm.Step(), CScenarioVM::StepResult::kRan);
  ASSERT_EQ(vm.Depth(), 0);
  ASSERT_TRUE(vm.IsWaiting());
  Click(dialog, 800, 420);
  EXPECT_EQ(dialog.State(), kDecided);
  EXPECT_FALSE(vm.IsWaiting());
  EXPECT_EQ(vm.Pc(), 25u);
}

TEST_F(SysMesLayer, ADecisionTheMachineNoLongerWaitsForKeepsTheDialogWaiting) {
  const uint32_t key = LoadAndWait(dialog);
  dialog.SetControlJump(u"はい", 25);
  // A script is called on top between the pass's test of the key and the
  // decision reaching the machine.
  dialog.onActivated = [this] {
    dialog.onActivated = nullptr;
    CallOnTop();
  };
  Click(dialog, 400, 420);
  EXPECT_EQ(dialog.State(), kWaiting);
  EXPECT_EQ(dialog.WaitKey(), key);
  EXPECT_EQ(vm.Frame(0).savedKey, key);  // the story still waits for its answer
  ASSERT_EQ(vm.Step(), CScenarioVM::StepResult::kRan);
  ASSERT_TRUE(vm.IsWaiting());
  Click(dialog, 400, 420);
  EXPECT_FALSE(vm.IsWaiting());
  EXPECT_EQ(vm.Pc(), 25u);
}

}  // namespace
}  // namespace tovrik::test
