// Draws the sample game's gallery screen as PNG files at build time: its
// background with the headings and the slots' outlines, the thumbnails of
// the album's two pictures (sampled from the pictures the story shows), of
// the story and of the title tune, the tune's large picture, the blank of a
// slot the gallery has no entry for, the focus frame of a thumbnail, the 戻る
// button, and the see-through cover that waits for a click while a picture
// is viewed.
// system/gallery/gallery.scn places them.
//
// Usage: draw_gallery <folder for the pictures>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "canvas.h"
#include "sample_pictures.h"

namespace {

using sample::Canvas;

constexpr int kScreenW = 1280, kScreenH = 720;
constexpr int kThumbW = 240, kThumbH = 135;  // 3/16 of the screen
// The girl where the story leaves her: X=480 moved by -160, Y=80.
constexpr int kGirlX = 320, kGirlY = 80;
constexpr int kEyeX = 120, kEyeY = 135;

// The girl's pixel at screen coordinates, or 0 where she is not.
uint32_t Girl(int x, int y) {
  const int bx = x - kGirlX, by = y - kGirlY;
  if (bx < 0 || by < 0 || bx >= 320 || by >= 640) return 0;
  if (bx >= kEyeX && bx < kEyeX + 80 && by >= kEyeY && by < kEyeY + 40)
    return sample::Eyes(bx - kEyeX, by - kEyeY);
  return sample::Body(bx, by);
}

// A thumbnail of a 1280 x 720 picture given as a function of the pixel.
template <typename F>
Canvas Thumbnail(F picture) {
  Canvas c(kThumbW, kThumbH);
  for (int y = 0; y < kThumbH; ++y)
    for (int x = 0; x < kThumbW; ++x) c.At(x, y) = picture(x * kScreenW / kThumbW, y * kScreenH / kThumbH);
  return c;
}

// The background, with a faint outline where each thumbnail goes, so that a
// slot not yet unlocked is seen to be empty.
Canvas Background() {
  Canvas c(kScreenW, kScreenH);
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x) c.At(x, y) = Mix(0xFF1E2440u, 0xFF0E1020u, double(y) / kScreenH);
  const int slots[][2] = {{80, 170}, {360, 170}, {80, 430}, {680, 170}};
  for (const auto& s : slots)
    for (int y = s[1] - 3; y < s[1] + kThumbH + 3; ++y)
      for (int x = s[0] - 3; x < s[0] + kThumbW + 3; ++x)
        if (x < s[0] - 1 || y < s[1] - 1 || x >= s[0] + kThumbW + 1 || y >= s[1] + kThumbH + 1)
          c.At(x, y) = 0xFF3A4470u;
  sample::DrawText(c, u"ギャラリー", 56, kScreenW / 2, 70, 0xFFFFFFFFu);
  sample::DrawText(c, u"アルバム", 32, 340, 140, 0xFFE0E6F8u);
  sample::DrawText(c, u"回想", 32, 200, 400, 0xFFE0E6F8u);
  sample::DrawText(c, u"音楽", 32, 800, 140, 0xFFE0E6F8u);
  return c;
}

// A plate with a note and a caption.
Canvas Tune(int w, int h, int size) {
  Canvas c(w, h);
  sample::DrawPlate(c, 0, 0, w, h, 0xFF6A3C8Cu, 0xFFD8C4F0u);
  sample::DrawText(c, u"♪", size, w / 2, h / 2 - size / 3, 0xFFFFFFFFu);
  sample::DrawText(c, u"タイトル", size / 3, w / 2, h - size / 2, 0xFFFFFFFFu);
  return c;
}

Canvas Blank() {
  Canvas c(kThumbW, kThumbH);
  sample::DrawPlate(c, 0, 0, kThumbW, kThumbH, 0xFF40444Cu, 0xFF80848Cu);
  sample::DrawText(c, u"?", 64, kThumbW / 2, kThumbH / 2, 0xFF9098A0u);
  return c;
}

// A yellow border around a see-through middle.
Canvas Frame() {
  Canvas c(kThumbW, kThumbH);
  for (int y = 0; y < kThumbH; ++y)
    for (int x = 0; x < kThumbW; ++x)
      if (x < 6 || y < 6 || x >= kThumbW - 6 || y >= kThumbH - 6) c.At(x, y) = 0xFFFFD84Au;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_gallery <folder>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const auto room = [](int x, int y) { return sample::Room(x, y); };
  const auto girl = [](int x, int y) {
    const uint32_t g = Girl(x, y);
    return g ? g : Mix(0xFFF6DDE4u, 0xFFE2B8C8u, double(y) / kScreenH);
  };
  const auto story = [](int x, int y) {
    const uint32_t g = Girl(x, y);
    return g ? g : sample::Room(x, y);
  };
  Canvas pictures[] = {Background(),
                       Thumbnail(room),
                       Thumbnail(girl),
                       Thumbnail(story),
                       Tune(kThumbW, kThumbH, 64),
                       Tune(480, 270, 120),
                       Blank(),
                       Frame(),
                       sample::Button(u"戻る"),
                       Canvas(16, 16)};
  const char* names[] = {"bg.png",   "th_room.png", "th_girl.png", "th_story.png", "th_tune.png",
                         "tune.png", "blank.png",   "frame.png",   "back.png",     "cover.png"};
  bool ok = true;
  for (size_t i = 0; i < std::size(names); ++i) ok = sample::WriteCanvas(out / names[i], pictures[i]) && ok;
  return ok ? 0 : 1;
}
