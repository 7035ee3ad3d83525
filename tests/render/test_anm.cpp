// The animation text format and the text-file routines it shares with the
// layout reader: reading, decoding, relative paths, and the parser's values
// and its refused and bounded cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/text.h"
#include "render/anm.h"
#include "render/text_file.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

AnmSource Parse(std::u16string_view text, int32_t want = 0, std::u16string_view from = u"chara\\a.anm") {
  AnmSource out;
  EXPECT_EQ(ParseAnm(text, CFileID(from), out), want) << Utf16ToUtf8(text);
  return out;
}

// One frame with one sprite whose block holds the given lines.
AnmSpriteSource OneSprite(const std::u16string& lines) {
  AnmSource a = Parse(u"SIZE 100,50\nFRAME\n TIME 6\n SPRITE\n" + lines + u"\n SPRITE END\nFRAME END\n");
  EXPECT_EQ(a.frames.size(), 1u);
  if (a.frames.empty() || a.frames[0].sprites.size() != 1) {
    ADD_FAILURE() << "no sprite";
    return {};
  }
  return a.frames[0].sprites[0];
}

TEST(TextFile, ReadCodes) {
  test::TempDir dir;
  test::ScopedGameFolder folder(dir.path());
  dir.Write("a/text.txt", std::string("ab\0c", 4));
  dir.Write("a/empty.txt", std::string());
  std::string out;
  EXPECT_EQ(ReadTextFile(CFileID(u"a\\text.txt"), out), kTextOk);
  EXPECT_EQ(out, std::string("ab\0c", 4));
  EXPECT_EQ(out.c_str()[4], '\0');
  EXPECT_EQ(ReadTextFile(CFileID(u"a\\missing.txt"), out), kTextCannotOpen);
  EXPECT_EQ(ReadTextFile(CFileID(u"a\\empty.txt"), out), kTextEmpty);
  // Sparse, so the test stays quick: one byte over the limit is refused
  // before anything is allocated.
  dir.Write("a/huge.txt", std::string());
  std::filesystem::resize_file(dir.path() + "a/huge.txt", kMaxTextFileBytes + 1);
  EXPECT_EQ(ReadTextFile(CFileID(u"a\\huge.txt"), out), kTextNoMemory);
  EXPECT_TRUE(out.empty());
}

TEST(TextFile, AnsiTextDecodesCp932AndDropsCarriageReturns) {
  std::u16string out;
  constexpr char kText[] = "a\r\n\x82\xA0\\\x80z\r\nend\0after";
  ASSERT_TRUE(AnsiTextToWide(std::string_view(kText, sizeof kText - 1), out));
  EXPECT_EQ(out, u"a\n\u3042\\\uFFFDz\nend");
  ASSERT_TRUE(AnsiTextToWide("", out));
  EXPECT_TRUE(out.empty());
}

TEST(TextFile, RelativePaths) {
  struct Case {
    std::u16string_view from, path, folder, name;
  } cases[] = {
      {u"chara\\a\\b.anm", u"..\\common\\eye.png", u"chara", u"common\\eye.png"},
      {u"chara\\b.anm", u"eye.png", u"chara", u"eye.png"},
      {u"chara\\a\\b.anm", u".\\x\\y.png", u"chara", u"a\\x\\y.png"},
      // The base never loses its folder.
      {u"chara\\b.anm", u"..\\..\\x.png", u"chara", u"x.png"},
      // Slashes are no separators: the path layer refuses the component.
      {u"chara\\a\\b.anm", u"../../x.png", u"chara", u"a\\../../x.png"},
  };
  for (const Case& c : cases) {
    CFileID id = ResolveRelativePath(CFileID(c.from), c.path);
    EXPECT_EQ(id.Folder(), c.folder) << Utf16ToUtf8(c.path);
    EXPECT_EQ(id.Name(), c.name) << Utf16ToUtf8(c.path);
    EXPECT_EQ(id.Key(), MakeNameKey(c.name));
  }
}

TEST(Anm, AnimationNames) {
  EXPECT_TRUE(IsAnimationName(CFileID(u"chara\\A.ANM")));
  EXPECT_TRUE(IsAnimationName(CFileID(u"chara\\xfanm")));
  EXPECT_FALSE(IsAnimationName(CFileID(u"bg\\a.png")));
  EXPECT_FALSE(IsAnimationName(CFileID(u"bg\\an")));
  EXPECT_FALSE(IsAnimationName(CFileID(u"bg\\a.anm.png")));
}

TEST(Anm, FrameValues) {
  struct Case {
    std::u16string_view time;
    uint32_t ms;
  } cases[] = {{u"1", 16}, {u"60", 1000}, {u"0", 0},
               {u"", 0},   {u"x", 0},     {u"99999999999", uint32_t(INT32_MAX)}};
  for (const Case& c : cases) {
    AnmSource a = Parse(u"FRAME\n TIME " + std::u16string(c.time) + u"\nFRAME END\n");
    ASSERT_EQ(a.frames.size(), 1u);
    EXPECT_EQ(a.frames[0].duration, c.ms) << Utf16ToUtf8(c.time);
  }
  AnmSource a = Parse(u"SIZE 1920,1080\nFRAME\nFRAME END\nFRAME\n LOOP\nFRAME END\nFRAME\nFRAME END\n");
  EXPECT_EQ(a.width, 1920u);
  EXPECT_EQ(a.height, 1080u);
  EXPECT_EQ(a.frames.size(), 3u);
  EXPECT_EQ(a.loopFrame, 1);
  EXPECT_EQ(Parse(u"FRAME\nFRAME END\n").loopFrame, -1);
}

TEST(Anm, SpriteValues) {
  struct Case {
    std::u16string_view lines;
    uint32_t destX, destY, srcX, srcY;
  } places[] = {
      {u"  DEST 10,20", 10, 20, 0, 0},
      {u"  DEST 10 20", 10, 20, 0, 0},
      {u"  DEST -5 10", 0, 5, 0, 0},
      // The second number is looked for on its own line only.
      {u"  DEST 7\n  SRC  3,4", 7, 0, 3, 4},
      {u"  DEST 4294967296,1", UINT32_MAX, 1, 0, 0},
      {u"  SRC  8,9", 0, 0, 8, 9},
      {u"  dest 1,2", 0, 0, 0, 0},   // case matters
      {u"  SRC 8,9", 0, 0, 0, 0},    // one blank is not SRC's
      {u"   DEST 1,2", 0, 0, 0, 0},  // nor three DEST's
  };
  for (const Case& c : places) {
    AnmSpriteSource s = OneSprite(std::u16string(c.lines));
    EXPECT_EQ(s.destX, c.destX) << Utf16ToUtf8(c.lines);
    EXPECT_EQ(s.destY, c.destY) << Utf16ToUtf8(c.lines);
    EXPECT_EQ(s.srcX, c.srcX) << Utf16ToUtf8(c.lines);
    EXPECT_EQ(s.srcY, c.srcY) << Utf16ToUtf8(c.lines);
  }

  struct Alpha {
    std::u16string_view lines;
    uint8_t alpha;
  } alphas[] = {{u"  ALPHA 50", 127},
                {u"  ALPHA 150", 255},
                {u"  ALPHA 0", 0},
                {u"", 255},
                {u"  ALPHA 99999999999", 255}};
  for (const Alpha& c : alphas)
    EXPECT_EQ(OneSprite(std::u16string(c.lines)).alpha, c.alpha) << Utf16ToUtf8(c.lines);

  struct Type {
    std::u16string_view lines;
    uint8_t kind;
    int32_t id;
  } types[] = {{u"  TYPE EYE\n  ID 3", kPartEye, 3},
               {u"  TYPE MOUTH_A\n  ID 99999999999", kPartMouth, INT32_MAX},
               {u"  TYPE NOSE", kPartNone, 0},
               {u"  TYPE EYE\n  TYPE NOSE", kPartEye, 0}};
  for (const Type& c : types) {
    AnmSpriteSource s = OneSprite(std::u16string(c.lines));
    EXPECT_EQ(s.kind, c.kind) << Utf16ToUtf8(c.lines);
    EXPECT_EQ(s.id, c.id) << Utf16ToUtf8(c.lines);
  }

  // Unset values are 0.
  AnmSpriteSource s = OneSprite(u"  SIZE 64,40\n  OFFSET 0,40");
  EXPECT_EQ(s.width, 64u);
  EXPECT_EQ(s.height, 40u);
  EXPECT_EQ(s.offsetX, 0u);
  EXPECT_EQ(s.offsetY, 40u);
  EXPECT_EQ(s.destX + s.destY + s.srcX + s.srcY, 0u);
  EXPECT_FALSE(s.hasFile);
}

TEST(Anm, FileLines) {
  AnmSpriteSource s = OneSprite(u"  FILE \"..\\common\\eye.png\" trailing");
  ASSERT_TRUE(s.hasFile);
  EXPECT_EQ(s.file.Folder(), u"chara");
  EXPECT_EQ(s.file.Name(), u"common\\eye.png");
  AnmSource a;
  ASSERT_EQ(ParseAnm(u"FRAME\n SPRITE\n  FILE \"..\\common\\eye.png\"\n SPRITE END\nFRAME END\n",
                     CFileID(u"chara\\a\\b.anm"), a),
            0);
  EXPECT_EQ(a.frames[0].sprites[0].file.Path(), u"chara\\common\\eye.png");
  // Without its closing quote the line names no file, even when the next
  // line has a quote.
  s = OneSprite(u"  FILE \"x.png\n  DEST 1,\"2\"");
  EXPECT_FALSE(s.hasFile);
  EXPECT_EQ(s.destY, 2u);
  s = OneSprite(u"  FILE \"a.png\"\n  FILE \"b.png");
  EXPECT_FALSE(s.hasFile);
}

TEST(Anm, RefusedTexts) {
  const std::u16string many = [] {
    std::u16string t;
    for (int i = 0; i < 65537; ++i) t += u"FRAME\n";
    return t;
  }();
  const std::u16string manySprites = [] {
    std::u16string t = u"FRAME\n";
    for (int i = 0; i < 65537; ++i) t += u" SPRITE\n";
    return t;
  }();
  const std::u16string refused[] = {
      u"",
      u"SIZE 10,10\n SPRITE\n SPRITE END\n",
      u"FRAME \nFRAME END\n",  // "FRAME" must be its whole line
      u"FRAME\nFRAME END\nFRAME END\n",
      many,
      manySprites,
  };
  for (const auto& t : refused) Parse(t, kAnmBroken);
  // The limits themselves are fine.
  EXPECT_EQ(Parse(many.substr(6)).frames.size(), 65536u);
  EXPECT_EQ(Parse(manySprites.substr(0, manySprites.size() - 8)).frames[0].sprites.size(), 65536u);
}

TEST(Anm, KeywordsPastTheCountsAreIgnored) {
  // TIME and LOOP after the last frame, a sprite after the last frame, and
  // extra sprite ends change nothing.
  AnmSource a = Parse(
      u"FRAME\n TIME 6\n SPRITE\n  DEST 1,1\n SPRITE END\n SPRITE END\n SPRITE END\nFRAME END\n"
      u" TIME 60\n LOOP\n SPRITE\n  DEST 5,5\n SPRITE END\n");
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.frames[0].duration, 100u);
  EXPECT_EQ(a.loopFrame, -1);
  ASSERT_EQ(a.frames[0].sprites.size(), 1u);
  EXPECT_EQ(a.frames[0].sprites[0].destX, 1u);

  // Whole-line keywords with anything after them are other lines.
  a = Parse(u"FRAME\n LOOP x\n SPRITE \n SPRITE\n  DEST 2,2\n SPRITE END \n SPRITE END\nFRAME END\n");
  EXPECT_EQ(a.loopFrame, -1);
  ASSERT_EQ(a.frames[0].sprites.size(), 1u);
  EXPECT_EQ(a.frames[0].sprites[0].destX, 2u);

  // Sprites follow the frame that counts them; a frame without its end
  // line still gets them, and the text may end without a line end.
  a = Parse(
      u"FRAME\n SPRITE\n SPRITE END\nFRAME END\nFRAME\n SPRITE\n  ALPHA 10\n SPRITE END\n SPRITE\n SPRITE "
      u"END");
  ASSERT_EQ(a.frames.size(), 2u);
  EXPECT_EQ(a.frames[0].sprites.size(), 1u);
  ASSERT_EQ(a.frames[1].sprites.size(), 2u);
  EXPECT_EQ(a.frames[1].sprites[0].alpha, 25);
  EXPECT_EQ(a.frames[1].sprites[1].alpha, 255);
}

}  // namespace
}  // namespace tovrik
