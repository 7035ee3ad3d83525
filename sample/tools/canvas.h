// What the sample's lettered pictures share: an ARGB canvas, source-over
// blending, text in the system's Japanese font through the engine's own font
// face, rounded plates, and writing a canvas as a PNG file.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/font_face.h"
#include "png_file.h"

namespace sample {

struct Canvas {
  int width, height;
  std::vector<uint32_t> argb;
  Canvas(int w, int h) : width(w), height(h), argb(size_t(w) * size_t(h), 0) {}
  uint32_t& At(int x, int y) { return argb[size_t(y) * size_t(width) + size_t(x)]; }
};

// Source-over blending of a colour at coverage 0 to 255.
inline void Blend(Canvas& c, int x, int y, uint32_t colour, int coverage) {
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
inline void DrawText(Canvas& c, const std::u16string& text, int size, int cx, int cy, uint32_t colour) {
  tovrik::FontFace face;
  if (!face.Open(u"IPAGothic", size)) {
    std::fprintf(stderr, "no Japanese font; the lettering is left out\n");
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
inline void DrawPlate(Canvas& c, int x, int y, int w, int h, uint32_t fill, uint32_t border) {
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

inline bool WriteCanvas(const std::filesystem::path& path, Canvas& c) {
  return Write(path, c.width, c.height, false, [&c](int x, int y) { return c.At(x, y); });
}

inline constexpr int kButtonW = 320, kButtonH = 72;

// The two cells of a button: plain, then focused.
inline Canvas Button(const std::u16string& label, int w = kButtonW, int h = kButtonH, int size = 36) {
  Canvas c(w, h * 2);
  DrawPlate(c, 0, 0, w, h, 0xC0182038u, 0xFFB8C4E0u);
  DrawText(c, label, size, w / 2, h / 2, 0xFFFFFFFFu);
  DrawPlate(c, 0, h, w, h, 0xF0F4D58Au, 0xFFFFFFFFu);
  DrawText(c, label, size, w / 2, h + h / 2, 0xFF3A2410u);
  return c;
}

}  // namespace sample
