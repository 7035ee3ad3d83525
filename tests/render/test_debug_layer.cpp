// The debug layer's bookkeeping with a font set that records what it is
// asked to draw, fed by a real script machine through its trace hook; the
// box's geometry; the mean frame time.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/bytes.h"
#include "render/debug_layer.h"
#include "render/graphics_device.h"
#include "script/vm_test_util.h"
#include "support/glyph_reference.h"

namespace tovrik {
namespace {

using test::AdbBuilder;
using Lines = std::array<std::u16string, kDebugLineCount>;

// One DrawText call, kept by value so that whole lists of calls can be compared with ==. The
// texture argument is not recorded.
struct DrawnText {
  int32_t font;
  std::u16string text;
  int32_t x, y;
  uint32_t colour;
  int32_t style;
  uint32_t effect;
  bool operator==(const DrawnText&) const = default;
};
// Lets gtest print a failed comparison readably; argument-dependent lookup finds it because it
// shares DrawnText's namespace. Only the colour is hexadecimal, so the stream goes back to decimal
// before the style.
std::ostream& operator<<(std::ostream& o, const DrawnText& d) {
  return o << "{font " << d.font << " \"" << Utf16ToUtf8(d.text) << "\" at " << d.x << "," << d.y
           << " colour " << std::hex << d.colour << " style " << std::dec << d.style << " effect " << d.effect
           << "}";
}

// Draws no pixels. That is what lets Redraw() recognise a refilled band by its uniform colour, and
// the text itself is checked through this list instead.
class RecordingFonts : public IFontSet {
 public:
  void DrawText(int32_t font, TextureRecord&, const char16_t* text, int32_t x, int32_t y, uint32_t colour,
                int32_t style, uint32_t effect) override {
    drawn.push_back({font, text, x, y, colour, style, effect});
  }
  std::vector<DrawnText> drawn;
};

constexpr int32_t kSize = 20;
// Must differ from kDebugBoxColour, or Redraw() would count untouched bands as filled.
constexpr uint32_t kMarker = 0xFF123456u;

class DebugLayerTest : public test::MachineTest {
 protected:
  // The font size has to be set before a test calls layer.Create(), which sizes the texture and
  // the quad from it.
  void SetUp() override {
    MachineTest::SetUp();
    g_SystemSetting.debugWindow = 1;
    g_SystemSetting.fontSizes[size_t(kDebugFont)] = kSize;
  }
  // The layer lets go of the machine's trace hook before the machine is torn down. Waiting for the
  // fixture's destructor would be too late, as that runs after TearDown.
  void TearDown() override {
    layer.Destroy();
    MachineTest::TearDown();
  }

  Lines CurrentLines() const {
    Lines l;
    for (int i = 0; i < kDebugLineCount; ++i) l[size_t(i)] = layer.Line(i);
    return l;
  }
  // Marks the whole texture, redraws, and reports the lines whose band was
  // filled again (every pixel of it) and what the font was asked to draw.
  std::set<int> Redraw(bool& answered) {
    // The record is a copy, but it refers to the layer's own texture, so the marker lands where
    // NeedsRedraw() will draw.
    TextureRecord tex = layer.Texture();
    FillTexture(kMarker, tex, nullptr);
    fonts.drawn.clear();
    // This call both repaints the changed bands and answers whether there were any, so the marker
    // and the cleared list must come first.
    answered = layer.NeedsRedraw();
    const std::vector<uint32_t> px = test::ReadPixels(*tex.texture);
    std::set<int> filled;
    for (int i = 0; i < kDebugLineCount; ++i) {
      const gfx::Rect band = DebugLineBand(i, kSize, tex.width);
      // Counts box-coloured pixels over the texture's full width. At size 20 a band is 24 rows of
      // 408 pixels, so a filled one counts 9792 and an untouched one 0; anything between is
      // reported as a failure and left out of the set.
      size_t box = 0;
      for (int32_t y = band.top; y < band.bottom; ++y)
        for (int32_t x = 0; x < tex.width; ++x)
          box += px[size_t(y) * size_t(tex.width) + size_t(x)] == kDebugBoxColour;
      if (box == size_t(band.bottom - band.top) * size_t(tex.width))
        filled.insert(i);
      else
        EXPECT_EQ(box, 0u) << "band " << i << " partly filled";
    }
    return filled;
  }

  // A restored call stack of frames adv\s0.adb .. adv\s{n-1}.adb; the
  // frame at keyed holds wait key 7.
  void RestoreFrames(int n, int keyed = -1) {
    // The snapshot is two zero words and the frame count, then for each frame a zero word, its
    // wait key (0 for none) and its file. Restoring it also fires the trace, which is how the
    // layer's lines change without any script running.
    ByteWriter w;
    w.U32(0);
    w.U32(0);
    w.U32(uint32_t(n));
    for (int i = 0; i < n; ++i) {
      w.U32(0);
      w.U32(i == keyed ? 7 : 0);
      CFileID(u"adv", u"s" + Utf8ToUtf16(std::to_string(i)) + u".adb").Serialize(w);
    }
    ASSERT_TRUE(vm.RestoreScenarioSnapshot(w.Data().data(), w.Size()));
  }
  void WriteScript(const std::string& folder, const std::string& name) {
    AdbBuilder b;
    b.Command(op::kWait).Number(60);
    Write(folder, name, b);
  }

  // Declared before the layer, which keeps using it: members are destroyed in reverse order, so
  // the fonts outlive the layer.
  RecordingFonts fonts;
  CDebugLayer layer{fonts, g_GraphicsDevice};
};

DrawnText Text(int line, std::u16string text) {
  return {kDebugFont, std::move(text), 4, line * (kSize + 4) + 6, 0xFFFFFFFFu, kGlyphPlain, 0};
}

TEST_F(DebugLayerTest, ScriptLinesAreRedrawnOnlyWhenTheyChange) {
  WriteScript("adv", "story.adb");
  WriteScript("adv", "a%sb.adb");
  ASSERT_TRUE(layer.Create());

  struct Row {
    const char* what;
    std::function<void()> act;
    Lines lines;
    std::set<int> redrawn;
  };
  const std::u16string story = u"adv\\story.adb";
  // The rows run in order on one layer, and each starts from the lines the row before left, so
  // moving one changes what the next must redraw. Lines not listed are empty. A line that becomes
  // empty still counts as redrawn, because its old text has to be painted over.
  const Row rows[] = {
      {"a loaded script", [&] { ASSERT_TRUE(Go(u"adv", u"story.adb")); }, {u"", story}, {1}},
      {"six frames show frames 5 to 2, P where a key is kept",
       [&] { RestoreFrames(6, 4); },
       {u"", story, u"5: :adv\\s5.adb", u"4:P:adv\\s4.adb", u"3: :adv\\s3.adb", u"2: :adv\\s2.adb"},
       {2, 3, 4, 5}},
      {"the kept key ends",
       [&] { vm.EndWait(7); },
       {u"", story, u"5: :adv\\s5.adb", u"4: :adv\\s4.adb", u"3: :adv\\s3.adb", u"2: :adv\\s2.adb"},
       {3}},
      {"a trace without changes",
       [&] { vm.EndWait(99); },
       {u"", story, u"5: :adv\\s5.adb", u"4: :adv\\s4.adb", u"3: :adv\\s3.adb", u"2: :adv\\s2.adb"},
       {}},
      {"one frame empties lines 3 to 5",
       [&] { RestoreFrames(1); },
       {u"", story, u"0: :adv\\s0.adb"},
       {2, 3, 4, 5}},
      {"an empty current script keeps line 1",
       [&] {
         layer.SetScriptTrace({u"", u"0: :adv\\s0.adb"});
       },
       {u"", story, u"0: :adv\\s0.adb"},
       {}},
      {"a name holding a format is shown as written",
       [&] { ASSERT_TRUE(Go(u"adv", u"a%sb.adb")); },
       {u"", u"adv\\a%sb.adb", u"0: :adv\\s0.adb"},
       {1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // An ASSERT inside a row's lambda leaves only that lambda; the comparisons below still run.
    r.act();
    EXPECT_EQ(CurrentLines(), r.lines);
    bool answered = false;
    EXPECT_EQ(Redraw(answered), r.redrawn);
    EXPECT_EQ(answered, !r.redrawn.empty());
    std::vector<DrawnText> want;
    // The set iterates in ascending order, so this also fixes the order of the draw calls, top
    // line first. Emptied lines are filled but ask for no text.
    for (int i : r.redrawn)
      if (!r.lines[size_t(i)].empty()) want.push_back(Text(i, r.lines[size_t(i)]));
    EXPECT_EQ(fonts.drawn, want);
    // Drawn once: the next frame only shows the cached texture.
    EXPECT_EQ(Redraw(answered), std::set<int>{});
    EXPECT_FALSE(answered);
  }
}

TEST_F(DebugLayerTest, ACalledScriptThatWaitsShowsBothScriptsUntilItReturns) {
  AdbBuilder story;
  story.Command(op::kScriptFile).U16(gotomode::kCall).File(u"system", u"sub.adb");
  story.Command(op::kWait).Number(60);
  Write("adv", "story.adb", story);
  AdbBuilder sub;
  sub.Command(op::kWait).Number(6);
  sub.Command(op::kExitScript);
  Write("system", "sub.adb", sub);
  ASSERT_TRUE(layer.Create());

  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  EXPECT_EQ(Run(), 2);  // the call, then the sub's WAIT takes a key
  ASSERT_TRUE(vm.IsWaiting());
  EXPECT_EQ(CurrentLines(), (Lines{u"", u"system\\sub.adb", u"0: :adv\\story.adb"}));
  bool answered = false;
  EXPECT_EQ(Redraw(answered), (std::set<int>{1, 2}));
  EXPECT_EQ(fonts.drawn,
            (std::vector<DrawnText>{Text(1, u"system\\sub.adb"), Text(2, u"0: :adv\\story.adb")}));

  vm.EndWait(vm.CurrentWaitKey());
  EXPECT_EQ(Run(), 2);  // the return, then the story's WAIT
  EXPECT_EQ(CurrentLines(), (Lines{u"", u"adv\\story.adb"}));
  EXPECT_EQ(Redraw(answered), (std::set<int>{1, 2}));
  EXPECT_EQ(fonts.drawn, std::vector<DrawnText>{Text(1, u"adv\\story.adb")});

  // Without the layer the machine's traces go nowhere.
  layer.Destroy();
  ASSERT_TRUE(Go(u"system", u"sub.adb"));
  // The line keeps its last text after Destroy(). Had the hook stayed, loading sub.adb would have
  // changed it.
  EXPECT_EQ(layer.Line(1), u"adv\\story.adb");
}

TEST_F(DebugLayerTest, TheMeanFrameTimeAppearsEveryHundredFrames) {
  ASSERT_TRUE(layer.Create());
  bool answered = false;
  const auto frames = [&](int n, std::function<uint32_t(int)> delta) {
    for (int i = 0; i < n; ++i) layer.Update(delta(i), false);
  };
  // The first call only primes; a hundred deltas follow it.
  frames(100, [](int) { return 16u; });
  EXPECT_EQ(layer.Line(0), u"");
  EXPECT_EQ(Redraw(answered), std::set<int>{});
  frames(1, [](int) { return 16u; });
  EXPECT_EQ(layer.Line(0), u"16 ms");
  EXPECT_EQ(Redraw(answered), std::set<int>{0});
  EXPECT_EQ(fonts.drawn, std::vector<DrawnText>{Text(0, u"16 ms")});

  // Even steps give 10 and odd ones 20: 50 * 10 + 49 * 20 = 1480 over 99 frames. The single 20
  // below makes it 1500, a mean of 15. No second priming call is needed, so exactly 100 calls
  // complete this round.
  frames(99, [](int i) { return i % 2 ? 20u : 10u; });
  EXPECT_EQ(layer.Line(0), u"16 ms");
  frames(1, [](int) { return 20u; });
  EXPECT_EQ(layer.Line(0), u"15 ms");
  EXPECT_EQ(Redraw(answered), std::set<int>{0});
  // The same mean again is not redrawn.
  frames(100, [](int i) { return i % 2 ? 20u : 10u; });
  EXPECT_EQ(Redraw(answered), std::set<int>{});
  EXPECT_FALSE(answered);
}

TEST_F(DebugLayerTest, TheBoxSitsTwentyPixelsFromTheTopAndTheRightEdge) {
  struct Case {
    int32_t size, w, h;
    // For size 20 the box is 20 * 20 + 8 = 408 wide and 6 * 24 + 8 = 152 high. Its last column is
    // 1920 - 20 - 1 = 1899 and its first 1899 - 408 + 1 = 1492.
    int32_t boxW, boxH, left, right;  // pixels, right and bottom inclusive
    int32_t top, bottom;
  } cases[] = {
      {20, 1920, 1080, 408, 152, 1492, 1899, 20, 171},
      {16, 1280, 720, 328, 128, 932, 1259, 20, 147},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    g_SystemSetting.fontSizes[size_t(kDebugFont)] = c.size;
    g_SystemSetting.screenWidth = c.w;
    g_SystemSetting.screenHeight = c.h;
    // The second case calls Create() again without Destroy(), so it must rebuild the texture and
    // quad from the new settings.
    ASSERT_TRUE(layer.Create());
    const TextureRecord& tex = layer.Texture();
    EXPECT_EQ(tex.width, c.boxW);
    EXPECT_EQ(tex.height, c.boxH);
    EXPECT_EQ(tex.format, gfx::Format::kA8R8G8B8);
    for (uint32_t v : test::ReadPixels(*tex.texture)) ASSERT_EQ(v, kDebugBoxColour);

    ASSERT_EQ(layer.Quad().vertexCount, 4);
    const auto* v = reinterpret_cast<const TexturedVertex*>(layer.Quad().buffer->Lock());
    ASSERT_NE(v, nullptr);
    // Top-left, bottom-left, top-right, bottom-right, in pixels.
    const float px[4][2] = {{float(c.left), float(c.top)},
                            {float(c.left), float(c.bottom + 1)},
                            {float(c.right + 1), float(c.top)},
                            {float(c.right + 1), float(c.bottom + 1)}};
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      // Both coordinates are in units of the screen height, x included, so x is scaled by h and
      // not by w. The quad ends on the far edge of the last pixel, hence the + 1 on the inclusive
      // right and bottom.
      EXPECT_NEAR(v[i].x * float(c.h), px[i][0], 1e-3) << i;
      EXPECT_NEAR(v[i].y * float(c.h), px[i][1], 1e-3) << i;
      EXPECT_EQ(v[i].diffuse, 0xFFFFFFFFu);
      EXPECT_EQ(v[i].u, uv[i][0]);
      EXPECT_EQ(v[i].v, uv[i][1]);
    }
    layer.Quad().buffer->Unlock();
    const DebugBox box = ComputeDebugBox(c.size, c.w, c.h);
    EXPECT_EQ(box.width, c.boxW);
    EXPECT_EQ(box.height, c.boxH);
  }
  // The bands follow each other; the last leaves four pixels below it.
  EXPECT_EQ(DebugLineBand(0, 16, 328).top, 4);
  EXPECT_EQ(DebugLineBand(0, 16, 328).bottom, DebugLineBand(1, 16, 328).top);
  EXPECT_EQ(DebugLineBand(5, 16, 328).bottom, 128 - 4);
  EXPECT_EQ(DebugLineBand(5, 16, 328).right, 328);
}

TEST_F(DebugLayerTest, ABoxTooLargeForTheDeviceLeavesALayerThatDrawsNothing) {
  const int32_t limit = gfx::MaxTextureSize();
  gfx::SetMaxTextureSize(400);  // the box of size 20 is 408 wide
  const bool created = layer.Create();
  // The limit is global, so it is put back before any expectation, whatever Create() answered.
  gfx::SetMaxTextureSize(limit);
  EXPECT_FALSE(created);
  EXPECT_FALSE(layer.IsCreated());
  EXPECT_EQ(layer.Texture().texture, nullptr);
  EXPECT_EQ(layer.Quad().buffer, nullptr);

  // Every other call still works; no hook was left behind.
  WriteScript("adv", "story.adb");
  ASSERT_TRUE(Go(u"adv", u"story.adb"));
  EXPECT_EQ(layer.Line(1), u"");
  layer.SetScriptTrace({u"adv\\story.adb"});
  EXPECT_EQ(layer.Line(1), u"adv\\story.adb");
  // One priming call and a hundred deltas, just enough for the first mean.
  for (int i = 0; i < 101; ++i) layer.Update(16, false);
  EXPECT_EQ(layer.Line(0), u"16 ms");
  EXPECT_FALSE(layer.NeedsRedraw());
  layer.Draw();
  EXPECT_TRUE(fonts.drawn.empty());
  EXPECT_EQ(layer.Input(16, false), kInputPassed);
  EXPECT_TRUE(layer.IsSeeThrough());
  EXPECT_EQ(layer.GetStateSize(), 4u);
}

}  // namespace
}  // namespace tovrik
