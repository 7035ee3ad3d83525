// Pictures without a device: loading images and animations, the sprites'
// layout, frame, blink and mouth timing, and the picture's save block.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "platform/bytes.h"
#include "platform/random.h"
#include "render/picture.h"
#include "script/system_variables.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

// About a hundredth of a pixel at height 1080, where one pixel is 0.00093, so a lost half-pixel
// shift still fails. Comparisons with the rounded 0.8889 need 1e-4, as the rounding alone is off
// by 0.000011.
constexpr float kEps = 1e-5f;

class PictureTest : public ::testing::Test {
 protected:
  // The screen height sets the unit of length: at 1080 a pixel is 1/1080, and the full width of
  // 1920 is 1.7778. The animation switches live in the system variables, which therefore have to
  // exist before a test loads or animates a picture.
  void SetUp() override {
    g_GraphicsDevice.Configure(1920, 1080, u"test");
    InitSystemVariables();
    CreateTextureCache();
    // 8 x 24: three cells 8 pixels apart, red, green, blue.
    Png("chara/eye.png", 8, 24, [](int32_t, int32_t y) {
      return y < 8 ? 0xFFFF0000u : y < 16 ? 0xFF00FF00u : 0xFF0000FFu;
    });
    Png("bg/a.png", 1920, 2, [](int32_t, int32_t) { return 0xFF808080u; });
  }
  // Pictures are locals of the test bodies, so they are gone before the cache is destroyed.
  void TearDown() override {
    DestroyTextureCache();
    FreeSystemVariables();
  }

  void Png(const std::string& rel, int32_t w, int32_t h,
           const std::function<uint32_t(int32_t, int32_t)>& argb) {
    dir_.Write(rel, test::EncodePng(test::MakeTrueColorPng(w, h, true, argb)));
  }
  void Text(const std::string& rel, const std::string& text) { dir_.Write(rel, text); }

  // One frame with one sprite block of the given lines, then Load.
  int32_t LoadSprite(CPicture& p, const std::string& lines, float scale = 1.0f, uint8_t flip = 0) {
    // The lines must come without a final newline, which is added here. TIME counts sixtieths of a
    // second, so 6 is 100 ms. Sprite file names are looked up in the animation's own folder, which
    // is why eye.png finds chara/eye.png.
    Text("chara/s.anm", "SIZE 200,100\nFRAME\n TIME 6\n SPRITE\n" + lines + "\n SPRITE END\nFRAME END\n");
    return p.Load(CFileID(u"chara\\s.anm"), nullptr, scale, flip, 0);
  }

  // Must stay above folder_, whose initialiser uses its path: members are built in the order they
  // are declared.
  test::TempDir dir_;
  test::ScopedGameFolder folder_{dir_.path()};
};

// An eye sprite on cell 0 of chara/eye.png, part id 1.
const char kEye[] =
    "  FILE \"eye.png\"\n  DEST 10,20\n  SRC  0,0\n  SIZE 8,8\n  OFFSET 0,8\n  TYPE EYE\n  ID 1";
// OFFSET moves the source rectangle down by one cell, so cells 0, 1 and 2 start at v 0, 8/24 and
// 16/24. The ID is what StartLipSync and StopLipSync select by.
const char kMouth[] =
    "  FILE \"eye.png\"\n  DEST 0,0\n  SRC  0,0\n  SIZE 8,8\n  OFFSET 0,8\n  TYPE MOUTH\n  ID 2";

// Upper case and a name with no dot before the ending both still reach the animation loader. Were
// either taken for an image, the load would fail, as the files hold text.
TEST_F(PictureTest, NamesPickTheLoader) {
  Text("chara/A.ANM", "SIZE 1920,1080\nFRAME\nFRAME END\n");
  Text("chara/xfanm", "SIZE 960,540\nFRAME\nFRAME END\n");
  CPicture a, b, c;
  ASSERT_EQ(a.Load(CFileID(u"chara\\A.ANM"), nullptr, 0.5f, 0, 0), 0);
  // 1920 x 0.5 / 1080 = 0.8889. The second file reaches the same width with 960 x 1.0 / 1080.
  EXPECT_NEAR(a.Width(), 0.8889f, 1e-4f);
  EXPECT_NEAR(a.Height(), 0.5f, kEps);
  EXPECT_TRUE(a.IsLoaded());
  ASSERT_EQ(b.Load(CFileID(u"chara\\xfanm"), nullptr, 1.0f, 0, 0), 0);
  EXPECT_NEAR(b.Width(), 0.8889f, 1e-4f);
  // A single image: its texture's size.
  ASSERT_EQ(c.Load(CFileID(u"bg\\a.png"), nullptr, 0.5f, 0, 0), 0);
  EXPECT_NEAR(c.Width(), 0.8889f, 1e-4f);
  EXPECT_NEAR(c.Height(), 1.0f / 1080, kEps);
  // An image acts as an animation of one frame that loops to itself.
  EXPECT_EQ(c.LoopFrame(), 0);
  ASSERT_EQ(c.Frames().size(), 1u);
  AnmSprite s = c.Frames()[0].sprites[0];
  EXPECT_NEAR(s.rect.left, -0.8889f / 2, 1e-4f);
  EXPECT_NEAR(s.rect.right, 0.8889f / 2, 1e-4f);
  EXPECT_EQ(s.alpha, 255);
  // The rectangle is centred, so at full scale its half width is 1920 / 1080 / 2 = 0.8889. The
  // flip swaps the sides, which leaves left greater than right.
  c.Rescale(1.0f, 1);
  s = c.Frames()[0].sprites[0];
  EXPECT_NEAR(s.rect.left, 0.8889f, 1e-4f);
  EXPECT_NEAR(s.rect.right, -0.8889f, 1e-4f);
}

TEST_F(PictureTest, FailedLoads) {
  // This file has a size but no frame, which is an error of its own, apart from a file that can't
  // be found (1) and one without content (2).
  Text("chara/broken.anm", "SIZE 10,10\n");
  Text("chara/empty.anm", "");
  struct Case {
    std::u16string_view path;
    int32_t code;
  } cases[] = {{u"bg\\missing.png", kPictureNoTexture},
               {u"chara\\missing.anm", 1},
               {u"chara\\empty.anm", 2},
               {u"chara\\broken.anm", kAnmBroken}};
  for (const Case& c : cases) {
    CPicture p;
    EXPECT_EQ(p.Load(CFileID(c.path), nullptr, 1.0f, 0, 0), c.code);
    // A failed picture can still be called: it has no frames and Animate reports no change.
    EXPECT_FALSE(p.IsLoaded());
    EXPECT_FALSE(p.Animate(16, 255));
    EXPECT_TRUE(p.Frames().empty());
  }
  // A failed image load must leave no entry behind in the cache.
  EXPECT_EQ(TextureCacheSize(), 0u);
}

TEST_F(PictureTest, SpritesArePlacedByDestSrcAndSize) {
  CPicture p;
  ASSERT_EQ(LoadSprite(p, "  FILE \"eye.png\"\n  DEST 10,20\n  SRC  0,8\n  SIZE 8,8\n  ALPHA 50"), 0);
  // A position in pixels is measured from the picture's centre and then moved by half a pixel. For
  // the left edge that is (10 - 100 + 0.5) / 1080 = -0.0829.
  const float px = 1.0f / 1080, w = 200 * px, h = 100 * px;
  AnmSprite s = p.Frames()[0].sprites[0];
  ASSERT_NE(s.texture, nullptr);
  EXPECT_NEAR(s.rect.left, 10 * px - w / 2 + px / 2, kEps);
  EXPECT_NEAR(s.rect.right, 18 * px - w / 2 + px / 2, kEps);
  EXPECT_NEAR(s.rect.top, 20 * px - h / 2 + px / 2, kEps);
  EXPECT_NEAR(s.rect.bottom, 28 * px - h / 2 + px / 2, kEps);
  EXPECT_NEAR(s.uv.left, 0, kEps);
  EXPECT_NEAR(s.uv.top, 8.0f / 24, kEps);
  EXPECT_NEAR(s.uv.right, 1, kEps);
  EXPECT_NEAR(s.uv.bottom, 16.0f / 24, kEps);
  // White with the sprite's alpha.
  std::vector<TexturedVertex> v = p.Vertices();
  ASSERT_EQ(v.size(), 4u);
  // 50 percent of 255 is 127.5, cut to 127 or 0x7F. The sprite's alpha is kept apart from the
  // layer's, which stays 255.
  EXPECT_EQ(v[0].diffuse, 0x7FFFFFFFu);
  EXPECT_EQ(p.LayerAlpha(), 255);

  // Flipped and at half the size; the sprite keeps its pixels, so ZOOM 0 and
  // back loses nothing.
  p.Rescale(0.0f, 0);
  EXPECT_EQ(p.Width(), 0.0f);
  // Mirroring negates the distance from the centre, but the half pixel is added afterwards and
  // keeps its sign. With w / 4 being 50 pixels, left is 50 - 5 + 0.5 = 45.5 pixels and right is 50
  // - 9 + 0.5 = 41.5.
  p.Rescale(0.5f, 1);
  s = p.Frames()[0].sprites[0];
  EXPECT_NEAR(p.Width(), w / 2, kEps);
  EXPECT_NEAR(s.rect.left, w / 4 - 5 * px + px / 2, kEps);
  EXPECT_NEAR(s.rect.right, w / 4 - 9 * px + px / 2, kEps);
  EXPECT_NEAR(s.rect.top, 10 * px - h / 4 + px / 2, kEps);
  // Rescale rebuilds the vertices itself; no Animate call is needed in between.
  EXPECT_NEAR(p.Vertices()[0].x, s.rect.left, kEps);
}

TEST_F(PictureTest, SpritesWithoutTheirImageAreInvisible) {
  // The image lies in both folders, so "../x.png" is turned down although a file exists at that
  // path.
  Png("x.png", 4, 4, [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  Png("chara/x.png", 4, 4, [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  const char* files[] = {"  FILE \"missing.png\"", "  FILE \"../x.png\"", "  FILE \"..\\..\\x.png\"",
                         "  FILE \"x.png"};
  const bool found[] = {false, false, true, false};  // ..\..\ stays in the folder
  for (size_t i = 0; i < std::size(files); ++i) {
    CPicture p;
    // A sprite without its image doesn't fail the load. It keeps its place and its vertices but
    // gets alpha 0 and loses its type, so the frame timer stays the sole part.
    ASSERT_EQ(LoadSprite(p, std::string(files[i]) + "\n  SIZE 4,4\n  TYPE EYE\n  ID 1"), 0) << files[i];
    AnmSprite s = p.Frames()[0].sprites[0];
    EXPECT_EQ(s.texture != nullptr, found[i]) << files[i];
    if (found[i]) continue;
    EXPECT_EQ(s.alpha, 0);
    EXPECT_EQ(s.kind, kPartNone);
    EXPECT_EQ(p.Parts().size(), 1u);  // no eye part for it
    EXPECT_EQ(p.Vertices()[0].diffuse >> 24, 0u);
  }
}

TEST_F(PictureTest, FramesLoopOrStayOnTheLast) {
  const std::string frames =
      "FRAME\n TIME 6\nFRAME END\nFRAME\n TIME 6\n%LOOP%FRAME END\n"
      "FRAME\n TIME 6\nFRAME END\nFRAME\n TIME 6\nFRAME END\n";
  for (bool loop : {true, false}) {
    std::string t = frames;
    // The 6 is the length of the marker. LOOP stands in the second frame, so the loop frame is 1
    // and the run after frame 3 goes back there, not to frame 0.
    t.replace(t.find("%LOOP%"), 6, loop ? " LOOP\n" : "");
    Text("chara/f.anm", "SIZE 10,10\n" + t);
    CPicture p;
    ASSERT_EQ(p.Load(CFileID(u"chara\\f.anm"), nullptr, 1, 0, 0), 0);
    EXPECT_EQ(p.LoopFrame(), loop ? 1 : -1);
    // Elapsed time adds up between calls: 99 ms is one short of the frame's 100, and the next
    // single millisecond completes it.
    EXPECT_FALSE(p.Animate(99, 255));
    EXPECT_TRUE(p.Animate(1, 255));
    std::vector<int32_t> steps{p.Parts()[0].step};
    for (int i = 0; i < 5; ++i) {
      p.Animate(100, 255);
      steps.push_back(p.Parts()[0].step);
    }
    if (loop)
      EXPECT_EQ(steps, (std::vector<int32_t>{1, 2, 3, 1, 2, 3}));
    else
      EXPECT_EQ(steps, (std::vector<int32_t>{1, 2, 3, 3, 3, 3}));
  }
}

TEST_F(PictureTest, ASingleImageReportsAChangeEveryFrame) {
  CPicture p;
  ASSERT_EQ(p.Load(CFileID(u"bg\\a.png"), nullptr, 1, 0, 0), 0);
  for (int32_t ms : {0, 16, 100}) EXPECT_TRUE(p.Animate(ms, 255));
  EXPECT_EQ(p.Parts()[0].step, 0);
  // The second argument is the layer's alpha, and it reaches the vertices even when no time
  // passes: 128 is 0x80.
  p.Animate(0, 128);
  EXPECT_EQ(p.Vertices()[0].diffuse, 0x80FFFFFFu);
}

// Blinks show the cells 0, 1, 2, 1, 0 for 100 ms each after a wait of
// 60 ms (about one time in ten) or 4 to 6 s.
TEST_F(PictureTest, EyesBlink) {
  Text("chara/e.anm", std::string("SIZE 40,40\nFRAME\n SPRITE\n") + kEye + "\n SPRITE END\nFRAME END\n");
  // Turns the first vertex's v back into a cell number, such as 16/24 x 24 / 8 = 2. Rounding takes
  // care of float error.
  auto cellShown = [](const CPicture& p) { return int(std::lround((p.Vertices()[0].v) * 24 / 8)); };
  bool sawDouble = false, sawLong = false;
  // The wait is random, so seeds are tried until both kinds have turned up. With one short wait in
  // ten, 199 seeds leave ample room.
  for (uint32_t seed = 1; seed < 200 && !(sawDouble && sawLong); ++seed) {
    SeedRandom(seed);
    CPicture p;
    ASSERT_EQ(p.Load(CFileID(u"chara\\e.anm"), nullptr, 1, 0, 0), 0);
    ASSERT_EQ(p.Parts().size(), 2u);
    // A copy, because the part in the picture changes with each Animate and the first wait is
    // still needed below.
    const AnmPart eye = p.Parts()[1];
    EXPECT_EQ(eye.kind, kPartEye);
    EXPECT_EQ(eye.id, 1);
    EXPECT_TRUE(eye.duration == 60 || (eye.duration >= 4000 && eye.duration < 6000)) << eye.duration;
    (eye.duration == 60 ? sawDouble : sawLong) = true;
    // The first three seeds are played through whatever their wait; after that only the short
    // waits are, and long ones are just counted.
    if (seed > 3 && eye.duration != 60) continue;
    EXPECT_EQ(cellShown(p), 0);
    p.Animate(eye.duration - 1, 255);
    EXPECT_EQ(p.Parts()[1].step, 0);
    std::vector<int> cells;
    for (int i = 0; i < 4; ++i) {
      // The wait has 1 ms left, so the first call ends it and each later one takes a full 100 ms
      // step. At the fourth the eye is open again and has already drawn its next wait.
      p.Animate(i == 0 ? 1 : 100, 255);
      cells.push_back(cellShown(p));
    }
    EXPECT_EQ(cells, (std::vector<int>{1, 2, 1, 0}));
    const int32_t wait = p.Parts()[1].duration;
    EXPECT_TRUE(wait == 60 || (wait >= 4000 && wait < 6000)) << wait;
  }
  EXPECT_TRUE(sawDouble);
  EXPECT_TRUE(sawLong);

  // With EyeAnm 0 the eyes stay open.
  g_SystemVariables[sysvar::EyeAnm] = 0;
  CPicture p;
  ASSERT_EQ(p.Load(CFileID(u"chara\\e.anm"), nullptr, 1, 0, 0), 0);
  // Ten seconds in all, more than the longest wait of 6 s, so a running blink would have shown.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(p.Animate(100, 255));
  EXPECT_EQ(p.Parts()[1].step, 0);
  EXPECT_EQ(cellShown(p), 0);
}

TEST_F(PictureTest, MouthsMoveWhileLipSyncRuns) {
  Text("chara/m.anm", std::string("SIZE 40,40\nFRAME\n SPRITE\n") + kMouth + "\n SPRITE END\n SPRITE\n" +
                          kEye + "\n SPRITE END\nFRAME END\n");
  SeedRandom(7);
  CPicture p;
  ASSERT_EQ(p.Load(CFileID(u"chara\\m.anm"), nullptr, 1, 0, 0), 0);
  // Part 0 times the frames; the sprites' parts follow in file order, here the mouth and then the
  // eye.
  ASSERT_EQ(p.Parts().size(), 3u);
  EXPECT_EQ(p.Parts()[1].kind, kPartMouth);
  // A mouth has no running timer until lip sync starts for its id.
  EXPECT_EQ(p.Parts()[1].duration, kPartStopped);
  p.StartLipSync(3);  // another id
  p.Animate(1000, 255);
  EXPECT_EQ(p.Parts()[1].step, 0);

  p.StartLipSync(2);
  std::vector<int32_t> steps;
  p.Animate(0, 255);  // moves at once
  steps.push_back(p.Parts()[1].step);
  for (int i = 0; i < 400; ++i) {
    // Each call has to bring exactly one step, since staying on a step is not among the
    // transitions accepted below.
    p.Animate(166, 255);
    steps.push_back(p.Parts()[1].step);
  }
  // 0, 1, 2, 3, 0 or 0, 1, 2, 0; both happen.
  int shortCycles = 0, longCycles = 0;
  EXPECT_EQ(steps[0], 1);
  for (size_t i = 1; i < steps.size(); ++i) {
    const int32_t a = steps[i - 1], b = steps[i];
    // The branch is taken at step 2: back to 0 is a short cycle, on to 3 a long one. A cycle takes
    // 3 or 4 calls, so 400 calls hold at least about 100 of them and more than 10 of each kind is
    // a loose bound.
    if (a == 2) (b == 0 ? shortCycles : longCycles) += 1;
    EXPECT_TRUE((a == 0 && b == 1) || (a == 1 && b == 2) || (a == 2 && (b == 3 || b == 0)) ||
                (a == 3 && b == 0))
        << a << " -> " << b;
  }
  EXPECT_GT(shortCycles, 10);
  EXPECT_GT(longCycles, 10);

  p.StopLipSync(2);
  // The stop closes the mouth at once, before the next Animate.
  EXPECT_EQ(p.Parts()[1].step, 0);
  EXPECT_EQ(p.Parts()[1].duration, kPartStopped);
  g_SystemVariables[sysvar::EyeAnm] = 0;
  EXPECT_TRUE(p.Animate(0, 255));  // the stop is reported once
  // Vertex 0 belongs to the mouth, the first sprite, so v 0 means its closed cell is shown.
  EXPECT_EQ(p.Vertices()[0].v, 0.0f);

  // MouseAnm 0 closes a moving mouth.
  p.StartLipSync(2);
  p.Animate(0, 255);
  g_SystemVariables[sysvar::MouseAnm] = 0;
  // Lip sync is still on and the mouth stands at step 1, so without the switch this call would
  // move it to 2.
  p.Animate(166, 255);
  EXPECT_EQ(p.Parts()[1].step, 0);
}

TEST_F(PictureTest, StopLipSyncWithoutMouthsChangesNothing) {
  // TIME 60 is a full second, so the 10 ms below can't end the frame. A change reported there
  // could come only from the lip sync calls.
  Text("chara/f.anm", "SIZE 10,10\nFRAME\n TIME 60\nFRAME END\nFRAME\nFRAME END\n");
  CPicture p;
  ASSERT_EQ(p.Load(CFileID(u"chara\\f.anm"), nullptr, 1, 0, 0), 0);
  p.StopLipSync(0);
  p.StartLipSync(0);
  EXPECT_FALSE(p.Animate(10, 255));
  EXPECT_EQ(p.Parts().size(), 1u);
}

TEST_F(PictureTest, IsSameComparesFileAndParameters) {
  TextureParams params{};
  params[0] = 200;
  CPicture p;
  ASSERT_EQ(p.Load(CFileID(u"bg\\a.png"), params.data(), 1, 0, kPictureEffectTint), 0);
  EXPECT_TRUE(p.IsSame(params.data(), CFileID(u"bg\\A.PNG")));   // names match ignoring case
  EXPECT_FALSE(p.IsSame(params.data(), CFileID(u"BG\\a.png")));  // folders exactly
  EXPECT_FALSE(p.IsSame(nullptr, CFileID(u"bg\\a.png")));
  // The last of the 18 parameter bytes, so the comparison has to cover the whole array.
  params[17] = 1;
  EXPECT_FALSE(p.IsSame(params.data(), CFileID(u"bg\\a.png")));
  // Parameters equal to the picture's own, so the file name alone makes the difference.
  EXPECT_FALSE(p.IsSame(p.EffectParams().data(), CFileID(u"bg\\b.png")));
  EXPECT_EQ(PictureTextureKind(kPictureEffectTint), kTextureTint);
  EXPECT_EQ(PictureTextureKind(kPictureEffectMatrix), kTextureColorMatrix);
  EXPECT_EQ(PictureTextureKind(kPictureEffectXor), kTextureXor);
  // A number that is no known effect falls back to the plain texture.
  EXPECT_EQ(PictureTextureKind(7), kTexturePlain);
}

// ---- Save blocks ----

std::vector<uint8_t> Block(const CPicture& p) {
  ByteWriter w;
  // The returned size covers the whole block with its length word.
  const uint32_t written = p.SaveState(w);
  EXPECT_EQ(written, w.Size());
  return w.Data();
}

TEST_F(PictureTest, BlockOfAnImage) {
  CPicture p;
  TextureParams params{};
  params[0] = 9;
  ASSERT_EQ(p.Load(CFileID(u"bg\\a.png"), params.data(), 0.5f, 1, kPictureEffectXor), 0);
  std::vector<uint8_t> b = Block(p);
  // The length word takes 4 bytes, the identity 24, scale 4, flip 2, layer alpha 2, effect 4,
  // parameters 18, part count 4 and the single part 12, together 74. The length word leaves itself
  // out and holds 70.
  ASSERT_EQ(b.size(), 74u);
  EXPECT_EQ(p.GetStateSize(), 74u);
  EXPECT_EQ(LoadU32(b.data()), 70u);
  const size_t n = 24;                         // the identity bg\a.png
  EXPECT_EQ(LoadU32(&b[4 + n]), 0x3F000000u);  // 0.5
  EXPECT_EQ(LoadU16(&b[8 + n]), 1);
  EXPECT_EQ(LoadU16(&b[10 + n]), 255);
  EXPECT_EQ(LoadU32(&b[12 + n]), uint32_t(kPictureEffectXor));
  EXPECT_EQ(b[16 + n], 9);
  EXPECT_EQ(LoadU32(&b[34 + n]), 1u);
  EXPECT_EQ(LoadU32(&b[38 + n]), 0u);           // duration
  EXPECT_EQ(LoadU32(&b[42 + n]), 0xFFFFFFFFu);  // elapsed

  CPicture q;
  ByteReader r(b.data(), b.size());
  EXPECT_EQ(q.LoadState(r), 74u);
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_TRUE(q.IsLoaded());
  EXPECT_EQ(q.Identity().Path(), u"bg\\a.png");
  EXPECT_EQ(q.Scale(), 0.5f);
  EXPECT_EQ(q.Flip(), 1);
  EXPECT_EQ(q.EffectKind(), kPictureEffectXor);
  EXPECT_EQ(q.EffectParams(), params);
  // Saving the restored picture must give the same bytes, which also covers the fields not checked
  // one by one.
  EXPECT_EQ(Block(q), b);
}

TEST_F(PictureTest, BlockOfAnAnimationRestoresItsParts) {
  Text("chara/m.anm", std::string("SIZE 40,40\nFRAME\n TIME 6\nFRAME END\nFRAME\n TIME 6\n SPRITE\n") +
                          kMouth + "\n SPRITE END\n SPRITE\n" + kEye + "\n SPRITE END\nFRAME END\n");
  CPicture p;
  ASSERT_EQ(p.Load(CFileID(u"chara\\m.anm"), nullptr, 1, 0, 0), 0);
  p.StartLipSync(2);
  p.Animate(100, 200);  // frame 1, mouth step 1
  ASSERT_EQ(p.Parts()[0].step, 1);
  std::vector<uint8_t> b = Block(p);
  // 38 bytes are fixed fields, including the length word, and the three parts take 12 each.
  EXPECT_EQ(b.size(), 38 + size_t(CFileID(u"chara\\m.anm").GetSerializedSize()) + 36);
  // Counted from the end: before the 36 bytes of parts come the count (4), the parameters (18),
  // the effect (4) and the alpha (2), which makes 28.
  EXPECT_EQ(LoadU16(&b[b.size() - 36 - 28]), 200);  // the layer alpha is saved...

  CPicture q;
  ByteReader r(b.data(), b.size());
  ASSERT_EQ(q.LoadState(r), b.size());
  EXPECT_EQ(q.LayerAlpha(), 255);  // ...but the reload shows it opaque
  std::vector<AnmPart> a = p.Parts(), c = q.Parts();
  ASSERT_EQ(c.size(), a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // Loading draws a new random wait for the eye, so an equal duration shows that the saved parts
    // replace what the load set up.
    EXPECT_EQ(c[i].duration, a[i].duration) << i;
    EXPECT_EQ(c[i].elapsed, a[i].elapsed) << i;
    EXPECT_EQ(c[i].step, a[i].step) << i;
  }
  // The vertices show the restored frame and cells.
  EXPECT_NEAR(q.Vertices()[0].v, 8.0f / 24, kEps);
}

TEST_F(PictureTest, CraftedBlocks) {
  Text("chara/m.anm", std::string("SIZE 40,40\nFRAME\nFRAME END\nFRAME\n SPRITE\n") + kMouth +
                          "\n SPRITE END\n SPRITE\n" + kEye + "\n SPRITE END\nFRAME END\n");
  CPicture source;
  ASSERT_EQ(source.Load(CFileID(u"chara\\m.anm"), nullptr, 1, 0, 0), 0);
  const std::vector<uint8_t> good = Block(source);
  // Each part is three words, duration, elapsed and step, so three parts end the block with 36
  // bytes and the count sits just before them.
  const size_t partsAt = good.size() - 36, countAt = partsAt - 4;

  // Changes one word in a copy of a good block, so that a refusal can be put down to that field.
  auto withU32 = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    StoreU32(&b[at], v);
    return b;
  };
  // The true payload is the block's size less 4. A length of size - 3 thus claims one byte beyond
  // the buffer, and size - 5 leaves the third part one byte short. A count of 4 would need 48
  // bytes where 36 remain.
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    uint32_t consumed;  // 0: refused
  } cases[] = {
      {"empty", {0, 0, 0, 0, 0xAA}, 4},
      {"short length word", {0, 0}, 0},
      {"payload past the buffer", withU32(0, uint32_t(good.size() - 3)), 0},
      {"payload too short for the parts", withU32(0, uint32_t(good.size() - 5)), 0},
      {"part count past the payload", withU32(countAt, 4), 0},
      {"negative part count", withU32(countAt, 0xFFFFFFFFu), 0},
      {"identity past its field", withU32(4, 0x7FFF0002u), 0},
      {"payload too short for the fields", withU32(0, 30), 0},
  };
  for (Case& c : cases) {
    CPicture p;
    ByteReader r(c.block.data(), c.block.size());
    EXPECT_EQ(p.LoadState(r), c.consumed) << c.what;
    // A refused block leaves the reader where it was. An empty one is accepted and takes its
    // length word, not the 0xAA after it, but loads no picture.
    EXPECT_EQ(r.Position(), c.consumed) << c.what;
    EXPECT_FALSE(p.IsLoaded()) << c.what;
  }

  // Fewer parts than the animation has, and steps out of range, clamped.
  std::vector<uint8_t> b = withU32(countAt, 2);
  StoreU32(&b[partsAt + 8], 7);        // frame 7 of 2
  StoreU32(&b[partsAt + 12 + 8], 99);  // mouth step 99
  StoreU32(&b[partsAt + 24 + 8], 5);   // the third part is not read
  {
    CPicture p;
    ByteReader r(b.data(), b.size());
    EXPECT_EQ(p.LoadState(r), b.size());  // the unread part stays in the payload
    ASSERT_TRUE(p.IsLoaded());
    // Steps above the range go to the last valid one: 7 becomes 1 with two frames, and 99 becomes
    // 3 for a mouth. The third part keeps the 0 it had from loading.
    EXPECT_EQ(p.Parts()[0].step, 1);
    EXPECT_EQ(p.Parts()[1].step, 3);
    EXPECT_EQ(p.Parts()[2].step, 0);
  }
  b = withU32(countAt, 3);
  // Read as signed these are -1 and -16, and both are raised to 0.
  StoreU32(&b[partsAt + 8], 0xFFFFFFFFu);
  StoreU32(&b[partsAt + 24 + 8], 0xFFFFFFF0u);
  {
    CPicture p;
    ByteReader r(b.data(), b.size());
    ASSERT_EQ(p.LoadState(r), b.size());
    EXPECT_EQ(p.Parts()[0].step, 0);
    EXPECT_EQ(p.Parts()[2].step, 0);
  }
  // A file that is gone: the block is read, the picture stays unloaded.
  std::filesystem::remove(dir_.path() + "chara/m.anm");
  CPicture p;
  ByteReader r(good.data(), good.size());
  // The reader still moves past the whole block, so whatever follows in the stream is read from
  // the right place.
  EXPECT_EQ(p.LoadState(r), good.size());
  EXPECT_FALSE(p.IsLoaded());
}

}  // namespace
}  // namespace tovrik
