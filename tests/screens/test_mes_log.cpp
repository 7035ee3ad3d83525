// The backlog: the store's ring, MLCLEAR, and the log screen's rows,
// selection, scrolling, wheel and voice replay.
#include <gtest/gtest.h>

#include "screens/message_fixture.h"

namespace tovrik::test {
namespace {

using MesLog = MessageTest;

// Sets the name before the add, because the add is what turns the pending parts into an entry.
// With a name pending, a line counts as content even if its text is empty.
void Line(MesLogStore& s, const std::u16string& text) {
  s.SetPendingName(u"名");
  s.Add(int32_t(text.size()), text.data());
}

// Five lines into a ring of three: "1" and "2" are overwritten, and index 0 is the newest, so
// higher indexes go back in time. An index outside the stored lines gives an empty result.
TEST_F(MesLog, TheRingKeepsTheNewestLines) {
  store.Init(3);
  for (const char16_t* t : {u"1", u"2", u"3", u"4", u"5"}) Line(store, t);
  EXPECT_EQ(store.Count(), 3);
  EXPECT_EQ(store.Entry(0)->text, u"5");
  EXPECT_EQ(store.Entry(1)->text, u"4");
  EXPECT_EQ(store.Entry(2)->text, u"3");
  EXPECT_FALSE(store.Entry(3));
  EXPECT_FALSE(store.Entry(-1));
  // Nothing without name, voice or text.
  store.Add(0, nullptr);
  EXPECT_EQ(store.Count(), 3);
  store.Clear();
  EXPECT_EQ(store.Count(), 0);
  EXPECT_FALSE(store.Entry(0));
  Line(store, u"6");
  EXPECT_EQ(store.Entry(0)->text, u"6");
}

// Rows: controls ログ0 to ログ9 and their names and texts.
class LogScreen : public MesLog {
 protected:
  // Row n starts at y = 10 + 70n, with the name in its upper 30 pixels, the text in its lower 30
  // and ログn spanning both. Keep rows at 10 or fewer, since Number() reads a single digit.
  void WriteLog(int rows, bool withBar = true) {
    Png("system/log/row.png", 1000, 60, 0xFF808080);
    ScnBuilder b;
    for (int n = 0; n < rows; ++n) {
      const int y = 10 + n * 70;
      const std::string k = std::to_string(n);
      b.Control({.name = "名前" + k, .pos = {{20, y, 300, y + 30}}});
      b.Control({.name = "テキスト" + k, .pos = {{20, y + 30, 1000, y + 60}}});
      b.Control({.name = "ログ" + k, .pos = {{10, y, 1010, y + 60}}, .image = "row.png"});
    }
    if (withBar) b.Control({.name = "スクロール", .pos = {{1100, 0, 1120, 700}}});
    WriteLayout(b, "log/log");
  }
  // The layout must be loaded before Open, which takes the key of the wait it belongs to. Callers
  // pass the returned key to Ended() to see that wait finish.
  uint32_t OpenLog() {
    const uint32_t key = Wait();
    EXPECT_EQ(log.LoadLayout(CFileID(u"system\\log\\log.scn")), 0);
    EXPECT_TRUE(log.Open(key));
    Frame();
    Frame();
    EXPECT_EQ(log.State(), scnstate::kWaiting);
    return key;
  }
  int32_t Number(CControl* c) { return c ? std::stoi(std::string(1, char(c->Name().back()))) : -1; }
};

TEST_F(LogScreen, FourEntriesInTenRows) {
  WriteLog(10);
  for (int i = 1; i <= 4; ++i) Line(store, u"行" + std::u16string(1, char16_t(u'0' + i)));
  OpenLog();
  EXPECT_EQ(log.Rows(), 10);
  EXPECT_EQ(log.VisibleRows(), 4);
  // Slot 0 is the newest line and sits in the bottom row, control 9; four lines therefore fill
  // controls 9 to 6 and leave the upper rows unused.
  for (int s = 0; s < 4; ++s) EXPECT_EQ(Number(log.RowControl(CMesLogLayer::kHighlight, s)), 9 - s);
  EXPECT_EQ(log.RowControl(CMesLogLayer::kHighlight, 4), nullptr);
  ASSERT_NE(log.ScrollBar(), nullptr);
  EXPECT_FALSE(log.ScrollBar()->IsEnabled());
  EXPECT_EQ(log.SelectedAge(), 0);
  EXPECT_TRUE(log.RowControl(CMesLogLayer::kHighlight, 0)->IsEnabled());
  EXPECT_FALSE(log.RowControl(CMesLogLayer::kHighlight, 1)->IsEnabled());
}

TEST_F(LogScreen, ASelectionPastTheLastRowScrollsByTheOvershoot) {
  WriteLog(3);
  for (int i = 0; i < 8; ++i) Line(store, u"行");
  OpenLog();
  ASSERT_TRUE(log.ScrollBar()->IsEnabled());
  // The bar counts from the oldest line: 8 lines - 3 rows = 5 is the bottom, where the newest line
  // shows.
  EXPECT_EQ(log.ScrollBar()->GetValue(), 5);
  // UP walks to older lines; the third stays in view.
  Frame({button::kUp});
  // A frame without keys releases UP, so the next one is a new press.
  Frame();
  Frame({button::kUp});
  EXPECT_EQ(log.SelectedAge(), 2);
  EXPECT_EQ(log.OffsetAge(), 0);
  // Three notches away from the player: age 5, two past the last row.
  input.wheel = 3;
  Frame();
  EXPECT_EQ(log.SelectedAge(), 5);
  EXPECT_EQ(log.OffsetAge(), 3);
  // Ages 3 to 5 are in view now, and the bar moves the opposite way to the age: 5 - 3 = 2.
  EXPECT_EQ(log.ScrollBar()->GetValue(), 2);
}

TEST_F(LogScreen, TheWheelTowardsThePlayerAtTheNewestLineCloses) {
  WriteLog(3);
  Line(store, u"行");
  const uint32_t key = OpenLog();
  Frame();
  EXPECT_EQ(log.State(), scnstate::kWaiting);  // an idle wheel does nothing
  FeedPoll(input, 640, 300, {}, kH);
  input.wheel = -1;
  // Input is called directly to check its return value; the wheel is then zeroed so that later
  // frames don't see the same notch again.
  EXPECT_EQ(log.Input(16, false), kInputExclusive);
  input.wheel = 0;
  EXPECT_EQ(FramesUntil([&] { return Ended(key); }), 1);
  EXPECT_EQ(log.State(), scnstate::kEmpty);
  EXPECT_TRUE(voice.fades.empty());  // no replay: the story's voice is left alone
}

TEST_F(LogScreen, AReplayedVoiceFadesOnClose) {
  WriteLog(3);
  g_SystemVariables[sysvar::FadeTime3] = 300;
  const CFileID v(u"voice", u"v1.ogg");
  // The pending voice goes to the next line added, so it has to be set before Line().
  store.SetPendingVoice(&v);
  Line(store, u"行");
  const uint32_t key = Wait();
  ASSERT_EQ(log.LoadLayout(CFileID(u"system\\log\\log.scn")), 0);
  ASSERT_TRUE(log.Open(key));
  FramesUntil([&] { return log.State() == scnstate::kWaiting; });
  Frame({button::kOk});
  EXPECT_EQ(voice.replayed, std::vector<std::u16string>{u"voice\\v1.ogg"});
  Frame();
  Frame({button::kCancel});
  EXPECT_EQ(voice.fades, std::vector<int32_t>{300});
  // After a replay the close waits for the fade, unlike the close without one, which ends its wait
  // in a single frame.
  EXPECT_GT(FramesUntil([&] { return Ended(key); }), 15);
}

// A log without rows still closes; MESLOG's store is the one the window
// fills.
TEST_F(LogScreen, ALogWithoutRows) {
  WriteLayout(ScnBuilder().Control({.name = "戻る", .pos = {{0, 0, 10, 10}}}), "log/log");
  const uint32_t key = OpenLog();
  EXPECT_EQ(log.SelectedAge(), -1);
  Frame({button::kUp});
  Frame();
  Frame({button::kCancel});
  // Any count from 0 up passes: what matters is that the wait ends, not how soon.
  EXPECT_GE(FramesUntil([&] { return Ended(key); }), 0);
}

}  // namespace
}  // namespace tovrik::test
