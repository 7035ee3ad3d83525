// The sample game's pictures as functions of the pixel: the room, the
// character's body and her eye cells. draw_pictures writes them at their
// size; draw_gallery samples them for the gallery's thumbnails.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "png_file.h"

namespace sample {

inline constexpr uint32_t kSkin = 0xFFF2C9A0u;
inline constexpr uint32_t kHair = 0xFF5A3A28u;
inline constexpr uint32_t kDress = 0xFF3A6EA5u;
inline constexpr uint32_t kEyeWhite = 0xFFFFFFFFu;
inline constexpr uint32_t kPupil = 0xFF302020u;

inline bool InEllipse(int x, int y, double cx, double cy, double rx, double ry) {
  const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

// A room: a wall with a window, and the floor.
inline uint32_t Room(int x, int y) {
  if (y >= 520) return Mix(0xFF8A6A4Au, 0xFF6A4E36u, (y - 520) / 200.0);
  if (x >= 150 && x < 490 && y >= 110 && y < 410) {
    if (x < 160 || x >= 480 || y < 120 || y >= 400 || (x >= 316 && x < 324)) return 0xFFEDE6DAu;
    return Mix(0xFF6FB7E8u, 0xFFCDE9F7u, (y - 120) / 280.0);
  }
  return Mix(0xFFDCE7EFu, 0xFFB4CAD9u, y / 520.0);
}

// The character: hair, face, neck and dress on a transparent ground.
inline uint32_t Body(int x, int y) {
  if (y < 112 && InEllipse(x, y, 160, 140, 100, 100)) return kHair;
  if (InEllipse(x, y, 160, 150, 90, 95)) return kSkin;
  if (x >= 140 && x < 180 && y >= 230 && y < 262) return kSkin;
  if (y >= 250) {
    const double half = 60 + (y - 250) * 70.0 / 390;
    if (std::fabs(x + 0.5 - 160) <= half) return kDress;
  }
  return 0;
}

// Eye cells 40 pixels apart: open, half closed, closed. Each cell is 80 x 40
// with the eyes at (20, 20) and (60, 20), on skin.
inline uint32_t Eyes(int x, int y) {
  const int cell = y / 40, cy = y % 40;
  for (int eye : {20, 60}) {
    if (cell == 2) {
      if (std::abs(x - eye) < 12 && (cy == 20 || cy == 21)) return kPupil;
      continue;
    }
    const double ry = cell == 0 ? 9 : 4;
    if (InEllipse(x, cy, eye, 20.5, 12, ry)) return InEllipse(x, cy, eye, 20.5, 5, 5) ? kPupil : kEyeWhite;
  }
  return kSkin;
}

}  // namespace sample
