// A page of 400 characters (kana, kanji and punctuation, 150 of them
// distinct, so the 100-glyph cache misses often) laid out and drawn by the
// text box at size 24: from an emptied cache, and again with the cache as
// the previous page left it. The reference is FreeType rendering the same
// 400 characters with the same load flags. The target is a ratio of at
// most 1.5 for the emptied cache.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

#include "platform/font_face.h"
#include "render/font.h"
#include "screens/mes_text_box.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "support/glyph_reference.h"

namespace {

using namespace tovrik;

constexpr int kSize = 24;
constexpr size_t kPage = 400;

const std::u16string& Page() {
  static const std::u16string page = [] {
    const std::u16string pool =
        u"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんがぎぐ"
        u"げご"
        u"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモ"
        u"日本語漢字文章物事時間世界人生心言葉今夜明朝空海山川花鳥風月雨雪春夏秋冬"
        u"光影音色声手目耳口足父母子友家道町村駅車"
        u"。、「」！？…（）";
    std::u16string p = pool;
    uint32_t s = 12345;
    while (p.size() < kPage) {
      s = s * 214013u + 2531011u;
      p += pool[((s >> 16) & 0x7FFF) % pool.size()];
    }
    // Mixed, so that the first use of a character is not always early.
    for (size_t i = p.size() - 1; i > 0; --i) {
      s = s * 214013u + 2531011u;
      std::swap(p[i], p[((s >> 16) & 0x7FFF) % (i + 1)]);
    }
    return p;
  }();
  return page;
}

struct TextPage {
  TextPage() {
    InitSystemVariables();
    g_SystemSetting.fontSizes[2] = kSize;
    g_SystemSetting.lineSpacings[2] = kSize + 4;
    ok = g_Fonts[2].Create(u"ＭＳ ゴシック", kSize) == fontresult::kOk &&
         target.Create(46 * kSize + 8, 10 * (kSize + 4), gfx::Format::kA8R8G8B8);
    box.Attach(&target);
  }
  ~TextPage() { g_Fonts[2].Release(); }
  void Draw() {
    box.Empty();
    box.AppendText(int32_t(Page().size()), Page().data(), 0);
    box.DrawStep(false, false);
  }
  bool ok = false;
  TextureRecord target;
  CMesTextBox box;
};

void BM_TextPageEmptiedCache(benchmark::State& state) {
  TextPage page;
  if (!page.ok) state.SkipWithError("no font");
  for (auto _ : state) {
    g_Fonts[2].EmptyCache();
    page.Draw();
  }
  state.counters["chars"] = double(kPage);
}
BENCHMARK(BM_TextPageEmptiedCache)->Unit(benchmark::kMicrosecond);

void BM_TextPageWarmCache(benchmark::State& state) {
  TextPage page;
  if (!page.ok) state.SkipWithError("no font");
  page.Draw();
  for (auto _ : state) page.Draw();
}
BENCHMARK(BM_TextPageWarmCache)->Unit(benchmark::kMicrosecond);

void BM_FreeTypeRendersThePage(benchmark::State& state) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  const std::string file = test::JapaneseFontFile();
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, file.c_str(), 0, &face) ||
      FT_Set_Pixel_Sizes(face, 0, kSize)) {
    state.SkipWithError("no font");
    return;
  }
  for (auto _ : state)
    for (char16_t c : Page()) {
      FT_Load_Char(face, c, FT_Int32(GlyphLoadFlags()));
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeRendersThePage)->Unit(benchmark::kMicrosecond);

}  // namespace
