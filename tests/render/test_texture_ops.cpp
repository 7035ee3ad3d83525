// Pixel operations on texture records: colour effects, fills, copies and
// rule maps.
#include <gtest/gtest.h>

#include <cstring>

#include "render/texture.h"

namespace tovrik {
namespace {

// Runs the texture operations on textures of a few pixels and compares the resulting bytes
// exactly. Make creates a record, Put writes one four-byte pixel into it and Get reads one back;
// Apply chains the three around a single effect, while GreyMask and AlphaAt do the same work for
// rule maps in both pixel formats. The helpers lock the texture themselves and unlock it before
// they return, because an operation that finds it locked changes nothing. Pixels are listed in
// memory order, blue first, whereas the operations take red, green, blue.
struct Bgra {
  uint8_t b, g, r, a;
  bool operator==(const Bgra&) const = default;
};

// The casts to int make a failed comparison print numbers; a uint8_t would be streamed as a
// character.
std::ostream& operator<<(std::ostream& o, const Bgra& p) {
  return o << "(b" << int(p.b) << " g" << int(p.g) << " r" << int(p.r) << " a" << int(p.a) << ")";
}

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so need a void
// function, as Put is.
TextureRecord Make(int32_t w, int32_t h, gfx::Format f = gfx::Format::kA8R8G8B8) {
  TextureRecord r;
  EXPECT_TRUE(r.Create(w, h, f));
  return r;
}

void Put(TextureRecord& rec, int32_t x, int32_t y, Bgra p) {
  gfx::LockedRect lr;
  ASSERT_TRUE(rec.texture->Lock(lr));
  // Rows are stepped by the pitch the lock reports, not by the width. With a pitch of 16, pixel
  // (3, 1) starts at byte 16 + 12 = 28.
  std::memcpy(lr.bits + y * lr.pitch + x * 4, &p, 4);
  rec.texture->Unlock();
}

Bgra Get(TextureRecord& rec, int32_t x, int32_t y) {
  gfx::LockedRect lr;
  Bgra p{};
  EXPECT_TRUE(rec.texture->Lock(lr, nullptr, true));
  std::memcpy(&p, lr.bits + y * lr.pitch + x * 4, 4);
  rec.texture->Unlock();
  return p;
}

// For kA8 textures: a pixel is one byte, so x is not multiplied by 4 as in Get.
uint8_t Get8(TextureRecord& rec, int32_t x, int32_t y) {
  gfx::LockedRect lr;
  EXPECT_TRUE(rec.texture->Lock(lr, nullptr, true));
  uint8_t v = lr.bits[y * lr.pitch + x];
  rec.texture->Unlock();
  return v;
}

// Applies an effect to one pixel and returns the result.
template <typename F>
Bgra Apply(Bgra in, F effect) {
  TextureRecord rec = Make(1, 1);
  Put(rec, 0, 0, in);
  effect(rec);
  return Get(rec, 0, 0);
}

TEST(TextureEffects, Tint) {
  auto tint = [](uint8_t r, uint8_t g, uint8_t b) {
    // Captures by copy, since r, g and b are parameters of the outer lambda and are gone by the
    // time Apply calls the inner one.
    return [=](TextureRecord& t) { TintTexture(r, g, b, t); };
  };
  // White has the full luminance, 255 * 255 = 65025, so each channel becomes the tint's own value.
  // Alpha passes through unchanged.
  EXPECT_EQ(Apply({255, 255, 255, 77}, tint(255, 0, 0)), (Bgra{0, 0, 255, 77}));
  EXPECT_EQ(Apply({0, 0, 0, 200}, tint(255, 0, 0)), (Bgra{0, 0, 0, 200}));
  // (255, 255, 255) makes the grey luminance: (76 r + 150 g + 29 b) / 255.
  uint32_t l = 76 * 200 + 150 * 100 + 29 * 50;
  // l is 15200 + 15000 + 1450 = 31650. Multiplying before the division keeps the precision: 255 *
  // 31650 / 65025 is 124, and a tint of 128 gives 62.
  uint8_t grey = uint8_t(255 * l / 65025);
  EXPECT_EQ(Apply({50, 100, 200, 255}, tint(255, 255, 255)), (Bgra{grey, grey, grey, 255}));
  EXPECT_EQ(Apply({50, 100, 200, 255}, tint(0, 128, 255)), (Bgra{grey, uint8_t(128 * l / 65025), 0, 255}));
}

TEST(TextureEffects, ColorMatrix) {
  struct Case {
    // Thousandths, in rows for the new red, green and blue; each row weighs the old red, green and
    // blue in that order. Sepia on red 100, green 50, blue 20 sums to 43200 + 42300 + 4160 = 89660
    // for red, which is cut to 89. In the last case the new blue is the old green, 100, although
    // green itself becomes 255.
    int16_t m[9];
    Bgra in, out;
  } cases[] = {
      {{1000, 0, 0, 0, 1000, 0, 0, 0, 1000}, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {{1000, 0, 0, 0, 1000, 0, 0, 0, 1000}, {255, 0, 128, 1}, {255, 0, 128, 1}},
      // Sepia: red (432 846 208), green (349 686 168), blue (272 534 131).
      {{432, 846, 208, 349, 686, 168, 272, 534, 131}, {20, 50, 100, 9}, {56, 72, 89, 9}},
      {{432, 846, 208, 349, 686, 168, 272, 534, 131}, {255, 255, 255, 255}, {238, 255, 255, 255}},
      // A negative sum gives 0, one above 255000 gives 255; old values used.
      {{-1000, 0, 0, 0, 0, 2000, 0, 1000, 0}, {200, 100, 50, 3}, {100, 255, 0, 3}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Apply(c.in, [&](TextureRecord& t) { ApplyColorMatrix(c.m, t); }), c.out);
}

TEST(TextureEffects, XorInvertsAndKeepsAlpha) {
  EXPECT_EQ(Apply({1, 2, 3, 99}, [](TextureRecord& t) { XorTexture(255, 255, 255, t); }),
            (Bgra{254, 253, 252, 99}));
  // A different mask for each channel shows their order: red 0xF0 ^ 0x0F is 0xFF, green stays 0xF0
  // and blue 0xF0 ^ 0xFF is 0x0F.
  EXPECT_EQ(Apply({0xF0, 0xF0, 0xF0, 5}, [](TextureRecord& t) { XorTexture(0x0F, 0, 0xFF, t); }),
            (Bgra{0x0F, 0xF0, 0xFF, 5}));
}

TEST(TextureEffects, OtherFormatsAndLockedTexturesAreLeftAlone) {
  TextureRecord mask = Make(2, 1, gfx::Format::kA8);
  {
    gfx::LockedRect lr;
    ASSERT_TRUE(mask.texture->Lock(lr));
    lr.bits[0] = 10;
    lr.bits[1] = 20;
    mask.texture->Unlock();
  }
  // Both effects work on four-byte pixels, so a kA8 mask must keep its two bytes.
  XorTexture(255, 255, 255, mask);
  TintTexture(255, 255, 255, mask);
  EXPECT_EQ(Get8(mask, 0, 0), 10);
  EXPECT_EQ(Get8(mask, 1, 0), 20);

  TextureRecord rec = Make(1, 1);
  Put(rec, 0, 0, {1, 2, 3, 4});
  gfx::LockedRect lr;
  ASSERT_TRUE(rec.texture->Lock(lr));
  XorTexture(255, 255, 255, rec);  // cannot lock: unapplied
  // The lock has to end before Get, which takes its own and expects it to succeed.
  rec.texture->Unlock();
  EXPECT_EQ(Get(rec, 0, 0), (Bgra{1, 2, 3, 4}));
}

TEST(TextureFill, ClipsToTheTexture) {
  struct Case {
    bool whole;
    gfx::Rect r;
    // Right and bottom are exclusive. {-5, -5, 2, 1} is cut to columns 0 and 1 of row 0, which
    // makes 2 pixels.
    int filled;  // pixels of the 4 x 4 texture
  } cases[] = {
      {true, {}, 16},
      {false, {1, 1, 3, 3}, 4},
      {false, {-5, -5, 2, 1}, 2},
      {false, {3, 3, 100, 100}, 1},
      {false, {4, 0, 8, 4}, 0},  // wholly outside
      {false, {2, 2, 2, 4}, 0},  // empty
      {false, {3, 0, 1, 4}, 0},  // inverted
  };
  for (const Case& c : cases) {
    TextureRecord rec = Make(4, 4);
    // The colour is 0xAARRGGBB, so its lowest byte, 0x44, is blue. Four different bytes would
    // reveal swapped channels.
    FillTexture(0x11223344u, rec, c.whole ? nullptr : &c.r);
    int n = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        Bgra p = Get(rec, x, y);
        if (p == Bgra{0x44, 0x33, 0x22, 0x11}) {
          ++n;
          // The whole-texture case carries an empty rectangle, which no pixel could satisfy.
          if (!c.whole) {
            EXPECT_GE(x, c.r.left);
            EXPECT_LT(x, c.r.right);
            EXPECT_GE(y, c.r.top);
            EXPECT_LT(y, c.r.bottom);
          }
        } else {
          // A pixel outside the fill must still hold the zeros of a newly created texture.
          EXPECT_EQ(p, (Bgra{0, 0, 0, 0}));
        }
      }
    EXPECT_EQ(n, c.filled);
  }
  // A mask has one byte per pixel: a 32-bit fill would overrun its rows.
  TextureRecord mask = Make(4, 4, gfx::Format::kA8);
  FillTexture(0xFFFFFFFFu, mask, nullptr);
  EXPECT_EQ(Get8(mask, 0, 0), 0);
}

TEST(TextureWrite, Pixels24And32ClipToTheRecord) {
  // A 100 x 50 source into a 64 x 64 record: 64 columns of the first 50 rows.
  std::vector<uint8_t> src(100 * 50 * 3);
  // The pattern repeats every 251 bytes rather than every 300-byte row, so reading from the wrong
  // row shows: row 1 starts with 300 % 251 = 49.
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i % 251);
  TextureRecord rec = Make(64, 64);
  FillTexture(0x01010101u, rec, nullptr);
  // Height comes before width, and the last argument is the source's row length, 100 * 3 bytes.
  ASSERT_TRUE(WriteTexturePixels24(50, 100, rec, src.data(), 300));
  // The corners of the copied area: the last source row is 49 and the last column that fits is 63.
  // Alpha is set to 255, as the source has none.
  for (int y : {0, 49}) {
    for (int x : {0, 63}) {
      const uint8_t* s = src.data() + y * 300 + x * 3;
      EXPECT_EQ(Get(rec, x, y), (Bgra{s[0], s[1], s[2], 255}));
    }
  }
  // Row 50 lies below the source and keeps the earlier fill.
  EXPECT_EQ(Get(rec, 0, 50), (Bgra{1, 1, 1, 1}));

  std::vector<uint8_t> src32(8 * 2 * 4, 0xAB);
  TextureRecord small = Make(4, 4);
  // Columns 4 to 7 are dropped and rows 2 and 3 stay untouched. Here alpha comes from the source.
  ASSERT_TRUE(WriteTexturePixels32(2, 8, small, src32.data(), 32));
  EXPECT_EQ(Get(small, 3, 1), (Bgra{0xAB, 0xAB, 0xAB, 0xAB}));
  EXPECT_EQ(Get(small, 0, 2), (Bgra{0, 0, 0, 0}));

  TextureRecord mask = Make(4, 4, gfx::Format::kA8);
  EXPECT_FALSE(WriteTexturePixels32(2, 2, mask, src32.data(), 32));
  EXPECT_FALSE(WriteTexturePixels24(2, 2, mask, src.data(), 300));
  TextureRecord empty;
  EXPECT_FALSE(WriteTexturePixels32(2, 2, empty, src32.data(), 32));
}

TextureRecord GreyMask(std::initializer_list<uint8_t> values, gfx::Format f) {
  TextureRecord rec = Make(int32_t(values.size()), 1, f);
  gfx::LockedRect lr;
  EXPECT_TRUE(rec.texture->Lock(lr));
  int i = 0;
  for (uint8_t v : values) {
    // In the 32-bit format all four bytes get the value, so one set of expected numbers serves
    // both formats.
    if (f == gfx::Format::kA8)
      lr.bits[i] = v;
    else
      std::memset(lr.bits + i * 4, v, 4);
    ++i;
  }
  rec.texture->Unlock();
  return rec;
}

uint8_t AlphaAt(TextureRecord& rec, int x) {
  return rec.texture->GetFormat() == gfx::Format::kA8 ? Get8(rec, x, 0) : Get(rec, x, 0).a;
}

TEST(RuleMap, BuildAndApply) {
  for (gfx::Format f : {gfx::Format::kA8, gfx::Format::kA8R8G8B8}) {
    TextureRecord mask = GreyMask({0, 64, 200, 255}, f);
    auto map = BuildRuleMap(mask, 256);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->values, (std::vector<uint16_t>{0, 64, 200, 255}));  // divisor 256: the grey value
    auto rev = BuildRuleMapReversed(mask, 256);
    ASSERT_TRUE(rev);
    EXPECT_EQ(rev->values, (std::vector<uint16_t>{255, 191, 55, 0}));
    // A map value is grey * 256 / divisor, rounded down. Divisor 1 gives 255 * 256 = 65280, which
    // still fits 16 bits; divisor 3 gives 51200 / 3 = 17066 for grey 200.
    auto sharp = BuildRuleMap(mask, 1);
    EXPECT_EQ(sharp->values, (std::vector<uint16_t>{0, 16384, 51200, 65280}));
    EXPECT_EQ(BuildRuleMap(mask, 3)->values, (std::vector<uint16_t>{0, 5461, 17066, 21760}));

    // Applying writes value + offset, clamped to 0..255, as the pixel's alpha. In a kA8 mask this
    // replaces the grey itself, so all maps are built beforehand. The maps hold their own values,
    // so repeated calls do not add up: at -100, 200 gives 100 and 255 gives 155.
    ApplyRuleMap(map.get(), mask, -255);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(AlphaAt(mask, x), 0);
    ApplyRuleMap(map.get(), mask, 255);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(AlphaAt(mask, x), 255);
    ApplyRuleMap(map.get(), mask, -100);
    EXPECT_EQ(AlphaAt(mask, 0), 0);
    EXPECT_EQ(AlphaAt(mask, 2), 100);
    EXPECT_EQ(AlphaAt(mask, 3), 155);
    // A sharp map spans far more than a byte; the sum is clamped.
    ApplyRuleMap(sharp.get(), mask, -16384 + 10);
    // The offset is -16374: 0 falls below 0, 16384 gives 10, and 65280 gives 48906, which is cut
    // to 255.
    EXPECT_EQ(AlphaAt(mask, 0), 0);
    EXPECT_EQ(AlphaAt(mask, 1), 10);
    EXPECT_EQ(AlphaAt(mask, 3), 255);
  }
}

TEST(RuleMap, RefusesWhatWouldCorruptOrCrash) {
  TextureRecord mask = GreyMask({10, 20}, gfx::Format::kA8);
  EXPECT_EQ(BuildRuleMap(mask, 0), nullptr);
  TextureRecord empty;
  EXPECT_EQ(BuildRuleMap(empty, 256), nullptr);

  auto map = BuildRuleMap(mask, 256);
  ApplyRuleMap(nullptr, mask, 255);
  EXPECT_EQ(Get8(mask, 0, 0), 10);
  // A map of another mask's size.
  TextureRecord other = GreyMask({1, 2, 3}, gfx::Format::kA8);
  // The map holds two values and this mask has three pixels, so nothing is written.
  ApplyRuleMap(map.get(), other, 255);
  EXPECT_EQ(Get8(other, 0, 0), 1);
  // A shared cache record is never rewritten.
  mask.shared = true;
  ApplyRuleMap(map.get(), mask, 255);
  EXPECT_EQ(Get8(mask, 0, 0), 10);
}

TEST(TextureRecord, CreateAndRelease) {
  TextureRecord r;
  EXPECT_TRUE(r.Create(3, 2, gfx::Format::kA8));
  // The pitch of this one-byte format equals the width, with no padding after a row.
  EXPECT_EQ(r.texture->Pitch(), 3);
  EXPECT_EQ(r.width, 3);
  r.Release();
  EXPECT_EQ(r.texture, nullptr);
  EXPECT_EQ(r.width, 0);
  // Release clears the texture and the size, while the format still reads as the one given to
  // Create.
  EXPECT_EQ(r.format, gfx::Format::kA8);
  EXPECT_FALSE(r.Create(0, 5, gfx::Format::kA8R8G8B8));
  EXPECT_FALSE(r.Create(gfx::MaxTextureSize() + 1, 1, gfx::Format::kA8R8G8B8));
}

}  // namespace
}  // namespace tovrik
