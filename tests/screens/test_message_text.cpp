// Text as the script compiler writes it, drawn by the text box: inline tags
// with a recording font set, and the sample game's first line with the
// sample's settings and the real fonts, against FreeType's rendering.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/bytes.h"
#include "platform/text.h"
#include "script/compiler_test_util.h"
#include "script/opcodes.h"
#include "support/glyph_reference.h"
#include "text_box_fixture.h"

namespace tovrik::test {
namespace {

// The text of the image's first message command.
std::u16string FirstMessage(const CompiledScenario& image) {
  for (size_t i = 0; i < image.offsets.size(); ++i) {
    const std::vector<uint8_t> bytes = CommandBytes(image, i);
    ByteReader r(bytes.data(), bytes.size());
    if (r.U16() != op::kMessage) continue;
    r.U16();  // message number
    std::u16string text(r.U16(), u'\0');
    for (char16_t& c : text) c = char16_t(r.U16());
    return r.Ok() ? text : std::u16string();
  }
  return {};
}

std::u16string CompiledMessage(std::string_view source) {
  Compiled c = CompileAdv(source);
  EXPECT_TRUE(c.ok);
  EXPECT_TRUE(c.boxes.empty());
  return FirstMessage(c.image);
}

TEST_F(TextBoxTest, CompiledInlineTags) {
  AttachNew(400);
  // Red written as RRGGBB is stored with its bytes exchanged: full blue.
  Append(CompiledMessage("<FONT COLOR=FF0000>あ\n"));
  box.DrawStep(false, false);
  ASSERT_EQ(fonts.drawn.size(), 1u);
  EXPECT_EQ(fonts.drawn[0].colour, 0xFF0000FFu);

  box.Empty();
  Append(CompiledMessage("<FONT SIZE=75>あ\n"));
  box.DrawStep(false, false);
  EXPECT_EQ(fonts.drawn.back().font, 1);

  // Six sixtieths are 100 ms, set only while typing one character at a time.
  const std::u16string speed = CompiledMessage("<SPEED TIME=6>あい\n");
  for (bool oneCharacter : {false, true}) {
    SCOPED_TRACE(oneCharacter);
    SetSystemVariable(sysvar::MesSpeed, 7, false);
    box.Empty();
    Append(speed);
    box.DrawStep(oneCharacter, false);
    EXPECT_EQ(g_SystemVariables[sysvar::MesSpeed].load(), oneCharacter ? 100 : 7);
  }
}

std::string ReadSource(const char* rel) {
  std::ifstream f(std::filesystem::path(TOVRIK_SOURCE_DIR) / rel, std::ios::binary);
  return Utf16ToCp932(Utf8ToUtf16(std::string(std::istreambuf_iterator<char>(f), {})));
}

// The story's first line in the sample's settings: the default face, which
// the Japanese fallback serves, and the default text style.
TEST(SampleGameText, TheStorysFirstLineMatchesFreeTypesRendering) {
  g_SystemSetting = CSystemSetting();
  InitSystemVariables();
  const std::string settings = ReadSource("sample/game/system/setting.csv");
  ASSERT_FALSE(settings.empty());
  g_SystemSetting.Apply(settings.data(), settings.size());
  const std::string story = ReadSource("sample/game/adv/start.adv");
  CompiledScenario image;
  ASSERT_TRUE(CompileScenario(CFileID(u"adv", u"start.adv"), reinterpret_cast<const uint8_t*>(story.data()),
                              story.size(), image));
  const std::u16string line = FirstMessage(image);
  ASSERT_FALSE(line.empty());

  for (int i = 0; i <= 5; ++i)
    ASSERT_EQ(g_Fonts[size_t(i)].Create(g_SystemSetting.fontFace, g_SystemSetting.fontSizes[size_t(i)]),
              fontresult::kOk);
  TextureRecord target;
  ASSERT_TRUE(target.Create(g_SystemSetting.screenWidth - 80, 120, gfx::Format::kA8R8G8B8));
  CMesTextBox box;
  box.Attach(&target);
  box.AppendText(int32_t(line.size()), line.data(), 0);
  box.DrawStep(false, false);

  // One line of glyphs standing on its bottom, from x 1.
  const int size = g_SystemSetting.fontSizes[2];
  const TextStyle& style = g_SystemSetting.textStyles[0];
  ReferenceFace face(JapaneseFontFile(), size);
  ASSERT_TRUE(face.Ok());
  ReferencePicture want(target.width, target.height);
  int x = 1, characters = 0;
  for (char16_t c : line) {
    if (c == u'\n') continue;
    int advance = 0;
    std::vector<uint8_t> cell = face.Cell(c, face.Ascent(), advance);
    want.Blend(BuildReferenceGlyph(cell, size, advance, style.effect, style.color, style.effectColor), x,
               1 + g_SystemSetting.lineSpacings[2] - size);
    x += EstimateCharWidth(c, size);
    ++characters;
  }
  EXPECT_GE(characters, 10);
  ASSERT_LT(x, target.width - 2);
  EXPECT_EQ(ReadPixels(*target.texture), want.pixels);

  for (CFont& f : g_Fonts) f.Release();
  g_SystemSetting = CSystemSetting();
  InitSystemVariables();
}

}  // namespace
}  // namespace tovrik::test
