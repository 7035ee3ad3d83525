/*
 * Builds small scripts with AdbBuilder, writes them to disk, loads them with Go and runs them on
 * the machine, then checks position, call depth, waits and variables. A script must be written
 * before it is loaded, and a choice or message target must be set before the command that uses it
 * runs. Commands that wait leave the machine blocked under a key until that key is ended or
 * resumed, so many tests alternate between Run and EndWait. System variables, button states and
 * the timed continuation are global and shared with the machine, which is why looped cases reset
 * them first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "vm_test_util.h"

namespace tovrik {
namespace {

using test::AdbBuilder;
using test::AddExp;
using test::Expr;
using Step = CScenarioVM::StepResult;

// Records what the machine passes to the choice layer and makes no decision itself; the test
// resumes the machine with the recorded key. The starting values of -1 show when a call never
// came.
class FakeChoices : public IChoiceTarget {
 public:
  // Clears the list so that choices from an earlier group are not counted in this one.
  void BeginChoices(int32_t c, int32_t g, const ScriptKey& k) override {
    count = c;
    group = g;
    key = k;
    choices.clear();
  }
  void AddChoice(std::u16string_view text, uint32_t target) override { choices.emplace_back(text, target); }
  // Returning false tells the machine that there is nothing to wait for, so it goes on with the
  // next command. The key and depth are then left as they were.
  bool WaitForChoice(uint32_t k, int32_t d) override {
    if (choices.empty()) return false;
    waitKey = k;
    depth = d;
    return true;
  }
  void HideChoices() override { hidden = true; }

  int32_t count = -1, group = -1, depth = -1;
  ScriptKey key{};
  std::vector<std::pair<std::u16string, uint32_t>> choices;
  uint32_t waitKey = 0;
  bool hidden = false;
};

// Records the text and wait key it is given. The flag refuse imitates a window that cannot show
// text, and currentRead controls the skip mode that depends on read text.
class FakeMessage : public IMessageTarget {
 public:
  // A refused call changes no field, so the text and key of the last accepted call remain.
  bool SetText(int32_t readMode, uint32_t k, std::u16string_view t, int32_t) override {
    if (refuse) return false;
    mode = readMode;
    key = k;
    text = t;
    return true;
  }
  bool CurrentTextRead() const override { return currentRead; }

  bool refuse = false, currentRead = false;
  int32_t mode = 0;
  uint32_t key = 0;
  std::u16string text;
};

class Flow : public test::MachineTest {
 protected:
  // system\title\title.adb, the default DefSnr: t = t + 1.
  void WriteTitle() {
    // Counts its own runs in t, so a value of 1 means that the default script ran exactly once.
    AdbBuilder b;
    AddExp(b, u"t = t + 1");
    Write("system", "title\\title.adb", b);
  }
  // Must name the same file that WriteTitle writes, because tests compare the running script with
  // this id.
  static CFileID Title() { return Id(u"system", u"title\\title.adb"); }
};

TEST_F(Flow, ExitRestartsTheDefaultScript) {
  WriteTitle();
  AdbBuilder story;
  story.Command(op::kExit);
  Write("adv", "story.adb", story);
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  ASSERT_TRUE(vm.CallScenarioFile(Id(u"adv", u"story.adb")));
  ASSERT_TRUE(vm.CallScenarioFile(Id(u"adv", u"story.adb")));
  EXPECT_EQ(vm.Depth(), 2);
  // The two commands are the exit and the single one in the title script. The two stacked calls
  // are dropped, not returned to, which leaves a depth of 0.
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(vm.Depth(), 0);
  EXPECT_TRUE(vm.IsCurrentScenario(Title()));
  EXPECT_EQ(Var(u"t"), 1);

  // A default script that cannot be loaded blocks the machine and closes.
  g_SystemVariables.StoreFile(sysvar::DefSnr, Id(u"system", u"gone.adb"));
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  // The command counts as run although the default script is missing; the failure shows in the
  // box, the closing state and the wait below.
  EXPECT_EQ(vm.Step(), Step::kRan);
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_TRUE(vm.IsClosing());
  EXPECT_TRUE(vm.IsWaiting());
  EXPECT_EQ(g_GameContext.quitRequest.load(), 1);
}

TEST_F(Flow, ExitAppBlocksAndRequestsTheClose) {
  AdbBuilder b;
  b.Command(op::kExitApp);
  AddExp(b, u"z = 1");
  Write("adv", "story.adb", b);
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  EXPECT_EQ(vm.Step(), Step::kRan);
  EXPECT_TRUE(vm.IsClosing());
  EXPECT_TRUE(vm.IsWaiting());
  // The position stays on the command, unlike an ordinary wait, which has already moved on to the
  // next one.
  EXPECT_EQ(vm.Pc(), 0u);
  EXPECT_EQ(g_GameContext.quitRequest.load(), 1);
  vm.EndWait(vm.CurrentWaitKey());
  // Ending the wait does not bring a closing machine back to life, so z is never assigned.
  EXPECT_EQ(vm.Step(), Step::kIdle);
  EXPECT_EQ(Var(u"z"), 0);
}

// Three scripts are involved: outer is the caller, main holds the command under test and sub is
// its target. A call keeps main on the stack, giving depth 2. A jump replaces main and keeps the
// return to outer, giving depth 1. A root jump empties the stack, so the return from sub leads to
// the default script.
TEST_F(Flow, ScriptModes) {
  WriteTitle();
  AdbBuilder outer;
  AddExp(outer, u"o = 1");
  Write("adv", "outer.adb", outer);
  AdbBuilder sub;
  // Starting at label L skips the first assignment, so s tells whether sub was entered at its
  // beginning or at the label.
  AddExp(sub, u"s = 1");
  sub.Label(u"L");
  AddExp(sub, u"l = 1");
  sub.Command(op::kExitScript);
  Write("adv", "sub.adb", sub);
  g_SystemVariables.StoreFile(sysvar::StartSnr, Id(u"adv", u"sub.adb"));

  const struct {
    const char* what;
    uint16_t mode;
    bool byVariable;
    const char16_t* label;
    int depthInSub;
    const char* after;  // the variable the sub's return leads to
  } cases[] = {
      {"call", gotomode::kCall, false, nullptr, 2, "back"},
      {"call by variable", gotomode::kCall, true, nullptr, 2, "back"},
      {"call at a label", gotomode::kCall, false, u"L", 2, "back"},
      {"jump", gotomode::kJump, false, nullptr, 1, "o"},
      {"jump by variable", gotomode::kJump, true, u"L", 1, "o"},
      {"root jump", gotomode::kRootJump, false, nullptr, 0, "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLocalVariables();
    AdbBuilder main;
    // The high bit of the mode word announces a label text after the file or variable operand, so
    // the text must be written exactly when the bit is set.
    const uint16_t word = uint16_t(c.mode | (c.label ? 0x8000 : 0));
    if (c.byVariable)
      main.Command(op::kScriptVar).U16(word).U16(sysvar::StartSnr);
    else
      main.Command(op::kScriptFile).U16(word).File(u"adv", u"sub.adb");
    if (c.label) main.Text(c.label);
    AddExp(main, u"back = 1");
    Write("adv", "main.adb", main);

    // All cases use the same machine and file names, so leftover frames from the previous case
    // would falsify the depth checks.
    vm.Reset();
    ASSERT_TRUE(Go(u"adv", u"outer.adb"));
    ASSERT_TRUE(vm.CallScenarioFile(Id(u"adv", u"main.adb")));  // returns to outer's command 0
    ASSERT_EQ(vm.Depth(), 1);
    EXPECT_EQ(vm.Step(), Step::kRan);  // SCRIPT
    EXPECT_EQ(vm.Depth(), c.depthInSub);
    EXPECT_TRUE(vm.IsCurrentScenario(Id(u"adv", u"sub.adb")));
    if (c.mode == gotomode::kCall) {
      EXPECT_TRUE(vm.Frame(1).id.Equals(Id(u"adv", u"main.adb")));
      // Index 1 is the assignment to back, the command right after the script command at index 0.
      EXPECT_EQ(vm.Frame(1).returnIndex, 1u);
    }
    // Without a label these are both assignments and the return. With a label the first assignment
    // is skipped, so the third step is already a command of the script returned to.
    Run(3);  // the sub's commands and its return
    EXPECT_EQ(Var(u"s"), c.label ? 0 : 1);
    EXPECT_EQ(Var(u"l"), 1);
    Run();
    const std::u16string after = Utf8ToUtf16(c.after);
    EXPECT_EQ(Var(after), 1);
  }
}

// A call whose script cannot be loaded shows its box and goes on, with the
// call stack as it was: twenty of them push nothing and overflow nothing,
// and the return that follows goes to the caller's caller once.
TEST_F(Flow, FailedCallsLeaveTheStackAsItWas) {
  AdbBuilder outer;
  // Counts instead of setting a flag, so a second return to outer would show as 2.
  AddExp(outer, u"o = o + 1");
  Write("adv", "outer.adb", outer);
  for (uint16_t mode : {gotomode::kCall, gotomode::kRootJump}) {
    SCOPED_TRACE(mode);
    AdbBuilder story;
    for (int i = 0; i < 20; ++i) story.Command(op::kScriptFile).U16(mode).File(u"adv", u"gone.adb");
    AddExp(story, u"a = a + 1");
    story.Command(op::kExitScript);
    Write("adv", "story.adb", story);

    vm.Reset();
    ClearLocalVariables();
    // Boxes add up over both modes, so the checks below look at those shown after this point.
    const size_t before = boxes.Count();
    ASSERT_TRUE(Go(u"adv", u"outer.adb"));
    ASSERT_TRUE(vm.CallScenarioFile(Id(u"adv", u"story.adb")));
    ASSERT_EQ(vm.Depth(), 1);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(vm.Step(), Step::kRan);
      EXPECT_EQ(vm.Depth(), 1);
      // A failed call moves to the next command instead of being tried again, so the position
      // grows by one with each step.
      EXPECT_EQ(vm.Pc(), uint32_t(i + 1));
    }
    const std::vector<std::string> texts = boxes.Texts();
    ASSERT_EQ(texts.size() - before, 20u);
    for (size_t i = before; i < texts.size(); ++i)
      EXPECT_NE(texts[i].find("adv\\gone.adb"), std::string::npos) << texts[i];
    Run();
    EXPECT_EQ(Var(u"a"), 1);
    EXPECT_EQ(Var(u"o"), 1);  // outer's command once, after the return
    EXPECT_EQ(vm.Depth(), 0);
    EXPECT_TRUE(vm.IsCurrentScenario(Id(u"adv", u"outer.adb")));
  }

  // Hot keys call the same way.
  ASSERT_TRUE(Go(u"adv", u"outer.adb"));
  // The direct call reports the failure through its return value and leaves outer running at depth
  // 0.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(vm.CallScenarioFile(Id(u"adv", u"gone.adb")));
  EXPECT_EQ(vm.Depth(), 0);
  EXPECT_TRUE(vm.IsCurrentScenario(Id(u"adv", u"outer.adb")));
}

TEST_F(Flow, JumpAndIf) {
  AdbBuilder b;
  // The target is taken when the expression is 0. With a at 0 the path is 0, 3, 4, 5, 6, and with
  // a at 5 it is 0, 1, 2, 4, 5.
  b.Command(op::kIf).U32(3).Raw(Expr(u"a"));
  AddExp(b, u"b = 1");
  b.Command(op::kJump).U32(4);
  AddExp(b, u"c = 1");
  AddExp(b, u"d = d + 1");
  b.Command(op::kIf).U32(1000).Raw(Expr(u"0"));  // 5: jumps to the last command
  b.Command(op::kJump).U32(1000);                // 6: the last command: loops on itself
  Write("adv", "if.adb", b);

  for (int a : {0, 5}) {
    SCOPED_TRACE(a);
    ClearLocalVariables();
    SetScenarioVariable(u"a", a);
    ASSERT_TRUE(Go(u"adv", u"if.adb"));
    // Both paths are at the last command after five steps, though with a at 0 the fifth step has
    // already run the final jump once.
    Run(5);
    EXPECT_EQ(Var(u"b"), a ? 1 : 0);
    EXPECT_EQ(Var(u"c"), a ? 0 : 1);
    EXPECT_EQ(Var(u"d"), 1);
    EXPECT_EQ(vm.Pc(), 6u);
    EXPECT_EQ(vm.Step(), Step::kRan);
    // The target 1000 is limited to the last index, 6, so the jump lands on itself and the machine
    // keeps running instead of leaving the script.
    EXPECT_EQ(vm.Pc(), 6u);
  }
}

TEST_F(Flow, WaitTimes) {
  FakeMessage message;
  const struct {
    const char* what;
    // Writes the time operand of the wait command, while setup changes the global state just
    // before the step. An empty setup leaves the defaults.
    std::function<void(AdbBuilder&)> time;
    std::function<void()> setup;
    // Plain numbers and named variables count sixtieths of a second, rounded down: 60 gives 1000
    // ms, 6 gives 100 and 1 gives 16. FadeTime1 already holds milliseconds, so its 500 is used as
    // it is. Skip mode 1 drops every wait, mode 2 those where the current text has been read, and
    // mode 3 none. The skip button counts when held and also in the poll that reports its release.
    int32_t ms;  // 0: no wait
  } cases[] = {
      {"60", [](AdbBuilder& b) { b.Number(60); }, nullptr, 1000},
      {"no TIME", [](AdbBuilder& b) { b.Number(30); }, nullptr, 500},
      {"1", [](AdbBuilder& b) { b.Number(1); }, nullptr, 16},
      {"*FadeTime1", [](AdbBuilder& b) { b.SysVar(sysvar::FadeTime1); }, nullptr, 500},
      {"named 6", [](AdbBuilder& b) { b.Var(u"w"); }, [] { SetScenarioVariable(u"w", 6); }, 100},
      {"0", [](AdbBuilder& b) { b.Number(0); }, nullptr, 0},
      {"negative", [](AdbBuilder& b) { b.Number(-60); }, nullptr, 0},
      {"EffectMode 0", [](AdbBuilder& b) { b.Number(60); }, [] { g_SystemVariables[sysvar::EffectMode] = 0; },
       0},
      {"skip held", [](AdbBuilder& b) { b.Number(60); }, [] { g_Input.buttons[button::kSkip] = kButtonDown; },
       0},
      {"skip released", [](AdbBuilder& b) { b.Number(60); },
       [] { g_Input.buttons[button::kSkip] = kButtonReleased; }, 0},
      {"skip all", [](AdbBuilder& b) { b.Number(60); }, [] { g_SystemVariables[sysvar::MesSkipMode] = 1; },
       0},
      {"skip read, read", [](AdbBuilder& b) { b.Number(60); },
       [&] {
         g_SystemVariables[sysvar::MesSkipMode] = 2;
         message.currentRead = true;
       },
       0},
      {"skip read, unread", [](AdbBuilder& b) { b.Number(60); },
       [&] { g_SystemVariables[sysvar::MesSkipMode] = 2; }, 1000},
      {"auto", [](AdbBuilder& b) { b.Number(60); }, [] { g_SystemVariables[sysvar::MesSkipMode] = 3; }, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InitSystemVariables();
    g_Input.Reset();
    message.currentRead = false;
    SetMessageTarget(&message);
    // Empties the continuation slot, so a key left by the previous case cannot be mistaken for one
    // published here.
    g_GameContext.PublishTimedContinuation(0, 0);
    AdbBuilder b;
    b.Command(op::kWait);
    c.time(b);
    Write("adv", "wait.adb", b);
    vm.Reset();
    ASSERT_TRUE(Go(u"adv", u"wait.adb"));
    // Runs after the defaults are restored, which would otherwise overwrite it. The check matters
    // because calling an empty std::function throws.
    if (c.setup) c.setup();
    EXPECT_EQ(vm.Step(), Step::kRan);
    // The position moves on whether or not a wait starts, so a skipped wait is not repeated.
    EXPECT_EQ(vm.Pc(), 1u);
    EXPECT_EQ(vm.IsWaiting(), c.ms != 0);
    if (c.ms) {
      // The slot must carry the machine's current wait key, or the end of the countdown would not
      // end this wait.
      EXPECT_EQ(g_GameContext.timedKey.load(), vm.CurrentWaitKey());
      EXPECT_EQ(g_GameContext.countdown.load(), c.ms);
    } else {
      EXPECT_EQ(g_GameContext.timedKey.load(), 0u);
    }
  }
}

// While the press that led here is still reported, the wait command asks to be retried after 20 ms
// instead of blocking, since the same press could otherwise cut the new wait short. The time spent
// on retries is taken off the wait.
TEST_F(Flow, WaitLetsTheStartingPressPassWithoutHoldingTheMachine) {
  AdbBuilder b;
  b.Command(op::kWait).Number(60);
  b.Command(op::kWait).Number(3);
  Write("adv", "wait.adb", b);
  ASSERT_TRUE(Go(u"adv", u"wait.adb"));
  g_Input.buttons[button::kOk] = kButtonDown | kButtonPressed;
  uint32_t delay = 0;
  EXPECT_EQ(vm.Step(&delay), Step::kRetry);
  EXPECT_EQ(delay, 20u);
  EXPECT_EQ(vm.Step(), Step::kRetry);
  EXPECT_EQ(vm.Pc(), 0u);
  EXPECT_FALSE(vm.IsWaiting());
  bool free = false;
  // Tries the lock from another thread, because a thread that might already hold a mutex cannot
  // test it reliably. The join makes the result visible here.
  std::thread([&] {
    free = vm.Mutex().try_lock();
    if (free) vm.Mutex().unlock();
  }).join();
  EXPECT_TRUE(free);
  // The next poll cleared the press: the wait starts with 40 ms used up.
  g_Input.buttons[button::kOk] = kButtonDown;
  EXPECT_EQ(vm.Step(), Step::kRan);
  EXPECT_TRUE(vm.IsWaiting());
  // Two retries of 20 ms each are subtracted from 1000, which leaves 960.
  EXPECT_EQ(g_GameContext.countdown.load(), 960);
  vm.EndWait(vm.CurrentWaitKey());

  // Used up entirely: no wait at all.
  g_Input.buttons[button::kOk] = kButtonPressed;
  // The wait of 3 lasts 50 ms, and three retries use up 60, so nothing is left to wait for.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vm.Step(), Step::kRetry);
  g_Input.buttons[button::kOk] = 0;
  EXPECT_EQ(vm.Step(), Step::kRan);
  EXPECT_FALSE(vm.IsWaiting());
  EXPECT_EQ(vm.Pc(), 2u);

  // A position change between the passes starts the wait afresh.
  vm.SetScenarioPos(0);
  g_Input.buttons[button::kOk] = kButtonPressed;
  EXPECT_EQ(vm.Step(), Step::kRetry);
  // Setting the position forgets the 20 ms already counted, even though the index is the same.
  // That is why the countdown starts at 1000 and not at 980.
  vm.SetScenarioPos(0);
  g_Input.buttons[button::kOk] = 0;
  EXPECT_EQ(vm.Step(), Step::kRan);
  EXPECT_EQ(g_GameContext.countdown.load(), 1000);
}

TEST_F(Flow, AWaitInACalledScriptDoesNotStrandTheCallersWait) {
  AdbBuilder story;
  story.Command(op::kWait).Number(60);
  AddExp(story, u"a = 1");
  Write("adv", "story.adb", story);
  AdbBuilder sys;
  sys.Command(op::kWait).Number(6);
  sys.Command(op::kExitScript);
  Write("system", "sys.adb", sys);
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  EXPECT_EQ(Run(), 1);
  // Kept to show that the slot first belongs to the story, before the system script takes it over.
  const uint32_t storyKey = vm.CurrentWaitKey();
  ASSERT_EQ(g_GameContext.timedKey.load(), storyKey);

  // A hot key calls a system script that waits too: the one continuation
  // slot now serves the system script.
  ASSERT_TRUE(vm.CallScenarioFile(Id(u"system", u"sys.adb")));
  EXPECT_EQ(Run(), 1);
  const uint32_t sysKey = vm.CurrentWaitKey();
  ASSERT_EQ(g_GameContext.timedKey.load(), sysKey);
  // The game thread ends it as it does at the end of a countdown.
  uint32_t key = sysKey;
  // The exchange succeeds if the slot still holds the expected key and empties it in the same
  // step, so one countdown cannot end two waits.
  ASSERT_TRUE(g_GameContext.timedKey.compare_exchange_strong(key, 0));
  vm.EndWait(key);
  // The return must not wait for the story's key, which nothing would end
  // any more: the story goes on.
  EXPECT_EQ(Run(), 2);
  // The two commands just run are the return from the system script and the assignment in the
  // story, whose own wait counts as over.
  EXPECT_FALSE(vm.IsWaiting());
  EXPECT_EQ(Var(u"a"), 1);
}

TEST_F(Flow, Choices) {
  AdbBuilder b;
  b.Command(op::kChoiceBegin).U16(3).U16(1);
  // A zero word in place of an expression means that there is no condition, so A is offered
  // unconditionally.
  b.Command(op::kChoice).U32(5).Text(u"A").U16(0);
  b.Command(op::kChoice).U32(6).Text(u"B").Raw(Expr(u"0"));
  // The condition is an assignment: n goes from 0 to 1, and as 1 is not zero, C is offered.
  // Conditions can therefore have side effects.
  b.Command(op::kChoice).U32(7).Text(u"C").Raw(Expr(u"n = n + 1"));
  b.Command(op::kChoiceEnd);
  AddExp(b, u"r = 5");
  AddExp(b, u"r = 6");
  AddExp(b, u"r = 7");
  b.Command(op::kSelEnd);
  Write("adv", "sel.adb", b);

  FakeChoices choices;
  SetChoiceTarget(&choices);
  ASSERT_TRUE(Go(u"adv", u"sel.adb"));
  // The five commands are the begin, the three choices and the end. B counts as run although its
  // condition of 0 keeps it out of the list.
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ(choices.count, 3);
  EXPECT_EQ(choices.group, 1);
  EXPECT_EQ(choices.key, Id(u"adv", u"sel.adb").PathKey());
  ASSERT_EQ(choices.choices.size(), 2u);
  EXPECT_EQ(choices.choices[0], (std::pair<std::u16string, uint32_t>(u"A", 5)));
  EXPECT_EQ(choices.choices[1], (std::pair<std::u16string, uint32_t>(u"C", 7)));
  EXPECT_EQ(Var(u"n"), 1);  // the condition ran
  EXPECT_TRUE(vm.IsWaiting());
  // The layer must receive the same key that the machine waits on, because the decision is
  // reported with it.
  EXPECT_EQ(vm.CurrentWaitKey(), choices.waitKey);
  EXPECT_EQ(choices.depth, 0);
  // The layer reports the decision after releasing its own mutex.
  ResumeScript(vm, choices.waitKey, 7);
  Run();
  EXPECT_EQ(Var(u"r"), 7);
  // The command after the assignments takes the choices off the screen; the decision alone does
  // not do this here.
  EXPECT_TRUE(choices.hidden);

  // Without a choice layer, or with no choice added, the group goes on.
  for (bool layer : {false, true}) {
    SCOPED_TRACE(layer);
    // With the layer present, the condition of 0 leaves the list empty, so WaitForChoice returns
    // false. Without a layer there is nobody to ask. The outcome must be the same.
    SetChoiceTarget(layer ? &choices : nullptr);
    SetScenarioVariable(u"r", 0);
    choices.choices.clear();
    AdbBuilder none;
    none.Command(op::kChoiceBegin).U16(1).U16(0);
    none.Command(op::kChoice).U32(3).Text(u"X").Raw(Expr(u"0"));
    none.Command(op::kChoiceEnd);
    AddExp(none, u"r = 1");
    Write("adv", "none.adb", none);
    ASSERT_TRUE(Go(u"adv", u"none.adb"));
    EXPECT_EQ(Run(), 4);
    EXPECT_FALSE(vm.IsWaiting());
    EXPECT_EQ(Var(u"r"), 1);
  }
}

TEST_F(Flow, ExpWithOutput) {
  AdbBuilder b;
  // The word 1 asks for the result to be shown: x goes from 4 to 5, and "5" is sent to the message
  // window. The machine then waits under the key it passed along.
  b.Command(op::kExp).U16(1).Raw(Expr(u"x = x + 1"));
  AddExp(b, u"done = 1");
  Write("adv", "exp.adb", b);
  SetScenarioVariable(u"x", 4);
  FakeMessage message;
  SetMessageTarget(&message);
  ASSERT_TRUE(Go(u"adv", u"exp.adb"));
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(message.text, u"5");
  EXPECT_EQ(message.mode, -1);  // not story text
  EXPECT_TRUE(vm.IsWaiting());
  EXPECT_EQ(message.key, vm.CurrentWaitKey());
  vm.EndWait(message.key);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Var(u"done"), 1);

  // A window without a layout, or none at all: the wait ends at once.
  message.refuse = true;
  for (IMessageTarget* target :
       {static_cast<IMessageTarget*>(&message), static_cast<IMessageTarget*>(nullptr)}) {
    SetMessageTarget(target);
    ASSERT_TRUE(Go(u"adv", u"exp.adb"));
    // Both commands run in one go, since no window will ever report the text as finished and a
    // wait would never end.
    EXPECT_EQ(Run(), 2);
    EXPECT_FALSE(vm.IsWaiting());
  }
  // The script ran three times from 4, so the expression is evaluated even when its result cannot
  // be shown.
  EXPECT_EQ(Var(u"x"), 7);
}

// Lives outside the test because the hook is a lambda without captures and cannot reach local
// variables.
std::vector<int> g_applied;

TEST_F(Flow, SystemVariables) {
  g_applied.clear();
  SetSystemVariableHook(SystemVariableHook::kWindowMode, [](int i) { g_applied.push_back(i); });
  g_SystemVariables.StoreFile(sysvar::StartSnr, Id(u"adv", u"begin.adb"));
  // The high bit in the variable number marks a file value, given either directly or through
  // another system variable. Without it the operand is a number, a named variable or a system
  // variable.
  AdbBuilder b;
  b.Command(op::kSysVSet).U16(sysvar::WindowMode).Number(0);
  b.Command(op::kSysVSet).U16(sysvar::MesSpeed).Var(u"speed");
  b.Command(op::kSysVSet).U16(0x8000 | sysvar::LogoSnr).FileRef(u"system", u"logo2.adb");
  b.Command(op::kSysVSet).U16(0x8000 | sysvar::MenuSnr).FileRefVar(sysvar::StartSnr);
  b.Command(op::kSysVSet).U16(0x8000 | sysvar::TitleBGM).U16(7);
  b.Command(op::kSysVGet).U16(sysvar::DefSnr).Var(u"file");
  b.Command(op::kSysVGet).U16(sysvar::FadeTime1).Var(u"fade");
  b.Command(op::kSysVGet).U16(sysvar::FadeTime2).SysVar(sysvar::AutoSpeed);
  Write("adv", "sv.adb", b);
  SetScenarioVariable(u"speed", 33);
  // Gives the variable a value first, so that its absence at the end shows that the read really
  // stored 0 and removed it.
  SetScenarioVariable(u"file", 9);
  ASSERT_TRUE(Go(u"adv", u"sv.adb"));
  // All eight commands must run, which also shows that the operand forms of different lengths are
  // read to their proper end.
  EXPECT_EQ(Run(), 8);
  EXPECT_EQ(g_SystemVariables[sysvar::WindowMode].load(), 0);
  // The hook is called once, for WindowMode, and not for the other variables set by this script.
  EXPECT_EQ(g_applied, std::vector<int>{sysvar::WindowMode});
  EXPECT_EQ(g_SystemVariables[sysvar::MesSpeed].load(), 33);
  EXPECT_TRUE(g_SystemVariables.GetFile(sysvar::LogoSnr).Equals(Id(u"system", u"logo2.adb")));
  EXPECT_TRUE(g_SystemVariables.GetFile(sysvar::MenuSnr).Equals(Id(u"adv", u"begin.adb")));
  EXPECT_TRUE(g_SystemVariables.GetFile(sysvar::TitleBGM).Empty());
  EXPECT_EQ(FindScenarioVariable(u"file"), -1);  // a file variable reads 0
  EXPECT_EQ(Var(u"fade"), 500);
  // The destination of a read can itself be a system variable: AutoSpeed receives the 300 held by
  // FadeTime2.
  EXPECT_EQ(g_SystemVariables[sysvar::AutoSpeed].load(), 300);
  // The hook is global, so it is removed here to keep later tests from adding to the list.
  SetSystemVariableHook(SystemVariableHook::kWindowMode, nullptr);
}

TEST_F(Flow, ValClearKeepsSharedVariables) {
  DeclareSharedVariable(true, u"kept", 3);
  SetScenarioVariable(u"local", 4);
  AdbBuilder b;
  b.Command(op::kValClear);
  Write("adv", "vc.adb", b);
  ASSERT_TRUE(Go(u"adv", u"vc.adb"));
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Var(u"kept"), 3);
  // An index of -1 means that the entry is gone from the table, which is more than having been set
  // to zero.
  EXPECT_EQ(FindScenarioVariable(u"local"), -1);
}

}  // namespace
}  // namespace tovrik
