// Builds PNG files in memory with libpng, for fixtures and fuzzing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace tovrik::test {

struct PngImage {
  int32_t width = 0;
  int32_t height = 0;
  int colorType = 6;  // libpng colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int bitDepth = 8;
  bool interlaced = false;
  // Rows as the file stores them: samples in R, G, B, A order (grey: G, A),
  // packed for depths below 8, big-endian for 16.
  std::vector<uint8_t> rows;
  std::vector<std::array<uint8_t, 3>> palette;  // RGB
  std::vector<uint8_t> paletteAlpha;            // tRNS entries
  // Writes a cHRM chunk with wide-gamut primaries (their luminance weights
  // differ from sRGB's).
  bool wideGamut = false;
};

// Bytes per row of an image's layout.
size_t PngRowBytes(const PngImage& img);
// Empty when libpng refuses the image.
std::vector<uint8_t> EncodePng(const PngImage& img);

// The CRC-32 a chunk ends with, over its type and data.
uint32_t PngCrc(const uint8_t* p, size_t n);

// An 8-bit RGBA (alpha true) or RGB image from a function giving ARGB.
PngImage MakeTrueColorPng(int32_t width, int32_t height, bool alpha,
                          const std::function<uint32_t(int32_t x, int32_t y)>& argb);
// An 8-bit grey image from a function giving the grey level.
PngImage MakeGreyPng(int32_t width, int32_t height, const std::function<uint8_t(int32_t x, int32_t y)>& grey);

}  // namespace tovrik::test
