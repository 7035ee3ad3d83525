// The graphics device of the main window: creation in windowed or full-screen
// mode (offering the other mode once), mode switches and resizes, the
// letterbox viewport, restoring, and the view and projection that let every
// drawer work in screen-height units (x from 0 to W / H, y from 0 at the top
// to 1 at the bottom).
//
// Threads: creation, switches, resizes and restoring run on the window
// thread and only record the new back-buffer state; the game thread takes it
// over at the start of its next frame (BeginFrame), so a switch never meets a
// frame being drawn and nothing waits for the game thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gl_device.h"
#include "platform/window_rules.h"
#include "render/matrix.h"

struct SDL_Window;

namespace tovrik {

struct DisplayMode {
  uint32_t width = 0, height = 0, refreshRate = 0;
  gfx::Format format = gfx::Format::kUnknown;
};

struct PresentParams {
  // 0 x 0 when windowed: the client area's size.
  uint32_t backBufferWidth = 0, backBufferHeight = 0;
  uint32_t backBufferCount = 2;
  gfx::Format backBufferFormat = gfx::Format::kUnknown;
  bool windowed = true;
};

struct PresentParamSet {
  uint8_t tried = 0;
  uint8_t usable = 0;
  PresentParams params;
  gfx::Format backBufferFormat = gfx::Format::kUnknown;
};

// Device creation results.
inline constexpr int32_t kDeviceNoFormat = 1;
inline constexpr int32_t kDeviceNotCreated = 2;
inline constexpr int32_t kDeviceRefused = 0x100;

// Sorted by width, then height, one mode per size, then in trying order for
// a game of screenW x screenH: from the mode just before the first one wider
// and taller than the game upwards, then the smaller ones downwards.
std::vector<DisplayMode> OrderDisplayModes(std::vector<DisplayMode> modes, int32_t screenW, int32_t screenH);
// The largest centred viewport of the game's aspect ratio in the back buffer.
gfx::Viewport ComputeLetterbox(int32_t screenW, int32_t screenH, int32_t backW, int32_t backH);
// A cursor in back-buffer pixels to screen units; outside the picture (the
// letterbox bars) gives values outside 0 to 1.
void MapCursorToScreenUnits(bool fullScreen, const gfx::Viewport& letterbox, int32_t backHeight, float cx,
                            float cy, float& x, float& y);

// What the device needs of the window system; the real one is SDL with the
// GL context, tests use a fake.
class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  // Whether the display can show this back-buffer format in the mode.
  virtual bool CheckDeviceType(gfx::Format format, bool windowed) = 0;
  // Whether A8R8G8B8 textures can be made with that back buffer.
  virtual bool CheckTextureFormat(gfx::Format backBuffer) = 0;
  virtual bool ListModes(gfx::Format format, std::vector<DisplayMode>& out) = 0;
  virtual gfx::DeviceResult CreateDevice(const PresentParams& p) = 0;
  virtual gfx::DeviceResult Reset(const PresentParams& p) = 0;
  virtual gfx::DeviceResult TestCooperativeLevel() = 0;
  // Frame and placement: leaving full screen restores the rectangle.
  virtual void SetWindowStyle(bool fullScreen, const WindowRect& restore) = 0;
  virtual WindowRect GetWindowRect() = 0;
  // The rectangle the window has when neither maximised nor full screen:
  // while it is, the one it had before.
  virtual WindowRect GetNormalRect() { return GetWindowRect(); }
  // The back buffer's size after a creation or reset with these parameters.
  virtual void GetBackBufferSize(const PresentParams& p, int32_t& width, int32_t& height) = 0;
  virtual void ReleaseDevice() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

std::unique_ptr<DisplayBackend> MakeSdlDisplayBackend(SDL_Window* window, gfx::GlDevice& gl);

class GraphicsDevice {
 public:
  GraphicsDevice();
  ~GraphicsDevice();
  GraphicsDevice(const GraphicsDevice&) = delete;
  GraphicsDevice& operator=(const GraphicsDevice&) = delete;

  // Start-up hands over the settings' screen size (validated, positive) and
  // title before the device is made.
  void Configure(int32_t screenWidth, int32_t screenHeight, std::u16string caption);
  // Sets the system variable WindowMode (1 windowed, 0 full screen) without
  // applying it.
  void SetWindowModeHook(std::function<void(int32_t)> hook);
  // Releases the effect layer's render targets; called on the game thread
  // before a new back buffer takes effect.
  void SetReleaseTargetsHook(std::function<void()> hook);

  // The window the device is for; false without one (start-up code
  // 0x01000001). Tests install a backend instead.
  bool Open(SDL_Window* window);
  void SetBackend(std::unique_ptr<DisplayBackend> backend);

  // Window thread.
  int32_t CreateGraphicsDevice(bool fullScreen);
  int32_t CreateDeviceInMode(bool windowed);
  bool ChooseBackBufferFormat(bool windowed, gfx::Format& format);
  // Modes of the format in trying order; false when they cannot be listed.
  bool ListDisplayModes(gfx::Format format, std::vector<DisplayMode>& out);
  bool SwitchScreenMode(bool fullScreen);
  void ResetToWindowSize();
  bool RestoreLostDevice();
  gfx::DeviceResult ResetDevice();
  gfx::DeviceResult TestCooperativeLevel();
  void UpdateLetterbox();
  void ApplyWindowStyle(bool fullScreen);
  // Shut-down: the device, then the window binding.
  void Release();

  // GL contexts are not lost; this makes the device report itself lost (and
  // unrestorable) until cleared, for tests of the callers' failure paths.
  void SimulateLostDevice(bool lost) { simulateLost_ = lost; }

  bool HasDevice() const { return hasDevice_.load(); }
  bool IsFullScreen() const { return fullScreen_.load(); }
  int32_t ScreenWidth() const { return screenWidth_; }
  int32_t ScreenHeight() const { return screenHeight_; }
  const PresentParamSet& WindowedSet() const { return windowedSet_; }
  const PresentParamSet& FullScreenSet() const { return fullScreenSet_; }
  const WindowRect& SavedRect() const { return savedRect_; }

  // Game thread. BeginFrame, at the start of every frame: takes the context
  // the first time, applies a reset or mode switch recorded since the last
  // frame (releasing render targets first) and deletes the GL objects of
  // dropped resources. True when the device can draw.
  bool BeginFrame();
  // Lets the context go when the game thread ends.
  void EndThread();
  void SetViewport();
  void SetViewProjection();
  // With no half-pixel shift the projection is the same for any size.
  void SetViewProjectionForSize(int32_t, int32_t) { SetViewProjection(); }
  void ClearScreen();
  gfx::DeviceResult Present();
  gfx::GlDevice& Gl() { return gl_; }

  // Any thread; the state of the last frame begun.
  void GetScreenSize(int32_t& width, int32_t& height) const;
  void CursorToScreenUnits(float cx, float cy, float& x, float& y) const;
  gfx::Viewport LetterboxViewport() const;
  void GetBackBufferSize(int32_t& width, int32_t& height) const;

  // Written when the device is made; the world matrix stays identity.
  Matrix4 projection;
  Matrix4 view;
  Matrix4 world;

 private:
  struct FrameState {
    bool fullScreen = false;
    int32_t backWidth = 0, backHeight = 0;
    gfx::Viewport letterbox{};
  };
  void BuildProjection();
  bool TryBackBuffers(PresentParamSet& set, gfx::Format format, bool windowed,
                      const std::function<gfx::DeviceResult(const PresentParams&)>& attempt);
  void TakeBackBufferSize();
  void Publish();
  PresentParamSet& SetOf(bool windowed) { return windowed ? windowedSet_ : fullScreenSet_; }

  gfx::GlDevice gl_;
  std::unique_ptr<DisplayBackend> backend_;
  int32_t screenWidth_ = 1920, screenHeight_ = 1080;
  std::u16string caption_;
  std::function<void(int32_t)> windowModeHook_;
  std::function<void()> releaseTargetsHook_;

  // Window thread.
  std::atomic<bool> fullScreen_{false};
  std::atomic<bool> hasDevice_{false};
  std::atomic<bool> simulateLost_{false};
  WindowRect savedRect_{};
  PresentParamSet windowedSet_{};
  PresentParamSet fullScreenSet_{};
  PresentParamSet* current_ = nullptr;
  gfx::Viewport letterbox_{};
  int32_t backWidth_ = 0, backHeight_ = 0;

  // Handed from the window thread to the game thread.
  mutable std::mutex stateMutex_;
  FrameState pending_{};
  uint64_t pendingGeneration_ = 0;
  FrameState frame_{};
  uint64_t frameGeneration_ = 0;
};

extern GraphicsDevice g_GraphicsDevice;

}  // namespace tovrik
