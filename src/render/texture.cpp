/*
 * Works on texture pixels in place through a scoped lock. The colour effects share one pixel loop
 * and the two copy functions share one row loop; both loops take a lambda for the actual work. A
 * rule wipe has two stages: a mask is turned once into a RuleMap, then ApplyRuleMap writes alpha
 * from that map with a changing offset, so the original greys are still available after the mask's
 * alpha is overwritten.
 */
#include "render/texture.h"

#include <algorithm>
#include <cstring>

namespace tovrik {
namespace {

// Locks an A8R8G8B8 record's texture for the scope.
class PixelLock {
 public:
  // A null texture and a failed lock both leave tex_ null, so ok() covers both and the destructor
  // unlocks only what was locked. Check ok() before using Row, Width or Height. The pointer is
  // borrowed: the record must keep its texture for the scope.
  PixelLock(const TextureRecord& rec, bool readOnly, const gfx::Rect* dirty = nullptr)
      : tex_(rec.texture.get()) {
    if (!tex_ || !tex_->Lock(lr_, dirty, readOnly)) tex_ = nullptr;
  }
  ~PixelLock() {
    if (tex_) tex_->Unlock();
  }
  PixelLock(const PixelLock&) = delete;
  PixelLock& operator=(const PixelLock&) = delete;
  bool ok() const { return tex_ != nullptr; }
  uint8_t* Row(int32_t y) const { return lr_.bits + size_t(y) * size_t(lr_.pitch); }
  int32_t Width() const { return tex_->Width(); }
  int32_t Height() const { return tex_->Height(); }
  gfx::Format Format() const { return tex_->GetFormat(); }

 private:
  gfx::Texture* tex_;
  gfx::LockedRect lr_;
};

// Checks the record's format field and the texture's own format, since the pixel loops step four
// bytes at a time.
bool IsArgb(const TextureRecord& rec) {
  return rec.texture && rec.format == gfx::Format::kA8R8G8B8 &&
         rec.texture->GetFormat() == gfx::Format::kA8R8G8B8;
}

template <typename F>
void ForEachPixel32(TextureRecord& rec, F f) {
  if (!IsArgb(rec)) return;
  PixelLock lock(rec, false);
  if (!lock.ok()) return;
  for (int32_t y = 0; y < lock.Height(); ++y) {
    uint8_t* p = lock.Row(y);
    for (int32_t x = 0; x < lock.Width(); ++x, p += 4) f(p);
  }
}

// The first min(rows, height) source rows, min(columns, width) pixels each,
// into the texture from its top-left corner; copyRow writes one row.
template <typename F>
bool WriteRows(int32_t rows, int32_t columns, TextureRecord& rec, const uint8_t* source, int32_t sourcePitch,
               F copyRow) {
  if (!IsArgb(rec) || !source) return false;
  // Negative counts become 0, so no row is copied.
  const int32_t h = std::max(std::min(rows, rec.texture->Height()), 0);
  const int32_t w = std::max(std::min(columns, rec.texture->Width()), 0);
  gfx::Rect dirty{0, 0, w, h};
  PixelLock lock(rec, false, &dirty);
  if (!lock.ok()) return false;
  // The offset is signed, so a negative pitch walks a bottom-up source from its last row in
  // memory.
  for (int32_t y = 0; y < h; ++y) copyRow(lock.Row(y), source + ptrdiff_t(y) * sourcePitch, w);
  return true;
}

// Grey 128 with divisor 64 gives 128 x 256 / 64 = 512, reversed 127 x 256 / 64 = 508. With divisor
// 1 the largest value is 65,280, which still fits 16 bits.
std::unique_ptr<RuleMap> BuildMap(const TextureRecord& mask, int32_t divisor, bool reversed) {
  if (divisor == 0 || !mask.texture) return nullptr;
  gfx::Format f = mask.texture->GetFormat();
  int32_t step = gfx::BytesPerPixel(f);
  if (f != gfx::Format::kA8 && f != gfx::Format::kA8R8G8B8) return nullptr;
  auto map = std::make_unique<RuleMap>();
  map->width = mask.texture->Width();
  map->height = mask.texture->Height();
  map->values.assign(size_t(map->width) * size_t(map->height), 0);
  PixelLock lock(mask, true);
  if (!lock.ok()) return nullptr;
  uint16_t* out = map->values.data();
  for (int32_t y = 0; y < map->height; ++y) {
    const uint8_t* p = lock.Row(y);
    for (int32_t x = 0; x < map->width; ++x, p += step) {
      // The A8 value, or the blue byte of a grey A8R8G8B8 mask.
      int32_t v = reversed ? 255 - p[0] : p[0];
      *out++ = uint16_t((v * 256) / divisor);
    }
  }
  return map;
}

}  // namespace

bool TextureRecord::Create(int32_t w, int32_t h, gfx::Format f) {
  width = w;
  height = h;
  format = f;
  // On failure the width and height stay set beside a null texture, so a caller that keeps the
  // record should Release it.
  texture = gfx::Texture::Create(w, h, f);
  return texture != nullptr;
}

void TintTexture(uint8_t p0, uint8_t p1, uint8_t p2, TextureRecord& rec) {
  ForEachPixel32(rec, [&](uint8_t* p) {
    // The weights add up to 255, so white gives 255 x 255 = 65,025, the divisor below. A white
    // pixel therefore takes exactly the tint colour, and a mid grey of 128 with p0 = 200 gets red
    // 200 x 32,640 / 65,025 = 100.
    uint32_t l = 76u * p[2] + 150u * p[1] + 29u * p[0];
    p[0] = uint8_t(p2 * l / 65025u);
    p[1] = uint8_t(p1 * l / 65025u);
    p[2] = uint8_t(p0 * l / 65025u);
  });
}

void ApplyColorMatrix(const int16_t m[9], TextureRecord& rec) {
  auto clamp = [](int32_t v) { return uint8_t(std::clamp(v, 0, 255)); };
  ForEachPixel32(rec, [&](uint8_t* p) {
    // All three channels are read before any is written, because each result needs the old values.
    // Even the largest 16-bit coefficients sum to about 25 million, well within 32 bits.
    int32_t b = p[0], g = p[1], r = p[2];
    p[2] = clamp((m[0] * r + m[1] * g + m[2] * b) / 1000);
    p[1] = clamp((m[3] * r + m[4] * g + m[5] * b) / 1000);
    p[0] = clamp((m[6] * r + m[7] * g + m[8] * b) / 1000);
  });
}

// Applying the same values twice restores the picture; alpha is untouched.
void XorTexture(uint8_t p0, uint8_t p1, uint8_t p2, TextureRecord& rec) {
  ForEachPixel32(rec, [&](uint8_t* p) {
    p[0] ^= p2;
    p[1] ^= p1;
    p[2] ^= p0;
  });
}

void FillTexture(uint32_t value, TextureRecord& rec, const gfx::Rect* rect) {
  if (!rec.texture || gfx::BytesPerPixel(rec.texture->GetFormat()) != 4) return;
  int32_t w = rec.texture->Width(), h = rec.texture->Height();
  gfx::Rect r = rect ? *rect : gfx::Rect{0, 0, w, h};
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, w);
  r.bottom = std::min(r.bottom, h);
  // An empty or fully outside rectangle ends here, before rowBytes could be computed from a
  // negative width.
  if (r.left >= r.right || r.top >= r.bottom) return;
  PixelLock lock(rec, false, &r);
  if (!lock.ok()) return;
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);  // little-endian: B, G, R, A
  const size_t rowBytes = size_t(r.right - r.left) * 4;
  // Row addresses count from the texture's corner even though the lock was given a rectangle,
  // hence the left offset here and below.
  uint8_t* first = lock.Row(r.top) + size_t(r.left) * 4;
  for (size_t i = 0; i < rowBytes; i += 4) std::memcpy(first + i, bytes, 4);
  // The other rows copy the first, which is much faster than pixel stores.
  for (int32_t y = r.top + 1; y < r.bottom; ++y)
    std::memcpy(lock.Row(y) + size_t(r.left) * 4, first, rowBytes);
}

bool WriteTexturePixels32(int32_t rows, int32_t columns, TextureRecord& rec, const uint8_t* source,
                          int32_t sourcePitch) {
  return WriteRows(rows, columns, rec, source, sourcePitch,
                   [](uint8_t* d, const uint8_t* s, int32_t w) { std::memcpy(d, s, size_t(w) * 4); });
}

bool WriteTexturePixels24(int32_t rows, int32_t columns, TextureRecord& rec, const uint8_t* source,
                          int32_t sourcePitch) {
  return WriteRows(rows, columns, rec, source, sourcePitch, [](uint8_t* d, const uint8_t* s, int32_t w) {
    for (int32_t x = 0; x < w; ++x, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  });
}

std::unique_ptr<RuleMap> BuildRuleMap(const TextureRecord& mask, int32_t divisor) {
  return BuildMap(mask, divisor, false);
}

std::unique_ptr<RuleMap> BuildRuleMapReversed(const TextureRecord& mask, int32_t divisor) {
  return BuildMap(mask, divisor, true);
}

void ApplyRuleMap(const RuleMap* map, TextureRecord& mask, int32_t offset) {
  // Other holders draw from a shared record, so its alpha must not change under them.
  if (!map || mask.shared || !mask.texture) return;
  gfx::Format f = mask.texture->GetFormat();
  if (f != gfx::Format::kA8 && f != gfx::Format::kA8R8G8B8) return;
  // The loop takes one map value per pixel without further checks, so the sizes must agree.
  if (map->width != mask.texture->Width() || map->height != mask.texture->Height()) return;
  int32_t step = gfx::BytesPerPixel(f);
  // An A8 pixel is its own alpha; in A8R8G8B8 alpha is the fourth byte.
  int32_t alphaAt = f == gfx::Format::kA8 ? 0 : 3;
  PixelLock lock(mask, false);
  if (!lock.ok()) return;
  const uint16_t* in = map->values.data();
  // A map value of 512 gives alpha 0 at offset -512, 128 at -384 and 255 from -257 upwards, so
  // raising the offset step by step fades each pixel in at its own time.
  for (int32_t y = 0; y < map->height; ++y) {
    uint8_t* p = lock.Row(y) + alphaAt;
    for (int32_t x = 0; x < map->width; ++x, p += step)
      *p = uint8_t(std::clamp(offset + int32_t(*in++), 0, 255));
  }
}

}  // namespace tovrik
