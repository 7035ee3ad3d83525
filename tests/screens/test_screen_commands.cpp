// The screen commands on the real machine with hand-built scripts: a
// layout loaded, bound and waited on, the player's decision reaching the
// waiting script at the bound label, timeouts, and load errors.
#include <gtest/gtest.h>

#include "screens/input_controls.h"
#include "screens/scn_fixture.h"
#include "screens/screen_commands.h"
#include "script/vm_test_util.h"

namespace tovrik::test {
namespace {

using namespace button;

class ScreenCommands : public ScnFolderTest {
 protected:
  void SetUp() override {
    ScnFolderTest::SetUp();
    g_ScenarioVM.Reset();
    g_Input.Reset();
    RegisterScreenCommands();
    Png("system/a.png", 100, 50, 0xFFFF0000u);
    WriteLayout(ScnBuilder()
                    .Control({.name = "ボタンA", .pos = {{100, 100, 200, 150}}, .image = "a.png"})
                    .Control({.name = "ボタンB", .pos = {{100, 200, 200, 250}}, .image = "a.png"}),
                "menu");
  }
  void TearDown() override {
    for (CSCNLayer& l : g_ScnLayers) l.Reset();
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
  static void Jump(AdbBuilder& b, const char16_t* name, int32_t target, uint16_t opcode = op::kCtrlJmp) {
    b.Command(opcode).Number(0).I32(target).Text(name);
  }
  static void Exec(AdbBuilder& b, int32_t seconds = 0, int32_t layer = 0) {
    b.Command(op::kCtrlExec).Number(layer).Number(seconds);
  }
  static void Fade(AdbBuilder& b, uint16_t type, int32_t ms, int32_t layer = 0) {
    b.Command(op::kCtrlFade).Number(layer).U16(type).Number(ms);
  }
  void Start(const AdbBuilder& b, const std::string& name = "story.adb") {
    dir.Write("adv/" + name, b.Build());
    ASSERT_TRUE(Vm().GotoScenarioFile(true, CFileID(u"adv", std::u16string(name.begin(), name.end())),
                                      gotomode::kJump, std::nullopt));
  }
  // Commands until the machine blocks or has nothing left.
  void Run() {
    for (int n = 0; n < 1000 && Vm().Step() == CScenarioVM::StepResult::kRan; ++n) {
    }
  }
  // A game-thread frame on layer 0.
  void Frame(float x, float y, const std::vector<int>& down = {}, uint32_t ms = 16) {
    FeedPoll(g_Input, x, y, down, kH);
    g_ScnLayers[0].Input(ms, false);
    g_ScnLayers[0].Update(ms, false);
  }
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
  Frame(500, 500);
  Click(150, 120);
  EXPECT_FALSE(Vm().IsWaiting());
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
  g_ScnLayers[0].OnControlActivated(g_ScnLayers[0].ControlAt(0));
  EXPECT_EQ(Vm().Pc(), 0u);
  Run();
  EXPECT_EQ(GetScenarioVariable(u"s"), 1);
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
  EXPECT_TRUE(Vm().IsWaiting());
  Frame(0, 0);  // no time: shown at the first frame
  EXPECT_EQ(g_ScnLayers[0].State(), scnstate::kShown);
  Run();
  EXPECT_EQ(GetScenarioVariable(u"b"), 1);
  EXPECT_EQ(g_ScnLayers[0].State(), scnstate::kFadingOut);
  Frame(0, 0, {}, 60);
  Frame(0, 0, {}, 60);  // at 0: hidden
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
  for (int i = 0; i < 30; ++i) Frame(500, 500, {}, 100);
  EXPECT_TRUE(Vm().IsWaiting());
  Frame(500, 500, {}, 100);
  EXPECT_FALSE(Vm().IsWaiting());
  EXPECT_EQ(Vm().Pc(), 2u);
  Run();
  EXPECT_EQ(GetScenarioVariable(u"a"), 1);
}

TEST_F(ScreenCommands, WaitsOnAnEmptyLayerOrNoLayerDoNotBlock) {
  AdbBuilder b;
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

}  // namespace
}  // namespace tovrik::test
