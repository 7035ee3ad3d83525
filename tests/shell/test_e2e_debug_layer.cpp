// The sample game (its scripts and settings, from the sources) with the
// settings' debug window switched on: the real executable draws the debug
// box's text in the top-right corner of its window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {
namespace {

// The sample's sources written into the game folder as the build does it
// (text files from UTF-8 to code page 932, others as they are); a last
// settings line turns the debug window on (the last line of a key wins).
void CopySampleWithDebugWindow(const GameFolder& game) {
  const std::filesystem::path root = std::filesystem::path(TOVRIK_SOURCE_DIR) / "sample" / "game";
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string rel = std::filesystem::relative(e.path(), root).generic_string();
    std::string content = bytes.str();
    if (rel == "system/setting.csv") content += "デバッグウィンドウ,ON\r\n";
    const std::string ext = e.path().extension().string();
    if (ext == ".adv" || ext == ".csv" || ext == ".scn" || ext == ".txt" || ext == ".ani")
      game.WriteText(rel, content);
    else
      game.WriteBytes(rel, content);
  }
}

// Pixels of the region that are not black.
size_t Lit(const Screenshot& s, int left, int top, int right, int bottom) {
  size_t n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) n += s.At(x, y) != 0;
  return n;
}

TEST(EndToEndDebugLayer, TheSampleWithTheDebugWindowShowsTextInTheBox) {
  VirtualDisplay display(1920, 1080);
  if (!display.Ok()) GTEST_SKIP() << "no X server (install Xvfb)";
  GameFolder game;
  CopySampleWithDebugWindow(game);
  TovrikProcess p(display, game);
  std::optional<unsigned long> w = p.WaitForWindow(30000);
  ASSERT_TRUE(w.has_value()) << p.StdErr();

  // The sample's 1280 x 720 picture: with font size 7 at 20 the box is
  // 408 x 152, 20 pixels from the top and the right edge. Over the black
  // picture only its text shows.
  const int left = 1280 - 20 - 408, top = 20, right = 1280 - 20, bottom = 20 + 152;
  std::optional<Screenshot> shot;
  size_t inBox = 0;
  const bool shown = WaitUntil(
      [&] {
        shot = CaptureWindow(display.Name(), *w);
        if (!shot || shot->width != 1280 || shot->height != 720) return !p.Running();
        inBox = Lit(*shot, left, top, right, bottom);
        return inBox > 50 || !p.Running();
      },
      30000);
  ASSERT_TRUE(shot.has_value()) << "xwd (x11-apps) is needed";
  EXPECT_TRUE(shown);
  EXPECT_GT(inBox, 50u) << p.StdErr();
  EXPECT_EQ(shot->CountOtherThan(0x000000), inBox) << "lit pixels outside the box";

  // The title waits for the player (its pictures, drawn by the build, are
  // not among the sources: nothing of it shows).
  ASSERT_TRUE(p.RequestClose());
  ASSERT_TRUE(p.WaitExit(30000)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
  EXPECT_EQ(p.StdErr().find("ErrorCode"), std::string::npos) << p.StdErr();
}

}  // namespace
}  // namespace tovrik::test
