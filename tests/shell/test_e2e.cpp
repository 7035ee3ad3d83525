// The real executable on a private X server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "script/opcodes.h"
#include "shell/e2e/sample_title.h"
#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"
#include "support/adb_builder.h"
#include "support/sample_tune.h"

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
    // The start-up script: a minute's wait, then nothing more to run.
    AdbBuilder init;
    init.Command(op::kWait).Number(3600);
    std::vector<uint8_t> adb = init.Build();
    game.WriteBytes("system/initialize.adb", std::string(adb.begin(), adb.end()));
  }
  VirtualDisplay display{1920, 1080};
  GameFolder game;
};

// Waits for the window and checks the process is still running.
unsigned long WindowOf(TovrikProcess& p) { return WaitForGameWindow(p, kStartMs); }

TEST_F(EndToEnd, ClosingTheWindowEndsCleanly) {
  TovrikProcess p(display, game);
  ASSERT_TRUE(p.Started());
  ASSERT_NE(WindowOf(p), 0u);
  ASSERT_TRUE(p.RequestClose());
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
  EXPECT_EQ(p.StdErr().find("ErrorCode"), std::string::npos) << p.StdErr();
}

// The game thread draws frames into the window: with every layer empty they
// are the clear colour, opaque black. The root is painted magenta first, so
// a window that no frame reached would show it instead.
TEST_F(EndToEnd, TheWindowShowsFramesOfTheClearColour) {
  XClient x(display.Name());
  ASSERT_TRUE(x.PaintRoot(0xFF00FF));
  TovrikProcess p(display, game);
  unsigned long w = WindowOf(p);
  ASSERT_NE(w, 0u);
  std::optional<Screenshot> shot;
  bool black = WaitUntil(
      [&] {
        shot = CaptureWindow(display.Name(), w);
        return shot && shot->CountOtherThan(0x000000) == 0;
      },
      kStartMs);
  ASSERT_TRUE(shot.has_value()) << "xwd (x11-apps) is needed";
  EXPECT_EQ(shot->width, 1280);
  EXPECT_EQ(shot->height, 720);
  EXPECT_TRUE(black) << shot->CountOtherThan(0x000000) << " pixels are not black, e.g. " << std::hex
                     << shot->At(shot->width / 2, shot->height / 2);
  ASSERT_TRUE(p.RequestClose());
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
  EXPECT_EQ(p.StdErr().find("ErrorCode"), std::string::npos) << p.StdErr();
}

// The sample's own settings and start-up script, compiled from its source;
// its "system" may be an archive (TOVRIK_SAMPLE_ARCHIVE).
void CopySampleGame(const GameFolder& game) { CopyGame(TOVRIK_SAMPLE_GAME, game); }

// The title is a layout: スタート plays the story (the title goes) and comes
// back to it, 終了 ends the game. Also without a sound device: the sound is
// mixed into nothing.
TEST_F(EndToEnd, TheSampleGamesTitleStartsTheStoryAndQuits) {
  CopySampleGame(game);
  TovrikProcess p(display, game, {}, {{"SDL_AUDIODRIVER", "no-such-driver"}});
  unsigned long w = WindowOf(p);
  ASSERT_NE(w, 0u);
  std::optional<Screenshot> shot;
  auto title = [&](bool shown) {
    return WaitUntil(
        [&] {
          shot = CaptureWindow(display.Name(), w);
          return !p.Running() || ShowsSampleTitle(shot) == shown;
        },
        kStartMs);
  };
  ASSERT_TRUE(title(true));
  ASSERT_TRUE(ShowsSampleTitle(shot)) << "xwd (x11-apps) is needed; standard error:\n" << p.StdErr();
  // スタート's plate is drawn over the sky, its label in white.
  size_t label = 0;
  for (int y = 400; y < 472; ++y)
    for (int x = 480; x < 800; ++x) label += shot->At(x, y) == 0xFFFFFF;
  EXPECT_GT(label, 100u);

  ASSERT_TRUE(ClickAt(p, w, kTitleStartX, kTitleStartY));
  EXPECT_TRUE(title(false)) << "the story did not start";
  EXPECT_TRUE(FinishSampleStory(display, p, w, kStartMs)) << "the title did not come back";
  ASSERT_TRUE(QuitSampleGame(display, p, w, kStartMs));
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
  EXPECT_EQ(p.StdErr().find("ErrorCode"), std::string::npos) << p.StdErr();
  EXPECT_NE(p.StdErr().find("sound is mixed into nothing"), std::string::npos) << p.StdErr();
}

// The title has music: SDL's disk audio driver writes what the device
// plays, and the tune's notes are found in it in their order.
TEST_F(EndToEnd, TheSampleGamesTitleHasItsTune) {
  CopySampleGame(game);
  const std::string raw = game.Path() + "audio.raw";
  TovrikProcess p(display, game, {}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}});
  unsigned long w = WindowOf(p);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(
      WaitUntil([&] { return ShowsSampleTitle(CaptureWindow(display.Name(), w)) || !p.Running(); }, kStartMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  ASSERT_TRUE(QuitSampleGame(display, p, w, kStartMs));  // 終了, はい
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
  std::ifstream f(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  ASSERT_GT(samples.size(), 48000u * 2) << "less than a second was written";
  const std::vector<double> heard = HeardNotes(samples, 48000);
  // The title plays it while it waits for the player.
  ASSERT_GE(heard.size(), 6u) << "the tune was not heard";
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(heard[i], kTuneNotes[i]) << i;
}

// Start-up failures show their box on standard error and end with status 1;
// nothing is left on the screen.
TEST_F(EndToEnd, NoSettingsFileEndsTheStartUp) {
  std::filesystem::remove(std::filesystem::path(game.Path()) / "system" / "setting.csv");
  TovrikProcess p(display, game);
  ASSERT_TRUE(p.WaitExit(kStartMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 1) << p.StdErr();
  const std::string err = p.StdErr();
  EXPECT_NE(err.find("システム設定の読み込みに失敗しました。"), std::string::npos) << err;
  EXPECT_NE(err.find("ErrorCode 00000001"), std::string::npos) << err;
}

TEST_F(EndToEnd, AMissingStartUpScriptIsReportedAndTheProgramEnds) {
  std::filesystem::remove(std::filesystem::path(game.Path()) / "system" / "initialize.adb");
  TovrikProcess p(display, game);
  ASSERT_TRUE(p.WaitExit(kStartMs)) << p.StdErr();
  const std::string err = p.StdErr();
  EXPECT_NE(err.find("シナリオファイルの読み込みに失敗しました。"), std::string::npos) << err;
  EXPECT_NE(err.find("FileName : system\\initialize.adb"), std::string::npos) << err;
  EXPECT_NE(err.find("ゲームの初期化に失敗しました。"), std::string::npos) << err;
  EXPECT_EQ(p.ExitStatus(), 1) << err;
}

TEST_F(EndToEnd, AStartUpScriptThatEndsTheApplicationExitsCleanly) {
  std::filesystem::remove(std::filesystem::path(game.Path()) / "system" / "initialize.adb");
  game.WriteText("system/initialize.adv", "; ends at once\n<EXIT TYPE=\"APP\">\n");
  const auto start = std::chrono::steady_clock::now();
  TovrikProcess p(display, game);
  ASSERT_TRUE(p.WaitExit(kStartMs)) << p.StdErr();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
  EXPECT_EQ(p.StdErr().find("ErrorCode"), std::string::npos) << p.StdErr();
  EXPECT_LT(ms, 10000);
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
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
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
  // A hand takes a moment before the next drag. Without it the second size
  // can reach the server while the game still reads back its own snap, and
  // is then taken as already settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The corner: the smaller side leads.
  ASSERT_TRUE(p.X().Resize(w, 1000, 540));
  EXPECT_TRUE(ClientBecomes(p, w, 960, 540));
  ASSERT_TRUE(p.RequestClose());
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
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
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
}

// A display number with no server behind it.
std::string DeadDisplay() {
  for (int n = 97;; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) return ":" + std::to_string(n);
}

using Clock = std::chrono::steady_clock;
int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Without a display SDL would fall back to a driver that shows nothing: the
// game played unseen and kept the single-instance lock. It refuses, says
// why, and the next start on a display opens its window.
TEST_F(EndToEnd, NoDisplayEndsTheStartUpAndFreesTheLock) {
  const std::vector<std::pair<std::string, std::string>> cases[] = {
      {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}},
      {{"DISPLAY", DeadDisplay()}, {"SDL_VIDEODRIVER", ""}},
  };
  for (const auto& env : cases) {
    SCOPED_TRACE(env[0].second.empty() ? "DISPLAY unset" : "DISPLAY=" + env[0].second);
    const auto start = Clock::now();
    TovrikProcess p(display, game, {}, env);
    ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(p.ExitStatus(), 1) << p.StdErr();
    EXPECT_NE(p.StdErr().find("tovrik: cannot open the display: "), std::string::npos) << p.StdErr();
  }
  TovrikProcess next(display, game, {}, {{"SDL_VIDEODRIVER", ""}});
  ASSERT_NE(WindowOf(next), 0u);
  ASSERT_TRUE(next.RequestClose());
  ASSERT_TRUE(next.WaitExit(kEndMs)) << next.StdErr();
  EXPECT_EQ(next.ExitStatus(), 0) << next.StdErr();
}

// A display that goes away ends the game as a fatal error does: the reason
// on standard error, the threads stopped, status 1 (a sanitizer report
// would make it another). Xlib's own handlers called exit() instead.
void ExpectEndsWhenTheDisplayGoes(const std::string& displayName, TovrikProcess& p,
                                  const std::function<void(unsigned long)>& loseIt, const std::string& said) {
  unsigned long w = WindowOf(p);
  ASSERT_NE(w, 0u);
  // Playing: the first frame has replaced the root's magenta (the window
  // shows before the start-up is over).
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::optional<Screenshot> shot = CaptureWindow(displayName, w);
        return shot && shot->CountOtherThan(0x000000) == 0;
      },
      kStartMs))
      << "no frame; xwd (x11-apps) is needed";
  const auto start = Clock::now();
  loseIt(w);
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_EQ(p.ExitStatus(), 1) << p.StdErr();
  EXPECT_NE(p.StdErr().find("tovrik: " + said), std::string::npos) << p.StdErr();
  EXPECT_EQ(p.StdErr().find("Sanitizer"), std::string::npos) << p.StdErr();
}

TEST_F(EndToEnd, AKilledClientEndsTheGame) {
  ASSERT_TRUE(XClient(display.Name()).PaintRoot(0xFF00FF));
  TovrikProcess p(display, game);
  ExpectEndsWhenTheDisplayGoes(
      display.Name(), p,
      [&](unsigned long w) {
        ASSERT_TRUE(p.Xdotool({"windowkill", std::to_string(w)})) << "xdotool is needed";
      },
      "lost the connection to the display");
}

TEST_F(EndToEnd, AKilledServerEndsTheGame) {
  ASSERT_TRUE(XClient(display.Name()).PaintRoot(0xFF00FF));
  TovrikProcess p(display, game);
  ExpectEndsWhenTheDisplayGoes(
      display.Name(), p, [&](unsigned long) { ASSERT_TRUE(display.Kill()) << "needs a private Xvfb"; },
      "lost the connection to the display");
}

// The connection stays, the window is gone: the next request about it is
// refused, or its destruction is noticed first.
TEST_F(EndToEnd, AWindowDestroyedByAnotherProgramEndsTheGame) {
  XClient other(display.Name());
  ASSERT_TRUE(other.PaintRoot(0xFF00FF));
  TovrikProcess p(display, game);
  ExpectEndsWhenTheDisplayGoes(
      display.Name(), p, [&](unsigned long w) { ASSERT_TRUE(other.DestroyWindow(w)); }, "");
  const std::string err = p.StdErr();
  EXPECT_TRUE(err.find("tovrik: the display refused a request") != std::string::npos ||
              err.find("tovrik: the window was destroyed by another program") != std::string::npos)
      << err;
}

// The settings accept a screen of one row; halving keeps it at least one
// pixel high, so it still gets its window.
TEST_F(EndToEnd, AScreenOfOneRowStillGetsAWindow) {
  game.WriteText("system/setting.csv", "タイトル,Tovrik\r\n画面解像度,16384,1\r\n");
  TovrikProcess p(display, game);
  unsigned long w = WindowOf(p);
  ASSERT_NE(w, 0u);
  auto g = p.X().Geometry(w);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->w, 1024);
  EXPECT_EQ(g->h, 1);
  ASSERT_TRUE(p.RequestClose());
  ASSERT_TRUE(p.WaitExit(kEndMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
}

}  // namespace
}  // namespace tovrik::test
