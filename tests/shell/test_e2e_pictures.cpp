// The sample game's story on the real executable, started from the title's
// スタート: screenshots of its window at chosen moments show the room faded
// in and the girl brought in by the rule wipe in front of it; back at the
// title, 終了 ends the game.
#include <gtest/gtest.h>

#include "shell/e2e/sample_title.h"
#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {
namespace {

// Probes of the 1280 x 720 picture as the sample draws it: the wall right of
// the window, and the dress (seen before and after the girl steps aside).
constexpr int kWallX = 900, kWallY = 120;
constexpr uint32_t kWall = 0xD3E0EA;
constexpr int kDressX = 560, kDressY = 650;
constexpr uint32_t kDress = 0x3A6EA5;

class EndToEndPictures : public SampleAtTitle {
 protected:
  void SetUp() override { StartAtTitle(TOVRIK_SAMPLE_GAME); }
};

TEST_F(EndToEndPictures, TheSampleStoryShowsTheRoomAndTheGirl) {
  // スタート plays the story.
  ASSERT_TRUE(ClickAt(*p, w, kTitleStartX, kTitleStartY)) << "xdotool is needed";

  // The room, faded in.
  EXPECT_TRUE(
      WaitUntil([&] { return (Capture() && NearColour(shot->At(kWallX, kWallY), kWall, 6)) || !p->Running(); },
                kStartMs))
      << std::hex << (shot ? shot->At(kWallX, kWallY) : 0);
  ASSERT_TRUE(shot && NearColour(shot->At(kWallX, kWallY), kWall, 6)) << p->StdErr();
  // The window's sky and the floor are there too.
  EXPECT_GT((shot->At(250, 380) & 0xFF), 0xD0u) << std::hex << shot->At(250, 380);
  EXPECT_TRUE(NearColour(shot->At(1100, 600), 0x7D5F42, 24)) << std::hex << shot->At(1100, 600);

  // The girl in front of it, once the wipe has shown her.
  EXPECT_TRUE(WaitUntil(
      [&] { return (Capture() && NearColour(shot->At(kDressX, kDressY), kDress, 6)) || !p->Running(); },
      kStartMs))
      << std::hex << (shot ? shot->At(kDressX, kDressY) : 0);
  ASSERT_TRUE(shot && NearColour(shot->At(kDressX, kDressY), kDress, 6)) << p->StdErr();
  EXPECT_TRUE(NearColour(shot->At(kWallX, kWallY), kWall, 6)) << std::hex << shot->At(kWallX, kWallY);

  // The story, played on by keys, returns to the title; 終了 ends the game.
  ASSERT_TRUE(FinishSampleStory(display, *p, w, kStartMs)) << p->StdErr();
  ASSERT_TRUE(QuitSampleGame(display, *p, w, kStartMs));
  ASSERT_NO_FATAL_FAILURE(EndsCleanly());
}

// The story fades its pictures out before the title comes back, so a second
// play starts from black: the room is there before the girl is.
TEST_F(EndToEndPictures, TheStoryPlayedAgainStartsFromBlack) {
  ASSERT_TRUE(PlaySampleStoryToTitle(display, *p, w, kStartMs)) << p->StdErr();

  ASSERT_TRUE(ClickAt(*p, w, kTitleStartX, kTitleStartY));
  ASSERT_TRUE(WaitUntil([&] { return (Capture() && NearColour(shot->At(kWallX, kWallY), kWall, 6)) || !p->Running(); },
                        kStartMs))
      << p->StdErr();
  EXPECT_FALSE(NearColour(shot->At(kDressX, kDressY), kDress, 6)) << std::hex << shot->At(kDressX, kDressY);

  ASSERT_TRUE(FinishSampleStory(display, *p, w, kStartMs)) << p->StdErr();
  ASSERT_TRUE(QuitSampleGame(display, *p, w, kStartMs));
  ASSERT_TRUE(p->WaitExit(kStartMs)) << p->StdErr();
  EXPECT_EQ(p->ExitStatus(), 0) << p->StdErr();
}

}  // namespace
}  // namespace tovrik::test
