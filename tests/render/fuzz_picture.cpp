// The animation parser and the picture's save block on arbitrary input. An
// input starting with an even byte is an animation text: parsed, then loaded
// as a picture from a scratch game folder, animated, saved and restored. An
// odd first byte makes the rest a picture block, restored (its identity may
// name the folder's animation) and, when it loads, saved again.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "render/picture.h"
#include "render/text_file.h"
#include "script/system_variables.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace tovrik;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// a\e.png: eye cells 4 pixels apart; a\x.anm: two frames, an eye and a
// mouth. The corpus's blocks name a\x.anm.
struct Folder {
  test::TempDir dir;
  Folder() {
    SetGameFolder(dir.path());
    dir.Write("a/e.png", test::EncodePng(test::MakeTrueColorPng(4, 12, true, [](int32_t, int32_t y) {
                return 0xFF000000u | uint32_t(y * 20);
              })));
    dir.Write(
        "a/x.anm",
        "SIZE 40,40\nFRAME\n TIME 3\n SPRITE\n  FILE \"e.png\"\n  SIZE 4,4\n  OFFSET 0,4\n  TYPE EYE\n"
        "  ID 1\n SPRITE END\nFRAME END\nFRAME\n LOOP\n SPRITE\n  FILE \"e.png\"\n  SIZE 4,4\n  OFFSET 0,4\n"
        "  TYPE MOUTH\n  ID 2\n SPRITE END\nFRAME END\n");
    g_GraphicsDevice.Configure(640, 480, u"fuzz");
    InitSystemVariables();
    CreateTextureCache();
  }
};

void Exercise(CPicture& p) {
  p.StartLipSync(2);
  for (int i = 0; i < 8; ++i) p.Animate(i * 40, uint8_t(255 - i));
  p.StopLipSync(2);
  p.Rescale(0.5f, 1);
  ByteWriter w;
  Check(p.SaveState(w) == w.Size() && w.Size() == p.GetStateSize());
  CPicture q;
  ByteReader r(w.Data().data(), w.Size());
  Check(q.LoadState(r) == w.Size());
  Check(q.IsLoaded() == p.IsLoaded());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  if ((data[0] & 1) == 0) {
    std::u16string text;
    Check(AnsiTextToWide(std::string_view(reinterpret_cast<const char*>(body), n), text));
    AnmSource source;
    const int32_t r = ParseAnm(text, CFileID(u"a\\f.anm"), source);
    Check(r == 0 || r == kAnmBroken);
    if (r == 0) {
      Check(!source.frames.empty() && source.frames.size() <= kMaxAnmFrames);
      Check(source.loopFrame >= -1 && source.loopFrame < int32_t(source.frames.size()));
    }
    folder.dir.Write("a/f.anm", body, n);
    CPicture p;
    const int32_t loaded = p.Load(CFileID(u"a\\f.anm"), nullptr, 1.0f, 0, 0);
    Check((loaded == 0) == (n > 0 && r == 0));
    if (loaded == 0) Exercise(p);
    return 0;
  }
  CPicture p;
  ByteReader in(body, n);
  const uint32_t used = p.LoadState(in);
  Check(used <= n && in.Position() == used);
  if (p.IsLoaded()) Exercise(p);
  return 0;
}
