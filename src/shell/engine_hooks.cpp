#include "shell/engine_hooks.h"

#include <cstdio>

#include "platform/services.h"
#include "platform/text.h"
#include "script/game_context.h"

namespace tovrik {

// Entries marked "waiting" stand in until their subsystem lands: they do
// nothing and succeed. Each names the call that replaces it.

// --- start-up ---

// Waiting for the system variables: InitSystemVariables().
void EngineHooks::InitSystemVariables() {}
// Waiting for the named variables: the 256-slot table.
void EngineHooks::InitNamedVariables() {}
// Waiting for the archives: InitArchiveKeys().
void EngineHooks::InitArchiveKeys() {}
// Waiting for the file system: g_FileSystem.Init().
uint32_t EngineHooks::InitFileSystem() { return 0; }
// Waiting for the settings file: g_SystemSetting.Load().
uint32_t EngineHooks::LoadSettings() { return 0; }

// Placeholders until the settings file is read: g_SystemSetting's title and
// screen size.
std::u16string EngineHooks::SettingsTitle() { return u"Tovrik"; }
WindowSize EngineHooks::SettingsScreenSize() { return {1280, 720}; }

// Waiting for the graphics device: its OpenGL attributes.
void EngineHooks::PrepareWindowAttributes() {}
// Waiting for the graphics device: whether OpenGL can be used at all.
bool EngineHooks::GraphicsAvailable() { return true; }
// Waiting for the graphics device: g_GraphicsDevice takes the window and
// creates the device.
uint32_t EngineHooks::CreateGraphicsDevice(SDL_Window*, bool fullScreen) {
  if (fullScreen && !SetMainWindowFullScreen(true)) return 1;
  return 0;
}
// Waiting for the fonts: g_Fonts[index].Create with the settings' face and
// size.
uint32_t EngineHooks::CreateFont(uint32_t) { return 0; }
// Waiting for the sound output: InitSound().
uint32_t EngineHooks::InitSound() { return 0; }
// Waiting for the texture cache: CreateTextureCache().
void EngineHooks::CreateTextureCache() {}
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
// Waiting for the graphics device: g_GraphicsDevice.SwitchScreenMode.
bool EngineHooks::SwitchScreenMode(bool fullScreen) { return SetMainWindowFullScreen(fullScreen); }
// Waiting for the graphics device: its full-screen flag.
bool EngineHooks::IsFullScreen() { return MainWindowIsFullScreen(); }
// Waiting for the graphics device: ResetToWindowSize.
void EngineHooks::ResetToWindowSize() {}
// Waiting for the graphics device: RestoreLostDevice.
bool EngineHooks::RestoreLostDevice() { return true; }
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
// Waiting for the texture cache: DestroyTextureCache().
void EngineHooks::DestroyTextureCache() {}
// Waiting for the sound effects: FreeAllSEs().
void EngineHooks::FreeSoundEffects() {}
// Waiting for the sound channels: close g_Voice, g_BGM, g_SettingSound.
void EngineHooks::CloseSoundChannels() {}
// Waiting for the sound output: its release.
void EngineHooks::ReleaseSound() {}
// Waiting for the fonts: release of the eight fonts.
void EngineHooks::ReleaseFonts() {}
// Waiting for the graphics device: its release.
void EngineHooks::ReleaseGraphicsDevice() {}
// Waiting for the settings file: g_SystemSetting.FreeStrings().
void EngineHooks::FreeSettings() {}
// Waiting for the file system: g_FileSystem.Finalize().
void EngineHooks::FinalizeFileSystem() {}
// Waiting for the named variables: free the table.
void EngineHooks::FreeNamedVariables() {}
// Waiting for the system variables: free their file identities.
void EngineHooks::FreeSystemVariableFiles() {}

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
