// Draws the sample game's title screen as PNG files at build time: the
// background with the game's name, and the buttons スタート and 終了, each a
// picture of two cells (without the focus above, with it below) that
// system/title/title.scn places. The lettering comes from the system's
// Japanese font through the engine's own font face.
//
// Usage: draw_title <folder for the pictures>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "canvas.h"

namespace {

constexpr int kScreenW = 1280, kScreenH = 720;
constexpr int kButtonW = 320, kButtonH = 72;

// A rounded rectangle with a border, at (x, y).
void DrawPlate(Canvas& c, int x, int y, int w, int h, uint32_t fill, uint32_t border) {
  const double r = 16;
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px) {
      const double dx = std::max({r - (px + 0.5), (px + 0.5) - (w - r), 0.0});
      const double dy = std::max({r - (py + 0.5), (py + 0.5) - (h - r), 0.0});
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d > r) continue;
      const int coverage = int(std::clamp((r - d) * 255, 0.0, 255.0));
      Blend(c, x + px, y + py, d > r - 3 ? border : fill, coverage);
    }
}

// Evening sky over a dark hill line, the game's name above the buttons.
Canvas Background() {
  Canvas c(kScreenW, kScreenH);
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x) {
      const double hill = 560 + 40 * std::sin(x / 170.0) + 18 * std::sin(x / 53.0);
      c.At(x, y) = y > hill ? Mix(0xFF1C2433u, 0xFF10141Du, (y - hill) / (kScreenH - hill))
                            : Mix(0xFF23305Cu, 0xFFE79A6Bu, std::pow(double(y) / hill, 1.6));
    }
  DrawText(c, u"Tovrik サンプル", 72, kScreenW / 2, 200, 0xFFFFFFFFu);
  return c;
}

// The two cells of a button: plain, then focused.
Canvas Button(const std::u16string& label) {
  Canvas c(kButtonW, kButtonH * 2);
  DrawPlate(c, 0, 0, kButtonW, kButtonH, 0xC0182038u, 0xFFB8C4E0u);
  DrawText(c, label, 36, kButtonW / 2, kButtonH / 2, 0xFFFFFFFFu);
  DrawPlate(c, 0, kButtonH, kButtonW, kButtonH, 0xF0F4D58Au, 0xFFFFFFFFu);
  DrawText(c, label, 36, kButtonW / 2, kButtonH + kButtonH / 2, 0xFF3A2410u);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_title <folder>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  Canvas bg = Background(), start = Button(u"スタート"), quit = Button(u"終了");
  bool ok = WriteCanvas(out / "bg.png", bg);
  ok = WriteCanvas(out / "start.png", start) && ok;
  ok = WriteCanvas(out / "quit.png", quit) && ok;
  return ok ? 0 : 1;
}
