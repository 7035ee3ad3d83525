/*
 * Parses the line-based text of an animation into frames and their sprites by reading the same
 * lines three times. The first pass counts and checks the frames, the second counts the sprites of
 * each frame, and the third fills the frames and one flat list of sprite records. The records are
 * then moved into their frames by those counts. Limits are checked before the storage they bound
 * is allocated.
 */
#include "render/anm.h"

#include <algorithm>
#include <cstdint>

#include "platform/text.h"
#include "render/text_file.h"

namespace tovrik {
namespace {

enum class Key {
  kCanvasSize,
  kSpriteEnd,
  kFrameEnd,
  kTime,
  kLoop,
  kFile,
  kDest,
  kSrc,
  kSize,
  kOffset,
  kAlpha,
  kType,
  kId,
  kSprite,
  kOther,
};

// In matching order: the first that fits decides. A whole-line keyword must
// be all of its line; the others are followed by their values.
struct Keyword {
  std::u16string_view word;
  bool wholeLine;
  Key key;
};
// Leading spaces are part of the keyword and tell the levels apart: "SIZE " is the canvas, "  SIZE
// " a sprite's size. A line "FRAME" has no entry and falls to kOther, as only the first pass needs
// it.
constexpr Keyword kKeywords[] = {
    {u"SIZE ", false, Key::kCanvasSize},  {u" SPRITE END", true, Key::kSpriteEnd},
    {u"FRAME END", true, Key::kFrameEnd}, {u" TIME ", false, Key::kTime},
    {u" LOOP", true, Key::kLoop},         {u"  FILE \"", false, Key::kFile},
    {u"  DEST ", false, Key::kDest},      {u"  SRC  ", false, Key::kSrc},
    {u"  SIZE ", false, Key::kSize},      {u"  OFFSET ", false, Key::kOffset},
    {u"  ALPHA ", false, Key::kAlpha},    {u"  TYPE ", false, Key::kType},
    {u"  ID ", false, Key::kId},          {u" SPRITE", true, Key::kSprite},
};

// The line's keyword and what follows it.
Key Classify(std::u16string_view line, std::u16string_view& rest) {
  for (const Keyword& k : kKeywords) {
    // For example, "  ALPHA 50" gives kAlpha with "50" as the rest. " SPRITE" with anything after
    // it does not match.
    if (k.wholeLine ? line == k.word : line.starts_with(k.word)) {
      rest = line.substr(k.word.size());
      return k.key;
    }
  }
  return Key::kOther;
}

void TakePair(std::u16string_view s, uint32_t& a, uint32_t& b) {
  uint32_t v[2];
  TakeNumbers(s, v, 2);
  a = v[0];
  b = v[1];
}

}  // namespace

bool IsAnimationName(const CFileID& id) {
  const std::u16string& n = id.Name();
  // Keeps the subtraction below from wrapping on short names. Only the last three characters are
  // compared; a dot is not required.
  if (n.size() < 3) return false;
  return AsciiEqualNoCase(std::u16string_view(n).substr(n.size() - 3), u"anm");
}

int32_t ParseAnm(std::u16string_view text, const CFileID& animation, AnmSource& out) {
  // Both failure returns come before out is filled, so a broken text leaves it in its default
  // state.
  out = AnmSource();

  // Frames are the lines "FRAME"; a "FRAME END" beyond them would close a
  // frame that does not exist.
  size_t frameCount = 0, frameEnds = 0;
  ForEachTextLine(text, [&](std::u16string_view line) {
    if (line == u"FRAME") ++frameCount;
    if (line == u"FRAME END") ++frameEnds;
  });
  // Fewer "FRAME END" lines than frames are accepted; only a surplus is an error.
  if (frameCount == 0 || frameEnds > frameCount || frameCount > kMaxAnmFrames) return kAnmBroken;

  // Each " SPRITE" belongs to the frame under the cursor; one after the
  // last frame belongs to none and is not counted.
  std::vector<uint32_t> spritesPerFrame(frameCount, 0);
  size_t spriteCount = 0;
  {
    size_t frame = 0;
    ForEachTextLine(text, [&](std::u16string_view line) {
      std::u16string_view rest;
      const Key k = Classify(line, rest);
      if (k == Key::kFrameEnd) {
        // Only "FRAME END" moves the cursor, so a sprite listed before its "FRAME" line still
        // counts for the frame about to end.
        ++frame;
      } else if (k == Key::kSprite && frame < frameCount) {
        ++spritesPerFrame[frame];
        ++spriteCount;
      }
    });
  }
  if (spriteCount > kMaxAnmSprites) return kAnmBroken;

  std::vector<AnmSpriteSource> records(spriteCount);
  out.frames.resize(frameCount);
  // The two cursors move separately: record at " SPRITE END", frame at "FRAME END". Once one
  // passes its last entry its pointer is null and the lines that need it are ignored.
  size_t record = 0, frame = 0;
  ForEachTextLine(text, [&](std::u16string_view line) {
    std::u16string_view rest;
    const Key k = Classify(line, rest);
    AnmFrameSource* f = frame < frameCount ? &out.frames[frame] : nullptr;
    AnmSpriteSource* s = record < spriteCount ? &records[record] : nullptr;
    switch (k) {
      case Key::kCanvasSize:
        TakePair(rest, out.width, out.height);
        break;
      case Key::kSpriteEnd:
        if (s) ++record;
        break;
      case Key::kFrameEnd:
        if (f) ++frame;
        break;
      case Key::kTime:
        // Scales by 1000 / 60 and drops the fraction: 30 becomes 500, 1 becomes 16. The product is
        // 64-bit and the result is capped to stay within int32_t.
        if (f)
          f->duration =
              uint32_t(std::min<uint64_t>(uint64_t(TakeDigits(rest)) * 1000 / 60, uint64_t(INT32_MAX)));
        break;
      case Key::kLoop:
        // Holds the zero-based index of the frame containing the line; a later " LOOP" replaces an
        // earlier one.
        if (f) out.loopFrame = int32_t(frame);
        break;
      case Key::kFile:
        if (s) {
          // The opening quote belongs to the keyword, so this finds the closing one. Without it
          // the sprite counts as having no file.
          const size_t quote = rest.find(u'"');
          s->hasFile = quote != std::u16string_view::npos;
          s->file = s->hasFile ? ResolveRelativePath(animation, rest.substr(0, quote)) : CFileID();
        }
        break;
      case Key::kDest:
        if (s) TakePair(rest, s->destX, s->destY);
        break;
      case Key::kSrc:
        if (s) TakePair(rest, s->srcX, s->srcY);
        break;
      case Key::kSize:
        if (s) TakePair(rest, s->width, s->height);
        break;
      case Key::kOffset:
        if (s) TakePair(rest, s->offsetX, s->offsetY);
        break;
      case Key::kAlpha:
        // A percentage becomes 0 to 255, rounded down: 50 gives 127, and 100 or more gives 255.
        if (s) s->alpha = uint8_t(std::min<uint64_t>(uint64_t(TakeDigits(rest)) * 255 / 100, 255));
        break;
      case Key::kType:
        // Only the start of the value is compared, and an unknown type leaves the kind as it was.
        if (s && rest.starts_with(u"MOUTH"))
          s->kind = kPartMouth;
        else if (s && rest.starts_with(u"EYE"))
          s->kind = kPartEye;
        break;
      case Key::kId:
        if (s) s->id = int32_t(std::min<uint32_t>(TakeDigits(rest), uint32_t(INT32_MAX)));
        break;
      case Key::kSprite:
        // Sets the defaults for lines the sprite may omit, so it is opaque unless " ALPHA" says
        // otherwise. Alpha, type or id values given before this line are overwritten.
        if (s) {
          s->alpha = 255;
          s->kind = kPartNone;
          s->id = 0;
        }
        break;
      case Key::kOther:
        break;
    }
  });

  // The k-th sprite counted is the k-th record.
  record = 0;
  // The counts per frame add up to spriteCount, the size of records, so the running index cannot
  // pass the end.
  for (size_t i = 0; i < frameCount; ++i) {
    auto& sprites = out.frames[i].sprites;
    sprites.reserve(spritesPerFrame[i]);
    for (uint32_t j = 0; j < spritesPerFrame[i]; ++j) sprites.push_back(std::move(records[record++]));
  }
  return 0;
}

}  // namespace tovrik
