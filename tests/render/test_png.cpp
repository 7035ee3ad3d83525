// The PNG loaders: every colour layout the engine takes, masks, and broken
// files refused with their codes.
#include <gtest/gtest.h>

#include <cstring>

#include "render/png_loader.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

using test::PngImage;

// Builds small PNGs in memory, decodes them through the texture and mask loaders, and compares the
// result byte for byte or by return code. Image and Palette describe a picture, Encode turns it
// into file bytes, and Pixels or Bytes8 read the decoded texture back. The broken-file tests start
// from one good picture, find a chunk, patch its bytes and usually repair its checksum, so that
// the intended error is the one met. Two tests change the global texture size limit and put the
// old value back at the end. The last test goes through the file reader in a temporary game
// folder.
struct Bgra {
  uint8_t b, g, r, a;
  bool operator==(const Bgra&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Bgra& p) {
  return o << "(b" << int(p.b) << " g" << int(p.g) << " r" << int(p.r) << " a" << int(p.a) << ")";
}

// Copies the texture out row by row in memory order blue, green, red, alpha. The lock must be
// released before returning, since the same record may be read again.
std::vector<Bgra> Pixels(const TextureRecord& rec) {
  std::vector<Bgra> out;
  gfx::LockedRect lr;
  EXPECT_TRUE(rec.texture->Lock(lr, nullptr, true));
  for (int y = 0; y < rec.height; ++y)
    for (int x = 0; x < rec.width; ++x) {
      Bgra p;
      // Rows start pitch bytes apart, which need not equal width * 4, so the offset is worked out
      // per row instead of copying one block.
      std::memcpy(&p, lr.bits + y * lr.pitch + x * 4, 4);
      out.push_back(p);
    }
  rec.texture->Unlock();
  return out;
}

// Same walk as Pixels for one-byte formats: x is the byte offset within the row, with no factor of
// 4.
std::vector<uint8_t> Bytes8(const TextureRecord& rec) {
  std::vector<uint8_t> out;
  gfx::LockedRect lr;
  EXPECT_TRUE(rec.texture->Lock(lr, nullptr, true));
  for (int y = 0; y < rec.height; ++y)
    for (int x = 0; x < rec.width; ++x) out.push_back(lr.bits[y * lr.pitch + x]);
  rec.texture->Unlock();
  return out;
}

PngImage Image(int w, int h, int colorType, int depth, std::vector<uint8_t> rows) {
  PngImage img;
  img.width = w;
  img.height = h;
  img.colorType = colorType;
  img.bitDepth = depth;
  img.rows = std::move(rows);
  return img;
}

// Always 2x2 with colour type 3. The four entries are red, green, blue and a dark colour, so
// indices 0 to 3 in order give the same picture as the rgb case. The alpha list may be shorter
// than the palette; entries past its end are expected to be opaque.
PngImage Palette(int depth, std::vector<uint8_t> rows, std::vector<uint8_t> alpha = {}) {
  PngImage img = Image(2, 2, 3, depth, std::move(rows));
  img.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
  img.paletteAlpha = std::move(alpha);
  return img;
}

std::vector<uint8_t> Encode(const PngImage& img) {
  auto bytes = test::EncodePng(img);
  EXPECT_FALSE(bytes.empty());
  return bytes;
}

// Every layout must come out as 32-bit BGRA. Packed samples are read from the high bits down:
// 0b00010000 at 2 bits holds indices 0 and 1, and its low four bits are padding. A 1-bit grey of 1
// becomes 255. Sixteen-bit samples keep their high byte without rounding, so 0x01FF gives 0x01,
// not 0x02.
TEST(PngTexture, ColourLayouts) {
  const Bgra red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255}, dark{30, 20, 10, 255};
  PngImage interlaced = Image(2, 2, 2, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30});
  // Same pixels as the rgb case, so a wrong pass order would show as swapped colours.
  interlaced.interlaced = true;
  struct Case {
    const char* name;
    PngImage img;
    std::vector<Bgra> expect;
  } cases[] = {
      {"rgb", Image(2, 2, 2, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}), {red, green, blue, dark}},
      {"rgba", Image(2, 1, 6, 8, {1, 2, 3, 4, 250, 251, 252, 0}), {{3, 2, 1, 4}, {252, 251, 250, 0}}},
      {"palette 8", Palette(8, {0, 1, 2, 3}), {red, green, blue, dark}},
      {"palette 2", Palette(2, {0b00010000, 0b10110000}), {red, green, blue, dark}},
      {"palette with transparency",
       Palette(8, {0, 1, 2, 3}, {0, 128}),
       {{0, 0, 255, 0}, {0, 255, 0, 128}, blue, dark}},
      {"grey", Image(2, 1, 0, 8, {0, 200}), {{0, 0, 0, 255}, {200, 200, 200, 255}}},
      {"grey 1 bit", Image(2, 1, 0, 1, {0b01000000}), {{0, 0, 0, 255}, {255, 255, 255, 255}}},
      {"grey alpha", Image(2, 1, 4, 8, {100, 7, 50, 255}), {{100, 100, 100, 7}, {50, 50, 50, 255}}},
      {"rgba 16",
       Image(1, 1, 6, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}),
       {{0x9A, 0x56, 0x12, 0xDE}}},
      {"rgb 16", Image(1, 1, 2, 16, {0xFF, 0x00, 0x80, 0x00, 0x01, 0xFF}), {{0x01, 0x80, 0xFF, 255}}},
      {"interlaced", interlaced, {red, green, blue, dark}},
  };
  for (const Case& c : cases) {
    auto bytes = Encode(c.img);
    TextureRecord rec;
    ASSERT_EQ(DecodePngTexture(rec, bytes.data(), bytes.size()), kPngOk) << c.name;
    EXPECT_EQ(rec.format, gfx::Format::kA8R8G8B8);
    EXPECT_EQ(rec.width, c.img.width);
    EXPECT_EQ(rec.height, c.img.height);
    EXPECT_EQ(Pixels(rec), c.expect) << c.name;
  }
}

// Masks have one byte per pixel and drop alpha. Grey samples are stretched to the full range: the
// 4-bit values 3 and 15 are multiplied by 17 to give 0x33 and 0xFF. Palette indices are not
// stretched, so 2-bit indices stay 0 to 3. For colour, pure green gives 255 * 0.7151 = 182.
TEST(PngMask, GreyLayouts) {
  PngImage wide = Image(3, 1, 2, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255});
  wide.wideGamut = true;
  struct Case {
    const char* name;
    PngImage img;
    std::vector<uint8_t> expect;
  } cases[] = {
      {"grey", Image(3, 1, 0, 8, {0, 128, 255}), {0, 128, 255}},
      {"grey 4 bit", Image(2, 1, 0, 4, {0x3F}), {0x33, 0xFF}},
      {"grey alpha", Image(2, 1, 4, 8, {10, 0, 20, 255}), {10, 20}},
      {"grey 16", Image(2, 1, 0, 16, {0xAB, 0xCD, 0x01, 0x02}), {0xAB, 0x01}},
      // Fixed weights 0.2127, 0.7151, 0.0722.
      {"rgb", Image(4, 1, 2, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}), {54, 182, 18, 255}},
      {"rgba", Image(1, 1, 6, 8, {0, 255, 0, 9}), {182}},
      // Whatever primaries the file claims.
      {"rgb with chromaticities", wide, {54, 182, 18}},
      // Palette indices become the grey levels.
      {"palette", Palette(8, {0, 1, 2, 3}), {0, 1, 2, 3}},
      {"palette 2 bit", Palette(2, {0b00010000, 0b10110000}), {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    auto bytes = Encode(c.img);
    TextureRecord rec;
    ASSERT_EQ(DecodePngMask(rec, bytes.data(), bytes.size()), kPngOk) << c.name;
    EXPECT_EQ(rec.format, gfx::Format::kA8);
    auto got = Bytes8(rec);
    // Sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(got.size(), c.expect.size()) << c.name;
    // One level of slack leaves the rounding of the weighted sum open.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expect[i], 1) << c.name << " " << i;
  }
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// Offset of a chunk's length field.
size_t FindChunk(const std::vector<uint8_t>& png, const char* type) {
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so the next one
  // starts 12 + length bytes on. The walk begins at 8, behind the PNG signature.
  for (size_t at = 8; at + 12 <= png.size(); at += 12 + Be32(&png[at]))
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
  // Zero can mean "not found" because the signature occupies that offset.
  return 0;
}

// The checksum covers the type and the data but not the length field, hence len + 4 bytes from
// chunk + 4. Call it after the last edit to the chunk; the length field must still be right, as it
// locates the checksum.
void FixCrc(std::vector<uint8_t>& png, size_t chunk) {
  uint32_t len = Be32(&png[chunk]);
  PutBe32(&png[chunk + 8 + len], test::PngCrc(&png[chunk + 4], len + 4));
}

// The pixel formula varies along both axes, so the compressed data stays long enough for the tests
// that patch or cut it up to 40 bytes past the IDAT offset.
std::vector<uint8_t> Picture() {
  return Encode(test::MakeTrueColorPng(64, 32, true,
                                       [](int x, int y) { return uint32_t(x * 0x01030507 + y * 0x0B0D); }));
}

TEST(PngBroken, RefusedWithTheirCodes) {
  const auto good = Picture();
  const size_t idat = FindChunk(good, "IDAT"), ihdr = FindChunk(good, "IHDR"), iend = FindChunk(good, "IEND");
  ASSERT_TRUE(idat && ihdr && iend);
  // Each edit works on a fresh copy, so the cases cannot affect one another.
  auto edit = [&](auto f) {
    auto v = good;
    f(v);
    return v;
  };
  // In these offsets a chunk's data starts at +8. In IHDR that puts width at +8, height at +12 and
  // the colour type at +17. The cut at 20 bytes ends just after the width. The "pixel checksum"
  // case leaves the checksum stale on purpose, while the other chunk edits renew it so that the
  // changed value itself is judged.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"empty", {}, kPngNotPng},
      {"short", {0x89, 'P', 'N'}, kPngNotPng},
      {"not a png", edit([](auto& v) { v[1] = 'Q'; }), kPngNotPng},
      {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8), kPngCorrupt},
      {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20), kPngCorrupt},
      {"cut after the header", std::vector<uint8_t>(good.begin(), good.begin() + long(idat)), kPngCorrupt},
      {"cut in the pixels", std::vector<uint8_t>(good.begin(), good.begin() + long(idat) + 40), kPngCorrupt},
      {"cut before the end", std::vector<uint8_t>(good.begin(), good.begin() + long(iend)), kPngCorrupt},
      {"pixel checksum", edit([&](auto& v) { v[idat + 20] ^= 0x55; }), kPngCorrupt},
      {"bad deflate data", edit([&](auto& v) {
         // Data bytes +8 and +9 are the zlib header, so the damage starts at the first deflate
         // byte. Its low three bits, all set, announce a final block of the reserved type 3, which
         // no inflater accepts.
         for (int i = 0; i < 16; ++i) v[idat + 10 + i] = 0xFF;
         FixCrc(v, idat);
       }),
       kPngCorrupt},
      {"zero width", edit([&](auto& v) {
         PutBe32(&v[ihdr + 8], 0);
         FixCrc(v, ihdr);
       }),
       kPngCorrupt},
      {"bad colour type", edit([&](auto& v) {
         v[ihdr + 8 + 9] = 5;
         FixCrc(v, ihdr);
       }),
       kPngCorrupt},
      // Claims a large picture that the few bytes cannot fill.
      {"large claim", edit([&](auto& v) {
         PutBe32(&v[ihdr + 8], 4000);
         PutBe32(&v[ihdr + 12], 4000);
         FixCrc(v, ihdr);
       }),
       kPngCorrupt},
  };
  for (const Case& c : cases) {
    // Both decoders must report the same code for the same bytes.
    for (bool mask : {false, true}) {
      TextureRecord rec;
      ASSERT_TRUE(rec.Create(4, 4, gfx::Format::kA8R8G8B8));  // a previous picture is dropped
      int32_t r = mask ? DecodePngMask(rec, c.bytes.data(), c.bytes.size())
                       : DecodePngTexture(rec, c.bytes.data(), c.bytes.size());
      EXPECT_EQ(r, c.code) << c.name << (mask ? " (mask)" : "");
      EXPECT_EQ(rec.texture, nullptr) << c.name;
      EXPECT_EQ(rec.width, 0);
    }
  }
  TextureRecord rec;
  // The unedited picture decodes, so the refusals above come from the edits.
  EXPECT_EQ(DecodePngTexture(rec, good.data(), good.size()), kPngOk);
}

TEST(PngBroken, LargerThanTheTextureLimitIsCodeSix) {
  int32_t old = gfx::MaxTextureSize();
  // The limit is global and inclusive: 33 on either side is refused, 32x32 is accepted.
  gfx::SetMaxTextureSize(32);
  auto wide = Encode(test::MakeGreyPng(33, 2, [](int, int) { return 1; }));
  auto tall = Encode(test::MakeGreyPng(2, 33, [](int, int) { return 1; }));
  auto fits = Encode(test::MakeGreyPng(32, 32, [](int, int) { return 1; }));
  TextureRecord rec;
  EXPECT_EQ(DecodePngTexture(rec, wide.data(), wide.size()), kPngNoTexture);
  EXPECT_EQ(DecodePngMask(rec, tall.data(), tall.size()), kPngNoTexture);
  EXPECT_EQ(DecodePngMask(rec, fits.data(), fits.size()), kPngOk);
  gfx::SetMaxTextureSize(old);
}

// The cap holds whatever the GPU allows: a few hundred bytes claiming a
// huge picture are refused before anything is allocated.
TEST(PngBroken, PicturesOverTheCapAreCodeSix) {
  int32_t old = gfx::MaxTextureSize();
  // Raises the device limit far above the sizes used here, so a refusal can only come from the
  // loader's own cap.
  gfx::SetMaxTextureSize(1 << 20);
  const auto good = Picture();
  const size_t ihdr = FindChunk(good, "IHDR");
  ASSERT_TRUE(ihdr);
  auto claiming = [&](uint32_t w, uint32_t h) {
    auto v = good;
    PutBe32(&v[ihdr + 8], w);
    PutBe32(&v[ihdr + 12], h);
    FixCrc(v, ihdr);
    return v;
  };
  // Two caps apply: 16384 per side, and 256 MiB at four bytes a pixel. 8192 * 8192 * 4 is exactly
  // 268435456 bytes and passes; one more row adds 32768 and fails. Masks are held to the same
  // figure, although 8192x8193 would need only about 64 MiB at one byte a pixel.
  struct {
    uint32_t w, h;
    int32_t code;
  } cases[] = {
      {16385, 1, kPngNoTexture},
      {1, 16385, kPngNoTexture},
      {16000, 16000, kPngNoTexture},
      {8192, 8193, kPngNoTexture},  // one row over 256 MiB
      // At the cap the picture is made; its missing pixels are the error.
      {8192, 8192, kPngCorrupt},
      {16384, 1, kPngCorrupt},
  };
  for (const auto& c : cases) {
    const auto bytes = claiming(c.w, c.h);
    for (bool mask : {false, true}) {
      TextureRecord rec;
      int32_t r = mask ? DecodePngMask(rec, bytes.data(), bytes.size())
                       : DecodePngTexture(rec, bytes.data(), bytes.size());
      EXPECT_EQ(r, c.code) << c.w << "x" << c.h << (mask ? " (mask)" : "");
      EXPECT_EQ(rec.texture, nullptr);
    }
  }
  // A complete picture at the side limit decodes, which the claimed sizes above cannot show.
  auto line = Encode(test::MakeGreyPng(16384, 1, [](int x, int) { return uint8_t(x); }));
  TextureRecord rec;
  EXPECT_EQ(DecodePngTexture(rec, line.data(), line.size()), kPngOk);
  EXPECT_EQ(rec.width, 16384);
  gfx::SetMaxTextureSize(old);
}

TEST(PngFiles, LoadThroughTheFileReader) {
  test::TempDir dir;
  test::ScopedGameFolder folder(dir.path());
  auto good = Picture();
  dir.Write("bg/Picture.png", good);
  dir.Write("bg/mask.png", Encode(test::MakeGreyPng(3, 1, [](int x, int) { return uint8_t(x * 100); })));
  dir.Write("bg/half.png", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)));

  TextureRecord rec;
  ASSERT_EQ(LoadPngTexture(rec, CFileID(u"bg\\picture.PNG")), kPngOk);  // names match ignoring case
  EXPECT_EQ(rec.width, 64);
  EXPECT_EQ(rec.height, 32);
  TextureRecord fromMemory;
  ASSERT_EQ(DecodePngTexture(fromMemory, good.data(), good.size()), kPngOk);
  // The file route and the memory route must give identical pixels.
  EXPECT_EQ(Pixels(rec), Pixels(fromMemory));

  TextureRecord mask;
  ASSERT_EQ(LoadPngMask(mask, CFileID(u"bg\\mask.png")), kPngOk);
  EXPECT_EQ(Bytes8(mask), (std::vector<uint8_t>{0, 100, 200}));

  // The record still holds the picture loaded above; a failed load must drop it.
  EXPECT_EQ(LoadPngTexture(rec, CFileID(u"bg\\missing.png")), kPngCannotOpen);
  EXPECT_EQ(rec.texture, nullptr);
  EXPECT_EQ(LoadPngMask(rec, CFileID(u"bg\\half.png")), kPngCorrupt);
  // Without the leading "..\" this path names a file that exists, so the reader must not simply
  // strip that step.
  EXPECT_EQ(LoadPngTexture(rec, CFileID(u"..\\bg\\picture.png")), kPngCannotOpen);
}

}  // namespace
}  // namespace tovrik
