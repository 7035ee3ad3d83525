// Quad vertex buffers: byte layouts, corner order and what each setter
// touches.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "render/quad_buffer.h"

namespace tovrik {
namespace {

// Fills quad vertex buffers through QuadBuffer's setters and checks the raw bytes they leave. F
// and U read one field at a byte offset, and Bytes takes a snapshot by locking, copying and
// unlocking. A textured vertex is 24 bytes (x, y, z, colour, u, v) and a plain one 16, without u
// and v; a quad has four vertices. Most tests compare snapshots taken before and after a call, so
// the buffer must be unlocked whenever one is taken.
float F(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
uint32_t U(const uint8_t* p) {
  uint32_t u;
  std::memcpy(&u, p, 4);
  return u;
}

// The buffer must exist and be unlocked: Lock returns null on a buffer that is already locked, and
// the copy would then read from null.
std::vector<uint8_t> Bytes(QuadBuffer& q) {
  uint8_t* p = q.Lock();
  std::vector<uint8_t> v(p, p + q.buffer->Size());
  q.Unlock();
  return v;
}

// Four vertices make 96 bytes per textured quad and 64 per plain one. Create may be called again
// on the same object and replaces the buffer; a refused count of 0 also drops the previous one.
TEST(QuadBuffer, SizesAndCreation) {
  QuadBuffer q;
  ASSERT_TRUE(q.Create(3, true));
  EXPECT_EQ(q.vertexCount, 12);
  EXPECT_EQ(q.buffer->Size(), 3u * 96u);
  ASSERT_TRUE(q.Create(2, false));
  EXPECT_EQ(q.buffer->Size(), 2u * 64u);
  EXPECT_FALSE(q.Create(0, true));
  EXPECT_EQ(q.buffer, nullptr);
  EXPECT_EQ(q.vertexCount, 0);
  q.SetQuad(0, 0, {}, {});  // no buffer: nothing happens
}

TEST(QuadBuffer, TexturedLayoutAndCornerOrder) {
  QuadBuffer q;
  ASSERT_TRUE(q.Create(2, true));
  q.SetQuad(1, 0x80112233u, {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f});
  auto b = Bytes(q);
  // Quad 0 untouched.
  for (size_t i = 0; i < 96; ++i) ASSERT_EQ(b[i], 0) << i;
  struct Corner {
    float x, y, u, v;
  } corners[4] = {
      {0.1f, 0.2f, 0.5f, 0.6f}, {0.1f, 0.4f, 0.5f, 0.8f}, {0.3f, 0.2f, 0.7f, 0.6f}, {0.3f, 0.4f, 0.7f, 0.8f}};
  // Corners run (x1,y1), (x1,y2), (x2,y1), (x2,y2), the order of a triangle strip, and the texture
  // coordinates follow the same pattern. Quad 1 starts at byte 96.
  for (int k = 0; k < 4; ++k) {
    const uint8_t* v = b.data() + 96 + 24 * k;
    EXPECT_EQ(F(v + 0), corners[k].x) << k;
    EXPECT_EQ(F(v + 4), corners[k].y) << k;
    EXPECT_EQ(F(v + 8), 0.5f);
    EXPECT_EQ(U(v + 12), 0x80112233u);
    EXPECT_EQ(v[12], 0x33);  // little-endian ARGB: blue byte first
    EXPECT_EQ(F(v + 16), corners[k].u) << k;
    EXPECT_EQ(F(v + 20), corners[k].v) << k;
  }
}

TEST(QuadBuffer, PlainLayout) {
  QuadBuffer q;
  ASSERT_TRUE(q.Create(1, false));
  q.SetPlainQuad(0, 0xFF00FF00u, {1, 2, 3, 4});
  auto b = Bytes(q);
  const float xs[4] = {1, 1, 3, 3}, ys[4] = {2, 4, 2, 4};
  for (int k = 0; k < 4; ++k) {
    const uint8_t* v = b.data() + 16 * k;
    EXPECT_EQ(F(v), xs[k]);
    EXPECT_EQ(F(v + 4), ys[k]);
    EXPECT_EQ(F(v + 8), 0.5f);
    EXPECT_EQ(U(v + 12), 0xFF00FF00u);
  }
  // Replaces just the top byte of each colour: 0xFF00FF00 becomes 0x4000FF00.
  q.SetPlainAlpha(0, 0x40);
  b = Bytes(q);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(U(b.data() + 16 * k + 12), 0x4000FF00u);
}

TEST(QuadBuffer, SettersTouchOnlyTheirFields) {
  QuadBuffer q;
  ASSERT_TRUE(q.Create(1, true));
  q.SetQuad(0, 0xFF102030u, {0, 0, 1, 1}, {0, 0, 1, 1});
  auto before = Bytes(q);

  // Runs one setter on a new buffer loaded with the same starting bytes, so edits do not add up
  // across checks.
  auto changedOffsets = [&](auto edit) {
    QuadBuffer c;
    c.Create(1, true);
    uint8_t* p = c.Lock();
    std::memcpy(p, before.data(), before.size());
    c.Unlock();
    edit(c);
    auto after = Bytes(c);
    std::set<size_t> fields;  // offsets within a vertex that changed
    // Maps a changed byte to the start of its 4-byte field within the vertex. Byte 39 gives 39 %
    // 24 = 15, then 15 / 4 * 4 = 12, the colour field.
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != before[i]) fields.insert((i % 24) / 4 * 4);
    return fields;
  };
  // The new coordinates all differ from the old 0 and 1, so a written field cannot go unnoticed.
  EXPECT_EQ(changedOffsets([](QuadBuffer& c) { c.SetPositions(0, 0.25f, 0.5f, 0.75f, 2.0f); }),
            (std::set<size_t>{0, 4}));
  EXPECT_EQ(changedOffsets([](QuadBuffer& c) {
              c.SetPositionRect(0, {0.25f, 0.5f, 0.75f, 2.0f});
            }),
            (std::set<size_t>{0, 4}));
  EXPECT_EQ(changedOffsets([](QuadBuffer& c) { c.SetUVs(0, 0.25f, 0.5f, 0.75f, 2.0f); }),
            (std::set<size_t>{16, 20}));
  EXPECT_EQ(changedOffsets([](QuadBuffer& c) {
              c.SetUVRect(0, {0.25f, 0.5f, 0.75f, 2.0f});
            }),
            (std::set<size_t>{16, 20}));
  EXPECT_EQ(changedOffsets([](QuadBuffer& c) { c.SetAlpha(0, 128); }), (std::set<size_t>{12}));

  q.SetAlpha(0, 128);
  auto b = Bytes(q);
  // The field offsets alone cannot tell alpha from colour, so this checks that the lower three
  // bytes kept 0x102030.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(U(b.data() + 24 * k + 12), 0x80102030u);
}

TEST(QuadBuffer, QuadsOutOfRangeAreIgnored) {
  QuadBuffer q;
  ASSERT_TRUE(q.Create(1, true));
  auto before = Bytes(q);
  // With one quad, index 1 is the first past the end; -1 guards the lower side.
  q.SetQuad(1, 0xFFFFFFFFu, {1, 1, 1, 1}, {1, 1, 1, 1});
  q.SetQuad(-1, 0xFFFFFFFFu, {1, 1, 1, 1}, {1, 1, 1, 1});
  q.SetPositions(5, 1, 1, 1, 1);
  q.SetAlpha(1, 1);
  EXPECT_EQ(Bytes(q), before);

  // Textured setters on a plain buffer would write past its bytes.
  QuadBuffer plain;
  ASSERT_TRUE(plain.Create(1, false));
  before = Bytes(plain);
  plain.SetQuad(0, 0xFFFFFFFFu, {1, 1, 1, 1}, {1, 1, 1, 1});
  EXPECT_EQ(Bytes(plain), before);
}

TEST(QuadBuffer, ALockedBufferIsNotWrittenTwice) {
  QuadBuffer q;
  ASSERT_TRUE(q.Create(1, true));
  uint8_t* p = q.Lock();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(q.Lock(), nullptr);
  q.SetAlpha(0, 7);  // cannot lock: nothing written
  q.Unlock();
  // Byte 15 is the alpha of vertex 0, the high byte of the colour at 12; a write would have left 7
  // there.
  EXPECT_EQ(Bytes(q)[15], 0);
}

}  // namespace
}  // namespace tovrik
