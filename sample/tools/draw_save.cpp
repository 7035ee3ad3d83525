// Draws the sample game's save and load screens as PNG files at build time
// for system/save: the background, a slot's plate (plain above, focused
// below, each with the well its thumbnail shows in), the 戻る button, and
// the question's frame with its はい and いいえ buttons. The texts on them
// (heading, slots' headers, question) are drawn by the engine.
//
// Usage: draw_save <folder "system/save">
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "canvas.h"

namespace {

using sample::Button;
using sample::Canvas;
using sample::DrawPlate;
using sample::WriteCanvas;

constexpr int kSlotW = 600, kSlotH = 180;
// The thumbnail's place on the plate (slots.scn).
constexpr int kThumbX = 16, kThumbY = 50, kThumbW = 192, kThumbH = 108;

// Dark blue with a lighter band behind the heading.
Canvas Background() {
  Canvas c(1280, 720);
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) c.At(x, y) = y >= 14 && y < 90 ? 0xFF22335Au : 0xFF14203Au;
  return c;
}

void Well(Canvas& c, int top) {
  for (int y = -2; y < kThumbH + 2; ++y)
    for (int x = -2; x < kThumbW + 2; ++x) {
      const bool edge = x < 0 || y < 0 || x >= kThumbW || y >= kThumbH;
      c.At(kThumbX + x, top + kThumbY + y) = edge ? 0xFF8090B0u : 0xFF0A0E18u;
    }
}

Canvas Slot() {
  Canvas c(kSlotW, kSlotH * 2);
  DrawPlate(c, 0, 0, kSlotW, kSlotH, 0xE0263456u, 0xFF8090B0u);
  DrawPlate(c, 0, kSlotH, kSlotW, kSlotH, 0xF0405C8Cu, 0xFFF4D58Au);
  Well(c, 0);
  Well(c, kSlotH);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_save <folder>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  Canvas bg = Background(), slot = Slot(), back = Button(u"戻る", 140, 40, 22), ask(480, 280),
         yes = Button(u"はい", 160, 56, 28), no = Button(u"いいえ", 160, 56, 28);
  DrawPlate(ask, 0, 0, 480, 280, 0xF0101830u, 0xFFB8C4E0u);
  bool ok = WriteCanvas(out / "bg.png", bg);
  ok = WriteCanvas(out / "slot.png", slot) && ok;
  ok = WriteCanvas(out / "back.png", back) && ok;
  ok = WriteCanvas(out / "ask.png", ask) && ok;
  ok = WriteCanvas(out / "yes.png", yes) && ok;
  ok = WriteCanvas(out / "no.png", no) && ok;
  return ok ? 0 : 1;
}
