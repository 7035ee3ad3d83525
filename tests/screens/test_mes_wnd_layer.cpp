// The message window: typing on a fake clock, the click, the reading modes
// against the read marks, the mode key, hiding, and its save block.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bytes.h"
#include "screens/message_fixture.h"

namespace tovrik::test {
namespace {

using MesWnd = MessageTest;

// The frames at which each character is drawn and the typing wait ends.
TEST_F(MesWnd, TypingFollowsTheSpeedSettings) {
  struct Case {
    int32_t rate, speed;
    std::u16string text;
    std::vector<int> charFrames;  // the frame drawing each character
  };
  const Case cases[] = {
      // (100 - 50) x 100 / 50 = 100 ms: the next character 7 frames of 16 ms on.
      {50, 100, u"あいう", {1, 8, 15}},
      // 0 ms: one character a frame.
      {100, 50, u"あいう", {1, 2, 3}},
      // A speed code after the first character: 20 -> 20 ms from then on.
      {50, 100, u"あ" + Speed(20) + u"いう", {1, 8, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    wnd.Reset();
    fonts.drawn.clear();
    ASSERT_TRUE(wnd.Create());
    Open();
    g_SystemVariables[sysvar::MesSpeedRate] = c.rate;
    g_SystemVariables[sysvar::MesSpeed] = c.speed;
    const uint32_t key = Wait();
    Text(c.text, key);
    const size_t before = fonts.drawn.size();
    std::vector<int> frames;
    int ended = -1;
    for (int f = 1; f <= 40 && ended < 0; ++f) {
      const size_t n = fonts.drawn.size();
      Frame();
      for (size_t i = n; i < fonts.drawn.size(); ++i) frames.push_back(f);
      if (Ended(key)) ended = f;
    }
    (void)before;
    EXPECT_EQ(frames, c.charFrames);
    EXPECT_EQ(ended, c.charFrames.back());
  }
}

// An empty text, a full box and a window without a text area append
// nothing to type: the wait still ends.
TEST_F(MesWnd, TextThatTypesNothingEndsItsWait) {
  ASSERT_TRUE(wnd.Create());
  Open();
  uint32_t key = Wait();
  Text(u"", key);
  Frame();
  EXPECT_TRUE(Ended(key));

  g_SystemVariables[sysvar::MesSpeedRate] = 100;
  key = Wait();
  Text(std::u16string(CMesTextBox::kMaxText, u'あ'), key);
  ASSERT_GE(FramesUntil([&] { return Ended(key); }, 2000), 0);
  key = Wait();
  Text(u"いう", key);  // no room left
  Frame();
  EXPECT_TRUE(Ended(key));

  WriteLayout(ScnBuilder().Control({.name = "名前", .pos = {{0, 0, 100, 30}}}), "window/window1");
  const std::u16string name = u"x";
  ASSERT_EQ(wnd.SetWindow(1, true, false, &name, 0xFFFF, 0, nullptr, nullptr, 0), 0);
  key = Wait();
  Text(u"あいう", key);
  Frame();
  EXPECT_TRUE(Ended(key));
}

TEST_F(MesWnd, AClickCompletesTheTextThenAdvances) {
  ASSERT_TRUE(wnd.Create());
  Open();
  g_SystemVariables[sysvar::MesSpeedRate] = 50;
  g_SystemVariables[sysvar::MesSpeed] = 100;
  fonts.drawn.clear();
  const uint32_t typing = Wait();
  Text(u"あいうえお" + std::u16string(1, u'\n') + u"かきく", typing);
  Frame();
  EXPECT_EQ(Drawn(), u"あ");
  // A press shows the rest line by line and ends the typing wait.
  Frame({button::kLeft});
  EXPECT_EQ(Drawn(), u"あいうえお");
  Frame();
  EXPECT_EQ(Drawn(), u"あいうえおかきく");
  EXPECT_TRUE(Ended(typing));

  // KEYWAIT waits for a press and its release.
  const uint32_t click = Wait();
  ASSERT_TRUE(wnd.WaitClick(true, true, vm.Depth(), click));
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_FALSE(Ended(click));
  EXPECT_EQ(Frame({button::kLeft}), kInputPassed);
  EXPECT_FALSE(Ended(click));
  EXPECT_EQ(Frame(), kInputExclusive);
  EXPECT_TRUE(Ended(click));
  EXPECT_EQ(voice.fades, std::vector<int32_t>{50});

  // OK advances on its press.
  const uint32_t ok = Wait();
  ASSERT_TRUE(wnd.WaitClick(true, true, vm.Depth(), ok));
  EXPECT_EQ(Frame({button::kOk}), kInputExclusive);
  EXPECT_TRUE(Ended(ok));

  // Without the always flag and without text, no wait.
  const uint32_t cleared = Wait();
  wnd.EndMessage(cleared);
  Frame();
  EXPECT_TRUE(Ended(cleared));
  const uint32_t none = Wait();
  ASSERT_TRUE(wnd.WaitClick(true, false, vm.Depth(), none));
  Frame();
  EXPECT_TRUE(Ended(none));
}

TEST_F(MesWnd, VisibleOffHidesAtOnceFalseFades) {
  ASSERT_TRUE(wnd.Create());
  g_SystemVariables[sysvar::FadeTime3] = 160;
  uint32_t key = Wait();
  ASSERT_EQ(wnd.SetWindow(0, true, true, nullptr, 0xFFFF, 0, nullptr, nullptr, key), 0);
  EXPECT_EQ(wnd.State(), scnstate::kFadingIn);
  EXPECT_EQ(FramesUntil([&] { return Ended(key); }), 10);
  EXPECT_EQ(wnd.State(), scnstate::kWaiting);

  key = Wait();
  ASSERT_EQ(wnd.SetWindow(0, false, true, nullptr, 0xFFFF, 0, nullptr, nullptr, key), 0);
  EXPECT_EQ(wnd.State(), scnstate::kFadingOut);
  EXPECT_EQ(FramesUntil([&] { return Ended(key); }), 10);
  EXPECT_EQ(wnd.State(), scnstate::kLoaded);

  Open();
  key = Wait();
  ASSERT_EQ(wnd.SetWindow(0, false, false, nullptr, 0xFFFF, 0, nullptr, nullptr, key), 0);
  EXPECT_EQ(wnd.State(), scnstate::kLoaded);
  Frame();
  EXPECT_TRUE(Ended(key));
}

// Styles outside 0 to 9, like a missing layout, leave the window empty.
TEST_F(MesWnd, AStyleWithoutALayoutLeavesTheWindowEmpty) {
  ASSERT_TRUE(wnd.Create());
  for (int32_t style : {10, -1, 5}) {
    SCOPED_TRACE(style);
    const uint32_t key = Wait();
    EXPECT_NE(wnd.SetWindow(style, true, true, nullptr, 0xFFFF, 0, nullptr, nullptr, key), 0);
    EXPECT_EQ(wnd.State(), scnstate::kEmpty);
    Frame();
    EXPECT_TRUE(Ended(key));
    const uint32_t text = Wait();
    EXPECT_FALSE(wnd.SetText(0, text, u"あ", 0));
    EXPECT_FALSE(wnd.WaitClick(true, true, 0, text));
    vm.EndWait(text);
  }
}

// Mode 1 shows all at once and advances after (100 - FSkipSpeed) x
// MesAutoTime / 50 ms; mode 2 only for read text; mode 3 waits the same
// time from the moment the voice stops.
TEST_F(MesWnd, SkipAndAutoModes) {
  ASSERT_TRUE(wnd.Create());
  Open();
  g_SystemVariables[sysvar::MesSpeedRate] = 50;
  g_SystemVariables[sysvar::MesSpeed] = 100;
  g_SystemVariables[sysvar::MesAutoTime] = 80;
  g_SystemVariables[sysvar::FSkipSpeed] = 50;  // 80 ms
  g_SystemVariables[sysvar::RSkipSpeed] = 0;   // 160 ms
  g_SystemVariables[sysvar::AutoSpeed] = 90;   // 16 ms
  auto line = [&](int32_t readMode) {
    wnd.EndMessage(Wait());
    Frame();
    const uint32_t typing = Wait();
    Text(u"あいう", typing, readMode);
    Frame();
    const bool atOnce = Ended(typing);
    if (!atOnce) FramesUntil([&] { return Ended(typing); });
    const uint32_t click = Wait();
    EXPECT_TRUE(wnd.WaitClick(true, true, vm.Depth(), click));
    return std::pair(atOnce, click);
  };

  g_SystemVariables[sysvar::MesSkipMode] = 1;
  auto [atOnce, click] = line(0);
  EXPECT_TRUE(atOnce);
  EXPECT_EQ(FramesUntil([&] { return Ended(click); }), 6);  // 80 ms, in 16 ms frames

  g_SystemVariables[sysvar::MesSkipMode] = 2;
  std::tie(atOnce, click) = line(1);
  EXPECT_TRUE(atOnce);
  EXPECT_EQ(FramesUntil([&] { return Ended(click); }), 11);  // 160 ms
  std::tie(atOnce, click) = line(0);
  EXPECT_FALSE(atOnce);
  EXPECT_EQ(FramesUntil([&] { return Ended(click); }, 50), -1);
  // The スキップ key held advances.
  Frame({button::kSkip});
  EXPECT_TRUE(Ended(click));
  Frame();  // the key's release is a state bit too

  g_SystemVariables[sysvar::MesSkipMode] = 3;
  voice.state = 2;  // playing
  std::tie(atOnce, click) = line(0);
  EXPECT_FALSE(atOnce);
  EXPECT_EQ(FramesUntil([&] { return Ended(click); }, 30), -1);
  voice.state = 4;  // fading out
  EXPECT_EQ(FramesUntil([&] { return Ended(click); }), 2);  // 16 ms once it has stopped
}

// Three presses of the mode key 400 ms apart move the indicator each time;
// MesSkipMode changes once, 500 ms after the last.
TEST_F(MesWnd, TheModeKeyCommitsAfterHalfASecond) {
  ASSERT_TRUE(wnd.Create());
  Open();
  g_SystemVariables[sysvar::MesSkipMode] = 0;
  Frame();
  std::vector<int32_t> shown;
  int changes = 0, last = 0;
  for (int ms = 0; ms <= 1800; ms += 100) {
    const bool press = ms == 0 || ms == 400 || ms == 800;
    Frame(press ? std::vector<int>{button::kSkipMode} : std::vector<int>{}, 100);
    if (press) shown.push_back(wnd.PendingSkipMode());
    const int32_t mode = g_SystemVariables[sysvar::MesSkipMode];
    if (mode != last) {
      ++changes;
      last = mode;
      EXPECT_EQ(ms, 1200);  // the press's own frame counts its 100 ms
    }
  }
  EXPECT_EQ(shown, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(last, 3);
}

// Hiding the window hides the choices; one click brings both back.
TEST_F(MesWnd, HidingTakesTheChoicesAlong) {
  ASSERT_TRUE(wnd.Create());
  Open();
  EXPECT_TRUE(wnd.HideByUser());
  EXPECT_TRUE(choices.HiddenWithWindow());
  EXPECT_FALSE(wnd.HideByUser());
  EXPECT_EQ(Frame({button::kLeft}), kInputExclusive);
  EXPECT_TRUE(wnd.HiddenByUser());
  EXPECT_EQ(Frame(), kInputExclusive);
  EXPECT_FALSE(wnd.HiddenByUser());
  EXPECT_FALSE(choices.HiddenWithWindow());
  EXPECT_EQ(PlayedSounds(), std::vector<int32_t>{3});
}

// The end of message commits the line with its name; a voice registered for
// a line that shows nothing goes with the next one.
TEST_F(MesWnd, EndOfMessageFillsTheBacklog) {
  ASSERT_TRUE(wnd.Create());
  Open(u"花子");
  const CFileID v(u"voice", u"a.ogg");
  store.SetPendingVoice(&v);
  wnd.EndMessage(Wait());
  Frame();
  EXPECT_EQ(store.Count(), 0);
  const uint32_t key = Wait();
  Text(u"こんにちは", key, 1);
  FramesUntil([&] { return Ended(key); });
  const uint32_t clear = Wait();
  wnd.EndMessage(clear);
  EXPECT_FALSE(Ended(clear));
  Frame();
  EXPECT_TRUE(Ended(clear));
  EXPECT_EQ(wnd.TextBox().Length(), 0);
  ASSERT_EQ(store.Count(), 1);
  const auto e = store.Entry(0);
  EXPECT_EQ(e->name, u"花子");
  EXPECT_EQ(e->text, u"こんにちは");
  ASSERT_TRUE(e->voice);
  EXPECT_EQ(e->voice->Path(), u"voice\\a.ogg");
}

// --- the save block ---

TEST_F(MesWnd, TheBlockRoundTrips) {
  ASSERT_TRUE(wnd.Create());
  Open(u"太郎");
  const uint32_t key = Wait();
  Text(u"あいうえお", key);
  Frame();
  Frame();
  const int32_t cursor = wnd.TextBox().Cursor();
  ASSERT_GT(cursor, 0);
  ASSERT_LT(cursor, 5);
  std::vector<uint8_t> block = Save(wnd);
  // m = 4 units for "太郎"; from face 2 on: two empty identities of 12
  // bytes, then 48 bytes of fields before the voice, 0 for none.
  EXPECT_EQ(LoadU32(block.data() + 4), 0u);
  EXPECT_EQ(LoadU32(block.data() + 8), 4u);
  const size_t face2 = 12 + 8 + 12;
  EXPECT_EQ(LoadU32(block.data() + face2 + 12 + 48), 0u);
  EXPECT_EQ(LoadU32(block.data()), block.size() - 4);
  EXPECT_TRUE(CMesWndLayer::CheckBlock(block.data(), block.size()));

  CMesWndLayer other{{vm, input, fonts, g_GraphicsDevice}, &log, &choices};
  ByteReader in(block.data(), block.size());
  other.LoadState(in);
  EXPECT_EQ(in.Position(), block.size());
  EXPECT_EQ(other.SpeakerName(), u"太郎");
  EXPECT_EQ(other.State(), scnstate::kWaiting);
  EXPECT_EQ(other.TextBox().Cursor(), cursor);
  // Typing goes on from the saved cursor with the saved key.
  for (int i = 0; i < 20; ++i) {
    other.Update(16, false);
    other.NeedsRedraw();
  }
  EXPECT_TRUE(other.TextBox().AtEnd());
  EXPECT_TRUE(Ended(key));
  EXPECT_EQ(Save(other), Save(other));
  other.Reset();
}

TEST_F(MesWnd, CraftedBlocksAreRefused) {
  ASSERT_TRUE(wnd.Create());
  Open(u"太郎");
  const std::vector<uint8_t> good = Save(wnd);
  const size_t state = 12 + 8 + 12 + 12 + 8;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"length past the block", 0, 0x7FFFFFF0},
      {"name units past the block", 8, 0x40000000},
      {"state above 7", state, 8},
      {"negative state", state, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good;
    StoreU32(b.data() + c.at, c.value);
    EXPECT_FALSE(CMesWndLayer::CheckBlock(b.data(), b.size()));
    CMesWndLayer other{{vm, input, fonts, g_GraphicsDevice}, &log, &choices};
    ByteReader in(b.data(), b.size());
    other.LoadState(in);
    EXPECT_EQ(other.State(), scnstate::kEmpty);
  }
  // Every cut short.
  for (size_t n = 8; n < good.size(); ++n) {
    std::vector<uint8_t> b(good.begin(), good.begin() + std::ptrdiff_t(n));
    StoreU32(b.data(), uint32_t(n - 4));
    EXPECT_FALSE(CMesWndLayer::CheckBlock(b.data(), b.size())) << n;
  }
}

// A saved style that cannot be loaded leaves the window empty and ends
// the saved key.
TEST_F(MesWnd, ABlockWhoseStyleIsGoneEndsItsKey) {
  ASSERT_TRUE(wnd.Create());
  WriteLayout(ScnBuilder().Control({.name = "テキスト", .pos = {{0, 0, 400, 100}}}), "window/window2");
  ASSERT_EQ(wnd.SetWindow(2, true, false, nullptr, 0xFFFF, 0, nullptr, nullptr, 0), 0);
  const uint32_t key = Wait();
  ASSERT_TRUE(wnd.WaitClick(true, true, vm.Depth(), key));
  const std::vector<uint8_t> block = Save(wnd);
  std::filesystem::remove(std::filesystem::path(dir.path()) / "system/window/window2.scn");
  CMesWndLayer other{{vm, input, fonts, g_GraphicsDevice}, &log, &choices};
  ByteReader in(block.data(), block.size());
  other.LoadState(in);
  EXPECT_EQ(other.State(), scnstate::kEmpty);
  EXPECT_TRUE(Ended(key));
  other.Update(16, false);
  other.NeedsRedraw();
}

}  // namespace
}  // namespace tovrik::test
