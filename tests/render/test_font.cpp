// Fonts and the glyph cache: sizes, the pixel rules, the cache's order and
// keys, what a text queues and where drawing stops. CPU textures only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "render/font.h"
#include "support/glyph_reference.h"

namespace tovrik {
namespace {

constexpr const char16_t* kFace = u"ＭＳ ゴシック";  // not installed: the fallback serves
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// ASSERT macros need a function that returns void, so this helper checks with EXPECT and hands its
// texture back even after a failure.
TextureRecord Target(int32_t w, int32_t h, gfx::Format f = gfx::Format::kA8R8G8B8) {
  TextureRecord rec;
  EXPECT_TRUE(rec.Create(w, h, f));
  return rec;
}

std::vector<uint32_t> Pixels(const TextureRecord& rec) { return test::ReadPixels(*rec.texture); }

bool AllZero(const std::vector<uint32_t>& px) {
  for (uint32_t v : px)
    if (v) return false;
  return true;
}

TEST(FontTables, CellAndPixelBlockFollowTheSize) {
  // The cell side is the size plus 2, the growth that shadow and outline glyphs have. The block
  // fits four bytes per pixel for 100 cells: 22 * 22 * 4 * 100 = 193600.
  const struct {
    int32_t size, cell;
    uint64_t block;
  } cases[] = {{20, 22, 193600}, {1, 3, 3600}, {24, 26, 270400}};
  CFont font;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(font.Create(kFace, c.size), fontresult::kOk);  // a second Create rebuilds
    EXPECT_EQ(font.CellSide(), c.cell);
    EXPECT_EQ(font.PixelBlockBytes(), c.block);
  }
  // The font worked a moment ago with size 24, so this also shows that a failed Create leaves it
  // not created instead of keeping the earlier face.
  EXPECT_EQ(font.Create(kFace, 0), fontresult::kNoFace);
  EXPECT_FALSE(font.IsCreated());
  // Release has to be harmless after a failed Create and when repeated.
  font.Release();
  font.Release();
  TextureRecord t = Target(32, 32);
  font.DrawText(t, u"A", 0, 0, kWhite, kGlyphPlain, 0);  // a failed font draws nothing
  EXPECT_TRUE(AllZero(Pixels(t)));
}

TEST(FontTables, EstimateTextWidth) {
  // A count of 0 measures the whole string, and a count past the end stops at the end. Characters
  // up to U+00FF take half the size, later ones the full size: "ab漢" at 20 is 10 + 10 + 20 = 40.
  // An odd size rounds up, so "a" at 21 gives 11.
  const struct {
    const char16_t* text;
    int32_t count, size, width;
  } cases[] = {
      {u"ab漢", 0, 20, 40}, {u"ab漢", 2, 20, 20},         {u"ab漢", 9, 20, 40},
      {u"a", 0, 21, 11},    {u"\u00FF\u0100", 0, 10, 15}, {u"", 0, 20, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(EstimateTextWidth(c.text, c.count, c.size), c.width) << c.count;
}

TEST(FontTables, CoverageColourAndBlendRules) {
  // Coverage becomes the alpha and the colour's own alpha byte is ignored. Coverage 0 gives 0 as a
  // whole, not white with alpha 0.
  EXPECT_EQ(MapCoverage(255, 0x00123456u), 0xFF123456u);
  EXPECT_EQ(MapCoverage(128, kWhite), 0x80FFFFFFu);
  EXPECT_EQ(MapCoverage(0, kWhite), 0u);

  // t is the text's coverage and e the effect's. At t = 255 or t = 0 one colour is taken unscaled.
  // In between both are scaled by 256ths and truncated; for t = 100, e = 50: alpha 100 = 0x64, red
  // 255 * 100 / 256 = 99 = 0x63, blue 255 * 155 / 256 * 50 / 256 = 30 = 0x1E.
  const struct {
    uint32_t t, e, colour, effect, want;
  } compose[] = {
      {128, 255, kWhite, 0xFF000000u, 0xFF7F7F7Fu},  // white text on its black effect
      {255, 99, 0x00102030u, 0xFF000000u, 0xFF102030u},
      {0, 100, kWhite, 0xFF0000FFu, 0x640000FFu},
      {100, 50, 0xFFFF0000u, 0xFF0000FFu, 0x6463001Eu},
      {100, 200, 0xFFFF0000u, 0xFF0000FFu, 0xC8630078u},  // the larger coverage is the alpha
  };
  for (const auto& c : compose)
    EXPECT_EQ(ComposeCoverage(c.t, c.e, c.colour, c.effect), c.want) << c.t << " " << c.e;

  // Colours are mixed by the source alpha, but the alphas are added and stop at 255: 0x40 over 200
  // is 264, stored as 255, where an ordinary "over" blend would give about 213. A source alpha of
  // 0 leaves all four bytes as they were.
  const struct {
    uint32_t s;
    uint8_t before[4], after[4];  // B, G, R, A
  } blend[] = {
      {0x80FFFFFFu, {0, 0, 0, 255}, {128, 128, 128, 255}},  {0x80FFFFFFu, {0, 0, 0, 0}, {128, 128, 128, 128}},
      {0x40FF0000u, {0, 0, 0, 200}, {0, 0, 64, 255}},       {0x00FFFFFFu, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {0xFF102030u, {1, 2, 3, 4}, {0x30, 0x20, 0x10, 255}},
  };
  for (const auto& c : blend) {
    // BlendGlyphPixel writes in place and the table is const, so each row works on a copy.
    uint8_t d[4];
    std::memcpy(d, c.before, 4);
    BlendGlyphPixel(c.s, d);
    EXPECT_EQ(std::memcmp(d, c.after, 4), 0)
        << std::hex << c.s << ": " << int(d[0]) << " " << int(d[1]) << " " << int(d[2]) << " " << int(d[3]);
  }
}

// At size 12 a half-width character advances 6 pixels and a full-width one 12. The target is 2000
// wide because drawing stops at the right edge: 100 kanji need 1200, and on a narrower texture the
// last ones would not reach the cache.
class FontCache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(font_.Create(kFace, 12), fontresult::kOk); }
  void Draw(std::u16string text, uint32_t colour = kWhite, int32_t style = kGlyphPlain, uint32_t effect = 0) {
    font_.DrawText(target_, text.c_str(), 0, 0, colour, style, effect);
  }
  bool Cached(char16_t c, uint32_t colour = kWhite, int32_t style = kGlyphPlain, uint32_t effect = 0) {
    return font_.FindGlyph(c, colour, style, effect) != nullptr;
  }
  CFont font_;
  TextureRecord target_ = Target(2000, 16);
};

TEST_F(FontCache, TheHundredAndFirstGlyphEvictsTheLeastRecentlyUsed) {
  std::u16string hundred;
  // Consecutive code points are distinct glyphs, so this fills the cache exactly, with U+4E00 as
  // the oldest entry.
  for (char16_t c = 0x4E00; c < 0x4E00 + kGlyphCacheSize; ++c) hundred += c;
  Draw(hundred);
  Draw(u"\u4E00");  // the first built is now the most recent
  // Asking for a glyph must not count as using it. If it did, this loop would make U+4E00 the
  // oldest again and the next draw would evict it instead of U+4E01.
  for (char16_t c : hundred) EXPECT_TRUE(Cached(c));
  Draw(u"\u4F00");
  EXPECT_TRUE(Cached(0x4F00));
  EXPECT_TRUE(Cached(0x4E00));
  EXPECT_FALSE(Cached(0x4E01));
  EXPECT_TRUE(Cached(0x4E02));
  // A long text draws in batches without losing a queued glyph.
  std::u16string many;
  // With 150 glyphs in one text, cells must be reused before the text ends, so queued glyphs have
  // to reach the texture before their cells are overwritten.
  for (char16_t c = 0x5000; c < 0x5000 + 150; ++c) many += c;
  TextureRecord wide = Target(150 * 12, 12), alone = Target(12, 12);
  font_.DrawText(wide, many.c_str(), 0, 0, kWhite, kGlyphPlain, 0);
  font_.DrawText(alone, u"\u5000", 0, 0, kWhite, kGlyphPlain, 0);
  std::vector<uint32_t> all = Pixels(wide), first = Pixels(alone);
  // The first glyph is the one most exposed to reuse. Its 12 x 12 corner of the 1800 pixel wide
  // texture must equal the same glyph drawn alone.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(all[size_t(y * 150 * 12 + x)], first[size_t(y * 12 + x)]);
}

TEST_F(FontCache, ColourStyleAndEffectAreKeysExceptThePlainStylesEffect) {
  Draw(u"A", kWhite);
  Draw(u"A", 0xFFFF0000u);
  Draw(u"A", kWhite, kGlyphShadow, 0xFF000000u);
  Draw(u"A", kWhite, kGlyphOutline, 0xFF000000u);
  EXPECT_TRUE(Cached(u'A', kWhite));
  EXPECT_TRUE(Cached(u'A', 0xFFFF0000u));
  EXPECT_TRUE(Cached(u'A', kWhite, kGlyphShadow, 0xFF000000u));
  // The same letter, colour and style with another effect colour is a miss, as the shadow was
  // built in black.
  EXPECT_FALSE(Cached(u'A', kWhite, kGlyphShadow, 0xFF0000FFu));
  // Plain glyphs keep no effect colour: any effect colour finds them.
  const GlyphCacheEntry* plain = font_.FindGlyph(u'A', kWhite, kGlyphPlain, 0);
  // Two null pointers would also compare equal here, so the assertion below is what proves that
  // the glyph was found.
  EXPECT_EQ(font_.FindGlyph(u'A', kWhite, kGlyphPlain, 0xFF808080u), plain);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->effectColour, 0u);
  // Shadow and outline glyphs are two pixels wider and taller.
  const GlyphCacheEntry* shadow = font_.FindGlyph(u'A', kWhite, kGlyphShadow, 0xFF000000u);
  const GlyphCacheEntry* outline = font_.FindGlyph(u'A', kWhite, kGlyphOutline, 0xFF000000u);
  EXPECT_EQ(plain->width, 6);
  EXPECT_EQ(plain->height, 12);
  EXPECT_EQ(shadow->width, plain->width + 2);
  EXPECT_EQ(shadow->height, plain->height + 2);
  EXPECT_EQ(outline->width, plain->width + 2);
  EXPECT_EQ(outline->height, plain->height + 2);
}

// The box of a glyph's inked pixels and of what it leaves on a transparent
// texture: the same, moved to the pen (one pixel up and left when outlined).
TEST_F(FontCache, GlyphsLandWhereTheirStyleSays) {
  // An empty box has right < left, and the first point added sets all four sides.
  struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    void Add(int x, int y) {
      left = std::min(left, x), top = std::min(top, y), right = std::max(right, x),
      bottom = std::max(bottom, y);
    }
    bool operator==(const Box&) const = default;
  };
  for (int32_t style : {kGlyphPlain, kGlyphShadow, kGlyphOutline}) {
    SCOPED_TRACE(style);
    TextureRecord t = Target(40, 40);
    font_.DrawText(t, u"漢", 10, 20, kWhite, style, 0xFF0000FFu);
    const GlyphCacheEntry* e = font_.FindGlyph(u'漢', kWhite, style, 0xFF0000FFu);
    ASSERT_NE(e, nullptr);
    // An outlined glyph grows on every side, so with the pen at (10, 20) its pixel (0, 0) lands at
    // (9, 19). A shadow grows to the right and down and keeps the pen position.
    const int shift = style == kGlyphOutline ? 1 : 0;
    Box inked, drawn;
    for (int y = 0; y < e->height; ++y)
      for (int x = 0; x < e->width; ++x)
        if (e->pixels[y * e->width + x] >> 24) inked.Add(10 - shift + x, 20 - shift + y);
    std::vector<uint32_t> px = Pixels(t);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        if (px[size_t(y * 40 + x)] >> 24) drawn.Add(x, y);
    // Without this check a blank glyph and an untouched texture would give two equal empty boxes
    // and pass.
    EXPECT_GE(inked.right, inked.left);
    EXPECT_EQ(drawn, inked);
  }
}

TEST_F(FontCache, WhitespaceIsMeasuredOnly) {
  for (const char16_t* text : {u"A B", u"A\u3000B"}) {
    SCOPED_TRACE(std::u16string(text).size());
    // A and B stay cached from the round before, so the cache is emptied to make the checks below
    // speak for this text.
    font_.EmptyCache();
    TextureRecord t = Target(64, 12), b = Target(64, 12);
    font_.DrawText(t, text, 3, 0, kWhite, kGlyphPlain, 0);
    EXPECT_TRUE(Cached(u'A'));
    EXPECT_TRUE(Cached(u'B'));
    EXPECT_FALSE(Cached(text[1]));
    // B stands after A's and the space's advances, as if drawn alone there.
    const int32_t space = text[1] == u' ' ? 6 : 12;
    font_.DrawText(b, u"A", 3, 0, kWhite, kGlyphPlain, 0);
    // B goes to x = 3 + 6 + 6 = 15 after the ASCII space and to 3 + 6 + 12 = 21 after U+3000.
    font_.DrawText(b, u"B", 3 + 6 + space, 0, kWhite, kGlyphPlain, 0);
    EXPECT_EQ(Pixels(t), Pixels(b));
  }
}

TEST_F(FontCache, DrawingStopsAtTheFirstCharacterStartingAtTheRightEdge) {
  // Advances of 6: A at 0, B at 6, C at 12, D at 18.
  const struct {
    int32_t width;
    const char16_t* drawn;
    const char16_t* notTaken;
  } cases[] = {{12, u"AB", u"CD"}, {13, u"ABC", u"D"}, {17, u"ABC", u"D"}, {1, u"A", u"BCD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    font_.EmptyCache();
    TextureRecord t = Target(c.width, 12);
    font_.DrawText(t, u"ABCD", 0, 0, kWhite, kGlyphPlain, 0);
    for (const char16_t* p = c.drawn; *p; ++p) EXPECT_TRUE(Cached(*p));
    for (const char16_t* p = c.notTaken; *p; ++p) EXPECT_FALSE(Cached(*p));
  }
  // The last glyph is clipped: what shows equals its left part.
  TextureRecord cut = Target(15, 12), whole = Target(18, 12);
  font_.DrawText(cut, u"ABC", 0, 0, kWhite, kGlyphPlain, 0);
  font_.DrawText(whole, u"ABC", 0, 0, kWhite, kGlyphPlain, 0);
  std::vector<uint32_t> a = Pixels(cut), b = Pixels(whole);
  bool inkInCut = false;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 15; ++x) {
      EXPECT_EQ(a[size_t(y * 15 + x)], b[size_t(y * 18 + x)]);
      // Counting ink from column 12 on proves that C itself has pixels in the visible strip;
      // otherwise the comparison could be between blank columns.
      inkInCut |= x >= 12 && a[size_t(y * 15 + x)] != 0;
    }
  EXPECT_TRUE(inkInCut);
}

TEST_F(FontCache, TargetsThatTakeNothing) {
  TextureRecord a8 = Target(32, 12, gfx::Format::kA8);
  font_.DrawText(a8, u"A", 0, 0, kWhite, kGlyphPlain, 0);
  // The format is refused before any glyph is built, so the cache stays empty too.
  EXPECT_FALSE(Cached(u'A'));

  TextureRecord locked = Target(32, 12);
  gfx::LockedRect lr;
  // While the test holds the lock DrawText cannot get at the pixels, and it must give up without
  // drawing.
  ASSERT_TRUE(locked.texture->Lock(lr));
  font_.DrawText(locked, u"AB", 0, 0, kWhite, kGlyphPlain, 0);
  locked.texture->Unlock();
  EXPECT_TRUE(AllZero(Pixels(locked)));

  // A style outside 0 to 2 measures only.
  TextureRecord t = Target(32, 12);
  font_.DrawText(t, u"AB", 0, 0, kWhite, 3, 0);
  EXPECT_FALSE(Cached(u'A', kWhite, 3, 0));
  EXPECT_TRUE(AllZero(Pixels(t)));

  font_.DrawText(t, u"", 0, 0, kWhite, kGlyphPlain, 0);
  font_.DrawText(t, nullptr, 0, 0, kWhite, kGlyphPlain, 0);
  EXPECT_TRUE(AllZero(Pixels(t)));
}

TEST_F(FontCache, GlyphsClipOnEverySide) {
  // A glyph partly above and left of the texture shows its lower right
  // part where the whole glyph would put it.
  TextureRecord off = Target(12, 12), full = Target(24, 24);
  font_.DrawText(off, u"漢", -5, -4, kWhite, kGlyphShadow, 0xFF0000FFu);
  font_.DrawText(full, u"漢", 0, 0, kWhite, kGlyphShadow, 0xFF0000FFu);
  std::vector<uint32_t> a = Pixels(off), b = Pixels(full);
  // The offsets undo the pen: pixel (0, 0) of the clipped texture is glyph pixel (5, 4), which the
  // full texture shows at (5, 4).
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(a[size_t(y * 12 + x)], b[size_t((y + 4) * 24 + x + 5)]) << x << "," << y;
}

}  // namespace
}  // namespace tovrik
