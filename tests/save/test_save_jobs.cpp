// The save commands on the real script machine: jobs that wait for their
// own key, refusals while a job runs, the slot-header cache, the quick
// save, and the system data across a quit and the next start.
#include "fake_gallery.h"
#include "save_fixture.h"
#include <thread>

#include "script/opcodes.h"
#include "support/script_runs.h"

namespace tovrik {
namespace {

using test::AdbBuilder;

// Fixture for scripts that start save jobs on the global scenario machine. A test builds a script,
// starts it, and then alternates between running until the machine blocks and waiting for the job
// behind the block. The machine, the job state and the save object are globals, so each test
// leaves them idle for the next.
class Jobs : public test::SaveTest {
 protected:
  void SetUp() override {
    SaveTest::SetUp();
    RegisterSaveCommands();
  }
  void TearDown() override {
    // Wait before anything is taken down, so that no job outlives the commands and the folder it
    // works with.
    WaitForJob();
    UnregisterSaveCommands();
    SaveTest::TearDown();
  }
  void Start(const AdbBuilder& b) {
    ASSERT_TRUE(test::LoadFreshScript(g_ScenarioVM, dir, scripts_, b, "s"));
  }
  // Runs until the machine blocks or ends; true when it blocked.
  static bool RunOn() { return test::RunUntilBlocked(g_ScenarioVM); }
  // Runs the script to its end, waiting for each job it starts.
  void RunThrough(const AdbBuilder& b) {
    Start(b);
    // RunOn stops at a wait and WaitForJob lets that job finish, so each round covers one blocking
    // command. The cap of 50 keeps a script that blocks again and again from hanging the test run.
    for (int i = 0; i < 50 && RunOn(); ++i) WaitForJob();
    EXPECT_FALSE(g_ScenarioVM.IsWaiting());
  }
  static int32_t Var(std::u16string_view name) { return GetScenarioVariable(name); }

 private:
  int scripts_ = 0;
};

TEST_F(Jobs, ASaveWhileAJobRunsIsRefusedAndTheScriptGoesOn) {
  // Claiming the job by hand makes it look busy without a thread, so the outcome does not depend
  // on timing.
  ASSERT_TRUE(g_SaveJob.TryBegin());  // the header job of a page, still reading
  AdbBuilder b;
  b.Command(op::kSave).Number(1);
  Start(b);
  EXPECT_FALSE(RunOn()) << "its wait was ended at once";
  // The claim was made by the test, so the test must end it as well.
  g_SaveJob.End();
  EXPECT_FALSE(g_SaveLoad.Folder().Exists("save1.dat"));
  EXPECT_EQ(g_SaveLoad.NewestSlot(), -1);
}

TEST_F(Jobs, TwoSavesEachWaitForTheirOwnJob) {
  SetScenarioVariable(u"slot", 4);
  AdbBuilder b;
  b.Command(op::kSave).Number(1);
  // The slot number comes from a variable here, so save4.dat also shows that the operand was
  // evaluated.
  b.Command(op::kSave).Var(u"slot");
  b.Command(op::kSvGetNewNo).Var(u"newest");
  Start(b);
  ASSERT_TRUE(RunOn());
  // Read the key while the first SAVE still blocks. With a shared key, the end of one job could
  // release the wait of the other.
  const uint32_t first = g_ScenarioVM.CurrentWaitKey();
  WaitForJob();
  ASSERT_TRUE(RunOn()) << "the second SAVE waits for its own job";
  EXPECT_NE(g_ScenarioVM.CurrentWaitKey(), first);
  WaitForJob();
  EXPECT_FALSE(RunOn());
  EXPECT_TRUE(g_SaveLoad.Folder().Exists("save1.dat"));
  EXPECT_TRUE(g_SaveLoad.Folder().Exists("save4.dat"));
  EXPECT_EQ(Var(u"newest"), 4);
}

TEST_F(Jobs, TheHeaderCacheAndTheSlotsSavedIntoIt) {
  for (int32_t s : {0, 2, 3}) ASSERT_EQ(g_SaveLoad.SaveSlot(s), 0);
  ASSERT_EQ(g_SaveLoad.SaveSlot(20), 0);
  AdbBuilder b;
  b.Command(op::kSvHdLoad).Number(0).Number(5);
  // The variable's last letter is the slot number modulo 26 counted from a: slots 0, 1, 3 and 20
  // give hasa, hasb, hasd and hasu.
  for (int32_t s : {0, 1, 3, 20}) b.Command(op::kHaveSaveData).Number(s).Var(u"has" + std::u16string(1, char16_t(u'a' + s % 26)));
  RunThrough(b);
  // The count is the size of the page, not the number of files: 0 to 5 is six entries, though just
  // 0, 2 and 3 were saved.
  EXPECT_EQ(g_SaveLoad.CachedCount(), 6);
  EXPECT_EQ(Var(u"hasa"), 1);
  EXPECT_EQ(Var(u"hasb"), 0);
  EXPECT_EQ(Var(u"hasd"), 1);
  EXPECT_EQ(Var(u"hasu"), 0) << "slot 20 has a file, but only the cache answers";

  const SaveSlotInfo three = g_SaveLoad.CachedEntry(3);
  ASSERT_FALSE(three.Empty());
  g_SaveLoad.SetSaveTitle(u"new title");
  ASSERT_EQ(g_SaveLoad.SaveSlot(7), 0);
  EXPECT_EQ(g_SaveLoad.NewestSlot(), 7);
  // Slot 7 lies outside the page, so saving it moves the newest slot but leaves the entries alone.
  // Entries 0, 2 and 3 keep the title they were saved with, which is the default text, while the
  // unused 1, 4 and 5 have a blank one. Test for an unused slot with Empty(), not by its title.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(g_SaveLoad.CachedEntry(i).title, i == 1 || i > 3 ? u"" : u"-- No Data --") << i;
  // Saving over a slot in the page renews its entry without another header load.
  ASSERT_EQ(g_SaveLoad.SaveSlot(3), 0);
  EXPECT_EQ(g_SaveLoad.CachedEntry(3).title, u"new title");
  ASSERT_EQ(g_SaveLoad.SaveSlot(1), 0);
  EXPECT_FALSE(g_SaveLoad.CachedEntry(1).Empty()) << "a new slot in the page shows at once";
  ASSERT_NE(g_SaveLoad.CachedEntry(3).thumbnail, nullptr);
  EXPECT_EQ(g_SaveLoad.CachedEntry(3).thumbnail->width, 4);
}

TEST_F(Jobs, HeaderPagesCountFromFromToTo) {
  // Both ends count: 1 to 10 gives 10, 5 to 5 gives 1, and an end below the start gives 0. The
  // widest range holds 2^32 slots, too many for 32-bit arithmetic, and must come out as the page
  // limit. Its lower end is written as a subtraction because 2147483648 does not fit an int.
  struct {
    int32_t from, to, count;
  } const cases[] = {{1, 10, 10}, {5, 4, 0}, {5, 5, 1}, {-2147483647 - 1, 2147483647, kMaxSlotHeaderPage}, {10, -10, 0}};
  for (const auto& c : cases) {
    AdbBuilder b;
    b.Command(op::kSvHdLoad).Number(c.from).Number(c.to);
    RunThrough(b);
    EXPECT_EQ(g_SaveLoad.CachedCount(), c.count) << c.from << " to " << c.to;
    // The first slot is kept even for an empty page: 5 to 4 leaves a count of 0 and a first slot
    // of 5.
    EXPECT_EQ(g_SaveLoad.CachedFirst(), c.from);
  }
  AdbBuilder clear;
  clear.Command(op::kSvHdClear);
  RunThrough(clear);
  EXPECT_EQ(g_SaveLoad.CachedCount(), 0);
}

TEST_F(Jobs, QuickSaveAndLoad) {
  AdbBuilder has;
  // Slot -1 stands for the quick save.
  has.Command(op::kHaveSaveData).Number(-1).Var(u"quick");
  RunThrough(has);
  EXPECT_EQ(Var(u"quick"), 0);

  SetScenarioVariable(u"story", 0);
  AdbBuilder missing;
  missing.Command(op::kQLoad);
  RunThrough(missing);
  // The script ran on past the failed load; the direct call shows the error code behind it.
  EXPECT_EQ(g_SaveLoad.QuickLoad(), saveload::kCannotOpen);
  EXPECT_EQ(Var(u"story"), 0) << "nothing changes without the file";

  SetScenarioVariable(u"story", 3);
  AdbBuilder save;
  save.Command(op::kQSave);
  RunThrough(save);
  // Offset 8 holds the length of the slot header, which is zero for a quick save.
  EXPECT_EQ(LoadU32(ReadSave("qsave.dat").data() + 8), 0u) << "no slot header";
  RunThrough(has);
  EXPECT_EQ(Var(u"quick"), 1);

  // Overwrite the saved 3, so that finding 3 again proves the load restored it.
  SetScenarioVariable(u"story", 9);
  AdbBuilder load;
  load.Command(op::kQLoad);
  RunThrough(load);
  EXPECT_EQ(Var(u"story"), 3);
}

TEST_F(Jobs, TitlesOfTheNextSaves) {
  AdbBuilder b;
  b.Command(op::kSaveTitle).Text(u"雨の駅");
  RunThrough(b);
  EXPECT_EQ(g_SaveLoad.SaveTitle(), u"雨の駅");
  AdbBuilder empty;
  // An empty text brings back the default title instead of leaving a blank one.
  empty.Command(op::kSaveTitle).Text(u"");
  RunThrough(empty);
  EXPECT_EQ(g_SaveLoad.SaveTitle(), u"-- No Data --");
}

TEST_F(Jobs, QuittingWaitsForTheSaveAndWritesTheSystemDataForTheNextStart) {
  test::FakeGallery music({0, 0});
  SetGalleryBitsSource(2, &music);
  // A save running when the game ends is waited for.
  ASSERT_TRUE(g_SaveLoad.StartJob(SaveJobKind::kSaveSlot, 0, 2));
  // Release has to block until the slot job is done, since the checks below look for its result at
  // once.
  g_SaveLoad.Release();
  EXPECT_FALSE(g_SaveJob.Running());
  EXPECT_TRUE(g_SaveLoad.Folder().Exists("save2.dat"));

  // Quitting idle: the close request's system-data save.
  ASSERT_EQ(g_SaveLoad.Init(), 0u);
  ASSERT_EQ(g_SaveLoad.SaveSlot(2), 0);
  SetSystemVariable(sysvar::Vibration, 1, false);
  music.words = {0x5, 0x80000000};
  const ScriptKey story = CFileID(u"adv", u"story.adb").PathKey();
  // The call marks message 12 as read and returns whether it was marked before. The same call
  // after the restart therefore returns true if the mark came back.
  TestAndMarkMessageRead(FindScriptReadMarks(story), 12);
  // LaunchJob is used with the job already claimed, unlike StartJob above, so TryBegin goes first.
  ASSERT_TRUE(g_SaveJob.TryBegin());
  ASSERT_TRUE(g_SaveLoad.LaunchJob(SaveJobKind::kSaveSystemData, 0));
  g_SaveLoad.Release();
  ASSERT_TRUE(g_SaveLoad.Folder().Exists("system.dat"));

  // The next start.
  SetSystemVariable(sysvar::Vibration, 0, false);
  // Wipe the values in memory, so that the ones checked below must have come from the saved system
  // data.
  music.words = {0, 0};
  ClearReadMarks();
  ASSERT_EQ(g_SaveLoad.Init(), 0u);
  AdbBuilder b;
  b.Command(op::kLoadCom);
  b.Command(op::kSvGetNewNo).Var(u"newest");
  RunThrough(b);
  EXPECT_EQ(g_SystemVariables.Get(sysvar::Vibration), 1);
  EXPECT_EQ(music.words, (std::vector<uint32_t>{0x5, 0x80000000}));
  EXPECT_TRUE(TestAndMarkMessageRead(FindScriptReadMarks(story), 12));
  EXPECT_EQ(Var(u"newest"), 2);
}

}  // namespace
}  // namespace tovrik

namespace tovrik {
namespace {

// The game thread's side of SAVETHUMB: it takes the machine's mutex (as a
// hot key would) before it answers, so the command must have let it go.
TEST_F(Jobs, TheThumbnailIsTakenWithTheMachineLetGo) {
  g_ThumbnailRequest.Open();
  std::thread game([] {
    while (!g_ThumbnailRequest.Pending()) SleepMs(1);
    // If the command kept the mutex while it waited for pixels, this lock would never be granted
    // and both threads would hang.
    CMutexLock hotKey(g_ScenarioVM.Mutex());
    int32_t w = 0, h = 0;
    ASSERT_TRUE(g_ThumbnailRequest.Size(w, h));
    // Three bytes a pixel with no row padding: 4 by 3 pixels make 36 bytes, numbered 0 to 35.
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
    g_ThumbnailRequest.Complete(std::move(pixels));
  });
  AdbBuilder b;
  b.Command(op::kSaveThumb);
  b.Command(op::kSave).Number(0);
  RunThrough(b);
  game.join();
  ASSERT_EQ(g_SaveLoad.Folder().Exists("save0.dat"), true);
  std::vector<uint8_t> file = ReadSave("save0.dat");
  SlotHeaderContent h;
  // The slot header starts at byte 48, and its length is read from offset 8. The last thumbnail
  // byte is still 35, so the pixels were stored unscaled and in order.
  ASSERT_TRUE(ParseSlotHeader(file.data() + 48, LoadU32(file.data() + 8), h));
  ASSERT_EQ(h.thumbnail.size(), 4u * 3 * 3);
  EXPECT_EQ(h.thumbnail[35], 35);

  // Once the game thread has left, a request is answered grey at once.
  g_ThumbnailRequest.Close();
  // No thread answers this time, so the run ends just because a closed request does not wait.
  RunThrough(b);
  file = ReadSave("save0.dat");
  ASSERT_TRUE(ParseSlotHeader(file.data() + 48, LoadU32(file.data() + 8), h));
  EXPECT_EQ(h.thumbnail, std::vector<uint8_t>(36, 0x80));
  // The request is global, so open it again for later tests.
  g_ThumbnailRequest.Open();
}

}  // namespace
}  // namespace tovrik
