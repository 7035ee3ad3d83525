// What the sample's drawing tools share: an ARGB canvas, source-over
// blending and lettering in the system's Japanese font through the
// engine's own font face.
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

namespace {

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

bool WriteCanvas(const std::filesystem::path& path, Canvas& c) {
  return Write(path, c.width, c.height, false, [&c](int x, int y) { return c.At(x, y); });
}

}  // namespace
