// Draws the sample game's message window and backlog pictures as PNG files
// at build time: the window's translucent panel and its ログ button (two
// cells, without the focus above, with it below) for system/window, and
// the backlog's background, row highlight and 戻る button for system/log.
//
// Usage: draw_window <folder "system/window"> <folder "system/log">
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/font_face.h"
#include "png_file.h"

namespace {

struct Canvas {
  int width, height;
  std::vector<uint32_t> argb;
  Canvas(int w, int h, uint32_t fill = 0) : width(w), height(h), argb(size_t(w) * size_t(h), fill) {}
  uint32_t& At(int x, int y) { return argb[size_t(y) * size_t(width) + size_t(x)]; }
};

// A rectangle of one colour with a border of another.
void Frame(Canvas& c, int x0, int y0, int w, int h, uint32_t fill, uint32_t border) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const bool edge = x < x0 + 2 || y < y0 + 2 || x >= x0 + w - 2 || y >= y0 + h - 2;
      c.At(x, y) = edge ? border : fill;
    }
}

// White or dark lettering centred on (cx, cy), drawn over the canvas.
void Label(Canvas& c, const std::u16string& text, int size, int cx, int cy, uint32_t rgb) {
  tovrik::FontFace face;
  if (!face.Open(u"IPAGothic", size)) {
    std::fprintf(stderr, "draw_window: no Japanese font; the lettering is left out\n");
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
      for (int k = 0; k < side; ++k) {
        const int px = x + k, py = y + r, a = cell[size_t(r) * size_t(side) + size_t(k)];
        if (px < 0 || py < 0 || px >= c.width || py >= c.height || a == 0) continue;
        uint32_t& d = c.At(px, py);
        auto mix = [&](int s) { return uint32_t((((d >> s) & 0xFF) * (255 - a) + ((rgb >> s) & 0xFF) * a) / 255) << s; };
        d = (d & 0xFF000000u) | mix(16) | mix(8) | mix(0);
      }
    x += advance;
  }
}

// Two cells of a button: plain above, focused below.
Canvas Button(const std::u16string& text, int w, int h) {
  Canvas c(w, h * 2);
  Frame(c, 0, 0, w, h, 0xE0203050u, 0xFFB8C4E0u);
  Label(c, text, 22, w / 2, h / 2, 0xFFFFFFu);
  Frame(c, 0, h, w, h, 0xF0F4D58Au, 0xFFFFFFFFu);
  Label(c, text, 22, w / 2, h + h / 2, 0x3A2410u);
  return c;
}

bool Save(const std::filesystem::path& path, Canvas& c) {
  return Write(path, c.width, c.height, false, [&c](int x, int y) { return c.At(x, y); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draw_window <window folder> <log folder>\n");
    return 2;
  }
  const std::filesystem::path window = argv[1], log = argv[2];
  std::filesystem::create_directories(window);
  std::filesystem::create_directories(log);
  // Opaque here: the window's translucency comes from MesWndBackView.
  Canvas panel(1200, 200);
  Frame(panel, 0, 0, 1200, 200, 0xFF101830u, 0xFFB8C4E0u);
  Canvas logButton = Button(u"ログ", 120, 40);
  Canvas background(1280, 720, 0xF0102028u);
  Canvas row(1160, 146);
  Frame(row, 0, 0, 1160, 146, 0x40F4D58Au, 0xFFF4D58Au);
  Canvas back = Button(u"戻る", 140, 40);
  bool ok = Save(window / "back.png", panel);
  ok = Save(window / "log.png", logButton) && ok;
  ok = Save(log / "bg.png", background) && ok;
  ok = Save(log / "row.png", row) && ok;
  ok = Save(log / "back.png", back) && ok;
  return ok ? 0 : 1;
}
