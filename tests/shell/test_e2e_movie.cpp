// The sample game's opening movie in the real executable on a private X
// server: it shows (and is heard) before the title, a click fades it out
// when the settings' wait-cancel is on, and the game goes on to its title,
// whose 終了 ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "shell/e2e/sample_title.h"
#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"
#include "support/sample_tune.h"

namespace tovrik::test {
namespace {

constexpr uint32_t kStartMs = 30000;
constexpr uint32_t kEndMs = 30000;

class EndToEndMovie : public testing::Test {
 protected:
  void SetUp() override {
    if (!display.Ok()) GTEST_SKIP() << "no X server (install Xvfb)";
    CopyGame(TOVRIK_SAMPLE_GAME, game);
  }
  VirtualDisplay display{1920, 1080};
  GameFolder game;
};

// The movie's pictures are never black: a dark gradient at the least.
bool ShowsMovie(const std::optional<Screenshot>& s) {
  return s && s->CountOtherThan(0x000000, 10) > s->rgb.size() * 9 / 10;
}
bool Black(const std::optional<Screenshot>& s) { return s && s->CountOtherThan(0x000000) == 0; }

// The title comes after the movie; it waits for the player, who ends the
// game with its 終了.
void QuitAtTheTitle(TovrikProcess& p, const VirtualDisplay& display, unsigned long w) {
  ASSERT_TRUE(WaitUntil([&] { return ShowsSampleTitle(CaptureWindow(display.Name(), w)) || !p.Running(); },
                        kStartMs));
  ASSERT_TRUE(p.Running()) << p.StdErr();
  ASSERT_TRUE(QuitSampleGame(display, p, w, kStartMs)) << "xdotool is needed";
}

TEST_F(EndToEndMovie, TheSampleGameOpensWithItsMovieAndItsChime) {
  const std::string raw = game.Path() + "audio.raw";
  TovrikProcess p(display, game, {}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}});
  const unsigned long w = WaitForGameWindow(p, kStartMs);
  ASSERT_NE(w, 0u);
  std::optional<Screenshot> shot;
  ASSERT_TRUE(WaitUntil(
      [&] {
        shot = CaptureWindow(display.Name(), w);
        return ShowsMovie(shot);
      },
      kStartMs))
      << "the movie did not show; standard error:\n"
      << p.StdErr();
  // Stretched over the window, the right way up: the gradient runs from
  // navy at the top to purple at the bottom.
  const uint32_t top = shot->At(20, 20), bottom = shot->At(20, shot->height - 20);
  EXPECT_LT(top >> 16, bottom >> 16) << std::hex << top << " " << bottom;
  EXPECT_GT(top & 0xFF, (top >> 16) & 0xFF) << std::hex << top;
  // It ends by itself and the game plays on to its title, then to its end.
  QuitAtTheTitle(p, display, w);
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
  EXPECT_EQ(p.StdErr().find("ErrorCode"), std::string::npos) << p.StdErr();
  std::ifstream f(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  const size_t window = 48000 / 25;
  bool chime = false;
  for (size_t at = 0; at + window <= samples.size() / 2 && at < 48000 * 4 && !chime; at += window)
    chime = std::abs(WindowTone(samples, at, window, 48000) - 220) < 220 * 0.1;
  EXPECT_TRUE(chime) << "the movie's 220 Hz chime was not heard";
}

TEST_F(EndToEndMovie, AClickFadesTheMovieOut) {
  TovrikProcess p(display, game, {}, {{"SDL_AUDIODRIVER", "no-such-driver"}});
  const unsigned long w = WaitForGameWindow(p, kStartMs);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(WaitUntil([&] { return ShowsMovie(CaptureWindow(display.Name(), w)); }, kStartMs)) << p.StdErr();
  const auto click = std::chrono::steady_clock::now();
  // Held for a few frames, as a hand holds it: the poll reads the button's
  // state once a frame.
  ASSERT_TRUE(p.Xdotool({"mousemove", "--window", std::to_string(w), "640", "360", "mousedown", "1", "sleep", "0.1",
                         "mouseup", "1"}))
      << "xdotool is needed";
  // The movie runs four seconds; faded out over FadeTime1 (500 ms) it is
  // gone well before: the window is black, or the title that comes next
  // has faded in (over 500 ms) already.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::optional<Screenshot> shot = CaptureWindow(display.Name(), w);
        return Black(shot) || ShowsSampleTitle(shot);
      },
      2500));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - click).count();
  EXPECT_LT(ms, 2500);
  QuitAtTheTitle(p, display, w);
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
}

}  // namespace
}  // namespace tovrik::test
