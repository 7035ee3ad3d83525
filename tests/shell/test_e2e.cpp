// The real executable on a private X server.
#include <gtest/gtest.h>
#include <signal.h>

#include "shell/e2e/tovrik_process.h"

namespace tovrik::test {
namespace {

// Generous: the sanitizer build starts slowly.
constexpr uint32_t kStartMs = 30000;
constexpr uint32_t kEndMs = 20000;

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (!display.Ok()) GTEST_SKIP() << "no X server (install Xvfb)";
    game.WriteText("system/setting.csv", "タイトル,Tovrik\r\n画面解像度,1280,720\r\n");
  }
  VirtualDisplay display{1920, 1080};
  GameFolder game;
};

// Waits for the window and checks the process is still running.
unsigned long WindowOf(TovrikProcess& p) {
  std::optional<unsigned long> w = p.WaitForWindow(kStartMs);
  EXPECT_TRUE(w.has_value()) << "no window; standard error:\n" << p.StdErr();
  return w.value_or(0);
}

TEST_F(EndToEnd, ClosingTheWindowEndsCleanly) {
  TovrikProcess p(display, game);
  ASSERT_TRUE(p.Started());
  ASSERT_NE(WindowOf(p), 0u);
  ASSERT_TRUE(p.RequestClose());
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
  EXPECT_EQ(p.StdErr().find("ErrorCode"), std::string::npos) << p.StdErr();
}

TEST_F(EndToEnd, ATerminationSignalIsACloseRequest) {
  TovrikProcess p(display, game);
  ASSERT_NE(WindowOf(p), 0u);
  ASSERT_EQ(kill(p.Pid(), SIGTERM), 0);
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
}

TEST_F(EndToEnd, ASecondStartEndsAtOnceAndTheFirstKeepsRunning) {
  TovrikProcess first(display, game);
  ASSERT_NE(WindowOf(first), 0u);

  TovrikProcess second(display, game);
  ASSERT_TRUE(second.WaitExit(kEndMs)) << second.StdErr();
  EXPECT_EQ(second.ExitStatus(), 0) << second.StdErr();
  EXPECT_TRUE(first.Running());

  ASSERT_TRUE(first.RequestClose());
  ASSERT_TRUE(first.WaitExit(kEndMs)) << first.StdErr();
  EXPECT_EQ(first.ExitStatus(), 0) << first.StdErr();

  // With the first gone, the next start is the first again.
  TovrikProcess third(display, game);
  ASSERT_NE(WindowOf(third), 0u);
  ASSERT_TRUE(third.RequestClose());
  ASSERT_TRUE(third.WaitExit(kEndMs));
  EXPECT_EQ(third.ExitStatus(), 0);
}

TEST_F(EndToEnd, TheWindowIsCentredWithItsClassIconAndAspect) {
  TovrikProcess p(display, game);
  unsigned long w = WindowOf(p);
  ASSERT_NE(w, 0u);
  auto g = p.X().Geometry(w);
  ASSERT_TRUE(g.has_value());
  // The settings' screen size, 1280 x 720, fits 1920 x 1080.
  EXPECT_EQ(g->w, 1280);
  EXPECT_EQ(g->h, 720);
  EXPECT_EQ(g->x, (1920 - 1280) / 2);
  EXPECT_EQ(g->y, (1080 - 720) / 2);
  EXPECT_EQ(p.X().ClassName(w), "TOVRIK_WIN");
  EXPECT_FALSE(p.X().Title(w).empty());
  EXPECT_EQ(p.X().IconSize(w), std::make_pair(32, 32));
  EXPECT_EQ(p.X().AspectHint(w), std::make_pair(1280, 720));
  ASSERT_TRUE(p.RequestClose());
  ASSERT_TRUE(p.WaitExit(kEndMs));
  EXPECT_EQ(p.ExitStatus(), 0);
}

bool ClientBecomes(TovrikProcess& p, unsigned long w, int width, int height) {
  return WaitUntil(
      [&] {
        auto g = p.X().Geometry(w);
        return g && g->w == width && g->h == height;
      },
      kEndMs);
}

TEST_F(EndToEnd, AResizeKeepsTheAspectWhenItEnds) {
  TovrikProcess p(display, game);
  unsigned long w = WindowOf(p);
  ASSERT_NE(w, 0u);
  // The right edge to 100: the height follows from the 192 minimum.
  ASSERT_TRUE(p.X().Resize(w, 100, 720));
  EXPECT_TRUE(ClientBecomes(p, w, 100, 108));
  // The corner: the smaller side leads.
  ASSERT_TRUE(p.X().Resize(w, 1000, 540));
  EXPECT_TRUE(ClientBecomes(p, w, 960, 540));
  ASSERT_TRUE(p.RequestClose());
  ASSERT_TRUE(p.WaitExit(kEndMs));
  EXPECT_EQ(p.ExitStatus(), 0);
}

TEST_F(EndToEnd, AltTwoHalvesAltOneRestores) {
  TovrikProcess p(display, game);
  unsigned long w = WindowOf(p);
  ASSERT_NE(w, 0u);
  const std::string id = std::to_string(w);
  ASSERT_TRUE(p.Xdotool({"key", "--window", id, "alt+2"})) << "xdotool is needed";
  EXPECT_TRUE(ClientBecomes(p, w, 640, 360));
  ASSERT_TRUE(p.Xdotool({"key", "--window", id, "alt+1"}));
  EXPECT_TRUE(ClientBecomes(p, w, 1280, 720));
  ASSERT_TRUE(p.RequestClose());
  ASSERT_TRUE(p.WaitExit(kEndMs));
  EXPECT_EQ(p.ExitStatus(), 0);
}

}  // namespace
}  // namespace tovrik::test
