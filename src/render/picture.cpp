/*
 * Turns an image or animation file into frames of textured quads, moves them with time and draws
 * them. Loading fills frames_ and parts_, LayOut turns pixels into rectangles, and FillVertices
 * writes the current frame's quads to the vertex buffer, which Draw only binds and draws. A change
 * of step, layout or opacity therefore has to be followed by FillVertices, at once or through
 * pendingChange_ at the next Animate. A saved state holds the settings and the progress of the
 * parts; the frames come from loading the file again. The mutex is recursive because locked
 * methods call one another.
 */
#include "render/picture.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "platform/bytes.h"
#include "platform/random.h"
#include "render/text_file.h"
#include "script/system_variables.h"

namespace tovrik {
namespace {

constexpr int32_t kBlinkStepMs = 100;
constexpr int32_t kMouthStepMs = 166;
// A picture block's fixed fields after the identity.
constexpr uint32_t kStateFixedBytes = 4 + 2 + 2 + 4 + uint32_t(kTextureParamBytes) + 4;
constexpr uint32_t kStatePartBytes = 12;

// Mostly 4 to 6 seconds; one time in ten a quick second blink.
int32_t BlinkWait() {
  if (Rand15() % 10 == 0) return 60;
  return 4000 + Rand15() % 2000;
}

// Step 3 of a blink or a mouth shows cell 1 again.
int32_t CellOf(int32_t step) { return step == 3 ? 1 : step; }

}  // namespace

int32_t PictureTextureKind(int32_t effectKind) {
  switch (effectKind) {
    case kPictureEffectTint:
      return kTextureTint;
    case kPictureEffectMatrix:
      return kTextureColorMatrix;
    case kPictureEffectXor:
      return kTextureXor;
    default:
      return kTexturePlain;
  }
}

CPicture::~CPicture() { Release(); }

// Gives back the texture references before the frames that hold them go. Callers hold the mutex
// and have loaded_ false, so Animate and Draw never see the emptied lists.
void CPicture::Clear() {
  for (AnmFrame& f : frames_)
    for (AnmSprite& s : f.sprites) ReleaseTexture(s.texture);
  frames_.clear();
  vertices_.Release();
  parts_.clear();
  animation_ = false;
}

void CPicture::Release() {
  CMutexLock l(mutex_);
  loaded_ = false;
  Clear();
}

// The settings are stored before loading because LoadImage, LoadAnimation and LayOut read them
// from the members. They stay after a failure, so IsSame can be true for a picture that is not
// loaded.
int32_t CPicture::Load(const CFileID& id, const void* params, float scale, uint8_t flip, int32_t effectKind) {
  CMutexLock l(mutex_);
  loaded_ = false;
  Clear();
  id_ = id;
  scale_ = scale;
  flip_ = flip;
  effectKind_ = effectKind;
  // Zeroed first, so null params compare equal to 18 zero bytes in IsSame.
  params_ = {};
  if (params) std::memcpy(params_.data(), params, kTextureParamBytes);
  const int32_t r = IsAnimationName(id) ? LoadAnimation() : LoadImage();
  if (r != 0) {
    // An animation can fail after part of the work is done; this returns to the empty state.
    Clear();
    return r;
  }
  layerAlpha_ = 255;
  FillVertices(255);
  loaded_ = true;
  return 0;
}

int32_t CPicture::LoadImage() {
  TextureRecord* t = AcquireTexture(id_, PictureTextureKind(effectKind_), params_.data());
  if (!t) return kPictureNoTexture;
  AnmSprite s;
  s.texture = t;
  s.uv = {0, 0, 1, 1};
  s.alpha = 255;
  // A negative size becomes 0 here; cast straight to unsigned it would be huge.
  s.width = uint32_t(std::max(t->width, 0));
  s.height = uint32_t(std::max(t->height, 0));
  frames_.resize(1);
  frames_[0].sprites.push_back(s);
  canvasW_ = s.width;
  canvasH_ = s.height;
  loopFrame_ = 0;
  vertices_.Create(1, true);
  // Elapsed all ones: the single frame is entered again at every Animate.
  parts_.push_back({0, kPartNone, 0, -1, 0});
  LayOut();
  return 0;
}

int32_t CPicture::LoadAnimation() {
  AnmSource source;
  {
    std::string bytes;
    if (const int32_t r = ReadTextFile(id_, bytes)) return r;
    std::u16string text;
    if (!AnsiTextToWide(bytes, text)) return kPictureBadText;
    bytes = std::string();
    if (const int32_t r = ParseAnm(text, id_, source)) return r;
  }
  animation_ = true;
  canvasW_ = source.width;
  canvasH_ = source.height;
  loopFrame_ = source.loopFrame;

  const int32_t cacheKind = PictureTextureKind(effectKind_);
  // One buffer serves all frames, since one frame is shown at a time, so it is sized for the frame
  // with the most sprites.
  size_t largest = 0;
  frames_.resize(source.frames.size());
  for (size_t i = 0; i < source.frames.size(); ++i) {
    const AnmFrameSource& from = source.frames[i];
    AnmFrame& to = frames_[i];
    to.duration = from.duration;
    to.sprites.resize(from.sprites.size());
    largest = std::max(largest, from.sprites.size());
    for (size_t j = 0; j < from.sprites.size(); ++j) {
      const AnmSpriteSource& r = from.sprites[j];
      AnmSprite& s = to.sprites[j];
      s.destX = r.destX;
      s.destY = r.destY;
      s.width = r.width;
      s.height = r.height;
      s.texture = r.hasFile ? AcquireTexture(r.file, cacheKind, params_.data()) : nullptr;
      // A sprite whose image is missing stays in its frame, invisible.
      if (!s.texture || s.texture->width <= 0 || s.texture->height <= 0) continue;
      const float tw = float(s.texture->width), th = float(s.texture->height);
      // Texture coordinates are fractions of the image: in a 200 pixel wide one, srcX 50 and width
      // 50 give u 0.25 to 0.5, and offsetX 50 gives stepU 0.25, so cell 2 starts at 0.75.
      s.uv = {float(r.srcX) / tw, float(r.srcY) / th, (float(r.srcX) + float(r.width)) / tw,
              (float(r.srcY) + float(r.height)) / th};
      s.stepU = float(r.offsetX) / tw;
      s.stepV = float(r.offsetY) / th;
      s.alpha = r.alpha;
      s.kind = r.kind;
      s.id = r.id;
    }
  }
  if (largest > 0) vertices_.Create(int32_t(largest), true);

  // Part 0 runs the frames; then one part per eye or mouth, in the order
  // they first appear.
  parts_.push_back({0, kPartNone, int32_t(frames_[0].duration), 0, 0});
  // Keyed by kind and id: an eye and a mouth may share an id, and the same eye in several frames
  // is one part, so its blink runs on across frame changes.
  std::set<std::pair<uint8_t, int32_t>> seen;
  for (AnmFrame& f : frames_) {
    for (AnmSprite& s : f.sprites) {
      if (s.kind != kPartEye && s.kind != kPartMouth) continue;
      // Eyes start in their open wait, mouths stand still until StartLipSync.
      if (seen.insert({s.kind, s.id}).second)
        parts_.push_back({s.id, s.kind, s.kind == kPartEye ? BlinkWait() : kPartStopped, 0, 0});
    }
  }
  if (parts_.size() > 1) {
    for (AnmFrame& f : frames_)
      for (AnmSprite& s : f.sprites) {
        if (s.kind != kPartEye && s.kind != kPartMouth) continue;
        // The search starts after part 0 and finds a match, because the loop above added a part
        // for each such sprite. The index is therefore above 0, which FillVertices tests.
        auto it = std::find_if(parts_.begin() + 1, parts_.end(),
                               [&](const AnmPart& p) { return p.kind == s.kind && p.id == s.id; });
        s.part = int32_t(it - parts_.begin());
      }
  }
  LayOut();
  return 0;
}

// Needs scale_, flip_, the canvas size and the frames in place. On a 1080 pixel high screen, a
// 1920 x 1080 canvas at scale 1 becomes about 1.778 x 1, centred on the origin.
void CPicture::LayOut() {
  const float p = 1.0f / float(g_GraphicsDevice.ScreenHeight());
  const float s = scale_;
  width_ = s * float(canvasW_) * p;
  height_ = s * float(canvasH_) * p;
  const float w = width_, h = height_;
  for (AnmFrame& f : frames_) {
    for (AnmSprite& sp : f.sprites) {
      if (!animation_) {
        // Flipping swaps left and right and leaves the texture coordinates alone, which mirrors
        // the image.
        sp.rect = {flip_ ? w / 2 : -w / 2, -h / 2, flip_ ? -w / 2 : w / 2, h / 2};
        continue;
      }
      // The half pixel keeps the sprites on the picture's pixel grid.
      const float x0 = s * float(sp.destX) * p, x1 = s * (float(sp.destX) + float(sp.width)) * p;
      const float y0 = s * float(sp.destY) * p, y1 = s * (float(sp.destY) + float(sp.height)) * p;
      // On a 400 pixel wide canvas, a sprite at 100 to 150 lies at -100 to -50 from the centre;
      // flipped, its left edge is at 100 and its right at 50, before the half pixel is added.
      if (flip_)
        sp.rect.left = w / 2 - x0 + p / 2, sp.rect.right = w / 2 - x1 + p / 2;
      else
        sp.rect.left = x0 - w / 2 + p / 2, sp.rect.right = x1 - w / 2 + p / 2;
      sp.rect.top = y0 - h / 2 + p / 2;
      sp.rect.bottom = y1 - h / 2 + p / 2;
    }
  }
}

// Writes the quads of the frame that part 0 points at. Quad i belongs to sprite i, and Draw relies
// on the same pairing.
void CPicture::FillVertices(uint8_t alpha) {
  if (!vertices_.buffer || parts_.empty() || frames_.empty()) return;
  const AnmFrame& f = frames_[size_t(std::clamp<int32_t>(parts_[0].step, 0, int32_t(frames_.size()) - 1))];
  const size_t n = std::min(f.sprites.size(), size_t(vertices_.QuadCount()));
  for (size_t i = 0; i < n; ++i) {
    const AnmSprite& s = f.sprites[i];
    QuadRect uv = s.uv;
    if (s.part > 0) {
      // With left 0.25 and stepU 0.25, step 2 reads from 0.75 and step 3 from 0.5, the half-way
      // cell again.
      const float c = float(CellOf(parts_[size_t(s.part)].step));
      uv = {uv.left + c * s.stepU, uv.top + c * s.stepV, uv.right + c * s.stepU, uv.bottom + c * s.stepV};
    }
    // Sprite and layer opacity multiply: 128 and 128 give 16384 / 255 = 64. The result stays
    // within 255, so it fits the top byte; the colour is white.
    const uint32_t a = uint32_t(s.alpha) * alpha / 255;
    vertices_.SetQuad(int32_t(i), a << 24 | 0x00FFFFFFu, s.rect, uv);
  }
}

void CPicture::Rescale(float scale, uint8_t flip) {
  CMutexLock l(mutex_);
  scale_ = scale;
  flip_ = flip;
  // Without content only the settings are kept; there are no frames to lay out.
  if (!loaded_) return;
  LayOut();
  FillVertices(layerAlpha_);
}

// Effect kind, scale and flip are not compared.
bool CPicture::IsSame(const void* params, const CFileID& id) const {
  CMutexLock l(mutex_);
  TextureParams p{};
  if (params) std::memcpy(p.data(), params, kTextureParamBytes);
  return p == params_ && id_.Equals(id);
}

// A part moves at most one step per call and carries its surplus time over. At 90 of 100 ms, a
// call with 30 ms enters the next step with 20 ms already elapsed; after a long pause the
// following calls catch up.
bool CPicture::Animate(int32_t ms, uint8_t alpha) {
  CMutexLock l(mutex_);
  if (!loaded_) return false;
  // Picks up a change made by StopLipSync since the last call.
  bool changed = pendingChange_;
  pendingChange_ = false;
  if (alpha != layerAlpha_) {
    changed = true;
    layerAlpha_ = alpha;
  }
  const int32_t frameCount = int32_t(frames_.size());
  for (AnmPart& part : parts_) {
    // Tested before any time is added, so a stopped part keeps its elapsed time. A frame whose
    // duration is 0xFFFFFFFF converts to kPartStopped and holds the sequence there.
    if (part.duration == kPartStopped) continue;
    // While the setting is 0 the eye is held at cell 0 and each call reports a change; duration
    // and elapsed are kept for when it is switched on again.
    if (part.kind == kPartEye && g_SystemVariables[sysvar::EyeAnm].load() == 0) {
      part.step = 0;
      changed = true;
      continue;
    }
    if (part.kind == kPartMouth && g_SystemVariables[sysvar::MouseAnm].load() == 0) {
      part.step = 0;
      changed = true;
      continue;
    }
    // Unsigned arithmetic makes a stored -1 wrap: with 16 ms it becomes 15.
    uint32_t elapsed = uint32_t(part.elapsed) + uint32_t(ms);
    part.elapsed = int32_t(elapsed);
    if (elapsed < uint32_t(part.duration)) continue;
    part.elapsed = int32_t(elapsed - uint32_t(part.duration));
    const int32_t from = part.step;
    ++part.step;
    changed = true;
    if (part.kind == kPartNone) {
      if (part.step >= frameCount) {
        // With 5 frames and loopFrame_ 2 the order is 0 1 2 3 4 2 3 4 and so on; a negative
        // loopFrame_ stays on the last frame.
        if (loopFrame_ >= 0) {
          part.step = loopFrame_;
        } else {
          // The last frame is entered again after its duration.
          part.step = frameCount - 1;
          part.elapsed = -1;
        }
      }
      part.duration = int32_t(frames_[size_t(part.step)].duration);
    } else if (part.kind == kPartEye) {
      // Step 0 is the long wait, then steps 1 to 3 take 100 ms each, so a blink lasts about 300
      // ms.
      if (part.step > 3) {
        part.step = 0;
        part.duration = BlinkWait();
      } else {
        part.duration = kBlinkStepMs;
      }
    } else {
      // Now and then the mouth closes without its last half-open cell.
      if (from == 2 && Rand15() % 100 < 30) part.step = 0;
      if (part.step > 3) part.step = 0;
      part.duration = kMouthStepMs;
    }
  }
  if (changed) FillVertices(alpha);
  return changed;
}

void CPicture::Draw(gfx::GlDevice& gl) {
  CMutexLock l(mutex_);
  if (!loaded_ || !vertices_.buffer) return;
  // Must choose the frame exactly as FillVertices does, or textures and quads would not match.
  const AnmFrame& f = frames_[size_t(std::clamp<int32_t>(parts_[0].step, 0, int32_t(frames_.size()) - 1))];
  vertices_.Bind(gl);
  const size_t n = std::min(f.sprites.size(), size_t(vertices_.QuadCount()));
  for (size_t i = 0; i < n; ++i) {
    const AnmSprite& s = f.sprites[i];
    if (!s.texture || !s.texture->texture) continue;
    gl.SetTexture(0, s.texture->texture);
    // Each quad has four vertices, so quad i starts at vertex 4 * i and is drawn as a strip of two
    // triangles. Skipped sprites still count in i.
    gl.DrawStrip(int32_t(i) * 4, 2);
  }
}

void CPicture::StartLipSync(int32_t id) {
  CMutexLock l(mutex_);
  for (AnmPart& p : parts_)
    if (p.kind == kPartMouth && p.id == id && p.duration == kPartStopped) p.duration = 0;
}

void CPicture::StopLipSync(int32_t id) {
  CMutexLock l(mutex_);
  for (AnmPart& p : parts_) {
    if (p.kind != kPartMouth || p.id != id) continue;
    p.duration = kPartStopped;
    p.step = 0;
    // Animate skips stopped parts, so without this flag the closed mouth would not be written to
    // the buffer.
    pendingChange_ = true;
  }
}

uint32_t CPicture::GetStateSize() const {
  CMutexLock l(mutex_);
  // With 3 parts the block is 4 + 34 + 36 = 74 bytes plus the identity.
  return 4 + uint32_t(id_.GetSerializedSize()) + kStateFixedBytes + kStatePartBytes * uint32_t(parts_.size());
}

// The order of the fields must match ParsePictureState. Ids and kinds of the parts are not
// written; loading the file recreates them in the same order.
uint32_t CPicture::SaveState(ByteWriter& out) const {
  CMutexLock l(mutex_);
  const uint32_t size = GetStateSize();
  out.U32(size - 4);
  id_.Serialize(out);
  out.U32(std::bit_cast<uint32_t>(scale_));
  out.U16(flip_ ? 1 : 0);
  out.U16(layerAlpha_);
  out.U32(uint32_t(effectKind_));
  out.Bytes(params_.data(), params_.size());
  out.U32(uint32_t(parts_.size()));
  for (const AnmPart& p : parts_) {
    out.U32(uint32_t(p.duration));
    out.U32(uint32_t(p.elapsed));
    out.U32(uint32_t(p.step));
  }
  return size;
}

namespace {

struct SavedPicture {
  CFileID id;
  float scale = 1;
  uint8_t flip = 0;
  int32_t effectKind = 0;
  TextureParams params{};
  std::vector<AnmPart> parts;
};

// The block at data: its size (4 + payload; 4 when empty), or 0 when it is
// refused.
uint32_t ParsePictureState(const uint8_t* data, size_t size, SavedPicture* out) {
  if (size < 4) return 0;
  const uint32_t payload = LoadU32(data);
  if (payload == 0) return 4;
  // Compared with size - 4, which cannot go below 0 here, because payload + 4 could wrap in 32
  // bits.
  if (payload > size - 4) return 0;
  ByteReader b(data + 4, payload);
  SavedPicture p;
  const int32_t idBytes = p.id.Deserialize(b.Current(), b.Remaining());
  // One check for all the fixed fields covers the reads down to the part count.
  if (idBytes <= 0 || !b.Skip(size_t(idBytes)) || !b.Has(kStateFixedBytes)) return 0;
  p.scale = std::bit_cast<float>(b.U32());
  p.flip = b.U16() != 0 ? 1 : 0;
  b.U16();  // the layer alpha; the reload shows the picture opaque
  p.effectKind = b.I32();
  b.Bytes(p.params.data(), p.params.size());
  const uint32_t count = b.U32();
  // The product needs 64 bits: a count of 357913942 times 12 is 2^32 + 8 and would pass as 8 in 32
  // bits.
  if (uint64_t(count) * kStatePartBytes > b.Remaining()) return 0;
  if (out) {
    p.parts.resize(count);
    for (AnmPart& part : p.parts) {
      part.duration = b.I32();
      part.elapsed = b.I32();
      part.step = b.I32();
    }
    *out = std::move(p);
  }
  // The length comes from the header, so extra bytes after the parts are passed over.
  return 4 + payload;
}

}  // namespace

uint32_t CPicture::CheckState(const uint8_t* data, size_t size) { return ParsePictureState(data, size, nullptr); }

uint32_t CPicture::LoadState(ByteReader& in) {
  if (!in.Ok()) return 0;
  SavedPicture saved;
  const uint32_t used = ParsePictureState(in.Current(), in.Remaining(), &saved);
  if (used == 0) return 0;
  // The reader moves on before the file is loaded, so a picture that fails to load still leaves
  // the stream at the next block.
  in.Skip(used);
  if (used == 4) return 4;

  // Held over both the load and the restoring of the parts, so Animate cannot run in between.
  CMutexLock l(mutex_);
  if (Load(saved.id, saved.params.data(), saved.scale, saved.flip, saved.effectKind) == 0) {
    // The file may have another number of parts than when it was saved; parts without a saved
    // entry keep their fresh state.
    const size_t n = std::min(saved.parts.size(), parts_.size());
    for (size_t i = 0; i < n; ++i) {
      AnmPart& p = parts_[i];
      p.duration = saved.parts[i].duration;
      p.elapsed = saved.parts[i].elapsed;
      // Steps are used as indices and cell numbers, so values from the block are forced into
      // range.
      p.step = i == 0 ? std::clamp<int32_t>(saved.parts[i].step, 0, int32_t(frames_.size()) - 1)
                      : std::clamp<int32_t>(saved.parts[i].step, 0, 3);
    }
    // Load filled the quads for the starting steps; they are written again for the restored ones.
    FillVertices(layerAlpha_);
  }
  return used;
}

bool CPicture::IsLoaded() const {
  CMutexLock l(mutex_);
  return loaded_;
}
CFileID CPicture::Identity() const {
  CMutexLock l(mutex_);
  return id_;
}
float CPicture::Scale() const {
  CMutexLock l(mutex_);
  return scale_;
}
uint8_t CPicture::Flip() const {
  CMutexLock l(mutex_);
  return flip_;
}
int32_t CPicture::EffectKind() const {
  CMutexLock l(mutex_);
  return effectKind_;
}
TextureParams CPicture::EffectParams() const {
  CMutexLock l(mutex_);
  return params_;
}
float CPicture::Width() const {
  CMutexLock l(mutex_);
  return width_;
}
float CPicture::Height() const {
  CMutexLock l(mutex_);
  return height_;
}
uint8_t CPicture::LayerAlpha() const {
  CMutexLock l(mutex_);
  return layerAlpha_;
}
int32_t CPicture::LoopFrame() const {
  CMutexLock l(mutex_);
  return loopFrame_;
}
// The copied sprites carry the texture pointers but no cache references of their own.
std::vector<AnmFrame> CPicture::Frames() const {
  CMutexLock l(mutex_);
  return frames_;
}
std::vector<AnmPart> CPicture::Parts() const {
  CMutexLock l(mutex_);
  return parts_;
}
std::vector<TexturedVertex> CPicture::Vertices() const {
  CMutexLock l(mutex_);
  return vertices_.TexturedVertices();
}

}  // namespace tovrik
