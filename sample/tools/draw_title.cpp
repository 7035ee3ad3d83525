// Draws the sample game's title screen as PNG files at build time: the
// background with the game's name, and the buttons スタート, 終了 and
// ギャラリー, each a picture of two cells (without the focus above, with it
// below) that system/title/title.scn places. The lettering comes from the system's
// Japanese font through the engine's own font face.
// Also the title's button コンフィグ and its quit question (ask.scn), and,
// with --config, the configuration screen (system/config/config.scn).
//
// Usage: draw_title <folder for the pictures>
//        draw_title --config <folder for the configuration screen>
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
using sample::DrawPlate;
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

// The quit question's frame, and the size of its buttons.
constexpr int kAskW = 480, kAskH = 280, kSmallW = 160, kSmallH = 56;

Canvas AskFrame() {
  Canvas c(kAskW, kAskH);
  DrawPlate(c, 0, 0, kAskW, kAskH, 0xF0101830u, 0xFFB8C4E0u);
  DrawText(c, u"ゲームを終了しますか？", 32, kAskW / 2, 90, 0xFFFFFFFFu);
  return c;
}

// The configuration screen: its background with the heading, the three
// sliders' names and tracks (config.scn places the sliders over them), and
// the sliders' thumb.
constexpr int kTrackLeft = 440, kTrackRight = 1040;
constexpr int kTrackY[] = {260, 360, 460};

Canvas ConfigBackground() {
  Canvas c(kScreenW, kScreenH);
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x) c.At(x, y) = Mix(0xFF182848u, 0xFF0C1020u, double(y) / kScreenH);
  DrawText(c, u"コンフィグ", 56, kScreenW / 2, 120, 0xFFFFFFFFu);
  const char16_t* names[] = {u"BGM", u"SE", u"速度"};
  for (int i = 0; i < 3; ++i) {
    DrawText(c, names[i], 36, 320, kTrackY[i], 0xFFFFFFFFu);
    for (int y = kTrackY[i] - 4; y < kTrackY[i] + 4; ++y)
      for (int x = kTrackLeft; x < kTrackRight; ++x) c.At(x, y) = 0xFF5A6A90u;
  }
  return c;
}

Canvas Thumb() {
  Canvas c(40, 60);
  DrawPlate(c, 0, 0, 40, 60, 0xFFF4D58Au, 0xFFFFFFFFu);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--config") {
    const std::filesystem::path out = argv[2];
    std::filesystem::create_directories(out);
    Canvas bg = ConfigBackground(), thumb = Thumb(), back = Button(u"戻る");
    bool ok = WriteCanvas(out / "bg.png", bg);
    ok = WriteCanvas(out / "thumb.png", thumb) && ok;
    ok = WriteCanvas(out / "back.png", back) && ok;
    return ok ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_title <folder> | --config <folder>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  Canvas bg = Background(), start = Button(u"スタート"), quit = Button(u"終了");
  bool ok = WriteCanvas(out / "bg.png", bg);
  ok = WriteCanvas(out / "start.png", start) && ok;
  ok = WriteCanvas(out / "quit.png", quit) && ok;
  Canvas config = Button(u"コンフィグ"), ask = AskFrame(), yes = Button(u"はい", kSmallW, kSmallH, 28),
         no = Button(u"いいえ", kSmallW, kSmallH, 28);
  ok = WriteCanvas(out / "config.png", config) && ok;
  ok = WriteCanvas(out / "ask.png", ask) && ok;
  ok = WriteCanvas(out / "yes.png", yes) && ok;
  ok = WriteCanvas(out / "no.png", no) && ok;
  Canvas gallery = Button(u"ギャラリー");
  ok = WriteCanvas(out / "gallery.png", gallery) && ok;
  return ok ? 0 : 1;
}
