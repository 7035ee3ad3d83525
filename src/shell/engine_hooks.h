// The program's own hooks: the subsystems' real entry points and the SDL
// window with the single-instance lock.
#pragma once

#include "platform/instance_lock.h"
#include "shell/hooks.h"

namespace tovrik {

// Each entry calls its subsystem; an entry whose subsystem is not built yet
// says so, does nothing and succeeds (see docs/architecture.md).
class EngineHooks : public SubsystemHooks {
 public:
  // Also installs the WindowMode hook, so a script's write to that variable switches the window.
  // FreeSystemVariableFiles removes the hook again before it frees the variables.
  void InitSystemVariables() override;
  void InitNamedVariables() override;
  void InitArchiveKeys() override;
  uint32_t InitFileSystem() override;
  uint32_t LoadSettings() override;
  std::u16string SettingsTitle() override;
  WindowSize SettingsScreenSize() override;
  void PrepareWindowAttributes() override;
  // Answers true without a test, because OpenGL can only be checked once a window exists;
  // CreateGraphicsDevice reports a failure there.
  bool GraphicsAvailable() override;
  // Needs the settings loaded, since it takes the screen size and title from them. Returns 1 when
  // the window gets no OpenGL, otherwise the device's own result.
  uint32_t CreateGraphicsDevice(SDL_Window* window, bool fullScreen) override;
  // An index of kFontCount or more returns kNoFace before any array is read.
  uint32_t CreateFont(uint32_t index) override;
  uint32_t InitSound() override;
  void CreateTextureCache() override;
  void LoadSystemSoundEffects() override;
  int32_t InitMovie() override;
  uint32_t InitGame() override;
  void CheckDeviceOnResume(bool paused) override;

  void RequestClose() override;
  // The game loop's refresh rate is read again only after a switch that succeeded.
  bool SwitchScreenMode(bool fullScreen) override;
  bool IsFullScreen() override;
  void ResetToWindowSize() override;
  void PauseMovie(bool paused) override;
  void OnMovieEvent() override;
  // Mouse positions are scaled by drawable size over window size: 2560 drawable pixels across a
  // 1280 wide window give 2.0. If any of the sizes is 0, both factors stay 1.0.
  void OnWindowEvent(const SDL_Event& e) override;

  void ShutdownGame() override;
  void CloseMovie() override;
  void DestroyTextureCache() override;
  void FreeSoundEffects() override;
  void CloseSoundChannels() override;
  void ReleaseSound() override;
  void ReleaseFonts() override;
  void ReleaseGraphicsDevice() override;
  void FreeSettings() override;
  void FinalizeFileSystem() override;
  void FreeNamedVariables() override;
  void FreeSystemVariableFiles() override;
};

class SdlShellPlatform : public ShellPlatform {
 public:
  void RegisterWindowClass(const std::u16string& className) override;
  // True means another instance holds the lock and has been asked to raise its window. A lock that
  // cannot be had gives false, so the program starts unguarded.
  bool CheckSingleInstance(const std::u16string& instanceName) override;
  void ReleaseSingleInstance() override;

  bool InitVideo() override;
  void QuitVideo() override;
  std::optional<WindowRect> DesktopBounds() override;
  FrameBorders WindowBorders() override;
  bool CreateWindow(const std::u16string& title, WindowSize client, WindowSize aspect) override;
  SDL_Window* NativeWindow() override;
  void DestroyWindow() override;
  void MoveWindow(int32_t x, int32_t y) override;
  void ShowWindow() override;
  void HideWindow() override;
  WindowRect ClientRect() override;
  void SetClientSize(WindowSize size) override;
  std::u16string WindowTitle() override;
  void RaiseWindow() override;

  void RunLoop(WindowEvents& events) override;
  void EndLoop() override;

 private:
  // A member, because the listener begun in CheckSingleInstance has to outlast that call.
  InstanceLock lock_;
};

}  // namespace tovrik
