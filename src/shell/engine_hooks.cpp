#include "shell/engine_hooks.h"

#include <cstdio>

#include "fs/archive.h"
#include "fs/file_system.h"
#include "platform/gl_device.h"
#include "platform/services.h"
#include "platform/window_thread.h"
#include "render/graphics_device.h"
#include "render/texture_cache.h"
#include "script/named_variables.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "platform/text.h"
#include "script/game_context.h"

namespace tovrik {

// Entries marked "waiting" stand in until their subsystem lands: they do
// nothing and succeed. Each names the call that replaces it.

// --- start-up ---

void EngineHooks::InitSystemVariables() {
  tovrik::InitSystemVariables();
  // Setting WindowMode with its effect switches the window, on the window
  // thread, and returns once it has switched.
  SetSystemVariableHook(SystemVariableHook::kWindowMode, [](int index) {
    ApplyWindowModeValue(g_SystemVariables.Get(index));
  });
}
void EngineHooks::InitNamedVariables() { InitScenarioVariables(); }
void EngineHooks::InitArchiveKeys() { tovrik::InitArchiveKeys(); }
uint32_t EngineHooks::InitFileSystem() { return g_FileSystem.Init(); }
uint32_t EngineHooks::LoadSettings() { return uint32_t(g_SystemSetting.Load()); }
std::u16string EngineHooks::SettingsTitle() { return g_SystemSetting.title; }
WindowSize EngineHooks::SettingsScreenSize() { return {g_SystemSetting.screenWidth, g_SystemSetting.screenHeight}; }

void EngineHooks::PrepareWindowAttributes() { gfx::SetGlAttributes(); }
// OpenGL is checked when the device takes the window.
bool EngineHooks::GraphicsAvailable() { return true; }
uint32_t EngineHooks::CreateGraphicsDevice(SDL_Window* window, bool fullScreen) {
  WindowSize screen = SettingsScreenSize();
  g_GraphicsDevice.Configure(screen.w, screen.h, SettingsTitle());
  g_GraphicsDevice.SetWindowModeHook([](int32_t mode) { SetSystemVariable(sysvar::WindowMode, mode, false); });
  // No OpenGL for the window: the start-up's "graphics missing" code.
  if (!g_GraphicsDevice.Open(window)) return 1;
  return uint32_t(g_GraphicsDevice.CreateGraphicsDevice(fullScreen));
}
// Waiting for the fonts: g_Fonts[index].Create with the settings' face and
// size.
uint32_t EngineHooks::CreateFont(uint32_t) { return 0; }
// Waiting for the sound output: InitSound().
uint32_t EngineHooks::InitSound() { return 0; }
void EngineHooks::CreateTextureCache() { tovrik::CreateTextureCache(); }
// Waiting for the sound effects: LoadSystemSEs().
void EngineHooks::LoadSystemSoundEffects() {}
// Waiting for the movie player: g_Movie.Init().
int32_t EngineHooks::InitMovie() { return 0; }
// Waiting for the game thread and the script machine: InitGame().
uint32_t EngineHooks::InitGame() { return 0; }
// Waiting for the game thread: CheckDeviceOnResume.
void EngineHooks::CheckDeviceOnResume(bool) {}

// --- the window procedure ---

// Waiting for the game thread, whose RequestClose saves the system data and
// lets the game thread end the window. Until then nothing needs saving: the
// window ends at once.
void EngineHooks::RequestClose() {
  g_GameContext.quitRequest = 1;
  PostAppEvent(AppEvent::kDestroy);
}
bool EngineHooks::SwitchScreenMode(bool fullScreen) { return g_GraphicsDevice.SwitchScreenMode(fullScreen); }
bool EngineHooks::IsFullScreen() { return g_GraphicsDevice.IsFullScreen(); }
void EngineHooks::ResetToWindowSize() { g_GraphicsDevice.ResetToWindowSize(); }
bool EngineHooks::RestoreLostDevice() { return g_GraphicsDevice.RestoreLostDevice(); }
// Waiting for the movie player: g_Movie.Pause.
void EngineHooks::PauseMovie(bool) {}
// Waiting for the movie player: g_Movie.OnGraphEvent.
void EngineHooks::OnMovieEvent() {}
// Waiting for the input poll: its key-state table.
void EngineHooks::OnWindowEvent(const SDL_Event&) {}

// --- shut-down ---

// Waiting for the game thread: ShutdownGame (joining its threads with
// JoinServingWindowCalls).
void EngineHooks::ShutdownGame() {}
// Waiting for the movie player: g_Movie.Close and its quad.
void EngineHooks::CloseMovie() {}
void EngineHooks::DestroyTextureCache() { tovrik::DestroyTextureCache(); }
// Waiting for the sound effects: FreeAllSEs().
void EngineHooks::FreeSoundEffects() {}
// Waiting for the sound channels: close g_Voice, g_BGM, g_SettingSound.
void EngineHooks::CloseSoundChannels() {}
// Waiting for the sound output: its release.
void EngineHooks::ReleaseSound() {}
// Waiting for the fonts: release of the eight fonts.
void EngineHooks::ReleaseFonts() {}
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
std::optional<WindowRect> SdlShellPlatform::DesktopBounds() { return tovrik::DesktopBounds(); }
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
