// Glyph pixels against FreeType's own rendering: the faces a font takes,
// the three styles blended into a CPU texture, and the same texture drawn
// on a quad into a render target under a virtual display.
#include <gtest/gtest.h>

#include <string>

#include "render/font.h"
#include "render/graphics_device.h"
#include "render/matrix.h"
#include "render/quad_buffer.h"
#include "support/gl_window.h"
#include "support/glyph_reference.h"

namespace tovrik {
namespace {

using test::ReferenceFace;
using test::ReferencePicture;

// A 24 pixel glyph grows to at most 26 with an effect and starts at 5, or at 4 when outlined. It
// ends well inside the 40 pixel side, so nothing is clipped in these comparisons.
constexpr int kSize = 24;
constexpr int kSide = 40;
constexpr int kPen = 5;
constexpr uint32_t kBackground = 0x60204060u;  // half-covered, so blending shows
constexpr uint32_t kColour = 0xFFFFE0C0u, kEffect = 0xFF302080u;

struct Glyph {
  char16_t c;
  int style;
};
// A kana, a Latin letter and a kanji, each in all three styles, so half-width and full-width
// advances both meet every style.
const Glyph kGlyphs[] = {{u'あ', 0}, {u'A', 0},  {u'漢', 0}, {u'あ', 1}, {u'A', 1},
                         {u'漢', 1}, {u'あ', 2}, {u'A', 2},  {u'漢', 2}};

std::string Name(const Glyph& g) {
  return "U+" + std::to_string(int(g.c)) + " style " + std::to_string(g.style);
}

// c drawn by the font at (kPen, kPen) over the background.
TextureRecord Draw(CFont& font, char16_t c, int style) {
  TextureRecord t;
  EXPECT_TRUE(t.Create(kSide, kSide, gfx::Format::kA8R8G8B8));
  FillTexture(kBackground, t, nullptr);
  // DrawText takes a terminated string, so the single character needs its own zero.
  const char16_t text[2] = {c, 0};
  font.DrawText(t, text, kPen, kPen, kColour, style, kEffect);
  return t;
}

// The same from FreeType's bitmap of glyphFace, on the baseline of a font
// whose ascent is given.
ReferencePicture Reference(const ReferenceFace& glyphFace, int ascent, char16_t c, int style) {
  ReferencePicture p(kSide, kSide);
  std::fill(p.pixels.begin(), p.pixels.end(), kBackground);
  int advance = 0;
  // Cell also fills in advance. It stands in its own statement because the order in which call
  // arguments are evaluated is not fixed, and advance could be read before it is set.
  std::vector<uint8_t> cell = glyphFace.Cell(c, ascent, advance);
  p.Blend(test::BuildReferenceGlyph(cell, kSize, advance, style, kColour, kEffect), kPen, kPen);
  return p;
}

// Counts what differs from the background, so a test can tell a real glyph from a blank picture.
int Inked(const ReferencePicture& p) {
  int n = 0;
  for (uint32_t v : p.pixels) n += v != kBackground;
  return n;
}

class GlyphPixels : public ::testing::Test {
 protected:
  // The reference face is opened while the fixture is constructed, and whether that worked is
  // checked here, before a test renders with it.
  void SetUp() override {
    ASSERT_TRUE(ipa_.Ok()) << "no Japanese font (fonts-ipafont-gothic)";
    ASSERT_EQ(font_.Create(u"ＭＳ ゴシック", kSize), fontresult::kOk);
  }
  ReferenceFace ipa_{test::JapaneseFontFile(), kSize};
  CFont font_;
};

TEST_F(GlyphPixels, TheDefaultFaceDrawsWithTheJapaneseFallback) {
  EXPECT_FALSE(font_.HasNamedFace());
  // The ascent sets the baseline of every picture below, so a face with other metrics shows up
  // here first, not as nine pixel mismatches.
  EXPECT_EQ(ipa_.Ascent(), 21);
  for (const Glyph& g : kGlyphs) {
    SCOPED_TRACE(Name(g));
    TextureRecord t = Draw(font_, g.c, g.style);
    ReferencePicture want = Reference(ipa_, ipa_.Ascent(), g.c, g.style);
    // If the reference were blank, a font that draws nothing would match it.
    EXPECT_GT(Inked(want), 20);
    EXPECT_EQ(test::ReadPixels(*t.texture), want.pixels);
  }
}

TEST(FontFaces, ANamedFaceDrawsItsOwnCharactersAndTheFallbackTheRest) {
  const std::string dejavu = test::FontFileOfFamily("DejaVu Sans");
  ASSERT_FALSE(dejavu.empty()) << "DejaVu Sans is not installed (fonts-dejavu-core)";
  ReferenceFace named(dejavu, kSize), ipa(test::JapaneseFontFile(), kSize);
  ASSERT_TRUE(named.Ok() && ipa.Ok());
  // Both spellings must find the same face: family names match without regard to case.
  for (const char16_t* face : {u"DejaVu Sans", u"dejavu sans"}) {
    CFont font;
    ASSERT_EQ(font.Create(face, kSize), fontresult::kOk);
    EXPECT_TRUE(font.HasNamedFace());
    for (int style = 0; style < 3; ++style) {
      SCOPED_TRACE(style);
      // One font object serves both characters, so the choice between the named face and the
      // fallback is made per character.
      TextureRecord a = Draw(font, u'A', style), kana = Draw(font, u'あ', style);
      EXPECT_EQ(test::ReadPixels(*a.texture), Reference(named, named.Ascent(), u'A', style).pixels);
      // The fallback's glyph, on the named face's baseline.
      EXPECT_EQ(test::ReadPixels(*kana.texture), Reference(ipa, named.Ascent(), u'あ', style).pixels);
    }
  }
}

// The texture drawn on a quad into a render target and read back.
class GlyphsOnScreen : public GlyphPixels {
 protected:
  void SetUp() override {
    GlyphPixels::SetUp();
    // A machine that cannot open a GL window skips these tests instead of failing them.
    if (!window_.ok()) GTEST_SKIP() << window_.error();
    ASSERT_TRUE(gl_.AdoptContext(window_.window(), window_.context()));
    ASSERT_TRUE(gl_.MakeCurrent());
    gl_.SetBackBufferSize(kSide, kSide);
  }

  std::vector<uint32_t> DrawOnScreen(const TextureRecord& t) {
    auto target = gfx::Texture::CreateRenderTarget(kSide, kSide, gfx::Format::kA8R8G8B8);
    gl_.SetRenderTarget(target);
    // One screen unit is the whole square target.
    Matrix4 view, proj, world;
    SetIdentityMatrix(view);
    SetIdentityMatrix(world);
    SetIdentityMatrix(proj);
    // Maps screen units to clip space as x' = 2x - 1 and y' = 1 - 2y, with the translation in the
    // last row. The top-left (0, 0) goes to (-1, 1) and (1, 1) goes to (1, -1).
    proj.m[0][0] = 2;
    proj.m[1][1] = -2;
    proj.m[3][0] = -1;
    proj.m[3][1] = 1;
    gl_.SetTransform(gfx::TransformKind::kView, view.Data());
    gl_.SetTransform(gfx::TransformKind::kProjection, proj.Data());
    gl_.SetTransform(gfx::TransformKind::kWorld, world.Data());
    // The quad's colour is opaque white, so modulating returns the texel unchanged.
    gl_.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
    // The glyph was already blended over the background on the CPU. A second blend would change
    // the half-covered pixels, so texels are written as they are, alpha included.
    gl_.SetAlphaBlend(false);
    // Texture and target are both 40 x 40, so point sampling takes one texel per pixel without
    // mixing neighbours.
    gl_.SetFilter(gfx::Filter::kPoint, gfx::Filter::kPoint);
    gl_.Clear(0);
    QuadBuffer q;
    EXPECT_TRUE(q.Create(1, true));
    q.SetQuad(0, 0xFFFFFFFFu, {0, 0, 1, 1}, {0, 0, 1, 1});
    q.Bind(gl_);
    gl_.SetTexture(0, t.texture);
    // Two triangles of the strip make up the quad.
    gl_.DrawStrip(0, 2);
    auto dest = gfx::Texture::Create(kSide, kSide, gfx::Format::kA8R8G8B8);
    EXPECT_TRUE(gl_.ReadRenderTarget(*target, *dest));
    return test::ReadPixels(*dest);
  }

  test::GlTestWindow window_{kSide, kSide};
  // Declared after window_, so it is destroyed first, while the window's context still exists.
  gfx::GlDevice gl_;
};

TEST_F(GlyphsOnScreen, MatchTheReferenceWithinTwoPerChannel) {
  for (const Glyph& g : kGlyphs) {
    SCOPED_TRACE(Name(g));
    std::vector<uint32_t> got = DrawOnScreen(Draw(font_, g.c, g.style));
    ReferencePicture want = Reference(ipa_, ipa_.Ascent(), g.c, g.style);
    // The loop below indexes both pictures by got.size(), so the sizes must agree first.
    ASSERT_EQ(got.size(), want.pixels.size());
    // The shifts 0, 8, 16 and 24 visit all four channels. Each value becomes an int before the
    // subtraction, as an unsigned difference would wrap instead of going negative.
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i)
      for (int s = 0; s < 32; s += 8)
        worst = std::max(worst, std::abs(int((got[i] >> s) & 255) - int((want.pixels[i] >> s) & 255)));
    EXPECT_LE(worst, 2);
  }
}

}  // namespace
}  // namespace tovrik
