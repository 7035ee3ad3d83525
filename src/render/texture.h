// Texture records and the pixel operations other parts use on them: the
// colour effects applied at load time, fills and copies, and the rule-wipe
// maps. An A8R8G8B8 pixel is four bytes blue, green, red, alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gl_device.h"

namespace tovrik {

struct TextureRecord {
  std::shared_ptr<gfx::Texture> texture;  // null when empty
  int32_t width = 0;
  int32_t height = 0;
  gfx::Format format = gfx::Format::kA8R8G8B8;
  // Set by the texture cache for an entry that lookups share; such a record
  // is never rewritten by a rule wipe.
  bool shared = false;

  void Init() {
    texture.reset();
    width = height = 0;
  }
  // Drops the texture; width and height 0, the format stays.
  void Release() {
    texture.reset();
    width = height = 0;
  }
  // A new texture of that size and format; false when it cannot be made.
  bool Create(int32_t w, int32_t h, gfx::Format f);
};

// Colour effects on an A8R8G8B8 record; nothing happens for another format
// or when the texture cannot be locked.
// Grey luminance scaled per channel: p0 red, p1 green, p2 blue.
void TintTexture(uint8_t p0, uint8_t p1, uint8_t p2, TextureRecord& rec);
// Signed per-mille 3 x 3 matrix on (r, g, b), clamped to 0..255.
void ApplyColorMatrix(const int16_t m[9], TextureRecord& rec);
// red ^= p0, green ^= p1, blue ^= p2.
void XorTexture(uint8_t p0, uint8_t p1, uint8_t p2, TextureRecord& rec);

// Writes the value into every pixel of the rectangle clipped to the texture
// (the whole texture when null). 32-bit formats only.
void FillTexture(uint32_t value, TextureRecord& rec, const gfx::Rect* rect);
// Copies min(columns, width) pixels of each of the first min(rows, height)
// source rows into the texture from its top-left corner. False, with nothing
// written, for a record that is not A8R8G8B8 or cannot be locked.
bool WriteTexturePixels32(int32_t rows, int32_t columns, TextureRecord& rec, const uint8_t* source,
                          int32_t sourcePitch);
// The same for source pixels of three bytes blue, green, red (alpha 255).
bool WriteTexturePixels24(int32_t rows, int32_t columns, TextureRecord& rec, const uint8_t* source,
                          int32_t sourcePitch);

// A rule map: one value per pixel of the mask it was built from.
struct RuleMap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint16_t> values;
};
// (grey x 256) / divisor per pixel; null when the mask cannot be read or the
// divisor is 0.
std::unique_ptr<RuleMap> BuildRuleMap(const TextureRecord& mask, int32_t divisor);
// ((255 - grey) x 256) / divisor.
std::unique_ptr<RuleMap> BuildRuleMapReversed(const TextureRecord& mask, int32_t divisor);
// Each pixel's alpha := clamp(offset + map value, 0, 255). Nothing happens
// for a shared cache record or a map of another size.
void ApplyRuleMap(const RuleMap* map, TextureRecord& mask, int32_t offset);

}  // namespace tovrik
