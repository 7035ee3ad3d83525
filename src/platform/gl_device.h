// The graphics device over OpenGL 3.3 core (libepoxy).
//
// Resources are CPU-side: a texture is its pixels (B, G, R, A bytes, or one
// alpha byte) with a dirty rectangle, a vertex or index buffer its bytes with
// a dirty flag. Any thread may create, lock, write and drop them. The game
// thread, which owns the context, makes and uploads the GL objects when it
// draws with them and deletes those of dropped resources from a queue, so no
// thread ever waits for it to do GL work.
//
// Conventions kept from the engine's 2D drawing: a vertex is a row vector
// multiplied from the left (p' = p x M), screen y grows downwards, texture
// row 0 is the picture's top. Render targets are flipped on the way in, so
// sampling one and reading one back also see row 0 at the top.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct SDL_Window;

namespace tovrik::gfx {

// Pixel formats by their classic numbers.
enum class Format : int32_t {
  kUnknown = 0,
  kR8G8B8 = 20,
  kA8R8G8B8 = 21,  // B, G, R, A bytes
  kX8R8G8B8 = 22,  // B, G, R, unused; reads alpha 1
  kA8 = 28,        // one alpha byte; reads (0, 0, 0, a)
};
int32_t BytesPerPixel(Format f);

// The largest side a texture may have. The game thread sets it from the
// context the first time it takes it; until then a common limit applies.
// Tests may lower it.
int32_t MaxTextureSize();
void SetMaxTextureSize(int32_t size);

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // right, bottom exclusive
};

struct LockedRect {
  uint8_t* bits = nullptr;  // the top-left pixel
  int32_t pitch = 0;        // bytes from one row to the next
};

class GlDevice;

// A 2D texture of one level, or a render target (no CPU pixels; made and
// drawn into by the game thread).
class Texture {
 public:
  // Null when a side is not positive, exceeds MaxTextureSize(), the format is
  // not a texture format, or memory runs out. Pixels start zeroed.
  static std::shared_ptr<Texture> Create(int32_t width, int32_t height, Format format);
  // A8R8G8B8 or X8R8G8B8; the GL object is made when first used.
  static std::shared_ptr<Texture> CreateRenderTarget(int32_t width, int32_t height, Format format);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  Format GetFormat() const { return format_; }
  int32_t Pitch() const { return pitch_; }
  bool IsRenderTarget() const { return renderTarget_; }

  // Locks the whole texture. A write lock marks the given rectangle (all of
  // the texture when null) for upload at Unlock. False when it is locked
  // already or is a render target.
  bool Lock(LockedRect& out, const Rect* dirty = nullptr, bool readOnly = false);
  void Unlock();

 private:
  Texture() = default;
  friend class GlDevice;

  int32_t width_ = 0, height_ = 0, pitch_ = 0;
  Format format_ = Format::kUnknown;
  bool renderTarget_ = false;
  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, FreeDeleter> pixels_;

  std::mutex m_;  // guards the fields below
  bool locked_ = false;
  bool lockWrites_ = false;
  Rect lockDirty_{};
  bool dirty_ = false;
  Rect dirtyRect_{};

  // Game thread only (and the destructor, once nobody else holds it).
  uint32_t glTexture_ = 0;
  uint32_t glFramebuffer_ = 0;
  uint64_t glGeneration_ = 0;
};

// Bytes of vertices or 16-bit indices.
class Buffer {
 public:
  static std::shared_ptr<Buffer> Create(uint32_t bytes);
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  uint32_t Size() const { return size_; }
  // The whole buffer; null when it is locked already. Unlock marks it for
  // upload.
  uint8_t* Lock();
  void Unlock();

 private:
  Buffer() = default;
  friend class GlDevice;

  uint32_t size_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;
  std::mutex m_;
  bool locked_ = false;
  bool dirty_ = true;
  uint32_t glBuffer_ = 0;
  uint64_t glGeneration_ = 0;
};

// The two vertex layouts: position, ARGB colour, texture coordinates (24
// bytes), and position, colour (16 bytes). The colour is a little-endian
// ARGB value (bytes B, G, R, A).
enum class VertexLayout { kTextured, kPlain };
inline constexpr uint32_t kTexturedStride = 24;
inline constexpr uint32_t kPlainStride = 16;

enum class TransformKind { kWorld, kView, kProjection };
// Stage 0 operations: texture x colour, texture alone, colour alone. A stage
// without a texture reads white.
enum class StageOp { kModulate, kSelectTexture, kSelectDiffuse };
// The rule stage: alpha multiplied by the stage-1 texture's alpha, or by its
// complement, sampled at the view-space position.
enum class RuleStage { kDisabled, kRuleAlpha, kRuleComplement };
enum class BlendMode { kSrcAlphaInvSrcAlpha, kSrcAlphaOne };
enum class Filter { kPoint, kLinear };
enum class DeviceResult { kOk, kLost, kNotReset, kFailed };

struct Viewport {
  int32_t x = 0, y = 0, width = 0, height = 0;  // from the top-left
  float minZ = 0.0f, maxZ = 1.0f;
};

// Window-system side, window thread only.
struct DisplayModeInfo {
  int32_t width = 0, height = 0, refreshRate = 0;
  Format format = Format::kUnknown;
};
// The GL attributes the window and context are made with; call before the
// window is created.
void SetGlAttributes();
Format DesktopFormat(SDL_Window* window);
bool ListDisplayModes(SDL_Window* window, std::vector<DisplayModeInfo>& out);
// Switches the window to full screen in the display mode of that size.
bool EnterFullScreen(SDL_Window* window, int32_t width, int32_t height);
// Back to a window with a frame at the rectangle (position and client size),
// shown.
void LeaveFullScreen(SDL_Window* window, int32_t x, int32_t y, int32_t width, int32_t height);
void GetWindowRect(SDL_Window* window, int32_t& x, int32_t& y, int32_t& width, int32_t& height);
void GetDrawableSize(SDL_Window* window, int32_t& width, int32_t& height);

class GlDevice {
 public:
  GlDevice();
  ~GlDevice();
  GlDevice(const GlDevice&) = delete;
  GlDevice& operator=(const GlDevice&) = delete;

  // Window thread: makes the context for the window and leaves it current
  // on no thread. Its limits are read by the first MakeCurrent.
  bool CreateContext(SDL_Window* window);
  // Takes a context made and current on the calling thread (tests).
  bool AdoptContext(SDL_Window* window, void* context);
  bool HasContext() const { return context_ != nullptr; }
  // Deletes the context and with it every GL object (shut-down, after the
  // game thread let it go).
  void DestroyContext();
  // 0 until the game thread has first taken the context.
  int32_t ContextMaxTextureSize() const { return maxTextureSize_; }

  // Game thread. MakeCurrent binds the context to the calling thread and,
  // the first time, reads its limits (MaxTextureSize) and builds the
  // pipeline; false when that fails.
  bool MakeCurrent();
  void ReleaseCurrent();
  bool Ready() const { return ready_; }
  // The default framebuffer's size (set when a reset is applied).
  void SetBackBufferSize(int32_t width, int32_t height);
  // Deletes the GL objects of resources dropped since the last call.
  void CollectReleased();

  // Null: the back buffer. The viewport becomes the whole target.
  void SetRenderTarget(std::shared_ptr<Texture> target);
  const std::shared_ptr<Texture>& GetRenderTarget() const { return target_; }
  void SetViewport(const Viewport& vp);
  const Viewport& GetViewport() const { return viewport_; }
  // Fills the viewport with the ARGB colour.
  void Clear(uint32_t argb);

  // Row-major 4 x 4, row vectors.
  void SetTransform(TransformKind kind, const float m[16]);
  void SetAlphaBlend(bool on) { blendOn_ = on; }
  void SetBlendMode(BlendMode mode) { blendMode_ = mode; }
  void SetTexture(int stage, std::shared_ptr<Texture> texture);
  void SetStageOps(StageOp color, StageOp alpha) {
    colorOp_ = color;
    alphaOp_ = alpha;
  }
  void SetRuleStage(RuleStage stage) { ruleStage_ = stage; }
  // Sampler 0; stage 1 always samples linearly. Addressing is clamped.
  void SetFilter(Filter mag, Filter min) {
    magFilter_ = mag;
    minFilter_ = min;
  }
  // Stage 0's texture read as a weighted sum of count taps (at most
  // kMaxTaps, centred: tap k at the coordinates plus (k - count / 2) x
  // step); 0 taps: one plain read.
  static constexpr int32_t kMaxTaps = 21;
  void SetTaps(int32_t count, const float* weights, float stepU, float stepV);
  void SetStreamSource(std::shared_ptr<Buffer> vertices, VertexLayout layout);
  void SetIndices(std::shared_ptr<Buffer> indices);

  // Triangle strips: primitives + 2 vertices from startVertex; the indexed
  // form reads 16-bit indices from startIndex, each added to baseVertex.
  void DrawStrip(int32_t startVertex, int32_t primitives);
  void DrawIndexedStrip(int32_t baseVertex, int32_t startIndex, int32_t primitives);

  // Copies a render target into a CPU texture of the same size (B, G, R, A
  // bytes; a target without alpha reads 255).
  bool ReadRenderTarget(Texture& target, Texture& dest);
  // Shows the back buffer (with vsync when the driver allows it).
  DeviceResult Present();

 private:
  bool BuildPipeline();
  bool Realize(Texture& t);
  void Upload(Texture& t, bool whole);
  bool Realize(Buffer& b, uint32_t target);
  bool PrepareDraw();
  void BindTargetAndViewport();

  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  bool ownsContext_ = false;
  uint64_t generation_ = 0;
  int32_t maxTextureSize_ = 0;
  bool ready_ = false;
  int32_t backWidth_ = 0, backHeight_ = 0;

  uint32_t program_ = 0, vao_ = 0, sampler0_ = 0, sampler1_ = 0;
  int32_t uWorldView_ = -1, uProj_ = -1, uFlipY_ = -1, uColorOp_ = -1, uAlphaOp_ = -1;
  int32_t uHasTex0_ = -1, uRule_ = -1, uTaps_ = -1, uTapWeights_ = -1, uTapStep_ = -1;

  std::shared_ptr<Texture> target_;
  Viewport viewport_{};
  float world_[16], view_[16], proj_[16];
  bool blendOn_ = false;
  BlendMode blendMode_ = BlendMode::kSrcAlphaInvSrcAlpha;
  std::shared_ptr<Texture> textures_[2];
  StageOp colorOp_ = StageOp::kModulate, alphaOp_ = StageOp::kModulate;
  RuleStage ruleStage_ = RuleStage::kDisabled;
  Filter magFilter_ = Filter::kLinear, minFilter_ = Filter::kLinear;
  int32_t tapCount_ = 0;
  float tapWeights_[kMaxTaps] = {};
  float tapStepU_ = 0, tapStepV_ = 0;
  std::shared_ptr<Buffer> vertices_;
  VertexLayout layout_ = VertexLayout::kTextured;
  std::shared_ptr<Buffer> indices_;
};

}  // namespace tovrik::gfx
