/*
 * Computes glyph pixels with direct per-pixel formulas, to compare rendered text against.
 * Fontconfig supplies a font file, ReferenceFace turns a character into a coverage cell,
 * BuildReferenceGlyph colours that cell in a style, and ReferencePicture::Blend puts the result on
 * a picture. The cell has a one-pixel margin around the em, and the same size must be passed to
 * the face and to the glyph builder. Check Ok() before calling Ascent or Cell, since both use the
 * face unchecked.
 */
#include "support/glyph_reference.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>

#include "platform/font_face.h"

namespace tovrik::test {

namespace {

// Takes ownership of p and destroys it. Fontconfig returns its nearest font even when the family
// is not installed, so the match counts only if one of its names equals family; an empty family
// accepts the match as it is.
std::string MatchFile(FcPattern* p, const std::string& family) {
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult r;
  FcPattern* m = FcFontMatch(nullptr, p, &r);
  FcPatternDestroy(p);
  if (!m) return {};
  bool named = family.empty();
  FcChar8* s = nullptr;
  for (int i = 0; !named && FcPatternGetString(m, FC_FAMILY, i, &s) == FcResultMatch; ++i)
    named = FcStrCmpIgnoreCase(s, reinterpret_cast<const FcChar8*>(family.c_str())) == 0;
  std::string file;
  // The string belongs to m, so it is copied before m is destroyed.
  if (named && FcPatternGetString(m, FC_FILE, 0, &s) == FcResultMatch)
    file = reinterpret_cast<const char*>(s);
  FcPatternDestroy(m);
  return file;
}

// Coverage becomes the alpha and the top byte of colour is ignored: coverage 128 with 0x112233
// gives 0x80112233. Zero coverage drops the colour too.
uint32_t Map(uint32_t c, uint32_t colour) {
  return c == 0 ? 0 : c == 255 ? colour | 0xFF000000u : c << 24 | (colour & 0xFFFFFF);
}

// Lays text of coverage t over an effect of coverage e, with the larger as alpha. For t = 128, e =
// 255, white text and a black effect, each channel is 128 * 256 * 255 >> 16 = 127, giving
// 0xFF7F7F7F.
uint32_t Compose(uint32_t t, uint32_t e, uint32_t colour, uint32_t effect) {
  if (t == 255) return colour | 0xFF000000u;
  if (t == 0) return Map(e, effect);
  uint32_t out = std::max(t, e) << 24;
  for (int s = 0; s <= 16; s += 8) {
    uint32_t c = (colour >> s) & 255, f = (effect >> s) & 255;
    out |= ((t * 256 * c + e * (255 - t) * f) >> 16) << s;
  }
  return out;
}

}  // namespace

std::string FontFileOfFamily(const std::string& family) {
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(p, FC_WEIGHT, FC_WEIGHT_MEDIUM);
  return MatchFile(p, family);
}

std::string JapaneseFontFile() {
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=ja"));
  FcPatternAddInteger(p, FC_WEIGHT, FC_WEIGHT_MEDIUM);
  return MatchFile(p, "");
}

ReferenceFace::ReferenceFace(const std::string& file, int size) : size_(size) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (file.empty() || FT_Init_FreeType(&lib) != 0) return;
  // Stored at once so that the destructor frees the library even if the face fails to open. face_
  // is set last, so Ok() means the size was set as well.
  library_ = lib;
  if (FT_New_Face(lib, file.c_str(), 0, &face) != 0) return;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(size)) != 0) {
    FT_Done_Face(face);
    return;
  }
  face_ = face;
}

ReferenceFace::~ReferenceFace() {
  // The face goes first, because FT_Done_FreeType also destroys the faces still open in its
  // library.
  if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

int ReferenceFace::Ascent() const {
  auto* hh = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(static_cast<FT_Face>(face_), FT_SFNT_HHEA));
  // Descender is normally negative, so the difference is the full height: size 24 with 880 and
  // -120 gives 21.12, rounded to 21.
  return int(std::lround(double(size_) * hh->Ascender / double(hh->Ascender - hh->Descender)));
}

std::vector<uint8_t> ReferenceFace::Cell(char16_t c, int ascent, int& advance) const {
  const int side = size_ + 2;
  std::vector<uint8_t> cell(size_t(side * side), 0);
  auto face = static_cast<FT_Face>(face_);
  advance = 0;
  if (FT_Load_Char(face, c, FT_Int32(GlyphLoadFlags())) != 0) return cell;
  // The advance is in 1/64 pixel, and adding 32 rounds to nearest: 672 (10.5 pixels) becomes 11.
  advance = int((face->glyph->advance.x + 32) >> 6);
  const FT_Bitmap& bm = face->glyph->bitmap;
  for (int r = 0; r < int(bm.rows); ++r)
    for (int k = 0; k < int(bm.width); ++k) {
      // bitmap_top counts up from the baseline: with ascent 21 and bitmap_top 18 the first bitmap
      // row lands in cell row 4. Pixels outside the cell are dropped.
      const int y = 1 + ascent - face->glyph->bitmap_top + r, x = 1 + face->glyph->bitmap_left + k;
      if (y >= 0 && y < side && x >= 0 && x < side) cell[size_t(y * side + x)] = bm.buffer[r * bm.pitch + k];
    }
  return cell;
}

ReferenceGlyph BuildReferenceGlyph(const std::vector<uint8_t>& cell, int size, int advance, int style,
                                   uint32_t colour, uint32_t effect) {
  const int side = size + 2, w = std::min(advance, size), h = size;
  // Reads outside the cell give 0, so the shadow can use negative positions at the top and left
  // edges.
  auto C = [&](int r, int c) -> uint32_t {
    return r >= 0 && r < side && c >= 0 && c < side ? cell[size_t(r * side + c)] : 0;
  };
  ReferenceGlyph g;
  if (style == 0) {
    g.width = w;
    g.height = h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) g.pixels.push_back(Map(C(1 + y, 1 + x), colour));
    return g;
  }
  g.width = w + 2;
  g.height = h + 2;
  // The text coverage inside the outline's border, 0 outside it.
  auto T = [&](int y, int x) -> uint32_t {
    return x >= 1 && x <= w && y >= 1 && y <= h ? C(1 + y, 1 + x) : 0;
  };
  for (int y = 0; y < h + 2; ++y)
    for (int x = 0; x < w + 2; ++x) {
      const uint32_t t = C(1 + y, 1 + x);
      if (style == 1) {
        const uint32_t v = C(y - 1, x - 1);  // the shadow, two pixels right and down
        // The shadow cannot reach the top two rows, so they hold text alone; the bottom two hold
        // shadow alone. The rows between combine both.
        g.pixels.push_back(y < 2   ? (x < w ? Map(t, colour) : 0)
                           : y < h ? Compose(t, v, colour, effect)
                                   : (x < 2 ? 0 : Map(v, effect)));
      } else {
        // The outline takes the strongest coverage of the pixel and its four direct neighbours,
        // without diagonals, so a lone pixel grows into a plus shape.
        const uint32_t m = std::max({T(y, x), T(y - 1, x), T(y + 1, x), T(y, x - 1), T(y, x + 1)});
        g.pixels.push_back(Compose(T(y, x), m, colour, effect));
      }
    }
  g.offset = style == 2 ? 1 : 0;
  return g;
}

void ReferencePicture::Blend(const ReferenceGlyph& g, int x, int y) {
  for (int gy = 0; gy < g.height; ++gy)
    for (int gx = 0; gx < g.width; ++gx) {
      const int tx = x - g.offset + gx, ty = y - g.offset + gy;
      if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
      const uint32_t s = g.pixels[size_t(gy * g.width + gx)], a = s >> 24;
      uint32_t& d = pixels[size_t(ty * width + tx)];
      if (a == 255) d = s;
      if (a == 0 || a == 255) continue;
      // Alphas add up and stop at 255, while colours are weighted by the source alpha alone: a
      // channel of 255 at alpha 128 over an empty pixel gives 128.
      uint32_t out = std::min<uint32_t>(255, (d >> 24) + a) << 24;
      for (int k = 0; k <= 16; k += 8)
        out |= ((((s >> k) & 255) * a + ((d >> k) & 255) * (255 - a)) / 255) << k;
      d = out;
    }
}

}  // namespace tovrik::test
