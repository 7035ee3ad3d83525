// Fonts and their glyph cache. All text the engine shows is drawn through
// one of the eight fonts of g_Fonts (one per font size of the settings, all
// with the settings' face; font 7 serves the debug layer) into A8R8G8B8 CPU
// textures.
//
// A font renders a character once into its coverage cell (platform/
// font_face.h), builds a coloured glyph in one of three styles, keeps the
// last 100 glyphs in a least-recently-used cache and blends them into the
// caller's texture. Colours are 0xAARRGGBB; a glyph's alpha comes from the
// coverage, never from the colour.
//
// Lock order: the caller's object, then the font, then the texture's pixel
// lock. A font never takes the texture cache.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/font_face.h"
#include "platform/sync.h"
#include "render/texture.h"

namespace tovrik {

enum GlyphStyle : int32_t {
  kGlyphPlain = 0,
  kGlyphShadow = 1,   // the same coverage two pixels right and down, in the effect colour
  kGlyphOutline = 2,  // a one-pixel border in the effect colour; drawn one pixel up and left
};

// Results of CFont::Create.
namespace fontresult {
inline constexpr int kOk = 0;
inline constexpr int kNoFace = 1;        // neither the face nor the fallback opens
inline constexpr int kNoCell = 2;        // the coverage cell cannot be allocated
inline constexpr int kNoPixelBlock = 3;  // the cache's pixels cannot be allocated
}  // namespace fontresult

inline constexpr int kFontCount = 8;
inline constexpr int kGlyphCacheSize = 100;

struct GlyphCacheEntry {
  char16_t character = 0;  // 0: unused
  uint32_t colour = 0;
  uint32_t effectColour = 0;  // 0 for the plain style
  int32_t style = kGlyphPlain;
  int32_t width = 0;  // of the built glyph, in pixels
  int32_t height = 0;
  uint32_t* pixels = nullptr;  // width x height ARGB values, row by row
};

class CFont {
 public:
  CFont();
  virtual ~CFont();
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;

  // Frees whatever an earlier Create made, then opens the face at size
  // pixels (the character height) and allocates the cell and the cache: a
  // fontresult code. A failed font draws nothing.
  int Create(std::u16string_view face, int32_t size);
  // Frees the face, the cell and the cache (shut-down); safe when Create
  // never ran or failed.
  void Release();

  // Draws the characters of the NUL-terminated text left to right, the
  // first glyph's top-left at (x, y) of the target (an outlined glyph one
  // pixel up and left of that). Whitespace is only measured. Drawing stops
  // after the first character whose advance reaches the target's right
  // edge; glyphs are clipped on all four sides. A style outside 0 to 2
  // measures and draws nothing. A target that is not A8R8G8B8, or cannot be
  // locked, takes nothing. Any thread; the font's mutex is held throughout.
  void DrawText(TextureRecord& target, const char16_t* text, int32_t x, int32_t y, uint32_t colour,
                int32_t style, uint32_t effectColour);

  bool IsCreated() const;
  const std::u16string& Face() const { return faceName_; }
  int32_t Size() const { return size_; }
  // Side of the coverage cell (size + 2) and bytes of the cache's pixel
  // block (100 cells of 4-byte pixels); 0 before Create.
  int32_t CellSide() const;
  uint64_t PixelBlockBytes() const;
  // False when the fallback serves the whole font (the face is not
  // installed).
  bool HasNamedFace() const;

  // The cached glyph of that character, colour, style and effect colour,
  // without touching the cache's order; null when there is none. For tests
  // and diagnostics.
  const GlyphCacheEntry* FindGlyph(char16_t c, uint32_t colour, int32_t style, uint32_t effectColour);
  // Forgets every glyph (measurements of a cold cache).
  void EmptyCache();

 private:
  struct Queued;
  GlyphCacheEntry* Lookup(char16_t c, uint32_t colour, uint32_t effectColour, int32_t style);
  // Renders c and builds it into the least recently used entry; sets cx.
  GlyphCacheEntry* Build(char16_t c, uint32_t colour, uint32_t effectColour, int32_t style, int32_t& cx);
  void MoveToBack(int32_t index);
  void ResetCache();
  // False when the texture cannot be locked.
  bool Blit(gfx::Texture& tex, const Queued* queue, int32_t count, int32_t y);

  std::u16string faceName_;
  int32_t size_ = 0;
  FontFace face_;
  mutable RecursiveMutex mutex_;
  std::array<GlyphCacheEntry, kGlyphCacheSize> cache_{};
  // The LRU list as links between entry indexes, least recently used at
  // the front.
  std::array<int8_t, kGlyphCacheSize> prev_{}, next_{};
  int32_t front_ = 0, back_ = 0;
  struct FreeDeleter {
    void operator()(void* p) const;
  };
  std::unique_ptr<uint32_t, FreeDeleter> block_;
  uint64_t blockBytes_ = 0;
  std::unique_ptr<uint8_t[]> cell_;
};

extern std::array<CFont, kFontCount> g_Fonts;

// The layout width of a character: (size + 1) / 2 below U+0100, else size.
inline int32_t EstimateCharWidth(char16_t c, int32_t size) { return c < 0x100 ? (size + 1) / 2 : size; }
// The layout width of a text: with count 0 up to its terminator, else at
// most count characters (stopping at a terminator).
int32_t EstimateTextWidth(const char16_t* text, int32_t count, int32_t size);

// The glyph rules, one pixel at a time.
// Coverage to a colour: 255 the colour opaque, 1 to 254 that alpha with the
// colour's red, green and blue, 0 transparent black.
uint32_t MapCoverage(uint32_t coverage, uint32_t colour);
// Text coverage t over effect coverage e: t 255 the colour opaque, t 0 the
// effect colour mapped from e, otherwise alpha max(t, e) and each channel
// (t x 256 x colour + e x (255 - t) x effect) >> 16.
uint32_t ComposeCoverage(uint32_t t, uint32_t e, uint32_t colour, uint32_t effectColour);
// Blends an ARGB glyph pixel into a B, G, R, A texture pixel: alpha 255
// replaces, 0 leaves it, otherwise alpha adds (capped at 255) and each
// channel is (s x a + d x (255 - a)) / 255.
void BlendGlyphPixel(uint32_t s, uint8_t* d);

// What text layout draws with: font i of a set of fonts. Tests record the
// calls instead.
class IFontSet {
 public:
  virtual ~IFontSet() = default;
  virtual void DrawText(int32_t font, TextureRecord& target, const char16_t* text, int32_t x, int32_t y,
                        uint32_t colour, int32_t style, uint32_t effectColour) = 0;
};
// g_Fonts as a set; an index outside 0 to 7 draws nothing.
IFontSet& EngineFonts();

}  // namespace tovrik
