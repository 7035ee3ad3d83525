// The animation text format (".anm"): a canvas size, then frames of sprites,
// each sprite a rectangle of an image placed on the canvas, some of them eyes
// and mouths whose cells move. ParseAnm reads the text into plain records;
// CPicture (picture.h) turns them into textures and quads.
//
// Each line as written, from the bar on (the blanks belong to the keywords):
//   |SIZE 640,480
//   |FRAME
//   | TIME 30             sixtieths of a second
//   | LOOP                the sequence returns here after its last frame
//   | SPRITE
//   |  FILE "face.png"    relative to the animation's folder
//   |  DEST 10,20         position on the canvas, pixels
//   |  SRC  0,0           position in the image
//   |  SIZE 64,40
//   |  OFFSET 0,40        from one cell to the next (eyes, mouths)
//   |  ALPHA 100          percent
//   |  TYPE EYE           or MOUTH
//   |  ID 1
//   | SPRITE END
//   |FRAME END
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "fs/file_id.h"

namespace tovrik {

// The text has no "FRAME" line, more "FRAME END" lines than "FRAME" lines,
// or more frames or sprites than the limits.
inline constexpr int32_t kAnmBroken = 257;
inline constexpr size_t kMaxAnmFrames = 65536;
inline constexpr size_t kMaxAnmSprites = 65536;

// Sprite and part kinds.
inline constexpr uint8_t kPartNone = 0;  // a plain sprite; the frame sequence
inline constexpr uint8_t kPartEye = 1;
inline constexpr uint8_t kPartMouth = 2;

struct AnmSpriteSource {
  CFileID file;  // resolved against the animation's folder
  bool hasFile = false;
  // Pixels; a line the sprite lacks leaves 0.
  uint32_t destX = 0, destY = 0;
  uint32_t srcX = 0, srcY = 0;
  uint32_t width = 0, height = 0;
  uint32_t offsetX = 0, offsetY = 0;
  uint8_t alpha = 0;  // 0 to 255
  uint8_t kind = kPartNone;
  int32_t id = 0;
};

struct AnmFrameSource {
  uint32_t duration = 0;  // ms, at most INT32_MAX
  std::vector<AnmSpriteSource> sprites;
};

struct AnmSource {
  uint32_t width = 0, height = 0;  // the canvas, pixels
  std::vector<AnmFrameSource> frames;
  int32_t loopFrame = -1;  // a valid frame index, or -1
};

// A name ending in "anm", any case ("a.ANM", "xfanm").
bool IsAnimationName(const CFileID& id);

// Reads the text (LF line ends, CRs already removed); `animation` is the
// file it came from, for the sprites' relative paths. 0 or kAnmBroken.
int32_t ParseAnm(std::u16string_view text, const CFileID& animation, AnmSource& out);

}  // namespace tovrik
