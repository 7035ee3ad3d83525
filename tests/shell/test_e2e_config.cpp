// The sample game's configuration screen and quit question on the real
// executable: コンフィグ on the title calls the screen, whose sliders start
// from the system variables; BGM dragged to about half keeps that value
// when the screen is left and called again, and after a restart (the system
// data); 終了 asks on the dialog layer, いいえ stays at the title and はい
// ends the game.
#include <gtest/gtest.h>

#include <string>

#include "shell/e2e/sample_title.h"
#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {
namespace {

// config.scn: the sliders' tracks run from x 440 to 1040 at these heights;
// the thumb is 40 pixels wide, so value v puts its centre at 460 + 5.6 v.
constexpr int kBgmY = 260, kSeY = 360, kSpeedY = 460;
int ThumbCentreOf(int value) { return 460 + value * 56 / 10; }
constexpr int kBackX = 640, kBackY = 616;  // 戻る

// The heading in white over the screen's dark blue.
bool ShowsConfig(const std::optional<Screenshot>& s) {
  if (!s || s->width != 1280 || s->height != 720) return false;
  size_t white = 0;
  for (int y = 90; y < 150; ++y)
    for (int x = 480; x < 800; ++x) white += s->At(x, y) == 0xFFFFFF;
  return NearColour(s->At(20, 20), 0x182848, 12) && white > 200;
}

// The middle of the thumb on a slider's row: its fill, plain (at half
// brightness) or focused; -1 when none is there.
int ThumbCentre(const Screenshot& s, int y) {
  int first = -1, last = -1;
  for (int x = 440; x < 1040; ++x) {
    const uint32_t c = s.At(x, y);
    if (NearColour(c, 0xF4D58A, 24) || NearColour(c, 0x7A6B45, 24)) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return first < 0 ? -1 : (first + last) / 2;
}

bool ShowsTitleAlone(const std::optional<Screenshot>& s) {
  return ShowsSampleTitle(s) && !ShowsQuitQuestion(s);
}

class EndToEndConfig : public SampleAtTitle {
 protected:
  void SetUp() override { StartAtTitle(TOVRIK_SAMPLE_GAME); }
  std::string Sx(int x) const { return std::to_string(x); }
};

TEST_F(EndToEndConfig, SlidersKeepTheirValuesAndQuittingAsksFirst) {
  // コンフィグ's plate, its label in white.
  size_t label = 0;
  for (int y = 600; y < 672; ++y)
    for (int x = 650; x < 970; ++x) label += shot->At(x, y) == 0xFFFFFF;
  EXPECT_GT(label, 100u);

  ASSERT_TRUE(ClickAt(*p, w, kTitleConfigX, kTitleConfigY)) << "xdotool is needed";
  ASSERT_TRUE(WaitFor([&] { return ShowsConfig(shot); })) << p->StdErr();
  // BGMVol and SEVol start at 100, MesSpeedRate at 50.
  EXPECT_NEAR(ThumbCentre(*shot, kBgmY), ThumbCentreOf(100), 3);
  EXPECT_NEAR(ThumbCentre(*shot, kSeY), ThumbCentreOf(100), 3);
  EXPECT_NEAR(ThumbCentre(*shot, kSpeedY), ThumbCentreOf(50), 3);

  // BGM dragged to about half.
  const std::string win = std::to_string(w), y = Sx(kBgmY);
  ASSERT_TRUE(p->Xdotool({"mousemove",
                          "--window",
                          win,
                          Sx(ThumbCentreOf(100)),
                          y,
                          "sleep",
                          "0.3",
                          "mousedown",
                          "1",
                          "sleep",
                          "0.3",
                          "mousemove",
                          "--window",
                          win,
                          Sx(ThumbCentreOf(75)),
                          y,
                          "sleep",
                          "0.3",
                          "mousemove",
                          "--window",
                          win,
                          Sx(ThumbCentreOf(50)),
                          y,
                          "sleep",
                          "0.5",
                          "mouseup",
                          "1",
                          "sleep",
                          "0.3"}));
  ASSERT_TRUE(WaitUntil(
      [&] {
        shot = CaptureWindow(display.Name(), w);
        return (shot && std::abs(ThumbCentre(*shot, kBgmY) - ThumbCentreOf(50)) <= 8) || !p->Running();
      },
      kStartMs))
      << (shot ? ThumbCentre(*shot, kBgmY) : 0) << "\n"
      << p->StdErr();

  // 戻る, then the screen called again: the slider shows BGMVol as left.
  ASSERT_TRUE(ClickAt(*p, w, kBackX, kBackY));
  ASSERT_TRUE(WaitFor([&] { return ShowsSampleTitle(shot); })) << p->StdErr();
  ASSERT_TRUE(ClickAt(*p, w, kTitleConfigX, kTitleConfigY));
  ASSERT_TRUE(WaitFor([&] { return ShowsConfig(shot); })) << p->StdErr();
  EXPECT_NEAR(ThumbCentre(*shot, kBgmY), ThumbCentreOf(50), 8);
  EXPECT_NEAR(ThumbCentre(*shot, kSeY), ThumbCentreOf(100), 3);

  // CANCEL leaves too. 終了 asks; いいえ stays at the title, はい ends.
  ASSERT_TRUE(Key("Escape"));
  ASSERT_TRUE(WaitFor([&] { return ShowsSampleTitle(shot); })) << p->StdErr();
  ASSERT_TRUE(ClickAt(*p, w, kTitleQuitX, kTitleQuitY));
  ASSERT_TRUE(WaitFor([&] { return ShowsQuitQuestion(shot); })) << p->StdErr();
  ASSERT_TRUE(ClickAt(*p, w, kAskNoX, kAskNoY));
  ASSERT_TRUE(WaitFor([&] { return ShowsTitleAlone(shot); })) << p->StdErr();
  ASSERT_TRUE(QuitSampleGame(display, *p, w, kStartMs));
  ASSERT_NO_FATAL_FAILURE(EndsCleanly());

  // Started again: the system data kept BGMVol where it was left.
  ASSERT_NO_FATAL_FAILURE(LaunchAtTitle());
  ASSERT_TRUE(ClickAt(*p, w, kTitleConfigX, kTitleConfigY));
  ASSERT_TRUE(WaitFor([&] { return ShowsConfig(shot); })) << p->StdErr();
  EXPECT_NEAR(ThumbCentre(*shot, kBgmY), ThumbCentreOf(50), 8);
  EXPECT_NEAR(ThumbCentre(*shot, kSeY), ThumbCentreOf(100), 3);
  ASSERT_TRUE(Key("Escape"));
  ASSERT_TRUE(WaitFor([&] { return ShowsSampleTitle(shot); })) << p->StdErr();
  ASSERT_TRUE(QuitSampleGame(display, *p, w, kStartMs));
  ASSERT_TRUE(p->WaitExit(kStartMs)) << p->StdErr();
  EXPECT_EQ(p->ExitStatus(), 0) << p->StdErr();
}

}  // namespace
}  // namespace tovrik::test
