/*
 * Finds a back-buffer format and display mode the backend accepts, makes or resets the device with
 * them, and hands the resulting size to the thread that draws. CreateGraphicsDevice and
 * SwitchScreenMode share the same search, TryBackBuffers, and keep its outcome in one
 * PresentParamSet for each mode. A successful change runs TakeBackBufferSize, UpdateLetterbox and
 * Publish in that order, because each uses what the one before stored. Publish fills pending_
 * under stateMutex_, and BeginFrame copies it to frame_, which the size, viewport and cursor
 * getters read. Open or SetBackend has to install a backend before a device can be made.
 */
#include "render/graphics_device.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/message_box.h"
#include "platform/window.h"
#include "resources/strings.h"

namespace tovrik {

GraphicsDevice g_GraphicsDevice;

// ---- Pure helpers ----

std::vector<DisplayMode> OrderDisplayModes(std::vector<DisplayMode> modes, int32_t screenW, int32_t screenH) {
  std::stable_sort(modes.begin(), modes.end(), [](const DisplayMode& a, const DisplayMode& b) {
    return a.width != b.width ? a.width < b.width : a.height < b.height;
  });
  // Refresh rate is not compared. The sort is stable, so of several modes with one size the one
  // listed first survives, with its own refresh rate.
  modes.erase(std::unique(modes.begin(), modes.end(),
                          [](const DisplayMode& a, const DisplayMode& b) {
                            return a.width == b.width && a.height == b.height;
                          }),
              modes.end());
  if (modes.empty()) return modes;
  size_t n = modes.size();
  // Without a mode larger in both directions the order starts at the largest mode and only goes
  // down.
  size_t k = n - 1;
  for (size_t i = 0; i < n; ++i) {
    // Both sides must be larger. For a 1280 x 720 game and the modes 800 x 600, 1280 x 720 and
    // 1920 x 1080, the first hit is index 2, so k is 1 and the order becomes 1280 x 720, 1920 x
    // 1080, 800 x 600.
    if (int64_t(modes[i].width) > screenW && int64_t(modes[i].height) > screenH) {
      k = i == 0 ? 0 : i - 1;
      break;
    }
  }
  std::vector<DisplayMode> order;
  order.reserve(n);
  for (size_t i = k; i < n; ++i) order.push_back(modes[i]);
  // The test comes before the decrement, so this visits k - 1 down to 0 and nothing when k is 0,
  // without the unsigned index wrapping.
  for (size_t i = k; i-- > 0;) order.push_back(modes[i]);
  return order;
}

// Fits the full height first and falls back to the full width when that is too wide. A 1280 x 720
// game in a 1280 x 1024 back buffer gives vw = 1820, which exceeds 1280, so the result is 1280 x
// 720 at y = (1024 - 720) / 2 = 152. A game size that is not positive gives the whole back buffer,
// which also avoids dividing by zero.
gfx::Viewport ComputeLetterbox(int32_t screenW, int32_t screenH, int32_t backW, int32_t backH) {
  if (screenW <= 0 || screenH <= 0) return {0, 0, backW, backH, 0.0f, 1.0f};
  // trunc(W / H x bh) and trunc(bw / (W / H)), exactly.
  int64_t vw = int64_t(backH) * screenW / screenH;
  int64_t vh = backH;
  if (vw > backW) {
    vw = backW;
    vh = int64_t(backW) * screenH / screenW;
  }
  int64_t x = (backW - vw) / 2, y = (backH - vh) / 2;
  return {int32_t(std::max<int64_t>(x, 0)),
          int32_t(std::max<int64_t>(y, 0)),
          int32_t(vw),
          int32_t(vh),
          0.0f,
          1.0f};
}

void MapCursorToScreenUnits(bool fullScreen, const gfx::Viewport& letterbox, int32_t backHeight, float cx,
                            float cy, float& x, float& y) {
  if (fullScreen) {
    if (letterbox.height <= 0) {
      x = y = 0;
      return;
    }
    // Both axes are divided by the height, which keeps the units square. With a 1280 x 720 picture
    // at y = 152, the cursor (640, 512) becomes about (0.889, 0.5).
    x = (cx - float(letterbox.x)) / float(letterbox.height);
    y = (cy - float(letterbox.y)) / float(letterbox.height);
    return;
  }
  if (backHeight <= 0) {
    x = y = 0;
    return;
  }
  x = cx / float(backHeight);
  y = cy / float(backHeight);
}

// ---- The SDL and GL backend ----

namespace {

class SdlDisplayBackend : public DisplayBackend {
 public:
  SdlDisplayBackend(SDL_Window* window, gfx::GlDevice& gl) : window_(window), gl_(gl) {}

  bool CheckDeviceType(gfx::Format format, bool windowed) override {
    // A window shares the desktop's format, so only that one matches; full screen needs at least
    // one listed mode with the format.
    if (windowed) return gfx::DesktopFormat(window_) == format;
    std::vector<gfx::DisplayModeInfo> modes;
    if (!gfx::ListDisplayModes(window_, modes)) return false;
    return std::any_of(modes.begin(), modes.end(),
                       [&](const gfx::DisplayModeInfo& m) { return m.format == format; });
  }

  // OpenGL 3.3 always has RGBA8 textures.
  bool CheckTextureFormat(gfx::Format) override { return true; }

  // Modes without a positive size are dropped and a negative refresh rate becomes 0, since the
  // casts to unsigned would turn negative values into huge ones.
  bool ListModes(gfx::Format format, std::vector<DisplayMode>& out) override {
    out.clear();
    std::vector<gfx::DisplayModeInfo> modes;
    if (!gfx::ListDisplayModes(window_, modes)) return false;
    for (const auto& m : modes)
      if (m.format == format && m.width > 0 && m.height > 0)
        out.push_back(
            {uint32_t(m.width), uint32_t(m.height), uint32_t(std::max(m.refreshRate, 0)), m.format});
    return true;
  }

  // Full screen is entered before the context is made, and a refused mode fails the attempt
  // without trying to make one.
  gfx::DeviceResult CreateDevice(const PresentParams& p) override {
    if (!p.windowed &&
        !gfx::EnterFullScreen(window_, int32_t(p.backBufferWidth), int32_t(p.backBufferHeight)))
      return gfx::DeviceResult::kFailed;
    return gl_.CreateContext(window_) ? gfx::DeviceResult::kOk : gfx::DeviceResult::kFailed;
  }

  // The default framebuffer follows the window; a reset is a mode change.
  gfx::DeviceResult Reset(const PresentParams& p) override {
    if (!gl_.HasContext()) return gfx::DeviceResult::kFailed;
    if (!p.windowed &&
        !gfx::EnterFullScreen(window_, int32_t(p.backBufferWidth), int32_t(p.backBufferHeight)))
      return gfx::DeviceResult::kFailed;
    return gfx::DeviceResult::kOk;
  }

  // GL contexts are not lost.
  gfx::DeviceResult TestCooperativeLevel() override { return gfx::DeviceResult::kOk; }

  // Acts only on leaving full screen. Entering needs the mode's size, so CreateDevice and Reset do
  // it.
  void SetWindowStyle(bool fullScreen, const WindowRect& restore) override {
    if (!fullScreen) gfx::LeaveFullScreen(window_, restore.x, restore.y, restore.w, restore.h);
  }

  WindowRect GetWindowRect() override {
    WindowRect r;
    gfx::GetWindowRect(window_, r.x, r.y, r.w, r.h);
    return r;
  }

  // A separately kept normal rectangle exists only for the main window; for another window the
  // current rectangle has to serve.
  WindowRect GetNormalRect() override {
    if (window_ == MainWindowHandle()) return MainWindowNormalRect();
    return GetWindowRect();
  }

  void GetBackBufferSize(const PresentParams& p, int32_t& width, int32_t& height) override {
    // In full screen the requested mode is taken as the size. A zero in either dimension, as in
    // windowed parameters, falls through to the window's drawable size.
    if (!p.windowed && p.backBufferWidth && p.backBufferHeight) {
      width = int32_t(p.backBufferWidth);
      height = int32_t(p.backBufferHeight);
      return;
    }
    gfx::GetDrawableSize(window_, width, height);
  }

  void ReleaseDevice() override { gl_.DestroyContext(); }

  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  SDL_Window* window_;
  gfx::GlDevice& gl_;
};

}  // namespace

std::unique_ptr<DisplayBackend> MakeSdlDisplayBackend(SDL_Window* window, gfx::GlDevice& gl) {
  return std::make_unique<SdlDisplayBackend>(window, gl);
}

// ---- GraphicsDevice ----

GraphicsDevice::GraphicsDevice() {
  SetIdentityMatrix(projection);
  SetIdentityMatrix(view);
  SetIdentityMatrix(world);
}

GraphicsDevice::~GraphicsDevice() { Release(); }

void GraphicsDevice::Configure(int32_t screenWidth, int32_t screenHeight, std::u16string caption) {
  // A size that is not positive leaves the earlier one in place, so the later divisions by width
  // and height stay defined. The caption is replaced either way.
  if (screenWidth > 0 && screenHeight > 0) {
    screenWidth_ = screenWidth;
    screenHeight_ = screenHeight;
  }
  caption_ = std::move(caption);
}

void GraphicsDevice::SetWindowModeHook(std::function<void(int32_t)> hook) {
  windowModeHook_ = std::move(hook);
}
void GraphicsDevice::SetReleaseTargetsHook(std::function<void()> hook) {
  releaseTargetsHook_ = std::move(hook);
}

bool GraphicsDevice::Open(SDL_Window* window) {
  if (!window) return false;
  backend_ = MakeSdlDisplayBackend(window, gl_);
  return true;
}

void GraphicsDevice::SetBackend(std::unique_ptr<DisplayBackend> backend) {
  // The old backend must let its device go before it is replaced. This also clears the published
  // state, so the next device starts as a first one.
  Release();
  backend_ = std::move(backend);
}

// The first format the display accepts decides. If textures cannot go with it the search ends
// there instead of trying the next, and format is written only on success.
bool GraphicsDevice::ChooseBackBufferFormat(bool windowed, gfx::Format& format) {
  if (!backend_) return false;
  for (gfx::Format f : {gfx::Format::kX8R8G8B8, gfx::Format::kA8R8G8B8, gfx::Format::kR8G8B8}) {
    if (backend_->CheckDeviceType(f, windowed)) {
      if (!backend_->CheckTextureFormat(f)) return false;
      format = f;
      return true;
    }
  }
  return false;
}

bool GraphicsDevice::ListDisplayModes(gfx::Format format, std::vector<DisplayMode>& out) {
  out.clear();
  if (!backend_) return false;
  std::vector<DisplayMode> modes;
  if (!backend_->ListModes(format, modes)) return false;
  out = OrderDisplayModes(std::move(modes), screenWidth_, screenHeight_);
  return true;
}

// Windowed: two back buffers, then one. Full screen: each display mode in
// trying order, two back buffers then one, until an attempt succeeds.
bool GraphicsDevice::TryBackBuffers(PresentParamSet& set, gfx::Format format, bool windowed,
                                    const std::function<gfx::DeviceResult(const PresentParams&)>& attempt) {
  auto tryCounts = [&] {
    for (uint32_t count : {2u, 1u}) {
      // The values are written into the set itself, so after a success it holds the working
      // combination and later resets can reuse it.
      set.params.backBufferCount = count;
      if (attempt(set.params) == gfx::DeviceResult::kOk) return true;
    }
    return false;
  };
  if (windowed) return tryCounts();
  std::vector<DisplayMode> modes;
  if (!ListDisplayModes(format, modes)) return false;
  for (const DisplayMode& m : modes) {
    set.params.backBufferWidth = m.width;
    set.params.backBufferHeight = m.height;
    if (tryCounts()) return true;
  }
  return false;
}

// Returns 0 or a kDevice code. The outcome is stored in tried and usable either way, which lets
// SwitchScreenMode skip the search for this mode later.
int32_t GraphicsDevice::CreateDeviceInMode(bool windowed) {
  PresentParamSet& set = SetOf(windowed);
  gfx::Format format;
  if (!ChooseBackBufferFormat(windowed, format)) {
    set.tried = 1;
    set.usable = 0;
    return kDeviceNoFormat;
  }
  set.backBufferFormat = format;
  set.params.backBufferFormat = format;
  // Runs before the attempts so that the window's rectangle is stored before the backend changes
  // the display mode.
  ApplyWindowStyle(!windowed);

  const bool ok = TryBackBuffers(set, format, windowed, [this](const PresentParams& p) {
    return backend_->CreateDevice(p);
  });
  set.tried = 1;
  set.usable = ok ? 1 : 0;
  if (!ok) return kDeviceNotCreated;
  // TakeBackBufferSize reads the parameters through current_, so this has to be set first.
  current_ = &set;
  fullScreen_ = !windowed;
  hasDevice_ = true;
  TakeBackBufferSize();
  return 0;
}

// Tries the requested mode, then the other one if the user agrees. A failure carries
// kDeviceRefused on top of the last reason: no format gives 0x101, no device 0x102.
int32_t GraphicsDevice::CreateGraphicsDevice(bool fullScreen) {
  if (!backend_) return kDeviceNotCreated | kDeviceRefused;
  windowedSet_ = {};
  fullScreenSet_ = {};
  windowedSet_.params.windowed = true;
  fullScreenSet_.params.windowed = false;
  savedRect_ = backend_->GetNormalRect();

  bool wantFull = fullScreen;
  for (int round = 0;; ++round) {
    int32_t r = CreateDeviceInMode(!wantFull);
    if (r == 0) break;
    // The second round was already the other mode, so there is nothing left to offer.
    if (round > 0) return r | kDeviceRefused;
    MessageBoxRequest q;
    q.caption = caption_;
    q.text = std::u16string(LoadString(wantFull ? str::kAskWindowed : str::kAskFullScreen));
    q.buttons = MsgBoxButtons::kYesNo;
    q.icon = MsgBoxIcon::kQuestion;
    q.defaultAnswer = MsgBoxResult::kYes;
    if (ShowMessageBox(q) != MsgBoxResult::kYes) return r | kDeviceRefused;
    wantFull = !wantFull;
  }

  UpdateLetterbox();
  SetIdentityMatrix(view);
  // Scales x from 0 to W / H down to 0 to 1, the range the projection expects. At 1280 x 720 the
  // factor is 0.5625, which takes the right edge at 1.778 to 1.
  view.m[0][0] = float(screenHeight_) / float(screenWidth_);
  BuildProjection();
  SetIdentityMatrix(world);
  if (windowModeHook_) windowModeHook_(fullScreen_ ? 0 : 1);
  Publish();
  return 0;
}

void GraphicsDevice::BuildProjection() {
  // [0, 1] x [0, 1] to clip space with y downwards. GL samples texel centres
  // at pixel centres already, so there is no half-pixel shift.
  SetIdentityMatrix(projection);
  projection.m[0][0] = 2.0f;
  projection.m[1][1] = -2.0f;
  projection.m[3][0] = -1.0f;
  projection.m[3][1] = 1.0f;
}

// Callers run this before the backend's CreateDevice or Reset, so the rectangle saved for the
// return is the one from before the switch.
void GraphicsDevice::ApplyWindowStyle(bool fullScreen) {
  if (!backend_) return;
  // Entered by maximising, the window is desktop-sized by now: it comes
  // back at the size it had before.
  if (fullScreen) savedRect_ = backend_->GetNormalRect();
  backend_->SetWindowStyle(fullScreen, savedRect_);
}

void GraphicsDevice::UpdateLetterbox() {
  // letterbox_ keeps its old value while windowed; Publish then puts the whole back buffer in its
  // place, so a window has no bars.
  if (!fullScreen_) return;
  letterbox_ = ComputeLetterbox(screenWidth_, screenHeight_, backWidth_, backHeight_);
}

void GraphicsDevice::TakeBackBufferSize() {
  if (backend_ && current_) backend_->GetBackBufferSize(current_->params, backWidth_, backHeight_);
}

void GraphicsDevice::Publish() {
  std::lock_guard<std::mutex> l(stateMutex_);
  pending_.fullScreen = fullScreen_;
  pending_.backWidth = backWidth_;
  pending_.backHeight = backHeight_;
  pending_.letterbox = fullScreen_ ? letterbox_ : gfx::Viewport{0, 0, backWidth_, backHeight_, 0.0f, 1.0f};
  // Only the latest state counts: three publishes between two frames move this on by 3, but
  // BeginFrame sees one difference and applies one change.
  ++pendingGeneration_;
}

bool GraphicsDevice::SwitchScreenMode(bool fullScreen) {
  if (!backend_ || !current_) return false;
  if (fullScreen == fullScreen_) return true;
  ApplyWindowStyle(fullScreen);
  PresentParamSet& set = SetOf(!fullScreen);
  // Set before the reset because done works out the new size and letterbox from current_ and
  // fullScreen_.
  current_ = &set;
  fullScreen_ = fullScreen;

  auto done = [&] {
    TakeBackBufferSize();
    UpdateLetterbox();
    Publish();
    if (windowModeHook_) windowModeHook_(fullScreen ? 0 : 1);
    return true;
  };

  // A mode tried before is not searched again: it is either refused at once or reset with the
  // parameters that worked.
  if (set.tried) {
    if (!set.usable) return false;
    gfx::DeviceResult r = backend_->Reset(set.params);
    // A lost device still counts as switched here, while the search in TryBackBuffers accepts only
    // kOk.
    if (r != gfx::DeviceResult::kOk && r != gfx::DeviceResult::kLost) return false;
    return done();
  }

  gfx::Format format;
  if (!ChooseBackBufferFormat(!fullScreen, format)) {
    set.tried = 1;
    set.usable = 0;
    return false;
  }
  set.backBufferFormat = format;
  set.params.backBufferFormat = format;
  const bool ok = TryBackBuffers(set, format, !fullScreen, [this](const PresentParams& p) {
    return backend_->Reset(p);
  });
  set.tried = 1;
  set.usable = ok ? 1 : 0;
  if (!ok) return false;
  return done();
}

// Nothing is published unless the reset succeeds, so after a failure the game thread goes on with
// the previous size.
gfx::DeviceResult GraphicsDevice::ResetDevice() {
  if (!backend_ || !current_) return gfx::DeviceResult::kFailed;
  gfx::DeviceResult r = backend_->Reset(current_->params);
  if (r == gfx::DeviceResult::kOk) {
    TakeBackBufferSize();
    UpdateLetterbox();
    Publish();
  }
  return r;
}

void GraphicsDevice::ResetToWindowSize() {
  if (!current_ || fullScreen_) return;
  // Zero by zero stands for the client area, so the reset picks up whatever size the window has
  // now. Full screen returns earlier because its size belongs to the display mode.
  current_->params.backBufferWidth = 0;
  current_->params.backBufferHeight = 0;
  ResetDevice();
}

gfx::DeviceResult GraphicsDevice::TestCooperativeLevel() {
  // The simulated answer is kLost and not kNotReset, so RestoreLostDevice does not attempt a reset
  // and uses up its rounds.
  if (simulateLost_) return gfx::DeviceResult::kLost;
  return backend_ ? backend_->TestCooperativeLevel() : gfx::DeviceResult::kFailed;
}

// Blocks the calling thread for about 5 seconds at most in waits, 50 rounds of 100 ms. Without a
// device there is nothing to restore, which counts as success.
bool GraphicsDevice::RestoreLostDevice() {
  if (!backend_ || !hasDevice_) return true;
  for (int round = 0; round < 50; ++round) {
    gfx::DeviceResult r = TestCooperativeLevel();
    if (r == gfx::DeviceResult::kOk) return true;
    if (r == gfx::DeviceResult::kNotReset && ResetDevice() == gfx::DeviceResult::kOk) return true;
    backend_->Sleep(100);
  }
  return false;
}

void GraphicsDevice::Release() {
  if (backend_) backend_->ReleaseDevice();
  backend_.reset();
  // Called here as well because an installed backend need not touch gl_ in its ReleaseDevice.
  gl_.DestroyContext();
  current_ = nullptr;
  hasDevice_ = false;
  fullScreen_ = false;
  std::lock_guard<std::mutex> l(stateMutex_);
  pending_ = frame_ = {};
  // Generation 0 means that no state was published or applied, so the first frame of a later
  // device does not call the release hook.
  pendingGeneration_ = frameGeneration_ = 0;
}

// ---- Game thread ----

bool GraphicsDevice::BeginFrame() {
  // The driver's calls on a dead connection read replies that never come.
  if (DisplayLost()) return false;
  // A copy taken under the lock lets the hook and the GL calls below run unlocked. The mutex is
  // not recursive, so a hook that called one of the getters under it would deadlock.
  FrameState applied;
  bool changed = false, first = false;
  {
    std::lock_guard<std::mutex> l(stateMutex_);
    if (pendingGeneration_ != frameGeneration_) {
      first = frameGeneration_ == 0;
      frame_ = pending_;
      frameGeneration_ = pendingGeneration_;
      applied = frame_;
      changed = true;
    }
  }
  // The context has to be current on this thread before render targets are released and the
  // back-buffer size is set.
  if (gl_.HasContext() && !gl_.Ready() && !gl_.MakeCurrent()) return false;
  if (changed) {
    if (!first && releaseTargetsHook_) releaseTargetsHook_();
    gl_.SetRenderTarget(nullptr);
    gl_.SetBackBufferSize(applied.backWidth, applied.backHeight);
  }
  gl_.CollectReleased();
  return gl_.Ready();
}

void GraphicsDevice::EndThread() { gl_.ReleaseCurrent(); }

void GraphicsDevice::SetViewport() {
  std::lock_guard<std::mutex> l(stateMutex_);
  // While windowed this is the whole back buffer, as filled in by Publish.
  gl_.SetViewport(frame_.letterbox);
}

void GraphicsDevice::SetViewProjection() {
  gl_.SetTransform(gfx::TransformKind::kView, view.Data());
  gl_.SetTransform(gfx::TransformKind::kProjection, projection.Data());
}

void GraphicsDevice::ClearScreen() {
  int32_t w, h;
  GetBackBufferSize(w, h);
  // A viewport larger than a bound render target is refused, and nothing
  // is cleared.
  const auto& target = gl_.GetRenderTarget();
  if (target && (w > target->Width() || h > target->Height())) return;
  // Covers the whole back buffer so that the letterbox bars are cleared too. The viewport stays
  // that way, so SetViewport has to follow before the picture is drawn.
  gl_.SetViewport({0, 0, w, h, 0.0f, 1.0f});
  gl_.Clear(0xFF000000u);
}

gfx::DeviceResult GraphicsDevice::Present() { return gl_.Present(); }

void GraphicsDevice::GetScreenSize(int32_t& width, int32_t& height) const {
  std::lock_guard<std::mutex> l(stateMutex_);
  // In full screen this is the picture without its bars: a 1280 x 720 game on a 1280 x 1024
  // display reports 720 as the height, not 1024.
  if (frame_.fullScreen) {
    width = frame_.letterbox.width;
    height = frame_.letterbox.height;
  } else {
    width = frame_.backWidth;
    height = frame_.backHeight;
  }
}

// Maps with the state of the frame begun last, not a pending one, so the cursor agrees with the
// picture being drawn during a switch.
void GraphicsDevice::CursorToScreenUnits(float cx, float cy, float& x, float& y) const {
  std::lock_guard<std::mutex> l(stateMutex_);
  MapCursorToScreenUnits(frame_.fullScreen, frame_.letterbox, frame_.backHeight, cx, cy, x, y);
}

gfx::Viewport GraphicsDevice::LetterboxViewport() const {
  std::lock_guard<std::mutex> l(stateMutex_);
  return frame_.letterbox;
}

void GraphicsDevice::GetBackBufferSize(int32_t& width, int32_t& height) const {
  std::lock_guard<std::mutex> l(stateMutex_);
  width = frame_.backWidth;
  height = frame_.backHeight;
}

}  // namespace tovrik
