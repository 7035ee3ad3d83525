/*
 * Drives the scenario machine with small scripts written to a test folder and checks its command
 * index, call stack, wait keys and snapshots. Outside the tests of Start, the test thread does the
 * stepping: Go loads a script, Run steps until the machine waits or goes idle and returns how many
 * commands ran, and EndWait with the right key lets it go on. Once Start has made the script
 * thread, the test takes the machine's mutex before it touches the machine or the variables.
 * Script variables and the timed wait are global state, not members of the machine.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "vm_test_util.h"

namespace tovrik {
namespace {

using test::AdbBuilder;
using test::AddExp;
using Step = CScenarioVM::StepResult;

// The variables of the two scripts act as run counters: a grows each time the story gets past its
// wait, b each time the system script runs from its start.
class Machine : public test::MachineTest {
 protected:
  // adv\story.adb: WAIT 60, then a = a + 1.
  void WriteStory() {
    AdbBuilder b;
    // The count is in sixtieths of a second, so 60 gives the countdown of 1000 ms checked in
    // CallOnTopOfAWaitingScript.
    b.Command(op::kWait).Number(60);
    AddExp(b, u"a = a + 1");
    Write("adv", "story.adb", b);
  }
  // system\sys.adb: b = b + 1, then EXIT TYPE=SCRIPT (label "back" on it).
  void WriteSys() {
    AdbBuilder b;
    AddExp(b, u"b = b + 1");
    b.Label(u"back");
    b.Command(op::kExitScript);
    Write("system", "sys.adb", b);
  }
  static CFileID Story() { return Id(u"adv", u"story.adb"); }
  static CFileID Sys() { return Id(u"system", u"sys.adb"); }
};

TEST_F(Machine, WaitKeysWrapAndRepeatWhileWaiting) {
  WriteStory();
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  // Starts just below the wrap, so three waits take 0xFFFFFFFE, 0xFFFFFFFF and then 1. Key 0 is
  // skipped because a current key of 0 means no wait.
  vm.SetNextWaitKey(0xFFFFFFFE);
  const uint32_t k = vm.BeginWait();
  EXPECT_EQ(k, 0xFFFFFFFEu);
  EXPECT_EQ(vm.BeginWait(), k);  // already waiting: the same key
  EXPECT_TRUE(vm.IsWaiting());
  // Only the exact current key ends a wait; otherwise a stale completion could release a script
  // that waits for something else.
  vm.EndWait(0);
  vm.EndWait(k + 1);
  EXPECT_TRUE(vm.IsWaiting());
  vm.EndWait(k);
  EXPECT_FALSE(vm.IsWaiting());
  EXPECT_EQ(vm.CurrentWaitKey(), 0u);
  EXPECT_EQ(vm.BeginWait(), 0xFFFFFFFFu);
  vm.EndWait(0xFFFFFFFF);
  EXPECT_EQ(vm.BeginWait(), 1u);  // never 0
}

TEST_F(Machine, HandlerEndingItsOwnWaitDoesNotBlock) {
  RegisterOpcodeHandler(op::kTrpUnlock, [](CScenarioVM& m, const uint8_t*, const uint8_t*) {
    m.EndWait(m.BeginWait());
    return true;
  });
  AdbBuilder b;
  b.Command(op::kTrpUnlock).U16(1);
  AddExp(b, u"a = 1");
  Write("adv", "t.adb", b);
  ASSERT_TRUE(Go(u"adv", u"t.adb"));
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(Var(u"a"), 1);
}

TEST_F(Machine, OpcodesWithoutHandlersOnlyAdvance) {
  AdbBuilder b;
  b.Command(0x0004);
  b.Command(op::kGeneric).U32(3).Text(u"CMD=FOO ");
  b.Command(op::kImgRead).U16(0).Number(0).Number(0).Number(100).U16(0).File(u"bg", u"a.png");
  b.Command(op::kPadVib).U16(1).U16(2).U32(3);
  AddExp(b, u"a = 1");
  Write("adv", "t.adb", b);
  ASSERT_TRUE(Go(u"adv", u"t.adb"));
  // Four commands without a handler and the assignment make five, as a command that does nothing
  // still counts as run. The index then stands at 5, one past the last command, where Step reports
  // idle.
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ(Var(u"a"), 1);
  EXPECT_EQ(vm.Pc(), 5u);
  EXPECT_EQ(vm.Step(), Step::kIdle);
}

TEST_F(Machine, CallOnTopOfAWaitingScript) {
  WriteStory();
  WriteSys();
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  EXPECT_EQ(Run(), 1);  // WAIT took a key
  const uint32_t k = vm.CurrentWaitKey();
  ASSERT_NE(k, 0u);
  EXPECT_EQ(g_GameContext.timedKey.load(), k);
  EXPECT_EQ(g_GameContext.countdown.load(), 1000);

  // The key ends while the system script runs: no wait after the return.
  ASSERT_TRUE(vm.CallScenarioFile(Sys()));
  // The call pushes the story as frame 0 with return index 1, since WAIT at index 0 has run, and
  // moves the wait key into the frame. The machine itself no longer waits, so the system script
  // can run.
  EXPECT_EQ(vm.Depth(), 1);
  ScenarioFrame f = vm.Frame(0);
  EXPECT_TRUE(f.id.Equals(Story()));
  EXPECT_EQ(f.returnIndex, 1u);
  EXPECT_EQ(f.savedKey, k);
  EXPECT_FALSE(vm.IsWaiting());
  EXPECT_EQ(vm.Step(), Step::kRan);
  vm.EndWait(k);
  // EndWait also reaches keys saved on the stack. With this one cleared, the return finds no wait
  // to take up and a = a + 1 runs in the same Run.
  EXPECT_EQ(vm.Frame(0).savedKey, 0u);
  EXPECT_EQ(Run(), 2);  // the return, then a = a + 1
  EXPECT_EQ(Var(u"a"), 1);
  EXPECT_EQ(Var(u"b"), 1);
  EXPECT_EQ(vm.Depth(), 0);

  // The key does not end during the call: the return waits for it again.
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  EXPECT_EQ(Run(), 1);
  const uint32_t k2 = vm.CurrentWaitKey();
  ASSERT_TRUE(vm.CallScenarioFile(Sys()));
  EXPECT_EQ(Run(), 2);
  EXPECT_TRUE(vm.IsWaiting());
  EXPECT_EQ(vm.CurrentWaitKey(), k2);
  EXPECT_EQ(Var(u"a"), 1);
  vm.EndWait(k2);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Var(u"a"), 2);
}

TEST_F(Machine, DepthSixteenShowsTheOverflowAndStillRuns) {
  WriteStory();
  WriteSys();
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  // Sixteen frames fit without a message. One more call shows the message and still switches to
  // the script, but the depth stays 16, so the exit that follows leaves 15.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(vm.CallScenarioFile(Sys()));
  EXPECT_EQ(vm.Depth(), 16);
  EXPECT_EQ(boxes.Count(), 0u);
  ASSERT_TRUE(vm.CallScenarioFile(Sys(), u"back"));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Texts()[0], "シナリオスタックオーバーフロー");
  EXPECT_EQ(vm.Depth(), 16);
  EXPECT_EQ(vm.Pc(), 1u);  // the label
  EXPECT_EQ(vm.Step(), Step::kRan);
  EXPECT_EQ(vm.Depth(), 15);  // returned into the frame below
}

TEST_F(Machine, SetScenarioPosClampsToTheLastCommandAndResumesMoveOnlyTheirWait) {
  AdbBuilder b;
  for (int i = 0; i < 10; ++i) b.Command(op::kValClear);
  Write("adv", "ten.adb", b);
  ASSERT_TRUE(Go(u"adv", u"ten.adb"));
  vm.SetScenarioPos(1000);
  EXPECT_EQ(vm.Pc(), 9u);
  vm.SetScenarioPos(3);
  EXPECT_EQ(vm.Pc(), 3u);
  // A resume moves the script only with the key it waits on.
  const uint32_t key = vm.BeginWait();
  ResumeScript(vm, key + 1, 5);
  EXPECT_EQ(vm.Pc(), 3u);
  EXPECT_TRUE(vm.IsWaiting());
  // The right key ends the wait and moves the index, clamped to the last command, 9. The key is
  // then used up, so the same call with target 4 does nothing.
  ResumeScript(vm, key, 0xFFFFFFFF);
  EXPECT_EQ(vm.Pc(), 9u);
  EXPECT_FALSE(vm.IsWaiting());
  ResumeScript(vm, key, 4);
  EXPECT_EQ(vm.Pc(), 9u);
  // A label that is absent starts at command 0.
  ASSERT_TRUE(Go(u"adv", u"ten.adb", u"nowhere"));
  EXPECT_EQ(vm.Pc(), 0u);
}

TEST_F(Machine, FailedLoadKeepsTheRunningScriptCurrent) {
  AdbBuilder b;
  b.Command(op::kScriptFile).U16(gotomode::kCall).File(u"adv", u"none.adb");
  AddExp(b, u"a = a + 1");
  b.Command(op::kExitScript);
  Write("adv", "story.adb", b);
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  EXPECT_EQ(vm.Step(), Step::kRan);
  EXPECT_EQ(boxes.Count(), 1u);
  // The failed load drops the image but not the identity. The next Step can therefore go on in the
  // story at index 1, without a second message box.
  EXPECT_FALSE(vm.HasCurrentImage());
  EXPECT_TRUE(vm.IsCurrentScenario(Story()));
  EXPECT_TRUE(vm.CurrentIdentity().Equals(Story()));
  EXPECT_EQ(vm.Depth(), 0);  // the failed call pushed no frame
  EXPECT_EQ(vm.Pc(), 1u);    // goes on with its next command
  EXPECT_EQ(vm.Step(), Step::kRan);
  EXPECT_EQ(Var(u"a"), 1);
  EXPECT_EQ(boxes.Count(), 1u);
}

int g_closeCalls = 0;

TEST_F(Machine, ReturnToAScriptThatCannotBeLoadedCloses) {
  WriteStory();
  AdbBuilder sys;
  sys.Command(op::kExitScript);
  Write("system", "sys.adb", sys);
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  ASSERT_TRUE(vm.CallScenarioFile(Sys()));
  // The return loads the story from disk again, so removing the file during the call makes that
  // load fail. With nothing to return to, the machine asks to close and stays waiting.
  std::remove((dir.path() + "adv/story.adb").c_str());
  EXPECT_EQ(vm.Step(), Step::kRan);
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_TRUE(vm.IsClosing());
  EXPECT_TRUE(vm.IsWaiting());
  EXPECT_EQ(g_GameContext.quitRequest.load(), 1);
  // No key resumes a closing machine, and it runs nothing more.
  vm.EndWait(vm.CurrentWaitKey());
  EXPECT_TRUE(vm.IsWaiting());
  ASSERT_TRUE(vm.CallScenarioFile(Sys()));
  EXPECT_EQ(vm.Step(), Step::kIdle);

  // With a hook the shell decides what the close request does.
  g_closeCalls = 0;
  SetCloseRequestHook([] { ++g_closeCalls; });
  vm.RequestClose();
  EXPECT_EQ(g_closeCalls, 1);
  EXPECT_EQ(g_GameContext.quitRequest.load(), 1);
}

TEST_F(Machine, SnapshotOfOneFrame) {
  // Timed continuation 250 ms with key 3; one frame returning to command 5
  // of system\save\qsave.adb with the saved key 7.
  ByteWriter w;
  // Twelve bytes of header hold the countdown, timed key and frame count. Each frame then has a
  // return index, a saved key, two text lengths in 16-bit units and the two texts: 12 + 8 + 4 + 16
  // + 32 = 72 bytes.
  w.U32(250);
  w.U32(3);
  w.U32(1);
  w.U32(5);
  w.U32(7);
  w.U16(8);   // "system", NUL and a padding unit
  w.U16(16);  // "save\qsave.adb", NUL and a padding unit
  w.Text16(u"system");
  w.U16(0);
  w.Text16(u"save\\qsave.adb");
  w.U16(0);
  const std::vector<uint8_t> block = w.Data();
  ASSERT_EQ(block.size(), 72u);

  ASSERT_TRUE(vm.RestoreScenarioSnapshot(block.data(), block.size()));
  EXPECT_EQ(vm.Depth(), 1);
  const ScenarioFrame f = vm.Frame(0);
  EXPECT_TRUE(f.id.Equals(Id(u"system", u"save\\qsave.adb")));
  EXPECT_EQ(f.id.Key(), MakeNameKey(u"save\\qsave.adb"));
  EXPECT_EQ(f.returnIndex, 5u);
  EXPECT_EQ(f.savedKey, 7u);
  EXPECT_EQ(g_GameContext.timedKey.load(), 3u);
  EXPECT_EQ(g_GameContext.countdown.load(), 250);
  EXPECT_EQ(vm.GetScenarioSnapshotSize(), 72u);
  ByteWriter again;
  EXPECT_EQ(vm.WriteScenarioSnapshot(again), 72u);
  EXPECT_EQ(again.Data(), block);

  // Refused blocks change nothing.
  std::vector<uint8_t> deep = block;
  // Offset 8 is the frame count. 17 exceeds the sixteen frames of the stack, while 2 promises a
  // frame that the block does not hold.
  test::PutU32(deep, 8, 17);
  EXPECT_FALSE(vm.RestoreScenarioSnapshot(deep.data(), deep.size()));
  std::vector<uint8_t> cut(block.begin(), block.end() - 1);
  EXPECT_FALSE(vm.RestoreScenarioSnapshot(cut.data(), cut.size()));
  std::vector<uint8_t> twoFrames = block;
  test::PutU32(twoFrames, 8, 2);
  EXPECT_FALSE(vm.RestoreScenarioSnapshot(twoFrames.data(), twoFrames.size()));
  std::vector<uint8_t> noNul = block;
  // The folder text starts at byte 24 and its six letters take 12 bytes, so the NUL is at 36 and
  // the padding at 38. With both overwritten, the text has no end within its 8 units.
  test::PutU16(noNul, 20 + 4 + 12, 'x');  // the folder's NUL
  test::PutU16(noNul, 20 + 4 + 14, 'x');  // and its padding
  EXPECT_FALSE(vm.RestoreScenarioSnapshot(noNul.data(), noNul.size()));
  EXPECT_EQ(vm.Depth(), 1);
  EXPECT_EQ(vm.Frame(0).returnIndex, 5u);
}

TEST_F(Machine, SnapshotRoundTripOfALiveStack) {
  WriteStory();
  WriteSys();
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  EXPECT_EQ(Run(), 1);
  ASSERT_TRUE(vm.CallScenarioFile(Sys()));
  ASSERT_TRUE(vm.CallScenarioFile(Sys()));
  ByteWriter w;
  ASSERT_EQ(vm.WriteScenarioSnapshot(w), vm.GetScenarioSnapshotSize());
  CScenarioVM other;
  ASSERT_TRUE(other.RestoreScenarioSnapshot(w.Data().data(), w.Size()));
  ASSERT_EQ(other.Depth(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(other.Frame(i).id.Equals(vm.Frame(i).id));
    EXPECT_EQ(other.Frame(i).returnIndex, vm.Frame(i).returnIndex);
    EXPECT_EQ(other.Frame(i).savedKey, vm.Frame(i).savedKey);
  }
  EXPECT_NE(other.Frame(0).savedKey, 0u);
  ByteWriter w2;
  other.WriteScenarioSnapshot(w2);
  EXPECT_EQ(w2.Data(), w.Data());
}

std::vector<std::array<std::u16string, 5>> g_traces;

TEST_F(Machine, ScriptTraceLines) {
  WriteStory();
  WriteSys();
  g_traces.clear();
  SetScriptTraceHook([](const std::array<std::u16string, 5>& lines) { g_traces.push_back(lines); });
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  EXPECT_TRUE(g_traces.empty());  // only with the debug window
  g_SystemSetting.debugWindow = 1;
  EXPECT_EQ(Run(), 1);
  ASSERT_TRUE(vm.CallScenarioFile(Sys()));
  ASSERT_FALSE(g_traces.empty());
  const auto& t = g_traces.back();
  EXPECT_EQ(t[0], u"system\\sys.adb");
  EXPECT_EQ(t[1], u"0:P:adv\\story.adb");
  EXPECT_EQ(t[2], u"");
  EXPECT_EQ(t[4], u"");
  ASSERT_TRUE(vm.CallScenarioFile(Sys()));
  EXPECT_EQ(vm.ScriptTrace()[1], u"1: :system\\sys.adb");
  EXPECT_EQ(vm.ScriptTrace()[2], u"0:P:adv\\story.adb");
}

std::vector<std::u16string> g_loaded;

TEST_F(Machine, LoadHookSeesEveryTry) {
  WriteStory();
  g_loaded.clear();
  SetScenarioLoadHook([](const CFileID& id) { g_loaded.push_back(id.Path()); });
  vm.LoadScenario(Story());
  vm.LoadScenario(Id(u"adv", u"gone.adb"));
  EXPECT_EQ(g_loaded, (std::vector<std::u16string>{u"adv\\story.adb", u"adv\\gone.adb"}));
}

// Counts user and system time of all threads, so the test thread can see what the script thread
// uses.
uint64_t ProcessCpuMicros() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return uint64_t(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 +
         uint64_t(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Polls for about two seconds, 400 times 5 ms, and checks once more so that a change during the
// last sleep still counts.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    SleepMs(5);
  }
  return done();
}

TEST_F(Machine, ThreadBlocksWhenIdleAndWakesOnACall) {
  AdbBuilder init;
  AddExp(init, u"a = 1");
  Write("system", "initialize.adb", init);
  AdbBuilder sys;
  AddExp(sys, u"b = 1");
  Write("system", "sys.adb", sys);
  ASSERT_EQ(vm.Start(), 0);
  // Named variables are the script thread's, under the machine's mutex.
  auto varIs1 = [this](std::u16string_view name) {
    return [this, name] {
      CMutexLock l(vm.Mutex());
      return GetScenarioVariable(name) == 1;
    };
  };
  ASSERT_TRUE(WaitUntil(varIs1(u"a")));
  // Past the last command the thread blocks instead of spinning.
  SleepMs(20);
  const uint64_t before = ProcessCpuMicros();
  SleepMs(300);
  // A spinning thread would use about 300000 microseconds during the sleep, three times this
  // bound.
  EXPECT_LT(ProcessCpuMicros() - before, 100000u);
  {
    // The lock ends before the polling below, because the script thread needs the same mutex to
    // run the call.
    CMutexLock l(vm.Mutex());
    ASSERT_TRUE(vm.CallScenarioFile(Sys()));
  }
  EXPECT_TRUE(WaitUntil(varIs1(u"b")));
  vm.Stop();
  EXPECT_FALSE(vm.RunningImage());
}

TEST_F(Machine, StartWithoutTheStartupScript) {
  EXPECT_EQ(vm.Start(), 3);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_NE(boxes.Texts()[0].find("system\\initialize.adb"), std::string::npos);
  EXPECT_EQ(g_SystemVariables[sysvar::ShortCutKey].load(), 0);
}

TEST_F(Machine, ShortCutKeyIsOffOnlyWhileLoading) {
  WriteStory();
  g_SystemVariables[sysvar::ShortCutKey] = 1;
  // Begins at -1 so that a hook that never ran cannot pass for a key switched off. The hook
  // captures nothing and reaches this local through the static pointer.
  int32_t seen = -1;
  static int32_t* s_seen;
  s_seen = &seen;
  SetScenarioLoadHook([](const CFileID&) { *s_seen = g_SystemVariables[sysvar::ShortCutKey].load(); });
  ASSERT_TRUE(vm.CallScenarioFile(Story()));
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(g_SystemVariables[sysvar::ShortCutKey].load(), 1);
  EXPECT_FALSE(vm.CallScenarioFile(Id(u"adv", u"gone.adb")));
  EXPECT_EQ(g_SystemVariables[sysvar::ShortCutKey].load(), 1);
}

TEST_F(Machine, PendingResumeFiresAfterTheScope) {
  AdbBuilder b;
  for (int i = 0; i < 4; ++i) b.Command(op::kValClear);
  Write("adv", "four.adb", b);
  ASSERT_TRUE(Go(u"adv", u"four.adb"));
  const uint32_t key = vm.BeginWait();
  RecursiveMutex objectMutex;
  {
    // Declared outside the lock's block so that it outlives the lock. Note only records the key
    // and the target; the resume happens when this object is destroyed, with objectMutex already
    // released.
    PendingResume resume(vm);
    {
      CMutexLock lock(objectMutex);
      resume.Note(key, 2);
    }
    EXPECT_TRUE(vm.IsWaiting());
  }
  EXPECT_FALSE(vm.IsWaiting());
  EXPECT_EQ(vm.Pc(), 2u);
}

}  // namespace
}  // namespace tovrik
