// The reference the font tests compare the engine's glyphs with: FreeType's
// own bitmap of a character, loaded with the engine's flags, put into a
// coverage cell by the metric rules (the em fills rows 1 to size, the
// baseline `ascent` rows below row 1), built in a style and blended into a
// picture.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gl_device.h"

namespace tovrik::test {

// The ARGB values of a 32-bit CPU texture, row by row; empty when it cannot
// be locked.
inline std::vector<uint32_t> ReadPixels(gfx::Texture& t) {
  gfx::LockedRect lr;
  std::vector<uint32_t> out;
  if (!t.Lock(lr, nullptr, true)) return out;
  out.resize(size_t(t.Width()) * size_t(t.Height()));
  for (int32_t y = 0; y < t.Height(); ++y)
    std::memcpy(out.data() + size_t(y) * size_t(t.Width()), lr.bits + size_t(y) * size_t(lr.pitch),
                size_t(t.Width()) * 4);
  t.Unlock();
  return out;
}

// The file of an installed family (matched by one of its names), or of
// fontconfig's best match for Japanese; empty when there is none.
std::string FontFileOfFamily(const std::string& family);
std::string JapaneseFontFile();

class ReferenceFace {
 public:
  ReferenceFace(const std::string& file, int size);
  ~ReferenceFace();
  ReferenceFace(const ReferenceFace&) = delete;
  ReferenceFace& operator=(const ReferenceFace&) = delete;

  bool Ok() const { return face_ != nullptr; }
  // round(size x ascender / (ascender - descender)) of the hhea table.
  int Ascent() const;
  // The (size + 2)-square cell of c with the baseline at that ascent;
  // advance is the hinted advance in pixels.
  std::vector<uint8_t> Cell(char16_t c, int ascent, int& advance) const;

 private:
  void* library_ = nullptr;
  void* face_ = nullptr;
  int size_;
};

struct ReferenceGlyph {
  int width = 0, height = 0;
  int offset = 0;                // drawn this many pixels up and left of the pen
  std::vector<uint32_t> pixels;  // ARGB, row by row
};
// The glyph of a cell in a style (0 plain, 1 shadow, 2 outline).
ReferenceGlyph BuildReferenceGlyph(const std::vector<uint8_t>& cell, int size, int advance, int style,
                                   uint32_t colour, uint32_t effect);

// A picture of ARGB values, row by row.
struct ReferencePicture {
  ReferencePicture(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h), 0) {}
  // The glyph blended in with its top-left at (x, y) (less its offset).
  void Blend(const ReferenceGlyph& g, int x, int y);
  uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  int width, height;
  std::vector<uint32_t> pixels;
};

}  // namespace tovrik::test
