// A text box drawing through a font set that records each character it is
// asked to draw, with the settings reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "render/font.h"
#include "screens/mes_text_box.h"
#include "script/settings.h"
#include "script/system_variables.h"

namespace tovrik::test {

// One drawn character with the arguments of its DrawText call. Equality compares every field, so a
// test can match whole records.
struct DrawnGlyph {
  char16_t c;
  int32_t x, y, font;
  uint32_t colour;
  int32_t effect;
  bool operator==(const DrawnGlyph&) const = default;
};
// Lets a failed comparison print readable records. Hex stays set on a stream, so each hex number
// is followed by a return to decimal.
inline std::ostream& operator<<(std::ostream& o, const DrawnGlyph& g) {
  return o << "{U+" << std::hex << int(g.c) << std::dec << " at " << g.x << "," << g.y << " font " << g.font
           << " colour " << std::hex << g.colour << std::dec << " effect " << g.effect << "}";
}

class RecordingFonts : public IFontSet {
 public:
  void DrawText(int32_t font, TextureRecord&, const char16_t* text, int32_t x, int32_t y, uint32_t colour,
                int32_t style, uint32_t) override {
    // The characters of one call share its position: "ab" drawn at 10,5 gives two records at 10,5.
    // Records pile up until a test clears them.
    for (; *text; ++text) drawn.push_back({*text, x, y, font, colour, style});
  }
  std::vector<DrawnGlyph> drawn;
};

class TextBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_SystemSetting = CSystemSetting();
    InitSystemVariables();
    // Sizes 20 and 40 each fill two slots, so a size alone does not name its slot: slots 1 and 7
    // are both 20, with line spacings 24 and 0.
    g_SystemSetting.fontSizes = {16, 20, 24, 32, 40, 12, 40, 20};
    g_SystemSetting.lineSpacings = {18, 24, 28, 36, 44, 14, 44, 0};
    g_SystemSetting.textStyles[0] = {0, 0xFFFFFFFFu, 0xFF000000u};
    g_SystemSetting.textStyles[1] = {1, 0xFFFF8080u, 0xFF400000u};
  }
  void TearDown() override {
    g_SystemSetting = CSystemSetting();
    InitSystemVariables();
  }

  // A target of that size attached to the box.
  void AttachNew(int32_t width, int32_t height = 200) {
    // A failed assertion leaves only this helper, with the box unattached; the calling test runs
    // on.
    ASSERT_TRUE(target.Create(width, height, gfx::Format::kA8R8G8B8));
    box.Attach(&target);
  }
  // The length is passed because inline codes can hold zero units: Colour(0xFF) is 1, 0xFF, 0.
  void Append(const std::u16string& text, int32_t readMode = 0) {
    box.AppendText(int32_t(text.size()), text.data(), readMode);
  }
  // Characters and their positions, in drawing order.
  std::vector<std::tuple<char16_t, int32_t, int32_t>> Positions() const {
    std::vector<std::tuple<char16_t, int32_t, int32_t>> out;
    for (const DrawnGlyph& g : fonts.drawn) out.emplace_back(g.c, g.x, g.y);
    return out;
  }

  // The box takes the fonts when it is built, so they must be declared before it.
  RecordingFonts fonts;
  TextureRecord target;
  CMesTextBox box{fonts};
};

// Inline codes as compiled text.
inline std::u16string Colour(uint32_t v) { return {char16_t(1), char16_t(v & 0xFFFF), char16_t(v >> 16)}; }
inline std::u16string Size(char16_t index) { return {char16_t(2), index}; }
// The reading's length comes before the base character and the reading after it: two characters of
// reading give 3, 2, base, then those two.
inline std::u16string Ruby(const std::u16string& reading, char16_t base) {
  return std::u16string{char16_t(3), char16_t(reading.size()), base} + reading;
}
inline std::u16string Speed(char16_t ms) { return {char16_t(4), ms}; }

}  // namespace tovrik::test
