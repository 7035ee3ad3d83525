// What the sample's picture tools share: writing pixels as a PNG file, and
// mixing two colours.
#pragma once

#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

// ARGB pixels as an RGBA file, or their low byte as a grey one; the folder
// is made.
inline bool Write(const std::filesystem::path& path, int width, int height, bool grey,
                  const std::function<uint32_t(int x, int y)>& pixel) {
  std::filesystem::create_directories(path.parent_path());
  const int channels = grey ? 1 : 4;
  std::vector<uint8_t> bytes(size_t(width) * size_t(height) * size_t(channels));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t c = pixel(x, y);
      uint8_t* p = &bytes[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels)];
      if (grey) {
        p[0] = uint8_t(c);
        continue;
      }
      p[0] = uint8_t(c >> 16);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c);
      p[3] = uint8_t(c >> 24);
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), image.message);
    return false;
  }
  return true;
}

// a to b by t, each of the four channels.
inline uint32_t Mix(uint32_t a, uint32_t b, double t) {
  auto ch = [&](int s) {
    const double v = double((a >> s) & 0xFF) * (1 - t) + double((b >> s) & 0xFF) * t;
    return uint32_t(std::lround(v)) << s;
  };
  return ch(24) | ch(16) | ch(8) | ch(0);
}
