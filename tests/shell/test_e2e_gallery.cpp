// The sample game's gallery on the real executable, opened from the title's
// ギャラリー: before the story only the title tune (heard at the title) shows
// its thumbnail; once the story has been played by keys, the album shows
// the room and the girl, the scene slot the story, and a click on the
// room's thumbnail shows the room over the whole screen; after a restart
// the album still shows what was unlocked (the system data).
#include <gtest/gtest.h>

#include "shell/e2e/sample_title.h"

namespace tovrik::test {
namespace {

// Probes of system/gallery/gallery.scn with the pictures draw_gallery.cpp
// makes: the corner of the background, the wall and the girl's dress in the
// album's slots, the dress in the story's slot, the tune's plate.
constexpr int kCornerX = 20, kCornerY = 20;
constexpr uint32_t kCorner = 0x1E2440;
constexpr int kRoomWallX = 200, kRoomWallY = 237;  // サム固定0
constexpr uint32_t kThumbWall = 0xC0D3E0;
constexpr int kGirlDressX = 450, kGirlDressY = 282;    // サム固定1
constexpr int kStoryDressX = 170, kStoryDressY = 542;  // サムネイル0
constexpr uint32_t kDress = 0x3A6EA5;
constexpr int kTuneX = 700, kTuneY = 180;  // サムネイル1, inside the plate's border
constexpr uint32_t kTune = 0x6A3C8C;
constexpr int kBackX = 1040, kBackY = 660;  // 戻る
// The room shown whole: the wall right of its window.
constexpr int kWallX = 900, kWallY = 120;
constexpr uint32_t kWall = 0xD3E0EA;

class EndToEndGallery : public SampleAtTitle {
 protected:
  void SetUp() override { StartAtTitle(TOVRIK_SAMPLE_GAME); }
  bool Shows(int x, int y, uint32_t rgb, int tolerance = 10) {
    return Capture() && NearColour(shot->At(x, y), rgb, tolerance);
  }
  // Until the probe shows the colour (or the game ends).
  ::testing::AssertionResult WaitFor(int x, int y, uint32_t rgb) {
    if (WaitUntil([&] { return Shows(x, y, rgb) || !p->Running(); }, kStartMs) && p->Running())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "at " << std::dec << x << "," << y << std::hex << " "
                                         << (shot ? shot->At(x, y) : 0) << " for " << rgb << "\n"
                                         << p->StdErr();
  }
  // The gallery, once faded in.
  ::testing::AssertionResult OpenGallery() {
    if (!ClickAt(*p, w, kTitleGalleryX, kTitleGalleryY)) return ::testing::AssertionFailure() << "xdotool";
    ::testing::AssertionResult shown = WaitFor(kCornerX, kCornerY, kCorner);
    return shown ? WaitFor(kTuneX, kTuneY, kTune) : shown;
  }
};

TEST_F(EndToEndGallery, TheStoryUnlocksTheAlbumAndTheScene) {
  // Before the story: the tune's slot only.
  ASSERT_TRUE(OpenGallery());
  EXPECT_FALSE(NearColour(shot->At(kRoomWallX, kRoomWallY), kThumbWall, 10))
      << std::hex << shot->At(kRoomWallX, kRoomWallY);
  EXPECT_FALSE(NearColour(shot->At(kGirlDressX, kGirlDressY), kDress, 10));
  EXPECT_FALSE(NearColour(shot->At(kStoryDressX, kStoryDressY), kDress, 10));
  ASSERT_TRUE(ClickAt(*p, w, kBackX, kBackY));
  ASSERT_TRUE(WaitForTitle()) << p->StdErr();

  ASSERT_TRUE(PlaySampleStoryToTitle(display, *p, w, kStartMs)) << p->StdErr();
  ASSERT_TRUE(OpenGallery());
  EXPECT_TRUE(WaitFor(kRoomWallX, kRoomWallY, kThumbWall));
  EXPECT_TRUE(NearColour(shot->At(kGirlDressX, kGirlDressY), kDress, 10))
      << std::hex << shot->At(kGirlDressX, kGirlDressY);
  EXPECT_TRUE(NearColour(shot->At(kStoryDressX, kStoryDressY), kDress, 10))
      << std::hex << shot->At(kStoryDressX, kStoryDressY);

  // The room's thumbnail shows the room; a click brings the gallery back.
  ASSERT_TRUE(ClickAt(*p, w, kRoomWallX, kRoomWallY));
  EXPECT_TRUE(WaitFor(kWallX, kWallY, kWall));
  ASSERT_TRUE(ClickAt(*p, w, kWallX, kWallY));
  EXPECT_TRUE(WaitFor(kCornerX, kCornerY, kCorner));

  ASSERT_TRUE(ClickAt(*p, w, kBackX, kBackY));
  ASSERT_TRUE(WaitForTitle()) << p->StdErr();
  ASSERT_TRUE(QuitSampleGame(display, *p, w, kStartMs));
  ASSERT_NO_FATAL_FAILURE(EndsCleanly());

  // Started again: the system data kept what was unlocked.
  ASSERT_NO_FATAL_FAILURE(LaunchAtTitle());
  ASSERT_TRUE(OpenGallery());
  EXPECT_TRUE(WaitFor(kRoomWallX, kRoomWallY, kThumbWall));
  EXPECT_TRUE(NearColour(shot->At(kStoryDressX, kStoryDressY), kDress, 10))
      << std::hex << shot->At(kStoryDressX, kStoryDressY);
  ASSERT_TRUE(ClickAt(*p, w, kBackX, kBackY));
  ASSERT_TRUE(WaitForTitle()) << p->StdErr();
  ASSERT_TRUE(QuitSampleGame(display, *p, w, kStartMs));
  ASSERT_TRUE(p->WaitExit(kStartMs)) << p->StdErr();
  EXPECT_EQ(p->ExitStatus(), 0) << p->StdErr();
}

}  // namespace
}  // namespace tovrik::test
