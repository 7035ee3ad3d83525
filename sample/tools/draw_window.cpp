// Draws the sample game's message window, choice and backlog pictures as
// PNG files at build time: the window's panel, its buttons ログ, セーブ,
// ロード, クイックセーブ and クイックロード and the choices' plate (two cells
// each, without the focus above, with it below) for system/window, and the
// backlog's background, row highlight and 戻る button for system/log.
//
// Usage: draw_window <folder "system/window"> <folder "system/log">
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "canvas.h"

namespace {

using sample::Canvas;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draw_window <window folder> <log folder>\n");
    return 2;
  }
  const std::filesystem::path window = argv[1], log = argv[2];
  std::filesystem::create_directories(window);
  std::filesystem::create_directories(log);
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
  bool ok = WriteCanvas(window / "back.png", panel);
  ok = WriteCanvas(window / "log.png", logButton) && ok;
  ok = WriteCanvas(window / "choice.png", choice) && ok;
  ok = WriteCanvas(window / "save.png", saveButton) && ok;
  ok = WriteCanvas(window / "load.png", loadButton) && ok;
  ok = WriteCanvas(window / "qsave.png", quickSave) && ok;
  ok = WriteCanvas(window / "qload.png", quickLoad) && ok;
  ok = WriteCanvas(log / "bg.png", background) && ok;
  ok = WriteCanvas(log / "row.png", row) && ok;
  ok = WriteCanvas(log / "back.png", back) && ok;
  return ok ? 0 : 1;
}
