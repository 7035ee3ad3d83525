// Screenshots of a window: xwd's dump read into RGB pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrik::test {

// Two 0xRRGGBB colours that differ by at most tol in each channel.
inline bool NearColour(uint32_t a, uint32_t b, int tol) {
  for (int sh : {16, 8, 0}) {
    const int d = int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF);
    if (d > tol || -d > tol) return false;
  }
  return true;
}

struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, rows top to bottom
  uint32_t At(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
  // Pixels that are not the colour (within tol per channel).
  size_t CountOtherThan(uint32_t colour, int tol = 0) const;
};

// A dump in xwd's format (ZPixmap, true colour, 24 or 32 bits a pixel);
// nullopt when it is not one or is cut short.
std::optional<Screenshot> ParseXwd(const std::string& bytes);

// Runs xwd on the display for the window; nullopt when xwd is missing or
// fails.
std::optional<Screenshot> CaptureWindow(const std::string& display, unsigned long window);

}  // namespace tovrik::test
