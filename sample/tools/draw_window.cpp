// Draws the sample game's message window, choice and backlog pictures as
// PNG files at build time: the window's panel, its buttons ログ, セーブ,
// ロード, クイックセーブ and クイックロード and the choices' plate (two cells
// each, without the focus above, with it below) for system/window, the
// backlog's background, row highlight and 戻る button for system/log, and
// for system/save the save and load screens' background, a slot's plate
// (with the well its thumbnail shows in), the newest save's mark and the
// question's frame. Their texts (heading, the slots' headers, question)
// are drawn by the engine. Also the story's menu (system/window): its frame,
// lettered with its heading, and its buttons セーブ and ロード at the size of
// the title's buttons.
//
// Usage: draw_window <folder "system/window"> <folder "system/log">
//                    <folder "system/save">
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "canvas.h"

namespace {

using sample::Canvas;
using sample::DrawPlate;
using sample::DrawText;
using sample::WriteCanvas;

// A rectangle of one colour with a border of another.
void Frame(Canvas& c, int x0, int y0, int w, int h, uint32_t fill, uint32_t border) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const bool edge = x < x0 + 2 || y < y0 + 2 || x >= x0 + w - 2 || y >= y0 + h - 2;
      c.At(x, y) = edge ? border : fill;
    }
}

// Two cells of a button: plain above, focused below.
Canvas Button(const std::u16string& text, int w, int h) {
  Canvas c(w, h * 2);
  Frame(c, 0, 0, w, h, 0xE0203050u, 0xFFB8C4E0u);
  DrawText(c, text, 22, w / 2, h / 2, 0xFFFFFFFFu);
  Frame(c, 0, h, w, h, 0xF0F4D58Au, 0xFFFFFFFFu);
  DrawText(c, text, 22, w / 2, h + h / 2, 0xFF3A2410u);
  return c;
}

constexpr int kSlotW = 600, kSlotH = 180;
// The thumbnail's place on the plate (slots.scn).
constexpr int kThumbX = 16, kThumbY = 50, kThumbW = 192, kThumbH = 108;

// The save and load screens' dark blue, with a lighter band behind the
// heading.
Canvas SlotsBackground() {
  Canvas c(1280, 720);
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) c.At(x, y) = y >= 14 && y < 90 ? 0xFF22335Au : 0xFF14203Au;
  return c;
}

// A slot's plate, plain above and focused below, each with a dark well
// framed around its thumbnail's place.
Canvas Slot() {
  Canvas c(kSlotW, kSlotH * 2);
  DrawPlate(c, 0, 0, kSlotW, kSlotH, 0xE0263456u, 0xFF8090B0u);
  DrawPlate(c, 0, kSlotH, kSlotW, kSlotH, 0xF0405C8Cu, 0xFFF4D58Au);
  for (int top : {0, kSlotH})
    Frame(c, kThumbX - 2, top + kThumbY - 2, kThumbW + 4, kThumbH + 4, 0xFF0A0E18u, 0xFF8090B0u);
  return c;
}

// Writes each picture into the folder (made when missing); false when one
// of them could not be written, after trying them all.
bool WriteAll(const std::filesystem::path& dir,
              std::initializer_list<std::pair<const char*, Canvas*>> pictures) {
  std::filesystem::create_directories(dir);
  bool ok = true;
  for (auto [name, picture] : pictures) ok = WriteCanvas(dir / name, *picture) && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: draw_window <window folder> <log folder> <save folder>\n");
    return 2;
  }
  // Opaque here: the window's translucency comes from MesWndBackView.
  Canvas panel(1200, 200);
  Frame(panel, 0, 0, 1200, 200, 0xFF101830u, 0xFFB8C4E0u);
  Canvas logButton = Button(u"ログ", 120, 40);
  Canvas saveButton = Button(u"セーブ", 110, 36), loadButton = Button(u"ロード", 110, 36),
         quickSave = Button(u"Qセーブ", 110, 36), quickLoad = Button(u"Qロード", 110, 36);
  Canvas background(1280, 720);
  std::fill(background.argb.begin(), background.argb.end(), 0xF0102028u);
  Canvas row(1160, 146);
  Frame(row, 0, 0, 1160, 146, 0x40F4D58Au, 0xFFF4D58Au);
  Canvas back = Button(u"戻る", 140, 40);
  // A choice's plate, its text drawn over it by the choice layer.
  Canvas choice(640, 112);
  Frame(choice, 0, 0, 640, 56, 0xD0182038u, 0xFFB8C4E0u);
  Frame(choice, 0, 56, 640, 56, 0xF0B05A28u, 0xFFFFFFFFu);
  Canvas slots = SlotsBackground(), slot = Slot(), ask(480, 280);
  DrawPlate(ask, 0, 0, 480, 280, 0xF0101830u, 0xFFB8C4E0u);
  // The newest save's mark, on its thumbnail's corner.
  Canvas newest(56, 22);
  Frame(newest, 0, 0, 56, 22, 0xFFF4D58Au, 0xFFFFFFFFu);
  DrawText(newest, u"NEW", 16, 28, 11, 0xFF3A2410u);
  // The menu's frame, its heading above the buttons (menu.scn).
  Canvas menu(400, 450);
  DrawPlate(menu, 0, 0, 400, 450, 0xF0101830u, 0xFFB8C4E0u);
  DrawText(menu, u"メニュー", 28, 200, 36, 0xFFFFFFFFu);
  Canvas menuSave = sample::Button(u"セーブ"), menuLoad = sample::Button(u"ロード");
  bool ok = WriteAll(argv[1], {{"back.png", &panel},
                               {"log.png", &logButton},
                               {"choice.png", &choice},
                               {"save.png", &saveButton},
                               {"load.png", &loadButton},
                               {"qsave.png", &quickSave},
                               {"qload.png", &quickLoad},
                               {"menu.png", &menu},
                               {"menu_save.png", &menuSave},
                               {"menu_load.png", &menuLoad}});
  ok = WriteAll(argv[2], {{"bg.png", &background}, {"row.png", &row}, {"back.png", &back}}) && ok;
  ok =
      WriteAll(argv[3], {{"bg.png", &slots}, {"slot.png", &slot}, {"ask.png", &ask}, {"new.png", &newest}}) &&
      ok;
  return ok ? 0 : 1;
}
