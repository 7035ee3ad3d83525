// The text box with a font set that records what it draws: line breaking
// and kinsoku, codes, steps, ruby, plain text and the state block.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "platform/bytes.h"
#include "text_box_fixture.h"

namespace tovrik::test {
namespace {

using P = std::tuple<char16_t, int32_t, int32_t>;
using Ps = std::vector<P>;

// At size 24 with line height 28 glyphs stand at y 5 on the first line, 33
// on the second; full-width characters are 24 wide from x 1.
constexpr int32_t kLine1 = 5, kLine2 = 33, kLine3 = 61;

TEST_F(TextBoxTest, LinesBreakAtTheLimitWithTheKinsokuSets) {
  const struct {
    const char* name;
    std::optional<std::u16string> hanging, pullBack;
    std::u16string text;
    Ps want;
  } cases[] = {
      {"no sets",
       {},
       {},
       u"あいうえお",
       {{u'あ', 1, kLine1},
        {u'い', 25, kLine1},
        {u'う', 49, kLine1},
        {u'え', 73, kLine1},
        {u'お', 1, kLine2}}},
      {"hanging",
       u"お。",
       {},
       u"あいうえお",
       {{u'あ', 1, kLine1},
        {u'い', 25, kLine1},
        {u'う', 49, kLine1},
        {u'え', 73, kLine1},
        {u'お', 97, kLine1}}},
      {"hanging in a row",
       u"。",
       {},
       u"あいうえ。。か",
       {{u'あ', 1, kLine1},
        {u'い', 25, kLine1},
        {u'う', 49, kLine1},
        {u'え', 73, kLine1},
        {u'。', 97, kLine1},
        {u'。', 121, kLine1},
        {u'か', 1, kLine2}}},
      {"pull-back",
       {},
       u"お",
       u"あいうえお",
       {{u'あ', 1, kLine1},
        {u'い', 25, kLine1},
        {u'う', 49, kLine1},
        {u'え', 1, kLine2},
        {u'お', 25, kLine2}}},
      {"pull-back over a colour code",
       {},
       u"お",
       u"あいう" + Colour(0xFF) + u"えお",
       {{u'あ', 1, kLine1},
        {u'い', 25, kLine1},
        {u'う', 49, kLine1},
        {u'え', 1, kLine2},
        {u'お', 25, kLine2}}},
      {"pull-back twice",
       {},
       u"えお",
       u"あいうえお",
       {{u'あ', 1, kLine1},
        {u'い', 25, kLine1},
        {u'う', 1, kLine2},
        {u'え', 25, kLine2},
        {u'お', 49, kLine2}}},
      // A line of nothing but pull-back characters keeps the width's break.
      {"only pull-back",
       {},
       u"、",
       u"、、、、、、",
       {{u'、', 1, kLine1},
        {u'、', 25, kLine1},
        {u'、', 49, kLine1},
        {u'、', 73, kLine1},
        {u'、', 1, kLine2},
        {u'、', 25, kLine2}}},
      // Half-width characters are 12 wide: eight fit before 100.
      {"half width",
       {},
       {},
       u"abcdefghi",
       {{u'a', 1, kLine1},
        {u'b', 13, kLine1},
        {u'c', 25, kLine1},
        {u'd', 37, kLine1},
        {u'e', 49, kLine1},
        {u'f', 61, kLine1},
        {u'g', 73, kLine1},
        {u'h', 85, kLine1},
        {u'i', 1, kLine2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_SystemSetting.kinsokuStart = c.hanging;
    g_SystemSetting.kinsokuEnd = c.pullBack;
    fonts.drawn.clear();
    AttachNew(102);
    Append(c.text);
    box.DrawStep(false, false);
    EXPECT_EQ(Positions(), c.want);
  }
}

TEST_F(TextBoxTest, LineBreaks) {
  const struct {
    const char* name;
    int32_t width;
    std::u16string text;
    Ps want;
  } cases[] = {
      {"a run ends one line", 102, u"あ\n\n\nい", {{u'あ', 1, kLine1}, {u'い', 1, kLine2}}},
      {"leading breaks move down once", 102, u"\n\nあ", {{u'あ', 1, kLine2}}},
      {"a break and a wrap",
       102,
       u"あいうえお\nか",
       {{u'あ', 1, kLine1},
        {u'い', 25, kLine1},
        {u'う', 49, kLine1},
        {u'え', 73, kLine1},
        {u'お', 1, kLine2},
        {u'か', 1, kLine3}}},
      // A line that holds no character still ends once its one is drawn.
      {"narrower than a character",
       20,
       u"あいう",
       {{u'あ', 1, kLine1}, {u'い', 1, kLine2}, {u'う', 1, kLine3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fonts.drawn.clear();
    AttachNew(c.width);
    Append(c.text);
    box.DrawStep(false, false);
    EXPECT_EQ(Positions(), c.want);
  }
}

TEST_F(TextBoxTest, AppendedTextGoesOnWhereThePenStands) {
  AttachNew(102);
  Append(u"あ");
  box.DrawStep(false, false);
  box.AppendText(1, u"い", 0);  // no line break: the same line
  box.DrawStep(false, false);
  box.AppendText(2, u"\nう", 0);
  box.DrawStep(false, false);
  EXPECT_EQ(Positions(), (Ps{{u'あ', 1, kLine1}, {u'い', 25, kLine1}, {u'う', 1, kLine2}}));
  // Text after a nearly full line: its first character starts the next
  // line instead of running off the texture.
  fonts.drawn.clear();
  box.Empty();
  Append(u"あいうえ");
  box.DrawStep(false, false);
  Append(u"おか", 0);
  box.DrawStep(false, false);
  EXPECT_EQ(Positions(), (Ps{{u'あ', 1, kLine1},
                             {u'い', 25, kLine1},
                             {u'う', 49, kLine1},
                             {u'え', 73, kLine1},
                             {u'お', 1, kLine2},
                             {u'か', 25, kLine2}}));
  // An emptied box starts afresh, even in the middle of a line.
  fonts.drawn.clear();
  box.Empty();
  Append(u"さしすせそ");
  box.DrawStep(true, true);
  box.Empty();
  Append(u"た");
  box.DrawStep(false, false);
  EXPECT_EQ(Positions(), (Ps{{u'さ', 1, kLine1}, {u'た', 1, kLine1}}));
}

TEST_F(TextBoxTest, GlyphsStandOnTheLinesBottomAndCodesChangeFontAndColour) {
  AttachNew(400);
  // Size 0 (16, line 18), then 3 (32, line 36) on one line: the line is 36
  // high and both stand on its bottom at 37.
  Append(Size(0) + u"a" + Size(3) + Colour(0x00123456) + u"b" + Colour(0xFFFFFFFF) + u"c");
  box.DrawStep(false, false);
  ASSERT_EQ(fonts.drawn.size(), 3u);
  EXPECT_EQ(fonts.drawn[0], (DrawnGlyph{u'a', 1, 37 - 16, 0, 0xFFFFFFFFu, 0}));
  EXPECT_EQ(fonts.drawn[1], (DrawnGlyph{u'b', 9, 37 - 32, 3, 0xFF123456u, 0}));
  EXPECT_EQ(fonts.drawn[2], (DrawnGlyph{u'c', 25, 37 - 32, 3, 0xFFFFFFFFu, 0}));
  // The size stays in force after the box is emptied.
  box.Empty();
  Append(u"d");
  box.DrawStep(false, false);
  EXPECT_EQ(fonts.drawn.back().font, 3);
}

TEST_F(TextBoxTest, ReadColourModes) {
  const struct {
    int32_t readView, readMode;
    uint32_t colour;
    int32_t effect;
  } cases[] = {
      {0, 0, 0xFFFFFFFFu, 0},
      {0, 1, 0xFFFFFFFFu, 0},
      {1, 0, 0xFFFFFFFFu, 0},
      {1, 1, 0xFF0000FFu, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readView * 10 + c.readMode);
    g_SystemSetting.textStyles[1].color = 0xFF0000FFu;
    SetSystemVariable(sysvar::MesReadView, c.readView, false);
    fonts.drawn.clear();
    AttachNew(400);
    Append(u"a" + Colour(0x00FF00) + u"b" + Colour(0xFFFFFFFF) + u"c", c.readMode);
    box.DrawStep(false, false);
    ASSERT_EQ(fonts.drawn.size(), 3u);
    EXPECT_EQ(fonts.drawn[0].colour, c.colour);
    EXPECT_EQ(fonts.drawn[1].colour, 0xFF00FF00u);
    EXPECT_EQ(fonts.drawn[2].colour, c.colour);  // -1: the mode's colour, the read one included
    for (const DrawnGlyph& g : fonts.drawn) EXPECT_EQ(g.effect, c.effect);
    // Any other read mode keeps the mode.
    Append(u"d", 5);
    box.DrawStep(false, false);
    EXPECT_EQ(fonts.drawn.back().colour, c.colour);
  }
}

TEST_F(TextBoxTest, StepsDrawACharacterALineOrEverything) {
  AttachNew(102);
  Append(Colour(0xFF) + u"あいうえお" + Speed(20) + u"か\nき");
  EXPECT_TRUE(box.DrawStep(true, false));
  EXPECT_EQ(Positions(), (Ps{{u'あ', 1, kLine1}}));
  EXPECT_EQ(fonts.drawn[0].colour, 0xFF0000FFu);  // the code before it applied
  EXPECT_TRUE(box.DrawStep(false, true));         // the rest of the line
  EXPECT_EQ(fonts.drawn.size(), 4u);
  EXPECT_TRUE(box.DrawStep(true, true));
  EXPECT_EQ(fonts.drawn.back(), (DrawnGlyph{u'お', 1, kLine2, 2, 0xFF0000FFu, 0}));
  EXPECT_TRUE(box.DrawStep(false, false));
  EXPECT_EQ(fonts.drawn.size(), 7u);
  EXPECT_TRUE(box.AtEnd());
  EXPECT_FALSE(box.DrawStep(true, false));
  EXPECT_FALSE(box.DrawStep(false, false));
  // Without a target nothing is drawn.
  box.Attach(nullptr);
  Append(u"x");
  EXPECT_FALSE(box.DrawStep(false, false));
  EXPECT_EQ(fonts.drawn.size(), 7u);
}

TEST_F(TextBoxTest, TheSpeedCodeActsOnlyOneCharacterAtATime) {
  AttachNew(400);
  SetSystemVariable(sysvar::MesSpeed, 7, false);
  Append(Speed(100) + u"ab");
  box.DrawStep(false, true);
  EXPECT_EQ(g_SystemVariables[sysvar::MesSpeed].load(), 7);
  box.Empty();
  Append(Speed(100) + u"ab");
  box.DrawStep(true, true);
  EXPECT_EQ(g_SystemVariables[sysvar::MesSpeed].load(), 100);
}

TEST_F(TextBoxTest, PlainCharacters) {
  box.Attach(nullptr);
  Append(u"ab\n" + Colour(0xFF0000) + Ruby(u"かな", 1) + u"c");
  EXPECT_EQ(box.CountChars(), 4);
  char16_t out[CMesTextBox::kCapacity];
  EXPECT_EQ(box.CopyPlainText(out), 10);
  EXPECT_EQ(std::u16string(out), u"ab\nc");
}

TEST_F(TextBoxTest, RubyIsSpreadOverItsBaseAcrossALineBreak) {
  // Base 24 wide on lines 40 high (glyphs at y 17), ruby 12 wide at y 5.
  g_SystemSetting.lineSpacings[2] = 40;
  AttachNew(60);  // two base characters to a line
  Append(Ruby(u"るびるび", 4) + u"漢字漢字");
  box.DrawStep(false, false);
  // Four reading characters over four base characters, two on each line:
  // (48 - 24) / 2 = 12 between them, half of it before the first.
  EXPECT_EQ(Positions(), (Ps{{u'漢', 1, 17},
                             {u'る', 7, 5},
                             {u'字', 25, 17},
                             {u'び', 31, 5},
                             {u'漢', 1, 57},
                             {u'る', 7, 45},
                             {u'字', 25, 57},
                             {u'び', 31, 45}}));
  for (const DrawnGlyph& g : fonts.drawn) EXPECT_EQ(g.font, g.c == u'る' || g.c == u'び' ? 5 : 2);
}

TEST_F(TextBoxTest, RubyWithoutReadingBaseOrRoom) {
  const struct {
    const char* name;
    std::u16string text;
    Ps want;
  } cases[] = {
      // m 0 and n 0 place nothing.
      {"no base", std::u16string{3, 2, 0} + u"るび漢", {{u'漢', 1, 17}}},
      {"no reading", std::u16string{3, 0, 1} + u"漢", {{u'漢', 1, 17}}},
      // Wider than its base: the reading follows the pen past the base.
      {"wide reading",
       Ruby(u"るびるび", 1) + u"漢字",
       {{u'漢', 1, 17}, {u'る', -2, 5}, {u'び', 4, 5}, {u'る', 10, 5}, {u'字', 25, 17}, {u'び', 16, 5}}},
      // The line ends right after the code: the reading waits for the base
      // on the next line.
      {"code at the line's end",
       u"あい" + Ruby(u"る", 1) + u"漢",
       {{u'あ', 1, 17}, {u'い', 25, 17}, {u'漢', 1, 57}, {u'る', 7, 45}}},
  };
  g_SystemSetting.lineSpacings[2] = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fonts.drawn.clear();
    AttachNew(60);
    Append(c.text);
    box.DrawStep(false, false);
    EXPECT_EQ(Positions(), c.want);
  }
}

TEST_F(TextBoxTest, AppendedTextIsCheckedCodeByCode) {
  const struct {
    const char* name;
    std::u16string text;
    int32_t count;  // -1: the whole text
    std::u16string kept;
  } cases[] = {
      {"a 0 ends it", std::u16string(u"ab\0c", 4), -1, u"ab"},
      {"count ends it", u"abc", 2, u"ab"},
      {"colour with 0 operands", u"a" + Colour(0xFF), -1, u"a" + Colour(0xFF)},
      {"colour cut", u"a" + Colour(0xFF).substr(0, 2), -1, u"a"},
      {"size cut", u"a\x02", -1, u"a"},
      {"speed cut", u"a" + Speed(5), 2, u"a"},
      {"ruby reading cut", u"a" + Ruby(u"かな", 1).substr(0, 4), -1, u"a"},
      {"size operand 9", u"a" + Size(9) + u"b", -1, u"a" + Size(2) + u"b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.Attach(nullptr);
    box.AppendText(c.count < 0 ? int32_t(c.text.size()) : c.count, c.text.data(), 0);
    EXPECT_EQ(std::u16string(box.Text(), size_t(box.Length())), c.kept);
    EXPECT_EQ(box.Text()[box.Length()], 0);
  }
  // Size operand 9 draws with font 2.
  AttachNew(200);
  Append(Size(0) + u"a" + Size(9) + u"b");
  box.DrawStep(false, false);
  EXPECT_EQ(fonts.drawn.back(), (DrawnGlyph{u'b', 9, kLine1, 2, 0xFFFFFFFFu, 0}));
}

TEST_F(TextBoxTest, TheRoomIsCutBeforeACodeAndLengthFollowsTheCursor) {
  box.Attach(nullptr);
  std::u16string text(1021, u'a');
  text += Colour(0xFF) + u"b";
  Append(text);
  EXPECT_EQ(box.Length(), 1021);
  EXPECT_EQ(box.Text()[1021], 0);
  // A text appended over a half-typed one replaces its rest, and the line
  // is laid out again from there.
  AttachNew(102);
  Append(u"abcdef");
  box.DrawStep(true, false);
  box.DrawStep(true, false);
  Append(u"あいうえ");
  EXPECT_EQ(box.Length(), 6);
  EXPECT_EQ(std::u16string(box.Text()), u"abあいうえ");
  box.DrawStep(false, false);
  EXPECT_EQ(Positions(), (Ps{{u'a', 1, kLine1},
                             {u'b', 13, kLine1},
                             {u'あ', 25, kLine1},
                             {u'い', 49, kLine1},
                             {u'う', 73, kLine1},
                             {u'え', 1, kLine2}}));
}

std::vector<uint8_t> Block(int32_t length, int32_t cursor, const std::u16string& units, int32_t startSize) {
  ByteWriter w;
  w.U32(uint32_t(length));
  w.U32(uint32_t(cursor));
  for (int32_t i = 0; i < 2 * ((length + 2) / 2); ++i) w.U16(size_t(i) < units.size() ? units[size_t(i)] : 0);
  w.U32(uint32_t(startSize));
  return w.Data();
}

TEST_F(TextBoxTest, TheStateBlockRoundTrips) {
  AttachNew(102);
  Append(u"ab");
  box.DrawStep(true, false);
  EXPECT_EQ(box.StateSize(), 20u);
  ByteWriter w;
  box.WriteState(w);
  EXPECT_EQ(w.Data(), Block(2, 1, u"ab", 2));

  fonts.drawn.clear();
  CMesTextBox restored(fonts);
  restored.Attach(&target);
  EXPECT_EQ(restored.RestoreText(w.Data().data(), w.Size()), 20);
  EXPECT_EQ(Positions(), (Ps{{u'a', 1, kLine1}}));  // the part before the cursor
  EXPECT_EQ(restored.Cursor(), 1);
  EXPECT_EQ(restored.Length(), 2);
  restored.DrawStep(false, false);
  EXPECT_EQ(Positions(), (Ps{{u'a', 1, kLine1}, {u'b', 13, kLine1}}));
}

TEST_F(TextBoxTest, RestoringDrawsTheSavedPartWithItsStartSize) {
  const struct {
    const char* name;
    std::vector<uint8_t> block;
    Ps want;
    int32_t cursor, sizeIndex;
  } cases[] = {
      {"leading line breaks", Block(4, 4, u"\n\nあい", 2), {{u'あ', 1, kLine2}, {u'い', 25, kLine2}}, 4, 2},
      {"two lines",
       Block(6, 6, u"あいうえおか", 2),
       {{u'あ', 1, kLine1},
        {u'い', 25, kLine1},
        {u'う', 49, kLine1},
        {u'え', 73, kLine1},
        {u'お', 1, kLine2},
        {u'か', 25, kLine2}},
       6,
       2},
      {"start size 9 is 2", Block(1, 1, u"a", 9), {{u'a', 1, kLine1}}, 1, 2},
      {"start size 0", Block(1, 1, u"a", 0), {{u'a', 1, 3}}, 1, 0},
      // A cursor inside a code goes back to the code's start.
      {"cursor inside a code", Block(5, 3, u"a" + Colour(0xFF) + u"b", 2), {{u'a', 1, kLine1}}, 1, 2},
      // Text that does not check out is cut, the cursor with it.
      {"broken text", Block(3, 3, u"a\x01\x05", 2), {{u'a', 1, kLine1}}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fonts.drawn.clear();
    AttachNew(102);
    EXPECT_EQ(box.RestoreText(c.block.data(), c.block.size()), int32_t(c.block.size()));
    EXPECT_EQ(Positions(), c.want);
    EXPECT_EQ(box.Cursor(), c.cursor);
    EXPECT_EQ(box.SizeIndex(), c.sizeIndex);
  }
}

TEST_F(TextBoxTest, BlocksThatDoNotFitAreRefused) {
  std::vector<uint8_t> shortBlock = Block(2, 1, u"ab", 2);
  shortBlock.pop_back();
  const struct {
    const char* name;
    std::vector<uint8_t> block;
  } cases[] = {
      {"negative length", Block(-1, 0, u"", 2)},
      {"length 1024", Block(1024, 0, u"", 2)},
      {"negative cursor", Block(2, -1, u"ab", 2)},
      {"cursor past the length", Block(2, 3, u"ab", 2)},
      {"one byte short", shortBlock},
      {"no header", {1, 0, 0}},
  };
  AttachNew(102);
  Append(u"xyz");
  box.DrawStep(true, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(box.RestoreText(c.block.data(), c.block.size()), 0);
    EXPECT_EQ(std::u16string(box.Text()), u"xyz");
    EXPECT_EQ(box.Cursor(), 1);
  }
  EXPECT_EQ(box.RestoreText(nullptr, 100), 0);
  EXPECT_EQ(fonts.drawn.size(), 1u);
}

TEST_F(TextBoxTest, AttachClearsTheTextureAndSetsTheLimits) {
  ASSERT_TRUE(target.Create(50, 20, gfx::Format::kA8R8G8B8));
  FillTexture(0xFF123456u, target, nullptr);
  box.Attach(&target);
  gfx::LockedRect lr;
  ASSERT_TRUE(target.texture->Lock(lr, nullptr, true));
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 50 * 4; ++x) ASSERT_EQ(lr.bits[y * lr.pitch + x], 0);
  target.texture->Unlock();
  Append(u"abcd");  // limit 48: three half-width characters fit before it
  box.DrawStep(false, false);
  EXPECT_EQ(Positions(), (Ps{{u'a', 1, kLine1}, {u'b', 13, kLine1}, {u'c', 25, kLine1}, {u'd', 1, kLine2}}));
}

}  // namespace
}  // namespace tovrik::test
