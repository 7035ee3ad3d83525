// Draws the sample game's pictures as PNG files into the game folder at
// build time: the room background, a rule gradient for wipes, and the
// character's body and eye cells (the animation chara/girl/girl.anm places
// them).
//
// Usage: draw_pictures <game folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "png_file.h"

namespace {

constexpr uint32_t kSkin = 0xFFF2C9A0u;
constexpr uint32_t kHair = 0xFF5A3A28u;
constexpr uint32_t kDress = 0xFF3A6EA5u;
constexpr uint32_t kEyeWhite = 0xFFFFFFFFu;
constexpr uint32_t kPupil = 0xFF302020u;

bool InEllipse(int x, int y, double cx, double cy, double rx, double ry) {
  const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

// A room: a wall with a window, and the floor.
uint32_t Room(int x, int y) {
  if (y >= 520) return Mix(0xFF8A6A4Au, 0xFF6A4E36u, (y - 520) / 200.0);
  if (x >= 150 && x < 490 && y >= 110 && y < 410) {
    if (x < 160 || x >= 480 || y < 120 || y >= 400 || (x >= 316 && x < 324)) return 0xFFEDE6DAu;
    return Mix(0xFF6FB7E8u, 0xFFCDE9F7u, (y - 120) / 280.0);
  }
  return Mix(0xFFDCE7EFu, 0xFFB4CAD9u, y / 520.0);
}

// The character: hair, face, neck and dress on a transparent ground.
uint32_t Body(int x, int y) {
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
uint32_t Eyes(int x, int y) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_pictures <game folder>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  bool ok = Write(out / "bg" / "room.png", 1280, 720, false, Room);
  ok = Write(out / "rule" / "gradient.png", 1280, 720, true,
             [](int x, int) { return uint32_t(x * 255 / 1279); }) &&
       ok;
  ok = Write(out / "chara" / "girl" / "body.png", 320, 640, false, Body) && ok;
  ok = Write(out / "chara" / "girl" / "eye.png", 80, 120, false, Eyes) && ok;
  return ok ? 0 : 1;
}
