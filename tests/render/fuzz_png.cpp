// Fuzzes the PNG decoders from memory. Input that starts with the PNG
// signature is decoded as it is; any other input describes a small picture
// (layout, size, pixels, palette) that is encoded, damaged at positions the
// input gives (checksums optionally mended, so the damage reaches the
// decompressor and filters) and then decoded as a picture and as a mask.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gl_device.h"
#include "render/png_loader.h"
#include "support/png_writer.h"

namespace {

void MendChecksums(std::vector<uint8_t>& png) {
  size_t at = 8;
  while (at + 12 <= png.size()) {
    uint32_t len =
        uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    if (len > png.size() - at - 12) break;
    uint32_t c = tovrik::test::PngCrc(&png[at + 4], size_t(len) + 4);
    for (int i = 0; i < 4; ++i) png[at + 8 + len + size_t(i)] = uint8_t(c >> (24 - 8 * i));
    at += 12 + size_t(len);
  }
}

void DecodeBoth(const uint8_t* data, size_t size) {
  tovrik::TextureRecord rec;
  tovrik::DecodePngTexture(rec, data, size);
  tovrik::DecodePngMask(rec, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool limited = (tovrik::gfx::SetMaxTextureSize(1024), true);
  (void)limited;
  if (size >= 8 && png_sig_cmp(data, 0, 8) == 0) {
    DecodeBoth(data, size);
    return 0;
  }
  if (size < 5) return 0;

  static const int kTypes[5] = {0, 2, 3, 4, 6};
  static const int kDepths[5][5] = {
      {1, 2, 4, 8, 16}, {8, 16, 8, 16, 8}, {1, 2, 4, 8, 8}, {8, 16, 8, 16, 8}, {8, 16, 8, 16, 8}};
  tovrik::test::PngImage img;
  int t = data[0] % 5;
  img.colorType = kTypes[t];
  img.bitDepth = kDepths[t][(data[0] / 5) % 5];
  img.width = 1 + data[1] % 24;
  img.height = 1 + data[2] % 24;
  uint8_t flags = data[3];
  img.interlaced = flags & 1;
  img.wideGamut = flags & 2;
  uint8_t edits = data[4];
  const uint8_t* body = data + 5;
  size_t bodySize = size - 5;

  size_t rowBytes = tovrik::test::PngRowBytes(img);
  img.rows.resize(rowBytes * size_t(img.height));
  for (size_t i = 0; i < img.rows.size(); ++i) img.rows[i] = bodySize ? body[i % bodySize] : uint8_t(i);
  if (img.colorType == 3) {
    size_t entries = size_t(1) << std::min(img.bitDepth, 8);
    for (size_t i = 0; i < entries; ++i)
      img.palette.push_back({uint8_t(i * 3), uint8_t(i * 5), uint8_t(i * 7)});
    if (flags & 4) img.paletteAlpha.assign(entries / 2 + 1, uint8_t(flags));
  }
  std::vector<uint8_t> png = tovrik::test::EncodePng(img);
  if (png.empty()) return 0;

  // Damage: pairs of (position, xor) from the end of the input.
  size_t pairs = std::min<size_t>(edits % 16 < 8 ? 0 : edits % 8, bodySize / 3);
  for (size_t k = 0; k < pairs; ++k) {
    const uint8_t* e = data + size - 3 * (k + 1);
    size_t pos = (size_t(e[0]) << 8 | e[1]) % png.size();
    png[pos] ^= e[2] ? e[2] : 1;
  }
  if (flags & 8) MendChecksums(png);
  if ((flags & 48) == 48 && bodySize >= 2)
    png.resize(8 + (size_t(body[0]) << 8 | body[1]) % (png.size() - 7));
  DecodeBoth(png.data(), png.size());
  return 0;
}
