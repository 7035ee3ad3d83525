#include "shell/engine_hooks.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fs/archive.h"
#include "fs/file_system.h"
#include "media/movie.h"
#include "media/sound.h"
#include "media/sound_effect.h"
#include "platform/gl_device.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/window_thread.h"
#include "render/font.h"
#include "render/graphics_device.h"
#include "render/texture_cache.h"
#include "script/game_context.h"
#include "script/named_variables.h"
#include "script/scenario_vm.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "shell/game.h"
#include "shell/key_state.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOVRIK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVRIK_LEAK_CHECKED 1
#endif
#endif

namespace tovrik {

namespace {

// The leak check at exit can name (and suppress) the GL driver's own leaks
// only while the driver is still loaded: sanitizer builds keep every library
// loaded so far to the end of the process.
void KeepLibrariesForLeakCheck() {
#ifdef TOVRIK_LEAK_CHECKED
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  for (const std::string& n : names) dlopen(n.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace

// Entries marked "waiting" stand in until their subsystem lands: they do
// nothing and succeed. Each names the call that replaces it.

// --- start-up ---

void EngineHooks::InitSystemVariables() {
  tovrik::InitSystemVariables();
  // Setting WindowMode with its effect switches the window, on the window
  // thread, and returns once it has switched.
  SetSystemVariableHook(SystemVariableHook::kWindowMode,
                        [](int index) { ApplyWindowModeValue(g_SystemVariables.Get(index)); });
}
void EngineHooks::InitNamedVariables() { InitScenarioVariables(); }
void EngineHooks::InitArchiveKeys() { tovrik::InitArchiveKeys(); }
uint32_t EngineHooks::InitFileSystem() { return g_FileSystem.Init(); }
uint32_t EngineHooks::LoadSettings() { return uint32_t(g_SystemSetting.Load()); }
std::u16string EngineHooks::SettingsTitle() { return g_SystemSetting.title; }
WindowSize EngineHooks::SettingsScreenSize() {
  return {g_SystemSetting.screenWidth, g_SystemSetting.screenHeight};
}

void EngineHooks::PrepareWindowAttributes() { gfx::SetGlAttributes(); }
// OpenGL is checked when the device takes the window.
bool EngineHooks::GraphicsAvailable() { return true; }
uint32_t EngineHooks::CreateGraphicsDevice(SDL_Window* window, bool fullScreen) {
  WindowSize screen = SettingsScreenSize();
  g_GraphicsDevice.Configure(screen.w, screen.h, SettingsTitle());
  g_GraphicsDevice.SetWindowModeHook(
      [](int32_t mode) { SetSystemVariable(sysvar::WindowMode, mode, false); });
  // No OpenGL for the window: the start-up's "graphics missing" code.
  if (!g_GraphicsDevice.Open(window)) return 1;
  uint32_t r = uint32_t(g_GraphicsDevice.CreateGraphicsDevice(fullScreen));
  KeepLibrariesForLeakCheck();
  return r;
}
uint32_t EngineHooks::CreateFont(uint32_t index) {
  if (index >= uint32_t(kFontCount)) return uint32_t(fontresult::kNoFace);
  return uint32_t(g_Fonts[index].Create(g_SystemSetting.fontFace, g_SystemSetting.fontSizes[index]));
}
uint32_t EngineHooks::InitSound() { return tovrik::InitSound(); }
void EngineHooks::CreateTextureCache() { tovrik::CreateTextureCache(); }
// A system sound that cannot be loaded leaves its slot empty.
void EngineHooks::LoadSystemSoundEffects() { LoadSystemSEs(); }
// The movie's screen quad, commands and volume hook; no COM here, so the
// result is 0 unless the quad cannot be made.
int32_t EngineHooks::InitMovie() {
  return InitMoviePlayer(g_GraphicsDevice.ScreenWidth(), g_GraphicsDevice.ScreenHeight());
}
uint32_t EngineHooks::InitGame() { return tovrik::InitGame(); }
void EngineHooks::CheckDeviceOnResume(bool paused) { tovrik::CheckDeviceOnResume(paused); }

// --- the window procedure ---

// The machine closes, the system data is saved, and the game thread ends
// the window once no job runs.
void EngineHooks::RequestClose() { tovrik::RequestClose(); }
bool EngineHooks::SwitchScreenMode(bool fullScreen) {
  if (!g_GraphicsDevice.SwitchScreenMode(fullScreen)) return false;
  UpdateRefreshRate();
  return true;
}
bool EngineHooks::IsFullScreen() { return g_GraphicsDevice.IsFullScreen(); }
void EngineHooks::ResetToWindowSize() { g_GraphicsDevice.ResetToWindowSize(); }
// Through a helper thread: the window thread keeps serving calls while a
// script that holds the machine (and may hold the movie) waits for one.
void EngineHooks::PauseMovie(bool paused) {
  RunServingWindowCalls([paused] { g_Movie.Pause(paused); });
}
void EngineHooks::OnMovieEvent() {
  RunServingWindowCalls([] { g_Movie.OnGraphEvent(); });
}
// The key-state table the input poll reads; the cursor in drawable pixels.
void EngineHooks::OnWindowEvent(const SDL_Event& e) {
  float sx = 1.0f, sy = 1.0f;
  if (e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
    int32_t x, y, ww, wh, dw, dh;
    gfx::GetWindowRect(MainWindowHandle(), x, y, ww, wh);
    gfx::GetDrawableSize(MainWindowHandle(), dw, dh);
    if (ww > 0 && wh > 0 && dw > 0 && dh > 0) {
      sx = float(dw) / float(ww);
      sy = float(dh) / float(wh);
    }
  }
  g_KeyState.OnEvent(e, sx, sy);
  // Input ends the game thread's wait for the next frame time.
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
      g_GameContext.WakeGameThread();
      break;
    default:
      break;
  }
}

// --- shut-down ---

void EngineHooks::ShutdownGame() { tovrik::ShutdownGame(); }
void EngineHooks::CloseMovie() { CloseMoviePlayer(); }
void EngineHooks::DestroyTextureCache() { tovrik::DestroyTextureCache(); }
void EngineHooks::FreeSoundEffects() { FreeAllSEs(); }
void EngineHooks::CloseSoundChannels() { tovrik::CloseSoundChannels(); }
void EngineHooks::ReleaseSound() { tovrik::ReleaseSound(); }
void EngineHooks::ReleaseFonts() {
  for (CFont& font : g_Fonts) font.Release();
}
void EngineHooks::ReleaseGraphicsDevice() { g_GraphicsDevice.Release(); }
void EngineHooks::FreeSettings() { g_SystemSetting.FreeStrings(); }
void EngineHooks::FinalizeFileSystem() { g_FileSystem.Finalize(); }
void EngineHooks::FreeNamedVariables() { FreeScenarioVariables(); }
void EngineHooks::FreeSystemVariableFiles() {
  SetSystemVariableHook(SystemVariableHook::kWindowMode, nullptr);
  FreeSystemVariables();
}

// --- the platform ---

void SdlShellPlatform::RegisterWindowClass(const std::u16string& className) { SetWindowClassName(className); }

bool SdlShellPlatform::CheckSingleInstance(const std::u16string& instanceName) {
  std::optional<std::string> dir = DefaultInstanceDirectory();
  if (!dir) {
    std::fprintf(stderr, "tovrik: no directory for the single-instance lock; running unguarded\n");
    return false;
  }
  switch (lock_.Acquire(*dir, Utf16ToUtf8(instanceName))) {
    case InstanceLock::Result::kOther:
      lock_.SendRaise();
      return true;
    case InstanceLock::Result::kUnavailable:
      std::fprintf(stderr, "tovrik: %s; running unguarded\n", lock_.Error().c_str());
      return false;
    case InstanceLock::Result::kFirst:
      if (!lock_.StartListening([] { PostAppEvent(AppEvent::kRaise); }))
        std::fprintf(stderr, "tovrik: %s\n", lock_.Error().c_str());
      return false;
  }
  return false;
}

void SdlShellPlatform::ReleaseSingleInstance() { lock_.Release(); }

bool SdlShellPlatform::InitVideo() {
  if (tovrik::InitVideo()) return true;
  std::fprintf(stderr, "tovrik: cannot open the display: %s\n", VideoError().c_str());
  return false;
}

void SdlShellPlatform::QuitVideo() { tovrik::QuitVideo(); }
std::optional<WindowRect> SdlShellPlatform::DesktopBounds() {
  std::optional<WindowRect> r = tovrik::DesktopBounds();
  if (!r) std::fprintf(stderr, "tovrik: cannot read the desktop's size: %s\n", VideoError().c_str());
  return r;
}
FrameBorders SdlShellPlatform::WindowBorders() { return MainWindowBorders(); }

bool SdlShellPlatform::CreateWindow(const std::u16string& title, WindowSize client, WindowSize aspect) {
  if (CreateMainWindow(title, client, aspect)) return true;
  std::fprintf(stderr, "tovrik: cannot create the window: %s\n", VideoError().c_str());
  return false;
}

SDL_Window* SdlShellPlatform::NativeWindow() { return MainWindowHandle(); }
void SdlShellPlatform::DestroyWindow() { DestroyMainWindow(); }
void SdlShellPlatform::MoveWindow(int32_t x, int32_t y) { SetMainWindowPosition(x, y); }
void SdlShellPlatform::ShowWindow() { ShowMainWindow(); }
void SdlShellPlatform::HideWindow() { HideMainWindow(); }
WindowRect SdlShellPlatform::ClientRect() { return MainWindowClientRect(); }
void SdlShellPlatform::SetClientSize(WindowSize size) { SetMainWindowClientSize(size); }
std::u16string SdlShellPlatform::WindowTitle() { return MainWindowTitle(); }
void SdlShellPlatform::RaiseWindow() { RaiseMainWindow(); }
void SdlShellPlatform::RunLoop(WindowEvents& events) { RunWindowLoop(events); }
void SdlShellPlatform::EndLoop() { EndWindowLoop(); }

}  // namespace tovrik
