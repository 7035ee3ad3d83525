// What the start-up, the window procedure and the shut-down drive: the
// engine's subsystems (SubsystemHooks) and the platform's window and
// single-instance lock (ShellPlatform). The program uses EngineHooks and
// SdlShellPlatform (engine_hooks.h); tests put fakes in their place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/window.h"
#include "platform/window_rules.h"

struct SDL_Window;
union SDL_Event;

namespace tovrik {

// Each entry point of a subsystem, named after the step that calls it.
// Results follow the engine's rule: 0 is success. Every release entry must
// be safe to call when its init did not run or failed: a start-up that fails
// runs the whole shut-down, so that threads already started are stopped.
class SubsystemHooks {
 public:
  virtual ~SubsystemHooks() = default;

  // Start-up, in this order.
  virtual void InitSystemVariables() = 0;
  virtual void InitNamedVariables() = 0;
  virtual void InitArchiveKeys() = 0;
  virtual uint32_t InitFileSystem() = 0;
  virtual uint32_t LoadSettings() = 0;
  // The settings' title and screen size (defaults before LoadSettings).
  virtual std::u16string SettingsTitle() = 0;
  virtual WindowSize SettingsScreenSize() = 0;
  // Just before the window is made: attributes the OpenGL window needs
  // from its creation on.
  virtual void PrepareWindowAttributes() = 0;
  virtual bool GraphicsAvailable() = 0;
  virtual uint32_t CreateGraphicsDevice(SDL_Window* window, bool fullScreen) = 0;
  virtual uint32_t CreateFont(uint32_t index) = 0;
  virtual uint32_t InitSound() = 0;
  virtual void CreateTextureCache() = 0;
  virtual void LoadSystemSoundEffects() = 0;
  // Negative on failure.
  virtual int32_t InitMovie() = 0;
  // Starts the game thread and the script machine.
  virtual uint32_t InitGame() = 0;
  // The device check around pauses; an un-pause that cannot restore the
  // device ends the game.
  virtual void CheckDeviceOnResume(bool paused) = 0;

  // The window procedure.
  virtual void RequestClose() = 0;
  virtual bool SwitchScreenMode(bool fullScreen) = 0;
  virtual bool IsFullScreen() = 0;
  virtual void ResetToWindowSize() = 0;
  virtual void PauseMovie(bool paused) = 0;
  virtual void OnMovieEvent() = 0;
  // Every SDL event the window loop sees (keys, buttons, cursor).
  virtual void OnWindowEvent(const SDL_Event& e) = 0;

  // Shut-down, in this order.
  virtual void ShutdownGame() = 0;
  virtual void CloseMovie() = 0;
  virtual void DestroyTextureCache() = 0;
  virtual void FreeSoundEffects() = 0;
  virtual void CloseSoundChannels() = 0;
  virtual void ReleaseSound() = 0;
  virtual void ReleaseFonts() = 0;
  virtual void ReleaseGraphicsDevice() = 0;
  virtual void FreeSettings() = 0;
  virtual void FinalizeFileSystem() = 0;
  virtual void FreeNamedVariables() = 0;
  virtual void FreeSystemVariableFiles() = 0;
};

class ShellPlatform {
 public:
  virtual ~ShellPlatform() = default;

  virtual void RegisterWindowClass(const std::u16string& className) = 0;
  // True when another instance runs; it has been asked to come to the front.
  virtual bool CheckSingleInstance(const std::u16string& instanceName) = 0;
  virtual void ReleaseSingleInstance() = 0;

  virtual bool InitVideo() = 0;
  virtual void QuitVideo() = 0;
  virtual std::optional<WindowRect> DesktopBounds() = 0;
  virtual FrameBorders WindowBorders() = 0;
  // Hidden until ShowWindow.
  virtual bool CreateWindow(const std::u16string& title, WindowSize client, WindowSize aspect) = 0;
  virtual SDL_Window* NativeWindow() = 0;
  virtual void DestroyWindow() = 0;
  // Moves the client area's origin.
  virtual void MoveWindow(int32_t x, int32_t y) = 0;
  virtual void ShowWindow() = 0;
  virtual void HideWindow() = 0;
  virtual WindowRect ClientRect() = 0;
  virtual void SetClientSize(WindowSize size) = 0;
  virtual std::u16string WindowTitle() = 0;
  virtual void RaiseWindow() = 0;

  virtual void RunLoop(WindowEvents& events) = 0;
  virtual void EndLoop() = 0;
};

}  // namespace tovrik
