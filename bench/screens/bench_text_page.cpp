// A page of 400 characters (kana, kanji and punctuation, 150 of them
// distinct, so the 100-glyph cache misses often) laid out and drawn by the
// text box at size 24: from an emptied cache, and again with the cache as
// the previous page left it. The reference is FreeType rendering the same
// 400 characters with the same load flags; BM_TextPageAgainstFreeType runs
// both in turn and reports their ratio, whose target is at most 1.5 for the
// emptied cache.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <string>

#include "platform/font_face.h"
#include "platform/random.h"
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
    SeedRandom(12345);
    while (p.size() < kPage) p += pool[size_t(Rand15()) % pool.size()];
    // Mixed, so that the first use of a character is not always early.
    for (size_t i = p.size() - 1; i > 0; --i) std::swap(p[i], p[size_t(Rand15()) % (i + 1)]);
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

// FreeType loading and rendering each character of the page.
class FreeTypePage {
 public:
  FreeTypePage() {
    const std::string file = test::JapaneseFontFile();
    ok_ = !FT_Init_FreeType(&lib_) && !FT_New_Face(lib_, file.c_str(), 0, &face_) &&
          !FT_Set_Pixel_Sizes(face_, 0, kSize);
  }
  ~FreeTypePage() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool Ok() const { return ok_; }
  void Render() {
    for (char16_t c : Page()) {
      FT_Load_Char(face_, c, FT_Int32(GlyphLoadFlags()));
      benchmark::DoNotOptimize(face_->glyph->bitmap.buffer);
    }
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
};

void BM_FreeTypeRendersThePage(benchmark::State& state) {
  FreeTypePage ft;
  if (!ft.Ok()) state.SkipWithError("no font");
  for (auto _ : state) ft.Render();
}
BENCHMARK(BM_FreeTypeRendersThePage)->Unit(benchmark::kMicrosecond);

// Both in turn in each iteration, so that the machine's load weighs on them
// alike: the ratio of the emptied-cache page to FreeType.
void BM_TextPageAgainstFreeType(benchmark::State& state) {
  TextPage page;
  FreeTypePage ft;
  if (!page.ok || !ft.Ok()) state.SkipWithError("no font");
  double engine = 0, reference = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    g_Fonts[2].EmptyCache();
    page.Draw();
    auto t1 = std::chrono::steady_clock::now();
    ft.Render();
    auto t2 = std::chrono::steady_clock::now();
    engine += std::chrono::duration<double, std::micro>(t1 - t0).count();
    reference += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["engine_us"] = engine / n;
  state.counters["freetype_us"] = reference / n;
  state.counters["ratio"] = reference > 0 ? engine / reference : 0;
}
BENCHMARK(BM_TextPageAgainstFreeType)->Unit(benchmark::kMicrosecond);

}  // namespace
