// Pure functions of the graphics device: matrices, the letterbox, the
// display-mode trying order and the cursor mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "render/graphics_device.h"
#include "render/matrix.h"

namespace tovrik {
namespace {

void ExpectPoint(const Vec3& p, float x, float y, float z) {
  EXPECT_NEAR(p.x, x, 1e-5f);
  EXPECT_NEAR(p.y, y, 1e-5f);
  EXPECT_NEAR(p.z, z, 1e-5f);
}

TEST(Matrix, TransformPointUsesRowVectorsAndTranslation) {
  Matrix4 m;
  SetIdentityMatrix(m);
  Vec3 out;
  TransformPoint(out, {1, 2, 3}, m);
  ExpectPoint(out, 1, 2, 3);

  // Rows 0..2 are the images of the axes, row 3 the translation.
  m.m[0][1] = 2;  // x also adds 2x to y
  m.m[3][0] = 10;
  m.m[3][2] = -1;
  TransformPoint(out, {1, 2, 3}, m);
  ExpectPoint(out, 11, 4, 2);
}

TEST(Matrix, PoseRotationsAndTranslation) {
  const float h = std::numbers::pi_v<float> / 2;
  struct Case {
    Pose pose;
    Vec3 in, out;
  } cases[] = {
      {{0, 0, 0, 0, 0, h}, {1, 0, 0}, {0, 1, 0}},  // roll turns x toward y
      {{0, 0, 0, 0, 0, h}, {0, 1, 0}, {-1, 0, 0}},
      {{0, 0, 0, h, 0, 0}, {0, 1, 0}, {0, 0, 1}},  // pitch about x
      {{0, 0, 0, 0, h, 0}, {0, 0, 1}, {1, 0, 0}},  // yaw about y
      {{5, 6, 7, 0, 0, 0}, {1, 1, 1}, {6, 7, 8}},
      // Roll first, then yaw: x -> y (roll) stays y under yaw.
      {{0, 0, 0, 0, h, h}, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    Matrix4 m;
    BuildPoseMatrix(m, c.pose);
    Vec3 out;
    TransformPoint(out, c.in, m);
    ExpectPoint(out, c.out.x, c.out.y, c.out.z);
  }
}

TEST(Matrix, MultiplyAppliesBThenA) {
  Matrix4 scale, move;
  SetIdentityMatrix(scale);
  scale.m[0][0] = 2;
  scale.m[1][1] = 3;
  SetIdentityMatrix(move);
  move.m[3][0] = 1;
  move.m[3][1] = 1;

  Matrix4 b = scale;
  MultiplyMatrix(move, b);  // b := scale x move: scale first, then move
  Vec3 out;
  TransformPoint(out, {1, 1, 0}, b);
  ExpectPoint(out, 3, 4, 0);

  b = move;
  MultiplyMatrix(scale, b);  // move first, then scale
  TransformPoint(out, {1, 1, 0}, b);
  ExpectPoint(out, 4, 6, 0);
}

TEST(Letterbox, CentresTheGameAspect) {
  struct Case {
    int32_t w, h, bw, bh;
    gfx::Viewport vp;
  } cases[] = {
      {1280, 720, 1920, 1200, {0, 60, 1920, 1080}},
      {1920, 1080, 1280, 1024, {0, 152, 1280, 720}},
      {1280, 720, 1920, 1080, {0, 0, 1920, 1080}},
      {800, 600, 1920, 1080, {240, 0, 1440, 1080}},  // pillar bars
      {1920, 1080, 1366, 768, {0, 0, 1365, 768}},    // truncated, not rounded
  };
  for (const Case& c : cases) {
    gfx::Viewport v = ComputeLetterbox(c.w, c.h, c.bw, c.bh);
    EXPECT_EQ(v.x, c.vp.x) << c.w << "x" << c.h << " on " << c.bw << "x" << c.bh;
    EXPECT_EQ(v.y, c.vp.y);
    EXPECT_EQ(v.width, c.vp.width);
    EXPECT_EQ(v.height, c.vp.height);
    EXPECT_EQ(v.minZ, 0.0f);
    EXPECT_EQ(v.maxZ, 1.0f);
  }
}

std::vector<DisplayMode> Modes(std::initializer_list<std::pair<uint32_t, uint32_t>> sizes) {
  std::vector<DisplayMode> v;
  for (auto [w, h] : sizes) v.push_back({w, h, 60, gfx::Format::kX8R8G8B8});
  return v;
}

std::vector<std::pair<uint32_t, uint32_t>> Sizes(const std::vector<DisplayMode>& modes) {
  std::vector<std::pair<uint32_t, uint32_t>> v;
  for (const auto& m : modes) v.push_back({m.width, m.height});
  return v;
}

TEST(DisplayModes, TryingOrder) {
  using S = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    std::vector<DisplayMode> modes;
    int32_t w, h;
    S order;
  } cases[] = {
      // The example: from the mode before the first wider and taller one up,
      // then down.
      {Modes({{1920, 1080}, {800, 600}, {1280, 1024}, {1024, 768}, {1280, 720}}), 1280, 720,
       S{{1280, 1024}, {1920, 1080}, {1280, 720}, {1024, 768}, {800, 600}}},
      // The first mode already wider and taller: ascending from it.
      {Modes({{1024, 768}, {800, 600}}), 640, 480, S{{800, 600}, {1024, 768}}},
      // None is: the largest first, then downwards.
      {Modes({{800, 600}, {1920, 1080}, {1280, 720}}), 1920, 1080, S{{1920, 1080}, {1280, 720}, {800, 600}}},
      {{}, 1280, 720, S{}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sizes(OrderDisplayModes(c.modes, c.w, c.h)), c.order);
}

TEST(DisplayModes, SeveralRefreshRatesOfOneSizeAreTriedOnce) {
  std::vector<DisplayMode> modes = {{1280, 720, 60, gfx::Format::kX8R8G8B8},
                                    {1920, 1080, 60, gfx::Format::kX8R8G8B8},
                                    {1280, 720, 75, gfx::Format::kX8R8G8B8},
                                    {1920, 1080, 144, gfx::Format::kX8R8G8B8},
                                    {1280, 720, 50, gfx::Format::kX8R8G8B8}};
  using S = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(Sizes(OrderDisplayModes(modes, 1280, 720)), (S{{1280, 720}, {1920, 1080}}));
}

TEST(Cursor, MapsToScreenUnits) {
  struct Case {
    bool full;
    gfx::Viewport vp;
    int32_t backH;
    float cx, cy, x, y;
  } cases[] = {
      // Windowed 1280 x 720: the centre is (W / 2H, 0.5).
      {false, {}, 720, 640, 360, 640.0f / 720.0f, 0.5f},
      {false, {}, 360, 640, 180, 640.0f / 360.0f, 0.5f},  // half-size window
      // Full screen 1280 x 720 on 1920 x 1200: bars of 60 above and below.
      {true, {0, 60, 1920, 1080}, 1200, 960, 600, 960.0f / 1080.0f, 0.5f},
      {true, {0, 60, 1920, 1080}, 1200, 0, 60, 0.0f, 0.0f},
      {true, {0, 60, 1920, 1080}, 1200, 100, 30, 100.0f / 1080.0f, -30.0f / 1080.0f},     // top bar
      {true, {0, 60, 1920, 1080}, 1200, 100, 1170, 100.0f / 1080.0f, 1110.0f / 1080.0f},  // bottom bar
      {true, {240, 0, 1440, 1080}, 1080, 100, 540, -140.0f / 1080.0f, 0.5f},              // side bar
  };
  for (const Case& c : cases) {
    float x, y;
    MapCursorToScreenUnits(c.full, c.vp, c.backH, c.cx, c.cy, x, y);
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
  }
  float x = 1, y = 1;
  MapCursorToScreenUnits(false, {}, 0, 10, 10, x, y);  // no back buffer yet
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

}  // namespace
}  // namespace tovrik
