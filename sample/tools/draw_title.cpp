// Draws the sample game's title screen as PNG files at build time: the
// background with the game's name, and the buttons スタート and 終了, each a
// picture of two cells (without the focus above, with it below) that
// system/title/title.scn places. The lettering comes from the system's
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

#include "platform/font_face.h"
#include "png_file.h"

namespace {

constexpr int kScreenW = 1280, kScreenH = 720;
constexpr int kButtonW = 320, kButtonH = 72;

struct Canvas {
  int width, height;
  std::vector<uint32_t> argb;
  Canvas(int w, int h) : width(w), height(h), argb(size_t(w) * size_t(h), 0) {}
  uint32_t& At(int x, int y) { return argb[size_t(y) * size_t(width) + size_t(x)]; }
};

// Source-over blending of a colour at coverage 0 to 255.
void Blend(Canvas& c, int x, int y, uint32_t colour, int coverage) {
  if (x < 0 || y < 0 || x >= c.width || y >= c.height || coverage <= 0) return;
  uint32_t& d = c.At(x, y);
  const double a = double(coverage) / 255 * double(colour >> 24) / 255;
  const double da = double(d >> 24) / 255;
  const double oa = a + da * (1 - a);
  auto ch = [&](int s) {
    if (oa <= 0) return 0u;
    const double v = (double((colour >> s) & 0xFF) * a + double((d >> s) & 0xFF) * da * (1 - a)) / oa;
    return uint32_t(std::lround(std::clamp(v, 0.0, 255.0))) << s;
  };
  d = uint32_t(std::lround(oa * 255)) << 24 | ch(16) | ch(8) | ch(0);
}

// Text centred on (cx, cy), in pixels of the given size.
void DrawText(Canvas& c, const std::u16string& text, int size, int cx, int cy, uint32_t colour) {
  tovrik::FontFace face;
  if (!face.Open(u"IPAGothic", size)) {
    std::fprintf(stderr, "draw_title: no Japanese font; the lettering is left out\n");
    return;
  }
  int width = 0;
  for (char16_t ch : text) width += face.Advance(ch);
  const int side = face.CellSide();
  std::vector<uint8_t> cell(size_t(side) * size_t(side));
  int x = cx - width / 2;
  const int y = cy - side / 2;
  for (char16_t ch : text) {
    const int advance = face.Render(ch, cell.data());
    for (int r = 0; r < side; ++r)
      for (int k = 0; k < side; ++k)
        Blend(c, x + k, y + r, colour, cell[size_t(r) * size_t(side) + size_t(k)]);
    x += advance;
  }
}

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

bool WriteCanvas(const std::filesystem::path& path, Canvas& c) {
  return Write(path, c.width, c.height, false, [&c](int x, int y) { return c.At(x, y); });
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
Canvas Button(const std::u16string& label, int w = kButtonW, int h = kButtonH, int size = 36) {
  Canvas c(w, h * 2);
  DrawPlate(c, 0, 0, w, h, 0xC0182038u, 0xFFB8C4E0u);
  DrawText(c, label, size, w / 2, h / 2, 0xFFFFFFFFu);
  DrawPlate(c, 0, h, w, h, 0xF0F4D58Au, 0xFFFFFFFFu);
  DrawText(c, label, size, w / 2, h + h / 2, 0xFF3A2410u);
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
  return ok ? 0 : 1;
}
