// Display controls without a device: where pictures land, fades, text
// placement through recording fonts, and the date and time patterns.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "screens/display_controls.h"
#include "screens/scn_fixture.h"

namespace tovrik::test {
namespace {

// Builds each kind of display control straight from a record, without a layout file, and checks
// the quads, glyphs or strings it produces. The controls hang on the fixture's layer but are not
// added to it, so each test calls Init and Release itself. Changes are seen in three places: the
// vertex buffer for pictures, the recording fonts for text, and the layer's redraw mark, which
// TakeDirty reads and clears. Results left by an earlier step must be cleared before the step
// under test, or they would be counted with it.
constexpr float kEps = 1e-4f;

class DisplayControls : public ScnTest {
 protected:
  void SetUp() override {
    ScnTest::SetUp();
    Png("system/p.png", 300, 200, 0xFFFF0000u);
  }
  // A null picture leaves the record's file unset, as the text controls and the control without a
  // picture need.
  static SCNControlRecord Record(PixelRect pos, const char16_t* picture = u"p.png") {
    SCNControlRecord r;
    r.name = u"c";
    r.pos = pos;
    r.alpha = 255;
    if (picture) r.picture = CFileID(u"system", picture);
    return r;
  }
  // Pixels of the first quad: left, top, right, bottom.
  static std::array<float, 4> Pixels(const QuadBuffer& q) {
    const std::vector<TexturedVertex> v = q.TexturedVertices();
    if (v.size() < 4) return {};
    // Vertices 0 and 3 are opposite corners. Both axes are scaled by kH, because one screen unit
    // is the screen's height, in x as well.
    return {v[0].x * kH, v[0].y * kH, v[3].x * kH, v[3].y * kH};
  }
  static std::array<float, 4> Uv(const QuadBuffer& q) {
    const std::vector<TexturedVertex> v = q.TexturedVertices();
    if (v.size() < 4) return {};
    return {v[0].u, v[0].v, v[3].u, v[3].v};
  }
  static uint32_t Alpha(const QuadBuffer& q) { return q.TexturedVertices().at(0).diffuse >> 24; }
  bool TakeDirty() {
    // The mark has to be read before Draw, which clears it.
    const bool d = layer.NeedsRedraw();
    layer.Draw();  // empty: draws nothing, clears the byte
    return d;
  }
};

void ExpectRect(const std::array<float, 4>& got, const std::array<float, 4>& want) {
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 0.01f) << i;
}

TEST_F(DisplayControls, PicturesAtTheirOwnSizeOrStretched) {
  struct Case {
    PixelRect pos;
    bool fit;
    std::array<float, 4> pixels;
    std::array<float, 4> uv;
  };
  // The picture is 300 x 200. In the third case the rectangle is 150 x 100, so the picture is
  // cropped rather than shrunk: 150 / 300 and 100 / 200 give the 0.5 texture coordinates.
  const Case cases[] = {
      {{100, 100, 500, 500}, false, {100, 100, 400, 300}, {0, 0, 1, 1}},  // larger: its own size
      {{100, 100, 100, 100}, false, {100, 100, 400, 300}, {0, 0, 1, 1}},  // no size: its own
      {{100, 100, 250, 200}, false, {100, 100, 250, 200}, {0, 0, 0.5f, 0.5f}},
      {{100, 100, 500, 500}, true, {100, 100, 500, 500}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CImgControl> img =
        c.fit ? std::make_unique<CFitImgControl>(&layer) : std::make_unique<CImgControl>(&layer);
    ASSERT_TRUE(img->Init(Record(c.pos)));
    ExpectRect(Pixels(img->Vertices()), c.pixels);
    ExpectRect(Uv(img->Vertices()), c.uv);
    img->Release();
  }
}

TEST_F(DisplayControls, MovingAndShiftingThePicture) {
  CImgControl a(&layer), b(&layer), none(&layer);
  ASSERT_TRUE(a.Init(Record({0, 0, 300, 200})));
  a.SetPos(50, 60);
  ExpectRect(Pixels(a.Vertices()), {50, 60, 350, 260});
  EXPECT_TRUE(a.HitTest(51.0f / kH, 61.0f / kH));
  // The right edge is now 50 + 300 = 350, so 351 lies just outside.
  EXPECT_FALSE(a.HitTest(351.0f / kH, 61.0f / kH));
  a.SetSrcPos(150, 100);  // the shown area moves, the quad stays
  ExpectRect(Pixels(a.Vertices()), {50, 60, 350, 260});
  // 150 / 300 = 0.5 on the left and (150 + 300) / 300 = 1.5 on the right: the source keeps its
  // size and may run past the picture.
  ExpectRect(Uv(a.Vertices()), {0.5f, 0.5f, 1.5f, 1.5f});
  EXPECT_EQ(a.Source().left, 150);
  EXPECT_EQ(a.Source().right, 450);
  // Moved, a picture made with no size draws with none.
  ASSERT_TRUE(b.Init(Record({100, 100, 100, 100})));
  // Init falls back to the picture's own size, but SetPos takes the size from the record's
  // rectangle, which is 0 x 0 here.
  b.SetPos(10, 10);
  ExpectRect(Pixels(b.Vertices()), {10, 10, 10, 10});
  // Without a picture nothing moves.
  ASSERT_TRUE(none.Init(Record({5, 5, 20, 20}, nullptr)));
  none.SetPos(100, 100);
  EXPECT_EQ(none.Rect().left, 5);
  // The source is still the record's size, 20 - 5 = 15.
  EXPECT_EQ(none.Source().right, 15);
  for (CImgControl* c : {&a, &b, &none}) c->Release();
}

TEST_F(DisplayControls, FadesAndAlpha) {
  CImgControl img(&layer);
  CColorControl colour(&layer);
  ASSERT_TRUE(img.Init(Record({0, 0, 0, 0})));
  img.SetAlpha(200);
  // The drawn alpha is the control's alpha times the percentage, held to 0 to 100: 200 x 50 / 100
  // = 100, while 150 gives 200 and -10 gives 0.
  for (auto [percent, alpha] : {std::pair{50, 100u}, {150, 200u}, {0, 0u}, {-10, 0u}}) {
    img.SetFade(percent);
    EXPECT_EQ(Alpha(img.Vertices()), alpha) << percent;
  }
  // Only the low byte is kept: 300 - 256 = 44.
  img.SetAlpha(300);
  EXPECT_EQ(img.Alpha(), 44);
  // The base's alpha byte and every display control's default value.
  EXPECT_EQ(img.GetValue(), 0);
  img.SetValue(9);
  EXPECT_EQ(img.GetValue(), 0);
  img.Release();
}

TEST_F(DisplayControls, TextIsCentredInItsTexture) {
  g_SystemSetting.textStyles[2] = {1, 0xFF00FF00u, 0xFF000000u};
  CTextControl text(&layer);
  ASSERT_TRUE(text.Init(Record({10, 20, 210, 70}, nullptr)));
  EXPECT_EQ(text.Texture().width, 200);
  EXPECT_EQ(text.Texture().height, 50);
  // Clears any mark left so far, so that the one found after SetText is its own.
  TakeDirty();
  text.SetText(u"あいう", 2, 4);  // font 4 is 40 pixels: (200 - 3 x 40) / 2
  ASSERT_EQ(fonts.drawn.size(), 3u);
  // x is (200 - 120) / 2 = 40 and y is (50 - 40) / 2 = 5; the colour and the last field come from
  // text style 2.
  EXPECT_EQ(fonts.drawn[0], (DrawnGlyph{u'あ', 40, 5, 4, 0xFF00FF00u, 1}));
  EXPECT_TRUE(TakeDirty());
  fonts.drawn.clear();
  text.SetText(nullptr, 2, 4);  // cleared, the layer not told
  EXPECT_TRUE(fonts.drawn.empty());
  EXPECT_FALSE(TakeDirty());
  text.SetValue(-5);  // font 6 (40), style 0: half-width characters
  ASSERT_EQ(fonts.drawn.size(), 2u);
  EXPECT_EQ(fonts.drawn[0].c, u'-');
  // "-5" is two characters of half the font's size, 20 pixels each, so the text starts at 80.
  EXPECT_EQ(fonts.drawn[0].x, (200 - 2 * 20) / 2);
  EXPECT_EQ(fonts.drawn[0].font, 6);
  text.Release();
}

TEST_F(DisplayControls, MultiLineTextWraps) {
  struct Case {
    int32_t width, height, spacing;
    const char16_t* text;
    std::vector<std::pair<std::u16string, int32_t>> lines;  // text and y
  };
  // Font 6 is 40 pixels; the first line's y is spacing - size.
  const Case cases[] = {
      {100, 200, 44, u"あいうえ", {{u"あい", 4}, {u"うえ", 48}}},
      {100, 200, 44, u"ab\ncd", {{u"ab", 4}, {u"cd", 48}}},
      {30, 200, 44, u"あい", {{u"あ", 4}, {u"い", 48}}},              // every line takes a character
      {100, 60, 44, u"あいうえおか", {{u"あい", 4}, {u"うえ", 48}}},  // the texture's height ends it
      {100, 200, 0, u"あいうえ", {{u"あい", -40}}},                   // no spacing: one line
  };
  for (const Case& c : cases) {
    g_SystemSetting.lineSpacings[6] = c.spacing;
    CTextControl text(&layer);
    ASSERT_TRUE(text.Init(Record({0, 0, c.width, c.height}, nullptr)));
    fonts.drawn.clear();
    text.SetMultiLineText(c.text);
    std::vector<std::pair<std::u16string, int32_t>> got;
    int32_t lastY = INT32_MIN;
    for (const DrawnGlyph& g : fonts.drawn) {
      // A change of y starts a new line, which turns the flat glyph record back into lines of
      // text.
      if (got.empty() || g.y != lastY) got.push_back({u"", g.y});
      got.back().first += g.c;
      lastY = g.y;
    }
    EXPECT_EQ(got, c.lines) << Utf16ToUtf8(c.text);
    text.Release();
  }
}

TEST_F(DisplayControls, PlayTimeTextAlternatesItsTextures) {
  CTextControl2 t(&layer);
  ASSERT_TRUE(t.Init(Record({0, 0, 100, 40}, nullptr)));
  EXPECT_EQ(t.Shown(), 0);
  TakeDirty();
  t.SetText(u"1:00", 0, 2);
  // The text goes to the texture not on show, which then becomes the shown one, so the index flips
  // between 0 and 1 with each call.
  EXPECT_EQ(t.Shown(), 1);
  EXPECT_TRUE(TakeDirty());
  t.SetText(u"1:01", 0, 2);
  EXPECT_EQ(t.Shown(), 0);
  TakeDirty();
  t.SetText(nullptr, 0, 2);  // an empty line is shown, the layer not told
  EXPECT_EQ(t.Shown(), 1);
  EXPECT_FALSE(TakeDirty());
  t.SetValue(3);
  EXPECT_FALSE(TakeDirty());
  t.Release();
}

TEST_F(DisplayControls, DateAndTimePatterns) {
  const std::array<int32_t, 6> when{2024, 3, 5, 7, 8, 9};
  struct Case {
    const char16_t* name;
    const char16_t* shown;
    const char16_t* kept;  // the control's name afterwards
  };
  // 300 literal dots, to reach the limit on the formatted text.
  const std::u16string longName = u"date:" + std::u16string(300, u'.');
  // The first colon splits the name: what stands before it is kept, the rest is the pattern. Thus
  // "a:b:y" keeps "a" and formats "b:y", where b and the second colon are plain characters.
  // Without a pattern the full date and time are shown, padded to two digits; single letters give
  // unpadded numbers.
  const Case cases[] = {
      {u"date", u"２０２４/０３/０５ ０７:０８:０９", u"date"},
      {u"date:y.m.d", u"２０２４.３.５", u"date"},
      {u"date:h時n分", u"７時８分", u"date"},
      {u"date:%s%n", u"%９%８", u"date"},                      // '%' is a character like any other
      {u"date:y-y", u"０-２０２４", u"date"},                  // twice: the later place; the earlier shows 0
      {u"date:ymdhnsymdhns", u"２０２４３５７８９", u"date"},  // six numbers at most
      {u"a:b:y", u"b:２０２４", u"a"},
  };
  for (const Case& c : cases) {
    CDateTimeTextControl d(&layer);
    SCNControlRecord r = Record({0, 0, 400, 40}, nullptr);
    // The pattern reaches the control only through its name, so it has to be set before Init.
    r.name = c.name;
    ASSERT_TRUE(d.Init(r));
    EXPECT_EQ(d.Format(when), c.shown) << Utf16ToUtf8(c.name);
    EXPECT_EQ(d.Name(), c.kept);
    d.Release();
  }
  CDateTimeTextControl d(&layer);
  SCNControlRecord r = Record({0, 0, 400, 40}, nullptr);
  r.name = longName;
  ASSERT_TRUE(d.Init(r));
  EXPECT_EQ(d.Format(when).size(), CDateTimeTextControl::kMaxText);
  // Drawn with style 5 and font 6.
  g_SystemSetting.textStyles[5] = {0, 0xFF0000FFu, 0};
  fonts.drawn.clear();
  d.SetDateTime(2024, 3, 5, 7, 8, 9);
  ASSERT_FALSE(fonts.drawn.empty());
  EXPECT_EQ(fonts.drawn[0].font, 6);
  EXPECT_EQ(fonts.drawn[0].colour, 0xFF0000FFu);
  d.Release();
}

TEST_F(DisplayControls, AnimationsIgnoreFadesAndMoves) {
  dir.Write(
      "system/a.anm",
      "SIZE 200,100\nFRAME\n TIME 6\n SPRITE\n  FILE \"p.png\"\n  SIZE 300,200\n SPRITE END\nFRAME END\n");
  CAnmControl anm(&layer);
  SCNControlRecord r = Record({100, 50, 0, 0}, u"a.anm");
  ASSERT_TRUE(anm.Init(r));
  // Its top-left corner at POS's.
  EXPECT_NEAR(anm.World().m[3][0], (100.0f + 100) / kH, kEps);
  // The world matrix places the centre of the animation's 200 x 100 SIZE, not of its 300 x 200
  // sprite: half of each side is added to the position, then divided by kH, giving 200 / 720 and
  // 100 / 720.
  EXPECT_NEAR(anm.World().m[3][1], (50.0f + 50) / kH, kEps);
  anm.SetFade(0);
  anm.SetPos(0, 0);
  EXPECT_NEAR(anm.World().m[3][0], (100.0f + 100) / kH, kEps);
  ASSERT_NE(anm.Picture(), nullptr);
  // The full alpha shows that SetFade(0) did not reach the picture.
  EXPECT_EQ(anm.Picture()->LayerAlpha(), 255);
  anm.Release();
}

}  // namespace
}  // namespace tovrik::test
