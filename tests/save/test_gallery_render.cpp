// A gallery screen filled by the galleries and drawn offscreen under a
// virtual display: album slots with a seen entry, an unseen one and one
// outside the album; music slots of a heard and an unheard track.
#include <gtest/gtest.h>

#include "save/gallery.h"
#include "screens/scn_render_fixture.h"

namespace tovrik::test {
namespace {

CCSVRead Csv(const std::string& text) {
  CCSVRead list;
  list.LoadFromBytes(text.data(), text.size());
  return list;
}

class GalleryRender : public ScnRenderTest {
 protected:
  void SetUp() override {
    ScnRenderTest::SetUp();
    g_SystemSetting.fontSizes[6] = 10;
  }
  void TearDown() override {
    g_CGMemorial.Clear();
    g_BGMMemorial.Clear();
    ScnRenderTest::TearDown();
  }
};

TEST_F(GalleryRender, SlotsShowWhatWasSeenAndHeard) {
  Png("th/a.png", 20, 20, 0xFFFF0000u);  // red: the seen entry
  Png("th/b.png", 20, 20, 0xFF00FF00u);  // green: never seen, never shown
  Png("th/1.png", 20, 20, 0xFFFFFF00u);  // yellow: the heard track
  Png("th/2.png", 20, 20, 0xFFFF00FFu);  // magenta: not heard
  Png("system/blank.png", 20, 20, 0xFF0000FFu);
  ASSERT_EQ(g_CGMemorial.LoadFrom(Csv("h\n0,th\\a.png,cg\\a1.png,cg\\a2.png\n0,th\\b.png,cg\\b1.png\n")),
            memload::kLoaded);
  ASSERT_EQ(g_BGMMemorial.LoadFrom(Csv("h\nAB,th\\1.png,img\\1.png,bgm\\1.ogg,1:00\n"
                                       "CD,th\\2.png,img\\2.png,bgm\\2.ogg,2:00\n")),
            memload::kLoaded);
  g_CGMemorial.UnlockFile(CFileID(u"cg", u"a2.png"));
  g_BGMMemorial.UnlockFile(CFileID(u"bgm", u"1.ogg"));

  ScnBuilder b;
  for (int i = 0; i < 3; ++i)
    b.Control({.name = "サム固定" + std::to_string(i), .pos = {{20 * i, 0, 20 * i + 20, 20}}, .alpha = 100});
  for (int n = 0; n < 2; ++n) {
    const int x = 80 * n;
    b.Control({.name = "サムネイル" + std::to_string(n), .pos = {{x, 40, x + 20, 60}}, .alpha = 100})
        .Control({.name = "曲名" + std::to_string(n), .pos = {{x + 20, 40, x + 80, 60}}, .alpha = 100})
        .Control({.name = "曲時間" + std::to_string(n), .pos = {{x + 20, 60, x + 80, 80}}, .alpha = 100});
  }
  WriteLayout(b, "gallery");
  ASSERT_EQ(layer_.LoadLayout(LayoutId("gallery")), 0);
  ASSERT_TRUE(layer_.Show(true));

  const CFileID blank(u"system", u"blank.png");
  ShowCGThumbnail(layer_, 0, 0, 0, blank);
  ShowCGThumbnail(layer_, 0, 1, 1, blank);
  ShowCGThumbnail(layer_, 0, 2, 2, blank);  // outside the album
  ShowMusicSlot(layer_, 0, 0, blank);
  ShowMusicSlot(layer_, 1, 1, blank);
  DrawFrame();

  const Rgb black{0, 0, 0}, white{255, 255, 255}, grey{128, 128, 128};
  EXPECT_TRUE(Near(10, 10, {255, 0, 0}));  // the thumbnail
  EXPECT_TRUE(Near(30, 10, black));        // no picture
  EXPECT_TRUE(Near(50, 10, {0, 0, 255}));  // the blank
  EXPECT_TRUE(Near(10, 50, {255, 255, 0}));
  EXPECT_TRUE(Near(90, 50, black));
  // The titles and times, centred: white when heard, half when not.
  EXPECT_TRUE(Near(50, 50, white));
  EXPECT_TRUE(Near(50, 70, white));
  EXPECT_TRUE(Near(130, 50, grey));
  EXPECT_TRUE(Near(130, 70, grey));
  EXPECT_TRUE(Near(25, 50, black));

  // A track outside the music room: the blank, and the texts left as they
  // were, at half strength.
  ShowMusicSlot(layer_, 5, 0, blank);
  DrawFrame();
  EXPECT_TRUE(Near(10, 50, {0, 0, 255}));
  EXPECT_TRUE(Near(50, 50, grey));
}

}  // namespace
}  // namespace tovrik::test
