// The screen commands on the real machine with hand-built scripts: a
// layout loaded, bound and waited on, the player's decision reaching the
// waiting script at the bound label, timeouts, and load errors.
#include <gtest/gtest.h>

#include "render/font.h"
#include "screens/display_controls.h"
#include "screens/input_controls.h"
#include "screens/music_time.h"
#include "screens/scn_fixture.h"
#include "screens/screen_commands.h"
#include "screens/sys_mes_layer.h"
#include "support/glyph_reference.h"
#include "script/vm_test_util.h"

namespace tovrik::test {
namespace {

using namespace button;

// The commands work on the global machine, input and layers, so these tests do too. A typical test
// builds a script, calls Start and Run until the script waits, feeds frames to a layer, and calls
// Run again to see where the script went on.
class ScreenCommands : public ScnFolderTest {
 protected:
  void SetUp() override {
    ScnFolderTest::SetUp();
    g_ScenarioVM.Reset();
    g_Input.Reset();
    RegisterScreenCommands();
    Png("system/a.png", 100, 50, 0xFFFF0000u);
    // The buttons cover x 100 to 200, ボタンA at y 100 to 150 and ボタンB at y 200 to 250. The tests
    // below rely on this: (150, 120) is on ボタンA, (150, 220) on ボタンB, and (500, 500) on neither.
    WriteLayout(ScnBuilder()
                    .Control({.name = "ボタンA", .pos = {{100, 100, 200, 150}}, .image = "a.png"})
                    .Control({.name = "ボタンB", .pos = {{100, 200, 200, 250}}, .image = "a.png"}),
                "menu");
  }
  // The layers, the machine, the opcode handlers and the input all outlive the test object, so
  // whatever a test leaves in them would reach the next one.
  void TearDown() override {
    for (CSCNLayer& l : g_ScnLayers) l.Reset();
    g_SysMesLayer.Reset();
    g_ScenarioVM.Stop();
    g_ScenarioVM.Reset();
    ResetOpcodeHandlers();
    g_Input.Reset();
    ScnFolderTest::TearDown();
  }

  CScenarioVM& Vm() { return g_ScenarioVM; }
  static void Init(AdbBuilder& b, int32_t layer = 0, const char16_t* name = u"menu.scn") {
    b.Command(op::kCtrlInit).Number(layer).File(u"system", name);
  }
  // The target is the index of a command in the script, counted from 0 over all commands,
  // including Init and Jump themselves. Adding a command before the target shifts it; the numbers
  // in the tests' trailing comments keep track. The layer is fixed at 0.
  static void Jump(AdbBuilder& b, const char16_t* name, int32_t target, uint16_t opcode = op::kCtrlJmp) {
    b.Command(opcode).Number(0).I32(target).Text(name);
  }
  // The parameters come in the opposite order to the command's arguments: Exec(b, 0, 1) is no time
  // limit on layer 1. A time of 0 waits until something is decided.
  static void Exec(AdbBuilder& b, int32_t seconds = 0, int32_t layer = 0) {
    b.Command(op::kCtrlExec).Number(layer).Number(seconds);
  }
  static void Fade(AdbBuilder& b, uint16_t type, int32_t ms, int32_t layer = 0) {
    b.Command(op::kCtrlFade).Number(layer).U16(type).Number(ms);
  }
  // The name is widened character by character, so it has to be plain ASCII. A failed ASSERT
  // leaves this helper but not the test that called it.
  void Start(const AdbBuilder& b, const std::string& name = "story.adb") {
    dir.Write("adv/" + name, b.Build());
    ASSERT_TRUE(Vm().GotoScenarioFile(true, CFileID(u"adv", std::u16string(name.begin(), name.end())),
                                      gotomode::kJump, std::nullopt));
  }
  // Commands until the machine blocks or has nothing left.
  void Run() {
    // The limit of 1000 steps keeps a script that jumps back on itself from hanging the test.
    for (int n = 0; n < 1000 && Vm().Step() == CScenarioVM::StepResult::kRan; ++n) {
    }
  }
  // A game-thread frame on layer 0 (or another layer).
  void Frame(float x, float y, const std::vector<int>& down = {}, uint32_t ms = 16, int32_t number = 0) {
    // The order is that of a game frame: new input state, then the layer's reaction to it, then
    // the passing of time. No script command runs here, so a decision shows in IsWaiting and Pc at
    // once but in the variables after the next Run.
    FeedPoll(g_Input, x, y, down, kH);
    CSCNLayer* layer = ScreenLayerByNumber(number);
    layer->Input(ms, false);
    layer->Update(ms, false);
  }
  // A click takes three frames: the cursor arrives, the button goes down, and it comes up again.
  // The keys in alsoAtRelease are down in that last frame, which lets a test put a second event
  // beside the release.
  void Click(float x, float y, const std::vector<int>& alsoAtRelease = {}) {
    Frame(x, y);
    Frame(x, y, {kLeft});
    Frame(x, y, alsoAtRelease);
  }
};

TEST_F(ScreenCommands, AClickRunsTheBoundLabelFromItsFirstCommand) {
  AdbBuilder b;
  Init(b);
  Jump(b, u"ボタンA", 5);
  Exec(b);
  AddExp(b, u"a = 1");  // 3: only after a timeout
  AddExp(b, u"a = 2");
  AddExp(b, u"b = 1");  // 5
  AddExp(b, u"c = b + 1");
  Start(b);
  Run();
  ASSERT_TRUE(Vm().IsWaiting());
  // The cursor starts clear of both buttons, so that the decision comes from the click and not
  // from where the cursor happened to rest.
  Frame(500, 500);
  Click(150, 120);
  EXPECT_FALSE(Vm().IsWaiting());
  // The frame has already moved the script to the target, before any command has run. From there
  // the script runs 5 and 6, so neither assignment to a is reached.
  EXPECT_EQ(Vm().Pc(), 5u);
  Run();
  EXPECT_EQ(GetScenarioVariable(u"a"), 0);
  EXPECT_EQ(GetScenarioVariable(u"b"), 1);
  EXPECT_EQ(GetScenarioVariable(u"c"), 2);
}

TEST_F(ScreenCommands, ACursorRestingOnAControlDecidesWhenTheWaitBegins) {
  AdbBuilder b;
  Init(b);
  Jump(b, u"ボタンB", 4, op::kCtrlOnCsr);
  Exec(b);
  AddExp(b, u"a = 1");
  AddExp(b, u"b = 1");  // 4
  Frame(150, 220);      // the cursor on ボタンB before the layout exists
  Start(b);
  Run();
  ASSERT_TRUE(Vm().IsWaiting());
  EXPECT_EQ(Vm().Pc(), 3u);  // the wait decided nothing on the script thread
  // The cursor has not moved since before the layout was loaded. Finding it on a control during
  // the wait is enough to decide.
  Frame(150, 220);
  EXPECT_FALSE(Vm().IsWaiting());
  Run();
  EXPECT_EQ(GetScenarioVariable(u"a"), 0);
  EXPECT_EQ(GetScenarioVariable(u"b"), 1);
}

TEST_F(ScreenCommands, TwoReportsInAFrameMoveTheScriptOnce) {
  AdbBuilder b;
  Init(b);
  Jump(b, u"ボタンA", 5);
  Jump(b, u"CANCEL", 6);
  Exec(b);
  AddExp(b, u"a = 1");
  AddExp(b, u"b = b + 1");  // 5
  AddExp(b, u"c = c + 1");  // 6
  Start(b);
  Run();
  Frame(500, 500);
  Click(150, 120, {kCancel});  // the release and CANCEL in one frame
  Run();
  // The release moves the script to 5 and ends the wait, so CANCEL finds nothing to move. Running
  // on from 5 passes through 6, giving 1 for both b and c. Had CANCEL moved the script as well, it
  // would have started at 6 and b would be 0.
  EXPECT_EQ(GetScenarioVariable(u"a"), 0);
  EXPECT_EQ(GetScenarioVariable(u"b"), 1);
  EXPECT_EQ(GetScenarioVariable(u"c"), 1);
}

TEST_F(ScreenCommands, ATargetPastTheEndIsTheLastCommand) {
  AdbBuilder b;
  Init(b);
  Jump(b, u"OK", 1000);
  Exec(b);
  AddExp(b, u"a = 1");
  AddExp(b, u"z = 1");
  Start(b);
  Run();
  Frame(500, 500);
  Frame(500, 500, {kOk});
  // The script has five commands, so the target 1000 is cut to 4, the index of the last one, and
  // that command still runs.
  EXPECT_EQ(Vm().Pc(), 4u);
  Run();
  EXPECT_EQ(GetScenarioVariable(u"a"), 0);
  EXPECT_EQ(GetScenarioVariable(u"z"), 1);
}

TEST_F(ScreenCommands, ADecisionForAKeyNoLongerCurrentLeavesTheScriptAlone) {
  AdbBuilder story;
  Init(story);
  Jump(story, u"ボタンA", 5);
  Exec(story);
  AddExp(story, u"a = 1");  // 3
  AddExp(story, u"q = 1");
  AddExp(story, u"b = 1");  // 5
  Start(story);
  Run();
  ASSERT_TRUE(Vm().IsWaiting());
  // A system script on top, which the decision must not move.
  AdbBuilder sys;
  AddExp(sys, u"s = 1");
  sys.Command(op::kExitScript);
  dir.Write("system/sys.adb", sys.Build());
  ASSERT_TRUE(Vm().CallScenarioFile(CFileID(u"system", u"sys.adb")));
  ASSERT_EQ(Vm().Depth(), 1);
  Frame(150, 120);  // the layer passes input on: the depth differs
  EXPECT_EQ(g_ScnLayers[0].Focus(), nullptr);
  // The call goes straight to the layer because the frame above gave ボタンA no focus. It tests the
  // second barrier: a decision bound for the story's script must not move the system script now on
  // top, whose Pc stays at 0.
  g_ScnLayers[0].OnControlActivated(g_ScnLayers[0].ControlAt(0));
  EXPECT_EQ(Vm().Pc(), 0u);
  Run();
  EXPECT_EQ(GetScenarioVariable(u"s"), 1);
  // This is the check that tells. Going on after the wait runs 3, 4 and 5, so b would be 1 either
  // way, but a is set just when the script was not sent to 5.
  EXPECT_EQ(GetScenarioVariable(u"a"), 1);  // the story went on after its wait
}

TEST_F(ScreenCommands, LoadingOverAFadeTheStoryWaitsOnLetsItGoOn) {
  WriteLayout(ScnBuilder().Control({.name = "ボタンC"}), "other");
  AdbBuilder story;
  Init(story);
  Fade(story, ctrlfade::kFadeIn, 1000);
  AddExp(story, u"a = 1");
  Start(story);
  Run();
  ASSERT_TRUE(Vm().IsWaiting());
  AdbBuilder sys;
  Init(sys, 0, u"other.scn");
  sys.Command(op::kExitScript);
  dir.Write("system/sys.adb", sys.Build());
  ASSERT_TRUE(Vm().CallScenarioFile(CFileID(u"system", u"sys.adb")));
  Run();  // no frame ever ends the fade: the new layout gave up its wait
  EXPECT_EQ(GetScenarioVariable(u"a"), 1);
  // Index 0 shows that the system script's layout has replaced the story's on the same layer.
  EXPECT_EQ(g_ScnLayers[0].FindControl(u"ボタンC"), 0);
}

TEST_F(ScreenCommands, FadesShowAndHide) {
  AdbBuilder b;
  Init(b);
  Fade(b, ctrlfade::kFadeIn, 0);
  AddExp(b, u"a = 1");
  Fade(b, ctrlfade::kOff, 0);
  AddExp(b, u"b = 1");
  Fade(b, ctrlfade::kOn, 0);
  Fade(b, ctrlfade::kFadeOut, 100);
  AddExp(b, u"c = 1");
  Start(b);
  Run();
  // A fade-in of 0 ms still waits: the layer is shown, and the script let go, by a frame and not
  // by the command.
  EXPECT_TRUE(Vm().IsWaiting());
  Frame(0, 0);  // no time: shown at the first frame
  EXPECT_EQ(g_ScnLayers[0].State(), scnstate::kShown);
  // This one Run passes a = 1, the off, b = 1 and the on without a frame between them, so off and
  // on do not wait. It stops at the fade-out.
  Run();
  EXPECT_EQ(GetScenarioVariable(u"b"), 1);
  EXPECT_EQ(g_ScnLayers[0].State(), scnstate::kFadingOut);
  Frame(0, 0, {}, 60);
  Frame(0, 0, {}, 60);  // at 0: hidden
  // The two frames add up to 120 ms of a 100 ms fade, yet the script is held for one more frame
  // after the layer has reached 0.
  EXPECT_TRUE(Vm().IsWaiting());
  Frame(0, 0);
  Run();
  EXPECT_EQ(GetScenarioVariable(u"c"), 1);
}

TEST_F(ScreenCommands, CtrlExecWithATimeGoesOnAfterIt) {
  AdbBuilder b;
  Init(b);
  Exec(b, 3);
  AddExp(b, u"a = 1");
  Start(b);
  Run();
  // Thirty frames of 100 ms make exactly the 3 seconds asked for, and the wait still holds. The
  // frame after them ends it.
  for (int i = 0; i < 30; ++i) Frame(500, 500, {}, 100);
  EXPECT_TRUE(Vm().IsWaiting());
  Frame(500, 500, {}, 100);
  EXPECT_FALSE(Vm().IsWaiting());
  // A timeout has no label to go to, so the script goes on at the command after Exec, which is
  // index 1.
  EXPECT_EQ(Vm().Pc(), 2u);
  Run();
  EXPECT_EQ(GetScenarioVariable(u"a"), 1);
}

TEST_F(ScreenCommands, WaitsOnAnEmptyLayerOrNoLayerDoNotBlock) {
  AdbBuilder b;
  // Layer 1 has no layout, layers 7 and -1 do not exist, and layer 0 is emptied again before its
  // wait. The test feeds no frame at all, so a single wait that took hold would keep a at 0.
  Fade(b, ctrlfade::kFadeIn, 1000, 1);
  Fade(b, ctrlfade::kFadeOut, 1000, 1);
  Exec(b, 0, 1);
  Exec(b, 0, 7);
  Fade(b, ctrlfade::kFadeIn, 1000, -1);
  Init(b);
  b.Command(op::kCtrlEnd).Number(0);
  Exec(b, 0, 0);
  AddExp(b, u"a = 1");
  Start(b);
  Run();
  EXPECT_FALSE(Vm().IsWaiting());
  EXPECT_EQ(GetScenarioVariable(u"a"), 1);
  EXPECT_EQ(g_ScnLayers[0].State(), scnstate::kEmpty);
}

TEST_F(ScreenCommands, LoadErrorsShowTheirBox) {
  dir.Write("system/empty.scn", "");
  AdbBuilder b;
  // menu.scn exists, but there is no layer 4 to load it into. The box shows the same code 1 as for
  // a file that cannot be opened, and an empty file gives 2. After each box the script goes on.
  Init(b, 4);
  Init(b, 0, u"none.scn");
  Init(b, 2, u"empty.scn");
  AddExp(b, u"a = 1");
  Start(b);
  Run();
  EXPECT_EQ(GetScenarioVariable(u"a"), 1);
  ASSERT_EQ(boxes.Count(), 3u);
  const std::string head = "SCN ファイルの読み込みに失敗しました。\nFileName : system\\";
  EXPECT_EQ(boxes.Texts()[0], head + "menu.scn\nErrorCode : 00000001");
  EXPECT_EQ(boxes.Texts()[1], head + "none.scn\nErrorCode : 00000001");
  EXPECT_EQ(boxes.Texts()[2], head + "empty.scn\nErrorCode : 00000002");
  EXPECT_EQ(g_ScnLayers[0].State(), scnstate::kEmpty);
}

// The controls the value commands work on, one of each class.
class ControlCommands : public ScreenCommands {
 protected:
  void SetUp() override {
    // The base class comes first: it resets the machine and writes a.png, which this layout uses
    // too.
    ScreenCommands::SetUp();
    Png("system/t.png", 20, 20, 0xFF00FF00u);
    // The order counts: the tests expect スライダー1 at index 1. The records named スクロール are the parts
    // of one scroll bar, whose up and down buttons leave a track from y 20 to 380. ラジオ(3,0) has
    // three items.
    WriteLayout(ScnBuilder()
                    .Control({.name = "ボタン1", .pos = {{100, 100, 200, 150}}, .image = "a.png"})
                    .Control({.name = "スライダー1", .pos = {{100, 200, 400, 220}}, .image = "t.png"})
                    .Control({.name = "ウィンドウ", .pos = {{0, 300, 10, 310}}})
                    .Control({.name = "ラジオ(3,0)", .pos = {{0, 500, 10, 510}}})
                    .Control({.name = "スクロール", .pos = {{500, 0, 520, 400}}, .image = "t.png"})
                    .Control({.name = "スクロール(アップ)", .pos = {{500, 0, 520, 20}}})
                    .Control({.name = "スクロール(ダウン)", .pos = {{500, 380, 520, 400}}})
                    .Control({.name = "スクロール(バー・上)", .pos = {{0, 0, 20, 4}}})
                    .Control({.name = "スクロール(バー・下)", .pos = {{0, 0, 20, 4}}})
                    .Control({.name = "画像1", .pos = {{600, 100, 700, 150}}, .image = "a.png"})
                    .Control({.name = "テキスト1", .pos = {{600, 300, 800, 340}}})
                    .Control({.name = "曲再生", .pos = {{600, 400, 800, 440}}}),
                "values");
  }
  static void InitValues(AdbBuilder& b, int32_t layer = 0) { Init(b, layer, u"values.scn"); }
  // Writes the layer and name with which these commands begin. Further arguments, or the variable
  // for a result, must be added by the caller before the next command.
  static void Named(AdbBuilder& b, uint16_t opcode, const char16_t* name, int32_t layer = 0) {
    b.Command(opcode).Number(layer).Text(name);
  }
  // Runs the commands to their end, each script under a name of its own.
  void RunAll(const AdbBuilder& b) {
    Start(b, "run" + std::to_string(++runs_) + ".adb");
    Run();
    ASSERT_FALSE(Vm().IsWaiting());
  }
  int runs_ = 0;
  // The cast is unchecked, so T must be the control's class or a base of it. For an unknown name
  // FindControl gives -1; the expectation records the failure, and max turns the index into 0 so
  // that ControlAt is not asked for -1.
  template <typename T>
  T& On(std::u16string_view name, int32_t layer = 0) {
    CSCNLayer* l = ScreenLayerByNumber(layer);
    const int32_t i = l->FindControl(name);
    EXPECT_GE(i, 0);
    return *static_cast<T*>(l->ControlAt(std::max(i, 0)));
  }
};

TEST_F(ControlCommands, SetThenGetPerClass) {
  // Each class treats a value in its own way. The slider stops at 100, the radio control at 2, the
  // last of its three items, and the switch turns 7 into 1. The scroll bar keeps 150 as it is,
  // while buttons and pictures hold no value and give 0.
  const struct {
    const char16_t* name;
    int32_t set, got;
  } kCases[] = {
      {u"スライダー1", 150, 100}, {u"ラジオ", 150, 2}, {u"ウィンドウ", 7, 1},
      {u"スクロール", 150, 150},  {u"ボタン1", 150, 0}, {u"画像1", 5, 0},
  };
  for (int32_t layer : {0, 3}) {
    AdbBuilder b;
    InitValues(b, layer);
    for (const auto& c : kCases) {
      Named(b, op::kCtrlSet, c.name, layer);
      b.Number(c.set);
      Named(b, op::kCtrlGet, c.name, layer);
      b.Var(c.name);
    }
    SCOPED_TRACE(layer);
    RunAll(b);
    for (const auto& c : kCases) EXPECT_EQ(GetScenarioVariable(c.name), c.got) << Utf16ToUtf8(c.name);
    Vm().Reset();
  }
}

TEST_F(ControlCommands, UnknownNamesAndInvalidLayers) {
  // The 9 marks a variable nobody wrote. An unknown name on a valid layer does write a result, 0
  // for the value and -1 for the index, whereas a layer that does not exist leaves the variable at
  // 9.
  for (const char16_t* v : {u"g", u"i", u"gl", u"il", u"al"}) SetScenarioVariable(v, 9);
  AdbBuilder b;
  InitValues(b);
  Named(b, op::kCtrlGet, u"なし");
  b.Var(u"g");
  Named(b, op::kGetCtrlIndex, u"なし");
  b.Var(u"i");
  Named(b, op::kGetCtrlIndex, u"スライダー1");
  b.Var(u"s");
  Named(b, op::kCtrlGet, u"スライダー1", 7);
  b.Var(u"gl");
  Named(b, op::kGetCtrlIndex, u"スライダー1", -1);
  b.Var(u"il");
  b.Command(op::kGetActiveCtrl).Number(4).Var(u"al");
  RunAll(b);
  EXPECT_EQ(GetScenarioVariable(u"g"), 0);
  EXPECT_EQ(GetScenarioVariable(u"i"), -1);
  EXPECT_EQ(GetScenarioVariable(u"s"), 1);
  for (const char16_t* v : {u"gl", u"il", u"al"}) EXPECT_EQ(GetScenarioVariable(v), 9) << Utf16ToUtf8(v);
}

TEST_F(ControlCommands, CtrlActiveFocusesWithoutSoundOrDecision) {
  AdbBuilder b;
  InitValues(b);
  Jump(b, u"スライダー1", 8, op::kCtrlOnCsr);
  b.Command(op::kGetActiveCtrl).Number(0).Var(u"before");
  Named(b, op::kCtrlActive, u"スライダー1");
  b.Command(op::kGetActiveCtrl).Number(0).Var(u"after");
  Named(b, op::kCtrlActive, u"なし");  // an unknown name leaves the focus
  Exec(b);
  AddExp(b, u"a = 1");
  AddExp(b, u"z = 1");  // 8
  Start(b);
  Run();
  ASSERT_TRUE(Vm().IsWaiting());
  EXPECT_EQ(GetScenarioVariable(u"before"), -1);
  EXPECT_EQ(GetScenarioVariable(u"after"), 1);
  EXPECT_EQ(g_ScnLayers[0].Focus(), g_ScnLayers[0].ControlAt(1));
  EXPECT_TRUE(PlayedSounds().empty());
  // 7 is the command after Exec. If setting the focus by command counted as the cursor arriving,
  // the label at 8 would have been taken and the wait would be over.
  EXPECT_EQ(Vm().Pc(), 7u);
}

TEST_F(ControlCommands, CtrlEnableTakesAnyNonZeroValue) {
  // The reference stays good for the rest of the test because the second script does not load the
  // layout again; a reload would replace the controls.
  auto& slider = [&]() -> CControl& {
    AdbBuilder b;
    InitValues(b);
    Named(b, op::kCtrlEnable, u"スライダー1");
    b.Number(0);
    RunAll(b);
    return On<CControl>(u"スライダー1");
  }();
  EXPECT_FALSE(slider.IsEnabled());
  AdbBuilder b;
  Named(b, op::kCtrlEnable, u"スライダー1");
  b.Number(5);
  RunAll(b);
  EXPECT_TRUE(slider.IsEnabled());
}

TEST_F(ControlCommands, CtrlTextDrawsOnlyIntoATextControl) {
  // The test looks for drawn pixels, so font slot 2 needs a real font. It is global and is
  // released at the end.
  ASSERT_EQ(g_Fonts[2].Create(g_SystemSetting.fontFace, g_SystemSetting.fontSizes[2]), fontresult::kOk);
  AdbBuilder b;
  InitValues(b);
  Named(b, op::kCtrlText, u"テキスト1");
  b.Text(u"あいう");
  Named(b, op::kCtrlText, u"ボタン1");  // other classes ignore it
  b.Text(u"あいう");
  Named(b, op::kCtrlText, u"曲再生");  // a derived class too
  b.Text(u"あいう");
  RunAll(b);
  // A texture counts as inked if a pixel has a top byte, its alpha, other than 0. A control
  // without a texture has no ink.
  auto inked = [](const TextureRecord& t) {
    if (!t.texture) return false;
    for (uint32_t p : ReadPixels(*t.texture))
      if (p >> 24) return true;
    return false;
  };
  EXPECT_TRUE(inked(On<CTextControl>(u"テキスト1").Texture()));
  EXPECT_FALSE(inked(On<CTextControl>(u"曲再生").Texture()));
  g_Fonts[2].Release();
}

TEST_F(ControlCommands, CtrlPosAndCtrlSrcPosArePixels) {
  AdbBuilder b;
  InitValues(b);
  Named(b, op::kCtrlPos, u"画像1");
  b.Number(300).Number(200);
  Named(b, op::kCtrlSrcPos, u"画像1");
  b.Number(10).Number(5);
  RunAll(b);
  const auto& img = On<CImgControl>(u"画像1");
  // Moving the picture keeps its size: it was 100 by 50 at (600, 100), so the right and bottom
  // edges follow to 400 and 250.
  EXPECT_EQ(img.Rect().left, 300);
  EXPECT_EQ(img.Rect().top, 200);
  EXPECT_EQ(img.Rect().right, 400);
  EXPECT_EQ(img.Rect().bottom, 250);
  EXPECT_EQ(img.Source().left, 10);
  EXPECT_EQ(img.Source().top, 5);
}

TEST_F(ControlCommands, CtrlScrlParamMovesTheThumbNotThePosition) {
  AdbBuilder b;
  InitValues(b);
  Named(b, op::kCtrlSet, u"スクロール");
  b.Number(40);
  Named(b, op::kCtrlScrlParam, u"スクロール");
  b.Number(0).Number(100).Number(20);
  Named(b, op::kCtrlScrlParam, u"スライダー1");  // not a scroll bar: nothing
  b.Number(0).Number(100).Number(20);
  Named(b, op::kCtrlGet, u"スクロール");
  b.Var(u"v");
  RunAll(b);
  const auto& bar = On<CVScrollControl>(u"スクロール");
  EXPECT_EQ(GetScenarioVariable(u"v"), 40);
  // Track 20 to 380: a thumb of 72 pixels at 40 / 80 of the travel.
  EXPECT_NEAR(bar.ThumbRect().top * kH, 20 + 288 * 0.5, 0.01);
  // The track is 360 pixels high, and 20 out of a range of 100 makes the thumb 72. That leaves 288
  // of travel for positions 0 to 80, so position 40 puts the top at 20 + 144 = 164 and the bottom
  // at 236. ThumbRect is in screen units, hence the factor kH.
  EXPECT_NEAR(bar.ThumbRect().bottom * kH, 20 + 144 + 72, 0.01);
  EXPECT_EQ(On<CControl>(u"スライダー1").GetValue(), 0);
}

TEST_F(ControlCommands, OkBindsTheRightClickOnAScreenLayerOnly) {
  for (int32_t layer : {0, 3}) {
    SCOPED_TRACE(layer);
    AdbBuilder b;
    InitValues(b, layer);
    // Written out because Jump always names layer 0.
    b.Command(op::kCtrlJmp).Number(layer).I32(4).Text(u"OK");
    Exec(b, 0, layer);
    AddExp(b, u"a = 1");
    AddExp(b, u"b = 1");  // 4
    Start(b);
    Run();
    ASSERT_TRUE(Vm().IsWaiting());
    // (900, 600) lies outside all the controls of the layout, so whatever ends the wait is the
    // right click or the OK key and not a control.
    Frame(900, 600, {}, 16, layer);
    Frame(900, 600, {kRight}, 16, layer);
    Frame(900, 600, {}, 16, layer);
    Frame(900, 600, {kOk}, 16, layer);
    Frame(900, 600, {}, 16, layer);
    EXPECT_EQ(Vm().IsWaiting(), layer == 3);
    if (layer == 0) {
      EXPECT_EQ(Vm().Pc(), 4u);
    }
    Vm().Reset();
  }
}

TEST_F(ControlCommands, CtrlMusicTimeNamesOnlyAPlayTimeControl) {
  AdbBuilder b;
  InitValues(b);
  Named(b, op::kCtrlMusicTime, u"曲再生");
  RunAll(b);
  EXPECT_EQ(MusicTimeDisplay(), &On<CTextControl2>(u"曲再生"));
  for (const char16_t* other : {u"テキスト1", u"", u"なし"}) {
    // The display is set again for each name, so that the null found afterwards is the work of
    // this command and not of the one before.
    SetMusicTimeDisplay(&On<CTextControl2>(u"曲再生"));
    AdbBuilder c;
    Named(c, op::kCtrlMusicTime, other);
    RunAll(c);
    EXPECT_EQ(MusicTimeDisplay(), nullptr) << Utf16ToUtf8(other);
  }
  // Emptying the layer drops a display that is one of its controls, not
  // one of another layer's.
  SetMusicTimeDisplay(&On<CTextControl2>(u"曲再生"));
  g_ScnLayers[1].Reset();
  EXPECT_NE(MusicTimeDisplay(), nullptr);
  AdbBuilder end;
  // Ending layer 0 destroys the control the display points to, so the pointer has to be dropped
  // with it.
  end.Command(op::kCtrlEnd).Number(0);
  RunAll(end);
  EXPECT_EQ(MusicTimeDisplay(), nullptr);
}

}  // namespace
}  // namespace tovrik::test
