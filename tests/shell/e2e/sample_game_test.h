// A test of the sample game on the real executable: a copy of the game
// (TOVRIK_SAMPLE_GAME, defined by the test's target) started on a private X
// server without a sound device, and waiting at its title after the logo's
// movie. Header only: each test executable names its own game.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/e2e/sample_title.h"
#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {

class SampleGameTest : public testing::Test {
 protected:
  static constexpr uint32_t kStartMs = 30000;

  void SetUp() override {
    if (!display.Ok()) GTEST_SKIP() << "no X server (install Xvfb)";
    CopyGame(TOVRIK_SAMPLE_GAME, game);
    p.emplace(display, game, std::vector<std::string>{},
              std::vector<std::pair<std::string, std::string>>{{"SDL_AUDIODRIVER", "no-such-driver"}});
    std::optional<unsigned long> id = p->WaitForWindow(kStartMs);
    ASSERT_TRUE(id.has_value()) << p->StdErr();
    w = *id;
    ASSERT_TRUE(WaitForTitle());
    ASSERT_TRUE(shot.has_value()) << "xwd (x11-apps) is needed";
    ASSERT_TRUE(ShowsSampleTitle(shot)) << p->StdErr();
  }
  // A screenshot of the whole window into shot.
  bool Capture() {
    shot = CaptureWindow(display.Name(), w);
    return shot && shot->width == 1280 && shot->height == 720;
  }
  // Until the title shows (false when the game ends first or the time is up).
  bool WaitForTitle() {
    return WaitUntil([&] { return (Capture() && ShowsSampleTitle(shot)) || !p->Running(); }, kStartMs) &&
           ShowsSampleTitle(shot);
  }

  VirtualDisplay display{1920, 1080};
  GameFolder game;
  std::optional<TovrikProcess> p;
  unsigned long w = 0;
  std::optional<Screenshot> shot;
};

}  // namespace tovrik::test
