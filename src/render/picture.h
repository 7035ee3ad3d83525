// A picture as the engine shows it: one PNG, or an animation (anm.h) of
// frames of sprites whose eyes blink and mouths move while a character
// speaks. Sizes are in screen units (pixels / the screen height H) around
// the picture's centre; the owner sets the world transform, blending and the
// other render states before Draw.
//
// Threads: Load, Rescale and LoadState run before the picture is shared or
// under its owner's mutex (load threads, the script thread, save workers);
// Animate and Draw on the game thread; the lip-sync calls from the message
// window. Every operation takes the picture's mutex, which comes after the
// owner's and before the texture cache's.
#pragma once

#include <cstdint>
#include <vector>

#include "fs/file_id.h"
#include "platform/sync.h"
#include "render/anm.h"
#include "render/graphics_device.h"
#include "render/quad_buffer.h"
#include "render/texture_cache.h"

namespace tovrik {

class ByteReader;
class ByteWriter;

// Picture colour effects (their texture-cache kinds in parentheses).
inline constexpr int32_t kPictureEffectNone = 0;
inline constexpr int32_t kPictureEffectTint = 1;    // (kTextureTint)
inline constexpr int32_t kPictureEffectMatrix = 2;  // (kTextureColorMatrix)
inline constexpr int32_t kPictureEffectXor = 3;     // (kTextureXor)
int32_t PictureTextureKind(int32_t effectKind);

// Load result of a single image whose texture cannot be had; the others
// are ReadTextFile's (1 to 4), 256 (the text cannot be converted) and
// kAnmBroken.
inline constexpr int32_t kPictureNoTexture = -1;
inline constexpr int32_t kPictureBadText = 256;

struct AnmSprite {
  TextureRecord* texture = nullptr;  // a counted cache reference; null: invisible
  QuadRect rect;                     // screen units around the centre
  QuadRect uv;                       // cell 0
  float stepU = 0, stepV = 0;        // from one cell to the next
  uint8_t alpha = 0;
  uint8_t kind = kPartNone;
  int32_t id = 0;
  int32_t part = -1;  // the eye or mouth part that moves it
  // Pixels, to lay the sprite out again at another scale.
  uint32_t destX = 0, destY = 0, width = 0, height = 0;
};

struct AnmFrame {
  uint32_t duration = 0;  // ms
  std::vector<AnmSprite> sprites;
};

// Part 0 is the frame sequence (step: the frame); the others are eyes and
// mouths (step 0 to 3, cell 1 shown for step 3).
struct AnmPart {
  int32_t id = 0;
  uint8_t kind = kPartNone;
  int32_t duration = 0;  // ms of the current step; kPartStopped: not moving
  int32_t elapsed = 0;   // compared as unsigned
  int32_t step = 0;
};
inline constexpr int32_t kPartStopped = -1;

class CPicture {
 public:
  CPicture() = default;
  ~CPicture();
  CPicture(const CPicture&) = delete;
  CPicture& operator=(const CPicture&) = delete;

  // A name ending in "anm" loads as an animation, any other as one image.
  // params: 18 bytes for the effect (null: zeros). 0 or a failure code; a
  // failed picture stays unloaded (Animate and Draw do nothing).
  int32_t Load(const CFileID& id, const void* params, float scale, uint8_t flip, int32_t effectKind);
  // Lays the loaded picture out again at another scale and flip.
  void Rescale(float scale, uint8_t flip);
  // The same file with the same 18 effect parameter bytes.
  bool IsSame(const void* params, const CFileID& id) const;
  // Back to no content; identity, scale, flip, effect and size stay.
  void Release();

  // Advances the frames and parts by ms and applies the opacity; true when
  // something changed that needs a redraw.
  bool Animate(int32_t ms, uint8_t alpha);
  // The current frame, one quad per sprite.
  void Draw(gfx::GlDevice& gl = g_GraphicsDevice.Gl());

  // The mouths of that id start moving at the next Animate / stop closed.
  void StartLipSync(int32_t id);
  void StopLipSync(int32_t id);

  // Block: u32 payload length (the block less 4), the identity, f32 scale,
  // u16 flip, u16 layer alpha, i32 effect kind, 18 parameter bytes, i32 part
  // count P, then per part i32 duration, elapsed and step.
  uint32_t GetStateSize() const;
  uint32_t SaveState(ByteWriter& out) const;
  // Reloads the file the block names and restores its parts. Returns the
  // bytes consumed (4 for an empty block), or 0 when the block is refused
  // (nothing loaded, the reader unmoved).
  uint32_t LoadState(ByteReader& in);
  // What LoadState would consume of the block at data, or 0 when it would
  // refuse it; nothing is loaded.
  static uint32_t CheckState(const uint8_t* data, size_t size);

  bool IsLoaded() const;
  CFileID Identity() const;
  float Scale() const;
  uint8_t Flip() const;
  int32_t EffectKind() const;
  TextureParams EffectParams() const;
  // Screen units, scale included.
  float Width() const;
  float Height() const;
  uint8_t LayerAlpha() const;
  int32_t LoopFrame() const;
  // Copies, for inspection.
  std::vector<AnmFrame> Frames() const;
  std::vector<AnmPart> Parts() const;
  // The quads as filled for the current frame (x, y, z, colour, u, v).
  std::vector<TexturedVertex> Vertices() const;

 private:
  int32_t LoadImage();
  int32_t LoadAnimation();
  void LayOut();
  void FillVertices(uint8_t alpha);
  void Clear();

  mutable RecursiveMutex mutex_;
  CFileID id_;
  float scale_ = 1.0f;
  uint8_t flip_ = 0;
  int32_t effectKind_ = 0;
  TextureParams params_{};
  float width_ = 0, height_ = 0;
  bool animation_ = false;
  uint32_t canvasW_ = 0, canvasH_ = 0;  // pixels
  std::vector<AnmFrame> frames_;
  int32_t loopFrame_ = -1;
  QuadBuffer vertices_;
  bool pendingChange_ = false;
  bool loaded_ = false;
  std::vector<AnmPart> parts_;
  uint8_t layerAlpha_ = 255;
};

}  // namespace tovrik
