#include "platform/font_face.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/text.h"

namespace tovrik {

namespace {

// Hinted outlines rendered antialiased; embedded bitmaps are skipped so
// that every glyph comes out as 8-bit coverage.
constexpr int32_t kLoadFlags = FT_LOAD_RENDER | FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL;
constexpr int32_t kMeasureFlags = kLoadFlags & ~FT_LOAD_RENDER;
// Advances beyond this are a broken font; they are clamped.
constexpr int32_t kMaxAdvance = 1 << 20;

struct FaceFile {
  std::string file;
  int index = 0;
};

// fontconfig's best match for the pattern (which it takes over), with the
// weight GDI asked for and an upright slant. keep says whether the match
// counts.
template <typename Keep>
std::optional<FaceFile> BestMatch(FcPattern* pattern, Keep keep) {
  if (!pattern) return std::nullopt;
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_MEDIUM);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<FaceFile> out;
  FcChar8* file = nullptr;
  int index = 0;
  if (keep(match) && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    out = FaceFile{reinterpret_cast<const char*>(file), index};
  }
  FcPatternDestroy(match);
  return out;
}

// fontconfig always answers with some face; the named family counts only
// when one of the match's family names is the one asked for. The name goes
// in as a value, never parsed as a pattern.
std::optional<FaceFile> FindFamily(const std::string& name) {
  if (name.empty()) return std::nullopt;
  FcPattern* p = FcPatternCreate();
  if (!p) return std::nullopt;
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  return BestMatch(p, [&](FcPattern* match) {
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i)
      if (family && FcStrCmpIgnoreCase(family, reinterpret_cast<const FcChar8*>(name.c_str())) == 0)
        return true;
    return false;
  });
}

std::optional<FaceFile> FindJapanese() {
  FcPattern* p = FcPatternCreate();
  FcLangSet* langs = FcLangSetCreate();
  if (!p || !langs) {
    if (p) FcPatternDestroy(p);
    if (langs) FcLangSetDestroy(langs);
    return std::nullopt;
  }
  FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddLangSet(p, FC_LANG, langs);
  FcLangSetDestroy(langs);
  return BestMatch(p, [](FcPattern*) { return true; });
}

FT_Face OpenFace(FT_Library lib, const FaceFile& f, int32_t size) {
  FT_Face face = nullptr;
  if (FT_New_Face(lib, f.file.c_str(), f.index, &face) != 0) return nullptr;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(size)) != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  return face;
}

// round(size x ascender / (ascender - descender)) of the horizontal header,
// else of the face's own metrics.
int32_t AscentOf(FT_Face face, int32_t size) {
  long asc = face->ascender, desc = face->descender;
  if (auto* hh = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
      hh && hh->Ascender - hh->Descender > 0) {
    asc = hh->Ascender;
    desc = hh->Descender;
  }
  if (asc - desc <= 0) return size;
  return int32_t(std::lround(double(size) * double(asc) / double(asc - desc)));
}

}  // namespace

int32_t GlyphLoadFlags() { return kLoadFlags; }

bool IsWhitespace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct FontFace::Impl {
  FT_Library library = nullptr;
  FT_Face named = nullptr;     // the named family, when installed
  FT_Face fallback = nullptr;  // null when it is the named face's file
  // Advances by character, 256 pages of 256 made when first needed; -1 not
  // measured yet.
  std::array<std::unique_ptr<int32_t[]>, 256> advances;

  ~Impl() {
    if (named) FT_Done_Face(named);
    if (fallback) FT_Done_Face(fallback);
    if (library) FT_Done_FreeType(library);
  }

  FT_Face Primary() const { return named ? named : fallback; }

  // The face with a glyph for c (the named one first), else the primary
  // face's missing-glyph box.
  FT_Face FaceFor(char16_t c, FT_UInt& glyph) const {
    if (named && (glyph = FT_Get_Char_Index(named, c)) != 0) return named;
    if (fallback && (glyph = FT_Get_Char_Index(fallback, c)) != 0) return fallback;
    glyph = 0;
    return Primary();
  }

  int32_t& AdvanceSlot(char16_t c) {
    auto& page = advances[c >> 8];
    if (!page) {
      page = std::make_unique<int32_t[]>(256);
      std::fill_n(page.get(), 256, -1);
    }
    return page[c & 0xFF];
  }
};

FontFace::FontFace() = default;
FontFace::~FontFace() = default;

bool FontFace::Open(std::u16string_view family, int32_t size) {
  Close();
  if (size <= 0) return false;
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) {
    impl->library = nullptr;
    return false;
  }
  std::optional<FaceFile> named = FindFamily(Utf16ToUtf8(family));
  std::optional<FaceFile> fallback = FindJapanese();
  if (named) impl->named = OpenFace(impl->library, *named, size);
  const bool same =
      impl->named && fallback && fallback->file == named->file && fallback->index == named->index;
  if (fallback && !same) impl->fallback = OpenFace(impl->library, *fallback, size);
  if (!impl->Primary()) return false;
  impl_ = std::move(impl);
  size_ = size;
  ascent_ = AscentOf(impl_->Primary(), size);
  return true;
}

void FontFace::Close() {
  impl_.reset();
  size_ = 0;
  ascent_ = 0;
}

bool FontFace::IsOpen() const { return impl_ != nullptr; }
bool FontFace::HasNamedFamily() const { return impl_ && impl_->named; }

int32_t FontFace::Advance(char16_t c) {
  if (!impl_) return 0;
  int32_t& slot = impl_->AdvanceSlot(c);
  if (slot < 0) {
    FT_UInt glyph = 0;
    FT_Face face = impl_->FaceFor(c, glyph);
    slot = FT_Load_Glyph(face, glyph, kMeasureFlags) == 0
               ? int32_t(std::clamp<FT_Pos>((face->glyph->advance.x + 32) >> 6, 0, kMaxAdvance))
               : 0;
  }
  return slot;
}

int32_t FontFace::Render(char16_t c, uint8_t* cell) {
  const int32_t side = CellSide();
  if (!impl_) return 0;
  std::memset(cell, 0, size_t(side) * size_t(side));
  FT_UInt glyph = 0;
  FT_Face face = impl_->FaceFor(c, glyph);
  int32_t& advance = impl_->AdvanceSlot(c);
  if (FT_Load_Glyph(face, glyph, kLoadFlags) != 0) return advance = 0;
  const FT_GlyphSlot g = face->glyph;
  advance = int32_t(std::clamp<FT_Pos>((g->advance.x + 32) >> 6, 0, kMaxAdvance));
  const FT_Bitmap& bm = g->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || !bm.buffer) return advance;
  // Bitmap row 0 lands on cell row 1 + ascent - top, column 0 on 1 + left.
  const int64_t top = 1 + int64_t(ascent_) - g->bitmap_top, left = 1 + int64_t(g->bitmap_left);
  const int64_t rows = bm.rows, width = bm.width, pitch = bm.pitch;
  const int64_t c0 = std::max<int64_t>(0, -left), c1 = std::min<int64_t>(width, side - left);
  for (int64_t r = std::max<int64_t>(0, -top); r < rows && top + r < side; ++r) {
    if (c1 <= c0) break;
    const uint8_t* src = bm.buffer + (pitch >= 0 ? r * pitch : (rows - 1 - r) * -pitch);
    std::memcpy(cell + (top + r) * side + left + c0, src + c0, size_t(c1 - c0));
  }
  return advance;
}

}  // namespace tovrik
