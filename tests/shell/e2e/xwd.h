// Screenshots of a window: xwd's dump read into RGB pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrik::test {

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
