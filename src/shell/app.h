// The process: entry, single instance, start-up, the window procedure and
// the shut-down. Runs on the window thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/hooks.h"

namespace tovrik {

class Application : private WindowEvents {
 public:
  Application(SubsystemHooks& hooks, ShellPlatform& platform);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The whole entry; returns the exit status: 0, or 1 when the start-up
  // failed, a fatal error ended the game or the display was lost. A second
  // instance returns 0.
  int Run(std::u16string_view commandLine);

  // The start-up sequence; false ends the program (its box, if any, shown).
  bool InitApplication(std::u16string_view commandLine);
  // The shut-down sequence; runs once.
  void ShutdownApplication();

  // The window procedure, for the loop (and tests).
  WindowEvents& Events() { return *this; }
  // The window-mode switch other threads ask for: full screen first, or
  // windowed first, the other mode as the fallback.
  void SwitchModeWithFallback(bool fullScreenFirst);

  const std::u16string& InstanceName() const { return instanceName_; }

 private:
  void OnRawEvent(const SDL_Event& e) override;
  void OnCloseRequest() override;
  void OnMaximized() override;
  void OnExposed() override;
  void OnActivate(bool active) override;
  void OnCommand(WindowCommand command) override;
  void OnResizeEnd() override;
  void OnAppEvent(AppEvent event) override;
  void OnDisplayLost() override;

  void InstallErrorBoxHooks();
  void SetCaption(std::u16string caption);
  bool Fail(uint32_t stringId, uint32_t code);
  void FitToFrame();
  // The window's end: hidden at once, released at the shut-down.
  void EndWindow();
  void ClientResize(WindowSize wanted);
  void BeginWindowChange();
  void EndWindowChange();
  void Finish();

  SubsystemHooks& hooks_;
  ShellPlatform& platform_;
  std::u16string instanceName_;
  std::u16string className_;
  WindowSize screen_;
  WindowRect desktop_;
  bool videoUp_ = false;
  bool windowMade_ = false;
  bool windowAlive_ = false;
  bool instanceHeld_ = false;
  bool shutDown_ = false;
  bool displayLost_ = false;

  std::mutex captionMutex_;
  std::u16string caption_;
};

}  // namespace tovrik
