// Draws the sample game's title screen as PNG files at build time: the
// background with the game's name, and the buttons スタート, 終了 and
// ギャラリー, each a picture of two cells (without the focus above, with it
// below) that system/title/title.scn places. The lettering comes from the system's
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

using sample::Button;
using sample::Canvas;
using sample::DrawText;
using sample::WriteCanvas;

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
  Canvas gallery = Button(u"ギャラリー");
  ok = WriteCanvas(out / "gallery.png", gallery) && ok;
  return ok ? 0 : 1;
}
