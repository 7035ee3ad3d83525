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

#include "sample_pictures.h"

using sample::Body;
using sample::Eyes;
using sample::Room;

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
