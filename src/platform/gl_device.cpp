/*
 * Draws triangle strips with OpenGL on an SDL window. Textures and buffers keep their bytes in
 * memory with a lock flag and a dirty mark; the device creates the GL objects when a draw first
 * needs them and uploads what has changed. Setters only store state, which PrepareDraw sends
 * before a draw. A context has to be created or adopted, then made current, before anything is
 * drawn. Dropped GL objects wait in a shared queue, marked with their context's generation, until
 * CollectReleased deletes them.
 */
#include "platform/gl_device.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/window.h"

namespace tovrik::gfx {
namespace {

// Holds until MakeCurrent stores the driver's own limit. Texture creation reads it without a lock,
// hence the atomic.
std::atomic<int32_t> g_maxTextureSize{16384};
// The first context gets 1, so 0 names no context.
std::atomic<uint64_t> g_generations{0};

// GL objects of dropped resources, deleted by the game thread of the
// context that made them.
struct Released {
  uint32_t texture = 0, framebuffer = 0, buffer = 0;
  // GL names mean something only in their own context: texture 5 of an old context may be a
  // different texture in a new one. The generation tells them apart.
  uint64_t generation = 0;
};
std::mutex g_releasedMutex;
std::vector<Released> g_released;
std::vector<uint64_t> g_liveGenerations;  // contexts that still exist

// Runs from the destructors of Texture and Buffer, where the right context may not be current, so
// it only records the names and makes no GL call.
void QueueRelease(const Released& r) {
  if (!r.texture && !r.framebuffer && !r.buffer) return;
  std::lock_guard<std::mutex> l(g_releasedMutex);
  // Objects of a context that is gone went with it.
  if (std::find(g_liveGenerations.begin(), g_liveGenerations.end(), r.generation) == g_liveGenerations.end())
    return;
  g_released.push_back(r);
}

// The number joins the live list under the lock that QueueRelease takes to search it, so a release
// sees the list either before or after the change.
uint64_t NewGeneration() {
  std::lock_guard<std::mutex> l(g_releasedMutex);
  uint64_t g = ++g_generations;
  g_liveGenerations.push_back(g);
  return g;
}

// Right and bottom are exclusive. {-5, 0, 10, 10} clipped to 8 x 8 gives {0, 0, 8, 8}; a rectangle
// wholly outside gives all zeros, which IsEmpty recognises.
Rect Clip(const Rect& r, int32_t w, int32_t h) {
  Rect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, w), std::min(r.bottom, h)};
  if (c.left >= c.right || c.top >= c.bottom) return {};
  return c;
}

bool IsEmpty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// The bounding box of both: {0, 0, 2, 2} and {8, 8, 10, 10} give {0, 0, 10, 10}. The unchanged
// pixels between are uploaded again, which costs time but alters nothing. An empty side must not
// count, or its zeros would stretch the box to the origin.
Rect Union(const Rect& a, const Rect& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

void Identity(float m[16]) {
  // Indices 0, 5, 10 and 15 form the diagonal.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// out = a x b, row-major.
void Multiply(const float a[16], const float b[16], float out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 4 + c];
      // Written while a and b are still being read, so out must be a separate array.
      out[r * 4 + c] = s;
    }
}

// Passes the view-space x and y on in vView, where the fragment shader uses them to look up the
// rule texture. uFlipY mirrors the picture for render targets, as BindTargetAndViewport explains.
const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec2 aUV;
uniform mat4 uWorldView;
uniform mat4 uProj;
uniform float uFlipY;
out vec4 vColor;
out vec2 vUV;
out vec2 vView;
void main() {
  vec4 v = uWorldView * vec4(aPos, 1.0);
  vec4 p = uProj * v;
  p.y *= uFlipY;
  gl_Position = p;
  vColor = aColor;
  vUV = aUV;
  vView = v.xy;
}
)";

// Colour and alpha each choose product (0), texture alone (1) or vertex colour alone; without
// texture 0 the texel counts as white. Taps replace the single sample by a weighted row centred on
// vUV: 5 taps sit at steps -2 to 2. A rule then scales alpha by the alpha of texture 1, or by one
// minus it, looked up by view position instead of vUV, so view coordinates 0 to 1 span the rule
// texture.
const char* const kFragmentShader = R"(#version 330 core
in vec4 vColor;
in vec2 vUV;
in vec2 vView;
uniform sampler2D uTex0;
uniform sampler2D uTex1;
uniform int uColorOp;
uniform int uAlphaOp;
uniform int uHasTex0;
uniform int uRule;
uniform int uTaps;
uniform float uTapWeights[21];
uniform vec2 uTapStep;
out vec4 fragColor;
void main() {
  vec4 t = uHasTex0 != 0 ? texture(uTex0, vUV) : vec4(1.0);
  if (uTaps > 0 && uHasTex0 != 0) {
    t = vec4(0.0);
    for (int k = 0; k < uTaps; ++k) t += texture(uTex0, vUV + float(k - uTaps / 2) * uTapStep) * uTapWeights[k];
  }
  vec3 c = uColorOp == 0 ? t.rgb * vColor.rgb : (uColorOp == 1 ? t.rgb : vColor.rgb);
  float a = uAlphaOp == 0 ? t.a * vColor.a : (uAlphaOp == 1 ? t.a : vColor.a);
  if (uRule != 0) {
    float r = texture(uTex1, vView).a;
    a *= uRule == 1 ? r : 1.0 - r;
  }
  fragColor = vec4(c, a);
}
)";

// Returns 0 when the source does not compile, with the shader object already deleted.
GLuint CompileShader(GLenum kind, const char* source) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// internal is how the GPU stores a pixel; format is the layout of the bytes handed to it.
struct GlFormat {
  GLint internal;
  GLenum format;
};
GlFormat GlFormatOf(Format f) {
  switch (f) {
    case Format::kA8:
      // The core profile has no alpha-only format, so the coverage is stored as red and Realize
      // makes the sampler return it as alpha.
      return {GL_R8, GL_RED};
    // B, G, R, A bytes go up as if they were R, G, B, A (a plain copy where
    // a driver would otherwise convert each pixel); the sampler of a CPU
    // texture swaps red and blue back.
    case Format::kX8R8G8B8:
      // Four bytes per pixel go up but only three channels are stored, so alpha samples as 1
      // whatever the X byte holds.
      return {GL_RGB8, GL_RGBA};
    default:
      return {GL_RGBA8, GL_RGBA};
  }
}

Format FormatOfSdl(uint32_t sdl) {
  if (SDL_ISPIXELFORMAT_INDEXED(sdl) || SDL_ISPIXELFORMAT_FOURCC(sdl)) return Format::kUnknown;
  int bpp = SDL_BITSPERPIXEL(sdl);
  // SDL counts 24 bits for a 4-byte pixel with an unused byte, so the byte size is tested
  // separately. The order of the channels plays no part in the result.
  if (SDL_BYTESPERPIXEL(sdl) == 4 && bpp >= 24)
    return SDL_ISPIXELFORMAT_ALPHA(sdl) ? Format::kA8R8G8B8 : Format::kX8R8G8B8;
  if (SDL_BYTESPERPIXEL(sdl) == 3 && bpp == 24) return Format::kR8G8B8;
  return Format::kUnknown;
}

}  // namespace

int32_t BytesPerPixel(Format f) {
  switch (f) {
    case Format::kA8:
      return 1;
    case Format::kR8G8B8:
      return 3;
    case Format::kA8R8G8B8:
    case Format::kX8R8G8B8:
      return 4;
    default:
      // Unknown formats have size 0, so a caller that divides by the result has to rule them out
      // first, as Texture::Create does by its list of formats.
      return 0;
  }
}

int32_t MaxTextureSize() { return g_maxTextureSize.load(); }
void SetMaxTextureSize(int32_t size) { g_maxTextureSize.store(size > 0 ? size : 1); }

// ---- Texture ----

void Texture::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

std::shared_ptr<Texture> Texture::Create(int32_t width, int32_t height, Format format) {
  // kR8G8B8 has a pixel size but cannot become a texture.
  if (format != Format::kA8R8G8B8 && format != Format::kX8R8G8B8 && format != Format::kA8) return nullptr;
  if (width <= 0 || height <= 0 || width > MaxTextureSize() || height > MaxTextureSize()) return nullptr;
  // Worked out in 64 bits, so the limits below see the true size. 16384 x 16384 at 4 bytes makes a
  // pitch of 65536 and 2^30 bytes, well under 2^40.
  uint64_t pitch = uint64_t(width) * uint64_t(BytesPerPixel(format));
  uint64_t bytes = pitch * uint64_t(height);
  if (pitch > uint64_t(INT32_MAX) || bytes > (uint64_t(1) << 40)) return nullptr;
  // calloc: large blocks come as untouched zero pages.
  auto* p = static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
  if (!p) return nullptr;
  std::shared_ptr<Texture> t(new Texture());
  t->width_ = width;
  t->height_ = height;
  t->format_ = format;
  t->pitch_ = int32_t(pitch);
  t->pixels_.reset(p);
  t->dirty_ = true;
  t->dirtyRect_ = {0, 0, width, height};
  return t;
}

// A render target has no pixels in memory: Lock refuses it, and its picture lives only in the
// context that drew it. ReadRenderTarget copies that picture into an ordinary texture.
std::shared_ptr<Texture> Texture::CreateRenderTarget(int32_t width, int32_t height, Format format) {
  if (format != Format::kA8R8G8B8 && format != Format::kX8R8G8B8) return nullptr;
  if (width <= 0 || height <= 0 || width > MaxTextureSize() || height > MaxTextureSize()) return nullptr;
  std::shared_ptr<Texture> t(new Texture());
  t->width_ = width;
  t->height_ = height;
  t->format_ = format;
  t->renderTarget_ = true;
  return t;
}

Texture::~Texture() { QueueRelease({glTexture_, glFramebuffer_, 0, glGeneration_}); }

// The mutex guards only the call itself; locked_ marks the time until Unlock. A second Lock
// therefore fails at once instead of waiting, and on failure out is left as it was.
bool Texture::Lock(LockedRect& out, const Rect* dirty, bool readOnly) {
  std::lock_guard<std::mutex> l(m_);
  if (locked_ || renderTarget_ || !pixels_) return false;
  locked_ = true;
  lockWrites_ = !readOnly;
  // Pixels written outside the given rectangle are not marked for upload, so dirty has to cover
  // everything the caller changes. Null stands for the whole texture.
  lockDirty_ = dirty ? Clip(*dirty, width_, height_) : Rect{0, 0, width_, height_};
  out.bits = pixels_.get();
  out.pitch = pitch_;
  return true;
}

void Texture::Unlock() {
  std::lock_guard<std::mutex> l(m_);
  if (!locked_) return;
  locked_ = false;
  if (lockWrites_ && !IsEmpty(lockDirty_)) {
    // Joined only at Unlock, when the writing is over. An earlier region that has not been
    // uploaded yet is kept by the union.
    dirtyRect_ = dirty_ ? Union(dirtyRect_, lockDirty_) : lockDirty_;
    dirty_ = true;
  }
}

// ---- Buffer ----

std::shared_ptr<Buffer> Buffer::Create(uint32_t bytes) {
  if (bytes == 0 || bytes > (1u << 30)) return nullptr;
  // The nothrow form turns a failed allocation into a null result, and the trailing parentheses
  // fill the memory with zeros.
  std::unique_ptr<uint8_t[]> mem(new (std::nothrow) uint8_t[bytes]());
  if (!mem) return nullptr;
  std::shared_ptr<Buffer> b(new Buffer());
  b->size_ = bytes;
  b->bytes_ = std::move(mem);
  return b;
}

Buffer::~Buffer() { QueueRelease({0, 0, glBuffer_, glGeneration_}); }

uint8_t* Buffer::Lock() {
  std::lock_guard<std::mutex> l(m_);
  if (locked_) return nullptr;
  locked_ = true;
  return bytes_.get();
}

void Buffer::Unlock() {
  std::lock_guard<std::mutex> l(m_);
  if (!locked_) return;
  locked_ = false;
  // Buffers keep no dirty region: one Lock and Unlock sends the whole buffer again at its next
  // use.
  dirty_ = true;
}

// ---- Window system ----

void SetGlAttributes() {
  // Version 3.3 core matches the "#version 330 core" line of both shaders.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  // No depth buffer is asked for: BuildPipeline turns the depth test off, so later draws simply
  // cover earlier ones.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
}

Format DesktopFormat(SDL_Window* window) {
  // Without a window the first display answers.
  int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
  if (index < 0) return Format::kUnknown;
  SDL_DisplayMode m;
  if (SDL_GetDesktopDisplayMode(index, &m) != 0) return Format::kUnknown;
  return FormatOfSdl(m.format);
}

bool ListDisplayModes(SDL_Window* window, std::vector<DisplayModeInfo>& out) {
  out.clear();
  int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
  if (index < 0) return false;
  int n = SDL_GetNumDisplayModes(index);
  if (n < 0) return false;
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m;
    // A failure here leaves the modes read so far in out, so the list is complete only when the
    // function returns true.
    if (SDL_GetDisplayMode(index, i, &m) != 0) return false;
    out.push_back({m.w, m.h, m.refresh_rate, FormatOfSdl(m.format)});
  }
  return true;
}

bool EnterFullScreen(SDL_Window* window, int32_t width, int32_t height) {
  if (!window) return false;
  int index = SDL_GetWindowDisplayIndex(window);
  if (index < 0) return false;
  SDL_DisplayMode want{};
  want.w = width;
  want.h = height;
  SDL_DisplayMode mode;
  // SDL may answer with a larger mode than the one wanted, so anything but the exact size is
  // refused. Refresh rate and pixel format stay zero in the request, which leaves them to SDL.
  if (!SDL_GetClosestDisplayMode(index, &want, &mode) || mode.w != width || mode.h != height) return false;
  // The mode is set first because the switch to full screen uses the mode stored for the window.
  if (SDL_SetWindowDisplayMode(window, &mode) != 0) return false;
  return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0;
}

void LeaveFullScreen(SDL_Window* window, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!window) return;
  SDL_SetWindowFullscreen(window, 0);
  // Entered by maximising: the window must not come back maximised.
  if (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) SDL_RestoreWindow(window);
  SDL_SetWindowBordered(window, SDL_TRUE);
  SDL_SetWindowAlwaysOnTop(window, SDL_FALSE);
  // Comes after the return to windowed state and the restore, so that the size given here is the
  // one that lasts. A size that is not positive keeps the present one.
  if (width > 0 && height > 0) SDL_SetWindowSize(window, width, height);
  SDL_SetWindowPosition(window, x, y);
  SDL_ShowWindow(window);
}

void GetWindowRect(SDL_Window* window, int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
  x = y = width = height = 0;
  if (!window) return;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &width, &height);
}

void GetDrawableSize(SDL_Window* window, int32_t& width, int32_t& height) {
  width = height = 0;
  // Measured in pixels, which on a high-density display can differ from the window units of
  // GetWindowRect.
  if (window) SDL_GL_GetDrawableSize(window, &width, &height);
}

// ---- GlDevice ----

GlDevice::GlDevice() {
  Identity(world_);
  Identity(view_);
  Identity(proj_);
}

GlDevice::~GlDevice() { DestroyContext(); }

bool GlDevice::CreateContext(SDL_Window* window) {
  // An existing context is kept and counts as success, whichever window is passed.
  if (context_) return true;
  // The driver does not survive a context made on a dead connection.
  if (!window || DisplayLost()) return false;
  SetGlAttributes();
  SDL_GLContext ctx = SDL_GL_CreateContext(window);
  if (!ctx) return false;
  // Created current on this thread: let it go so the game thread can take
  // it (and read the limits there).
  SDL_GL_MakeCurrent(window, nullptr);
  window_ = window;
  context_ = ctx;
  ownsContext_ = true;
  // A new generation makes each texture and buffer discard its old GL names and build new objects
  // at its next Realize.
  generation_ = NewGeneration();
  maxTextureSize_ = 0;
  // The limit and the pipeline need a current context, so the first MakeCurrent fills them in.
  ready_ = false;
  return true;
}

// The caller keeps ownership, and DestroyContext only forgets the context. Unlike CreateContext,
// this fails when a context is already held.
bool GlDevice::AdoptContext(SDL_Window* window, void* context) {
  if (context_ || !window || !context) return false;
  window_ = window;
  context_ = context;
  ownsContext_ = false;
  generation_ = NewGeneration();
  maxTextureSize_ = 0;
  ready_ = false;
  return true;
}

void GlDevice::DestroyContext() {
  if (!context_) return;
  {
    // Taking the generation off the live list first makes the destructors started by the resets
    // below queue nothing. The block must end before those resets, because QueueRelease locks the
    // same mutex.
    std::lock_guard<std::mutex> l(g_releasedMutex);
    std::erase_if(g_released, [&](const Released& r) { return r.generation == generation_; });
    std::erase(g_liveGenerations, generation_);
  }
  target_.reset();
  textures_[0].reset();
  textures_[1].reset();
  vertices_.reset();
  indices_.reset();
  // After a lost display the driver would wait for ever on the connection.
  if (ownsContext_ && !DisplayLost()) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  context_ = nullptr;
  window_ = nullptr;
  ready_ = false;
  program_ = vao_ = sampler0_ = sampler1_ = 0;
}

// Call it on the thread that will draw. The first success per context also builds the pipeline; if
// that fails, ready_ stays false and the next call tries again.
bool GlDevice::MakeCurrent() {
  if (!context_) return false;
  if (SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_)) != 0) return false;
  if (!ready_) {
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    maxTextureSize_ = max > 0 ? max : 2048;
    SetMaxTextureSize(maxTextureSize_);
    if (!BuildPipeline()) return false;
    // Swaps wait for the display's refresh, or happen at once where the driver refuses that.
    if (SDL_GL_SetSwapInterval(1) != 0) SDL_GL_SetSwapInterval(0);
    ready_ = true;
  }
  return true;
}

void GlDevice::ReleaseCurrent() {
  if (DisplayLost()) return;
  // Lets go only when this context is the calling thread's current one, so another context is not
  // unbound by mistake.
  if (context_ && SDL_GL_GetCurrentContext() == context_) SDL_GL_MakeCurrent(window_, nullptr);
}

bool GlDevice::BuildPipeline() {
  GLuint vs = CompileShader(GL_VERTEX_SHADER, kVertexShader);
  GLuint fs = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader);
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return false;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glLinkProgram(p);
  // The linked program keeps what it needs; the shader objects go when the program no longer holds
  // them.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(p);
    return false;
  }
  program_ = p;
  // glUniform1i writes to the program in use, so this has to come before the texture units are
  // assigned below.
  glUseProgram(p);
  uWorldView_ = glGetUniformLocation(p, "uWorldView");
  uProj_ = glGetUniformLocation(p, "uProj");
  uFlipY_ = glGetUniformLocation(p, "uFlipY");
  uColorOp_ = glGetUniformLocation(p, "uColorOp");
  uAlphaOp_ = glGetUniformLocation(p, "uAlphaOp");
  uHasTex0_ = glGetUniformLocation(p, "uHasTex0");
  uRule_ = glGetUniformLocation(p, "uRule");
  uTaps_ = glGetUniformLocation(p, "uTaps");
  uTapWeights_ = glGetUniformLocation(p, "uTapWeights");
  uTapStep_ = glGetUniformLocation(p, "uTapStep");
  glUniform1i(glGetUniformLocation(p, "uTex0"), 0);
  glUniform1i(glGetUniformLocation(p, "uTex1"), 1);

  // The core profile draws nothing without a bound vertex array. One is enough, as PrepareDraw
  // sets the attributes anew for each draw.
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  GLuint samplers[2];
  glGenSamplers(2, samplers);
  sampler0_ = samplers[0];
  sampler1_ = samplers[1];
  for (GLuint s : samplers) {
    // Clamping repeats the edge pixel, so filtering and outlying taps do not pull in the opposite
    // side.
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
  // Sampler objects override the filter and wrap settings of a texture, so Realize sets neither.
  glBindSampler(0, sampler0_);
  glBindSampler(1, sampler1_);
  // Rows of one-byte pixels are tightly packed: with the default alignment of 4, a row 5 pixels
  // wide would be read as 8 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  return true;
}

void GlDevice::SetBackBufferSize(int32_t width, int32_t height) {
  backWidth_ = width;
  backHeight_ = height;
  // With a render target set, the viewport belongs to that target; returning to the back buffer
  // picks up the new size.
  if (!target_) viewport_ = {0, 0, width, height, 0.0f, 1.0f};
}

void GlDevice::CollectReleased() {
  std::vector<Released> mine;
  {
    std::lock_guard<std::mutex> l(g_releasedMutex);
    // Moves this context's entries to the tail, where they are cut off as one range; those of
    // other contexts stay queued for their own device. The lock ends before the GL deletions, so
    // destructors on other threads do not wait for the driver.
    auto it = std::stable_partition(g_released.begin(), g_released.end(),
                                    [&](const Released& r) { return r.generation != generation_; });
    mine.assign(it, g_released.end());
    g_released.erase(it, g_released.end());
  }
  if (!ready_) return;
  for (const Released& r : mine) {
    if (r.framebuffer) glDeleteFramebuffers(1, &r.framebuffer);
    if (r.texture) glDeleteTextures(1, &r.texture);
    if (r.buffer) glDeleteBuffers(1, &r.buffer);
  }
}

// Gives t its GL objects in this context and brings its pixels up to date. It may bind t to the
// active texture unit, but does not when nothing needs uploading, so callers select the unit first
// and bind the texture themselves.
bool GlDevice::Realize(Texture& t) {
  if (t.glGeneration_ != generation_) {
    // Made by an older context (gone with it), or never made.
    t.glTexture_ = 0;
    t.glFramebuffer_ = 0;
    t.glGeneration_ = generation_;
  }
  bool fresh = false;
  if (!t.glTexture_) {
    GlFormat f = GlFormatOf(t.format_);
    glGenTextures(1, &t.glTexture_);
    glBindTexture(GL_TEXTURE_2D, t.glTexture_);
    // Only level 0 is filled, so sampling is confined to it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (t.format_ == Format::kA8) {
      // Colour reads as zero and the stored red channel as alpha.
      const GLint swizzle[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
      glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    } else if (!t.renderTarget_) {
      // Render targets are left out, since the GPU writes their channels in true order.
      const GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
      glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    glTexImage2D(GL_TEXTURE_2D, 0, f.internal, t.width_, t.height_, 0, f.format, GL_UNSIGNED_BYTE, nullptr);
    fresh = true;
    if (t.renderTarget_) {
      glGenFramebuffers(1, &t.glFramebuffer_);
      glBindFramebuffer(GL_FRAMEBUFFER, t.glFramebuffer_);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.glTexture_, 0);
      bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
      if (complete) {
        // A new target's contents are undefined. With the scissor test off the clear reaches all
        // of it, leaving opaque black.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      // PrepareDraw realises textures after it has bound its target, so the framebuffer in use is
      // put back here; otherwise the draw would land in the wrong place.
      glBindFramebuffer(GL_FRAMEBUFFER,
                        target_ && target_->glGeneration_ == generation_ ? target_->glFramebuffer_ : 0);
      if (!complete) {
        glDeleteFramebuffers(1, &t.glFramebuffer_);
        glDeleteTextures(1, &t.glTexture_);
        t.glFramebuffer_ = t.glTexture_ = 0;
        return false;
      }
    }
  }
  if (!t.renderTarget_) Upload(t, fresh);
  return true;
}

void GlDevice::Upload(Texture& t, bool whole) {
  // Held through the upload, so Lock cannot hand out the pixels while GL is copying them.
  std::lock_guard<std::mutex> l(t.m_);
  if (t.locked_) {
    // Being written: draw what was uploaded before, upload next time.
    if (whole) {
      // A new texture holds nothing on the GPU yet, so all of it stays due, not just the region
      // last written.
      t.dirty_ = true;
      t.dirtyRect_ = {0, 0, t.width_, t.height_};
    }
    return;
  }
  Rect r = whole ? Rect{0, 0, t.width_, t.height_} : t.dirtyRect_;
  if (!whole && !t.dirty_) return;
  t.dirty_ = false;
  t.dirtyRect_ = {};
  if (IsEmpty(r)) return;
  int32_t bpp = BytesPerPixel(t.format_);
  GlFormat f = GlFormatOf(t.format_);
  glBindTexture(GL_TEXTURE_2D, t.glTexture_);
  // Counted in pixels, this makes GL step by the full pitch between rows although only part of
  // each row is sent.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, t.pitch_ / bpp);
  // The first pixel of r: with left 10, top 2, a pitch of 400 and 4 bytes per pixel, the offset is
  // 2 x 400 + 10 x 4 = 840.
  const uint8_t* p = t.pixels_.get() + size_t(r.top) * size_t(t.pitch_) + size_t(r.left) * size_t(bpp);
  glTexSubImage2D(GL_TEXTURE_2D, 0, r.left, r.top, r.right - r.left, r.bottom - r.top, f.format,
                  GL_UNSIGNED_BYTE, p);
  // The setting is global to the context and would skew the next upload from a texture of another
  // width.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

bool GlDevice::Realize(Buffer& b, uint32_t target) {
  if (b.glGeneration_ != generation_) {
    b.glBuffer_ = 0;
    b.glGeneration_ = generation_;
  }
  bool fresh = false;
  if (!b.glBuffer_) {
    glGenBuffers(1, &b.glBuffer_);
    fresh = true;
  }
  // Stays bound on return, and both callers rely on it: the attribute pointers take the array
  // buffer, the indexed draw takes the element buffer.
  glBindBuffer(target, b.glBuffer_);
  std::lock_guard<std::mutex> l(b.m_);
  if (b.locked_) {
    // Being written: keep the old contents for this draw.
    if (fresh) glBufferData(target, b.size_, nullptr, GL_DYNAMIC_DRAW);
    // Keeps the upload due for the first draw after Unlock.
    b.dirty_ = true;
  } else if (fresh || b.dirty_) {
    // Respecifying the whole store lets the driver give it new memory while earlier draws still
    // read the old.
    glBufferData(target, b.size_, b.bytes_.get(), GL_DYNAMIC_DRAW);
    b.dirty_ = false;
  }
  return true;
}

// A texture that is not a render target is ignored and the present target stays. Each accepted
// change resets the viewport to the full target, so SetViewport has to come afterwards.
void GlDevice::SetRenderTarget(std::shared_ptr<Texture> target) {
  if (target && !target->IsRenderTarget()) return;
  target_ = std::move(target);
  if (target_)
    viewport_ = {0, 0, target_->Width(), target_->Height(), 0.0f, 1.0f};
  else
    viewport_ = {0, 0, backWidth_, backHeight_, 0.0f, 1.0f};
}

void GlDevice::SetViewport(const Viewport& vp) { viewport_ = vp; }

void GlDevice::BindTargetAndViewport() {
  GLuint fbo = 0;
  int32_t height = backHeight_;
  if (target_ && Realize(*target_)) {
    fbo = target_->glFramebuffer_;
    height = target_->Height();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // Row 0 of a target is the picture's top; the back buffer's is its bottom.
  int32_t y = fbo ? viewport_.y : height - viewport_.y - viewport_.height;
  // GL counts y from the bottom. On a back buffer 600 high, a viewport at y 100 with height 200
  // starts at 600 - 100 - 200 = 300.
  glViewport(viewport_.x, y, viewport_.width, viewport_.height);
  // Flipping targets puts their top row first, as in textures filled from memory, so both kinds
  // are sampled with the same coordinates.
  glUniform1f(uFlipY_, fbo ? -1.0f : 1.0f);
}

void GlDevice::Clear(uint32_t argb) {
  if (!ready_) return;
  // BindTargetAndViewport sets a uniform, which needs the program in use.
  glUseProgram(program_);
  BindTargetAndViewport();
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  // glClear ignores the viewport, so a scissor box of the same rectangle confines it. The box is
  // read back from GL because y has already been converted there.
  glEnable(GL_SCISSOR_TEST);
  glScissor(vp[0], vp[1], std::max(vp[2], 0), std::max(vp[3], 0));
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
               float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Left on, the box would clip the draws that follow.
  glDisable(GL_SCISSOR_TEST);
}

void GlDevice::SetTransform(TransformKind kind, const float m[16]) {
  float* dst = kind == TransformKind::kWorld ? world_ : kind == TransformKind::kView ? view_ : proj_;
  std::memcpy(dst, m, sizeof(float) * 16);
}

void GlDevice::SetTexture(int stage, std::shared_ptr<Texture> texture) {
  if (stage < 0 || stage > 1) return;
  textures_[stage] = std::move(texture);
}

void GlDevice::SetTaps(int32_t count, const float* weights, float stepU, float stepV) {
  // Null weights or a count below 1 turn the taps off, and the shader then samples texture 0 once.
  tapCount_ = weights ? std::clamp<int32_t>(count, 0, kMaxTaps) : 0;
  if (tapCount_ > 0) std::memcpy(tapWeights_, weights, sizeof(float) * size_t(tapCount_));
  tapStepU_ = stepU;
  tapStepV_ = stepV;
}

void GlDevice::SetStreamSource(std::shared_ptr<Buffer> vertices, VertexLayout layout) {
  vertices_ = std::move(vertices);
  layout_ = layout;
}

void GlDevice::SetIndices(std::shared_ptr<Buffer> indices) { indices_ = std::move(indices); }

// Sends the complete stored state for each draw, so the order of the setters between draws does
// not matter. Returns false, with nothing sent, before MakeCurrent has succeeded or without a
// vertex buffer.
bool GlDevice::PrepareDraw() {
  if (!ready_ || !vertices_) return false;
  glUseProgram(program_);
  glBindVertexArray(vao_);
  BindTargetAndViewport();

  float wv[16];
  Multiply(world_, view_, wv);
  // The matrices are row-major and meant for row vectors. Passed without transposing, GL reads
  // rows as columns, so uWorldView * v in the shader equals v x world x view.
  glUniformMatrix4fv(uWorldView_, 1, GL_FALSE, wv);
  glUniformMatrix4fv(uProj_, 1, GL_FALSE, proj_);
  glUniform1i(uColorOp_, int(colorOp_));
  glUniform1i(uAlphaOp_, int(alphaOp_));

  // A unit left without a texture is emptied, so the target being drawn
  // into is never bound for sampling.
  bool has0 = false;
  // The unit is chosen before Realize, whose uploads bind to the active unit.
  glActiveTexture(GL_TEXTURE0);
  if (textures_[0] && textures_[0] != target_ && Realize(*textures_[0])) has0 = true;
  glBindTexture(GL_TEXTURE_2D, has0 ? textures_[0]->glTexture_ : 0);
  glUniform1i(uHasTex0_, has0 ? 1 : 0);
  bool rule = false;
  glActiveTexture(GL_TEXTURE1);
  if (ruleStage_ != RuleStage::kDisabled && textures_[1] && textures_[1] != target_ && Realize(*textures_[1]))
    rule = true;
  glBindTexture(GL_TEXTURE_2D, rule ? textures_[1]->glTexture_ : 0);
  glActiveTexture(GL_TEXTURE0);
  glUniform1i(uRule_, rule ? int(ruleStage_) : 0);
  glUniform1i(uTaps_, tapCount_);
  if (tapCount_ > 0) {
    glUniform1fv(uTapWeights_, tapCount_, tapWeights_);
    glUniform2f(uTapStep_, tapStepU_, tapStepV_);
  }
  // Only the picture's sampler follows the filter settings; the rule's stays linear as
  // BuildPipeline made it.
  glSamplerParameteri(sampler0_, GL_TEXTURE_MAG_FILTER,
                      magFilter_ == Filter::kPoint ? GL_NEAREST : GL_LINEAR);
  glSamplerParameteri(sampler0_, GL_TEXTURE_MIN_FILTER,
                      minFilter_ == Filter::kPoint ? GL_NEAREST : GL_LINEAR);

  if (blendOn_) {
    glEnable(GL_BLEND);
    // kSrcAlphaOne adds the source, scaled by its alpha, to what is there; otherwise the source
    // covers it in proportion to alpha.
    glBlendFunc(GL_SRC_ALPHA, blendMode_ == BlendMode::kSrcAlphaOne ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }

  // Must precede the attribute pointers, which record the buffer bound at that moment.
  Realize(*vertices_, GL_ARRAY_BUFFER);
  GLsizei stride = layout_ == VertexLayout::kTextured ? kTexturedStride : kPlainStride;
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(0));
  glEnableVertexAttribArray(1);
  // GL_BGRA reads a colour stored as B, G, R, A bytes, and normalising maps 0 to 255 onto 0 to 1.
  // It follows the 12 bytes of position.
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<const void*>(12));
  if (layout_ == VertexLayout::kTextured) {
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(16));
  } else {
    glDisableVertexAttribArray(2);
    // With the array off, this constant stands in for each vertex's texture coordinates.
    glVertexAttrib2f(2, 0.0f, 0.0f);
  }
  return true;
}

void GlDevice::DrawStrip(int32_t startVertex, int32_t primitives) {
  if (primitives <= 0 || startVertex < 0 || !vertices_) return;
  uint64_t stride = layout_ == VertexLayout::kTextured ? kTexturedStride : kPlainStride;
  // A strip of n triangles takes n + 2 vertices: 2 triangles from vertex 4 read vertices 4 to 7,
  // so the buffer must hold 8. The 64-bit sum cannot wrap.
  if ((uint64_t(startVertex) + uint64_t(primitives) + 2) * stride > vertices_->Size()) return;
  if (!PrepareDraw()) return;
  glDrawArrays(GL_TRIANGLE_STRIP, startVertex, primitives + 2);
}

void GlDevice::DrawIndexedStrip(int32_t baseVertex, int32_t startIndex, int32_t primitives) {
  if (primitives <= 0 || startIndex < 0 || baseVertex < 0 || !vertices_ || !indices_) return;
  // Indices are 16 bits wide, hence the factor 2.
  if ((uint64_t(startIndex) + uint64_t(primitives) + 2) * 2 > indices_->Size()) return;
  if (!PrepareDraw()) return;
  // The element buffer binding belongs to the vertex array, so it has to follow PrepareDraw, which
  // binds that array.
  Realize(*indices_, GL_ELEMENT_ARRAY_BUFFER);
  glDrawElementsBaseVertex(GL_TRIANGLE_STRIP, primitives + 2, GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(uintptr_t(startIndex) * 2), baseVertex);
}

bool GlDevice::ReadRenderTarget(Texture& target, Texture& dest) {
  if (!ready_ || !target.IsRenderTarget() || dest.IsRenderTarget()) return false;
  if (dest.Width() != target.Width() || dest.Height() != target.Height() ||
      BytesPerPixel(dest.GetFormat()) != 4)
    return false;
  if (!Realize(target)) return false;
  LockedRect lr;
  if (!dest.Lock(lr)) return false;
  // Empties errors left by earlier calls, so the check after the read concerns the read alone. The
  // bound of 16 keeps the loop finite should the driver go on reporting errors.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.glFramebuffer_);
  glPixelStorei(GL_PACK_ROW_LENGTH, lr.pitch / 4);
  // Waits until the GPU has finished the target. Rows need no reversing, since targets are drawn
  // with their top row first.
  glReadPixels(0, 0, target.Width(), target.Height(), GL_BGRA, GL_UNSIGNED_BYTE, lr.bits);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  bool ok = glGetError() == GL_NO_ERROR;
  dest.Unlock();
  return ok;
}

DeviceResult GlDevice::Present() {
  if (!ready_ || DisplayLost()) return DeviceResult::kFailed;
  // The swap shows the back buffer. The chosen target_ is kept, and the next draw or Clear binds
  // it again.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  SDL_GL_SwapWindow(window_);
  return DeviceResult::kOk;
}

}  // namespace tovrik::gfx
