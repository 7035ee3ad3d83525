/*
 * Takes the game from start to exit: it brings the subsystems up in order of need, gives control
 * to the platform's event loop, and takes them down again when the loop ends. While the loop runs,
 * the same object receives the window events and turns them into pauses, mode switches and
 * resizes. A failed start goes through the same shut-down as a normal end, with flags recording
 * which platform parts exist. Another flag, windowAlive_, makes late close, resize and mode
 * requests do nothing once the window has ended.
 */
#include "shell/app.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/error_box.h"
#include "platform/random.h"
#include "platform/services.h"
#include "platform/window_thread.h"
#include "resources/strings.h"
#include "script/game_context.h"
#include "shell/startup_rules.h"

namespace tovrik {

namespace {

constexpr uint32_t kFontCount = 8;

// The names are kept in buffers of 100 units with their terminator.
std::u16string NameFromTable(uint32_t id) { return std::u16string(LoadString(id).substr(0, 99)); }

}  // namespace

Application::Application(SubsystemHooks& hooks, ShellPlatform& platform)
    : hooks_(hooks), platform_(platform) {}

// The installed handlers capture this object, so they must be gone before it is. Run has usually
// called Finish already, and a second call must do no harm.
Application::~Application() { Finish(); }

// Returns 0 after a normal end or when another instance is running, and 1 when the start fails,
// the display is lost or a fatal error was recorded.
int Application::Run(std::u16string_view commandLine) {
  BindWindowThread();
  // This state is global and outlives the object; left as it was, an earlier pause or quit request
  // would carry over into this run.
  ClearAppEvents();
  ClearFatalError();
  g_GameContext.ClearPause();
  g_GameContext.quitRequest = 0;
  g_GameContext.redrawRequest = 0;

  instanceName_ = NameFromTable(str::kInstanceName);
  className_ = NameFromTable(str::kWindowClass);
  // A caption for boxes shown before the settings are read; InitApplication replaces it
  // afterwards.
  SetCaption(hooks_.SettingsTitle());
  InstallErrorBoxHooks();
  platform_.RegisterWindowClass(className_);

  // Nothing has been started yet, so Finish is enough. Since instanceHeld_ is still false, the
  // other instance's hold is left alone.
  if (platform_.CheckSingleInstance(instanceName_)) {
    Finish();
    return 0;
  }
  instanceHeld_ = true;

  if (!InitApplication(commandLine)) {
    ShutdownApplication();
    Finish();
    return 1;
  }
  platform_.RunLoop(*this);
  ShutdownApplication();

  int status = displayLost_ ? 1 : 0;
  // The box appears after the shut-down but before Finish, which removes the hooks that give it
  // its caption.
  FatalErrorRecord fatal = GetFatalError();
  if (fatal.id != 0) {
    ShowResourceErrorBox(fatal.id, fatal.code);
    ClearFatalError();
    status = 1;
  }
  Finish();
  return status;
}

// Returns false so that a failing step can show its box and leave in one statement.
bool Application::Fail(uint32_t stringId, uint32_t code) {
  ShowResourceErrorBox(stringId, code);
  return false;
}

// The order matters: system variables get defaults before the settings file may change them, the
// file system is up before that file is read, the window needs its title and screen size, and the
// graphics device needs the window. A false return leaves earlier steps in place for
// ShutdownApplication to undo.
bool Application::InitApplication(std::u16string_view commandLine) {
  SeedRandom(GetTickMs());
  hooks_.InitSystemVariables();
  hooks_.InitNamedVariables();

  hooks_.InitArchiveKeys();
  if (uint32_t r = hooks_.InitFileSystem()) return Fail(str::kFileSystemInit, FileSystemErrorCode(r));

  if (uint32_t r = hooks_.LoadSettings()) return Fail(str::kSettingsLoad, SettingsErrorCode(r));
  const std::u16string title = hooks_.SettingsTitle();
  SetCaption(title);
  screen_ = hooks_.SettingsScreenSize();

  // The window: the screen size halved until it fits the desktop, centred.
  // No box when it cannot be made (there is no window to own one yet); the
  // reason goes to standard error.
  if (!platform_.InitVideo()) return false;
  videoUp_ = true;
  std::optional<WindowRect> desktop = platform_.DesktopBounds();
  if (!desktop) return false;
  desktop_ = *desktop;
  // The frame is known only once the window is shown; FitToFrame then
  // corrects the fit.
  std::optional<WindowPlacement> fit = FitWindowToDesktop(screen_.w, screen_.h, FrameBorders{}, desktop_);
  if (!fit) {
    std::fprintf(stderr, "tovrik: no window for the screen size %dx%d fits the desktop of %dx%d\n",
                 int(screen_.w), int(screen_.h), int(desktop_.w), int(desktop_.h));
    return false;
  }
  hooks_.PrepareWindowAttributes();
  if (!platform_.CreateWindow(title, fit->client, screen_)) return false;
  // Two flags, because EndWindow clears only windowAlive_: the hidden window still exists, and
  // windowMade_ makes the shut-down destroy it.
  windowMade_ = true;
  windowAlive_ = true;
  platform_.MoveWindow(fit->clientX, fit->clientY);
  SetWindowModeHandler([this](bool fullScreenFirst) { SwitchModeWithFallback(fullScreenFirst); });

  const bool fullScreen = ParseFullScreenRequest(commandLine);

  if (!hooks_.GraphicsAvailable()) return Fail(str::kDirect3DInit, kGraphicsMissingErrorCode);
  if (uint32_t r = hooks_.CreateGraphicsDevice(platform_.NativeWindow(), fullScreen))
    return Fail(str::kDirect3DInit, GraphicsErrorCode(r));

  for (uint32_t i = 0; i < kFontCount; ++i)
    if (uint32_t r = hooks_.CreateFont(i)) return Fail(str::kFontInit, FontErrorCode(i, r));

  if (uint32_t r = hooks_.InitSound()) return Fail(str::kDirectSoundInit, SoundErrorCode(r));
  hooks_.CreateTextureCache();
  hooks_.LoadSystemSoundEffects();

  // Only a negative result is a failure here; a positive one such as 1 counts as success, unlike
  // in the steps above.
  if (int32_t r = hooks_.InitMovie(); r < 0) return Fail(str::kComInit, MovieErrorCode(r));

  // Stays on until the window is shown and fitted. If InitGame fails it is left set, and the next
  // Run clears it.
  g_GameContext.SetPause(PauseReason::kStartup, true);
  if (uint32_t r = hooks_.InitGame()) return Fail(str::kGameInit, GameErrorCode(r));

  platform_.ShowWindow();
  if (!hooks_.IsFullScreen()) FitToFrame();
  g_GameContext.SetPause(PauseReason::kStartup, false);
  hooks_.CheckDeviceOnResume(false);
  return true;
}

// Corrects the first fit, which assumed no frame. A 1280x720 screen fits a 1300x740 desktop
// without one, but a frame 40 high needs 760, so the client area is halved to 640x360. With no
// borders, or when nothing fits, the first placement stays.
void Application::FitToFrame() {
  FrameBorders frame = platform_.WindowBorders();
  if (frame.Width() == 0 && frame.Height() == 0) return;
  std::optional<WindowPlacement> fit = FitWindowToDesktop(screen_.w, screen_.h, frame, desktop_);
  if (!fit) return;
  WindowRect now = platform_.ClientRect();
  // The graphics are reset only when the size changed, but the window is moved either way, since
  // the frame alone shifts the centre.
  if (now.w != fit->client.w || now.h != fit->client.h) {
    platform_.SetClientSize(fit->client);
    hooks_.ResetToWindowSize();
  }
  platform_.MoveWindow(fit->clientX, fit->clientY);
}

// Works once per object, as shutDown_ is never cleared. The game stops first because it uses the
// rest; fonts go before the graphics device, the device before its window, and the window before
// the video system.
void Application::ShutdownApplication() {
  if (shutDown_) return;
  shutDown_ = true;
  // Mode switches asked for while the threads stop find no window.
  windowAlive_ = false;
  SetWindowModeHandler({});

  hooks_.ShutdownGame();
  hooks_.CloseMovie();
  hooks_.DestroyTextureCache();
  hooks_.FreeSoundEffects();
  hooks_.CloseSoundChannels();
  hooks_.ReleaseSound();
  hooks_.ReleaseFonts();
  hooks_.ReleaseGraphicsDevice();
  hooks_.FreeSettings();
  hooks_.FinalizeFileSystem();
  hooks_.FreeNamedVariables();
  hooks_.FreeSystemVariableFiles();
  if (instanceHeld_) platform_.ReleaseSingleInstance();
  instanceHeld_ = false;

  if (windowMade_) platform_.DestroyWindow();
  windowMade_ = false;
  if (videoUp_) platform_.QuitVideo();
  videoUp_ = false;
}

void Application::Finish() {
  SetWindowModeHandler({});
  SetErrorBoxHooks({});
  CloseWindowCalls();
}

// The lock is needed because an error box may read the caption from another thread.
void Application::SetCaption(std::u16string caption) {
  std::lock_guard<std::mutex> l(captionMutex_);
  caption_ = std::move(caption);
}

void Application::InstallErrorBoxHooks() {
  ErrorBoxHooks h;
  // The title is copied, so the box after the shut-down still has it.
  h.caption = [this] {
    std::lock_guard<std::mutex> l(captionMutex_);
    return caption_;
  };
  h.pauseBegin = [] { g_GameContext.PushPause(PauseReason::kErrorBox); };
  h.pauseEnd = [] { g_GameContext.PopPause(PauseReason::kErrorBox); };
  // The box's end is an un-pause: its device check restores on the window
  // thread, and a device that cannot be restored ends the game.
  h.afterPausedBox = [this] { hooks_.CheckDeviceOnResume(false); };
  SetErrorBoxHooks(std::move(h));
}

// --- the window procedure ---

void Application::OnRawEvent(const SDL_Event& e) { hooks_.OnWindowEvent(e); }

// Only passes the request on; the window itself ends with kDestroy.
void Application::OnCloseRequest() {
  if (windowAlive_) hooks_.RequestClose();
}

// Maximizing means full screen. If that fails a return to windowed mode is tried, and if both fail
// the game cannot go on.
void Application::OnMaximized() {
  if (!windowAlive_) return;
  if (!hooks_.SwitchScreenMode(true) && !hooks_.SwitchScreenMode(false)) EndWindow();
}

void Application::OnExposed() { g_GameContext.RequestRedraw(); }

// The device check and the movie take the paused state, the reverse of active, so losing the focus
// passes true to both.
void Application::OnActivate(bool active) {
  const bool paused = !active;
  g_GameContext.SetPause(PauseReason::kInactive, paused);
  hooks_.CheckDeviceOnResume(paused);
  hooks_.PauseMovie(paused);
}

// Must be paired with EndWindowChange, or the game stays paused.
void Application::BeginWindowChange() {
  g_GameContext.SetPause(PauseReason::kWindowChange, true);
  hooks_.CheckDeviceOnResume(true);
}

void Application::EndWindowChange() {
  g_GameContext.SetPause(PauseReason::kWindowChange, false);
  hooks_.CheckDeviceOnResume(false);
}

void Application::OnCommand(WindowCommand command) {
  if (!windowAlive_) return;
  switch (command) {
    case WindowCommand::kToggleFullScreen: {
      BeginWindowChange();
      // The retry takes the flag as the failed switch left it.
      if (!hooks_.SwitchScreenMode(!hooks_.IsFullScreen()) &&
          !hooks_.SwitchScreenMode(!hooks_.IsFullScreen()))
        EndWindow();
      // Runs even after EndWindow, so the pause is lifted on that path too.
      EndWindowChange();
      break;
    }
    case WindowCommand::kFullSize:
      if (!hooks_.IsFullScreen()) ClientResize(screen_);
      break;
    case WindowCommand::kHalfSize:
      // Whole-number halves: 1280x720 gives 640x360, and an odd side is rounded down.
      if (!hooks_.IsFullScreen()) ClientResize({screen_.w / 2, screen_.h / 2});
      break;
  }
}

// The platform may grant another size than the one asked for, so the real one is read back. It is
// compared with the full screen size, not with the wanted one, so a half-size window also passes
// through the aspect refit. The graphics reset comes last, to see the final size.
void Application::ClientResize(WindowSize wanted) {
  platform_.SetClientSize(wanted);
  WindowRect got = platform_.ClientRect();
  if (got.w != screen_.w || got.h != screen_.h)
    platform_.SetClientSize(RefitClientToAspect({got.w, got.h}, screen_.w, screen_.h));
  hooks_.ResetToWindowSize();
}

void Application::OnResizeEnd() {
  if (!windowAlive_) return;
  BeginWindowChange();
  hooks_.ResetToWindowSize();
  g_GameContext.RequestRedraw();
  EndWindowChange();
}

// The second attempt is the opposite of the requested mode, whatever the first left behind; the
// toggle command reads the current mode again instead.
void Application::SwitchModeWithFallback(bool fullScreenFirst) {
  if (!windowAlive_) return;
  BeginWindowChange();
  if (!hooks_.SwitchScreenMode(fullScreenFirst) && !hooks_.SwitchScreenMode(!fullScreenFirst)) EndWindow();
  EndWindowChange();
}

void Application::OnAppEvent(AppEvent event) {
  switch (event) {
    case AppEvent::kClose:
      OnCloseRequest();
      break;
    case AppEvent::kDestroy:
      EndWindow();
      break;
    case AppEvent::kMovieEvent:
      if (windowAlive_) hooks_.OnMovieEvent();
      break;
    case AppEvent::kRaise:
      // A second start finds this window only by a title equal to the
      // instance name.
      if (windowAlive_ && platform_.WindowTitle() == instanceName_) platform_.RaiseWindow();
      break;
  }
}

// Ends the game as a fatal error does, without a box: nothing can be shown
// any more, and the platform has said why on standard error.
void Application::OnDisplayLost() {
  // Makes Run return 1 although no fatal error is recorded.
  displayLost_ = true;
  g_GameContext.RequestQuit();
  EndWindow();
}

// Acts once. The flag is cleared first, so events caused by hiding find the window already ended.
// Ending the loop lets RunLoop return, and the shut-down then destroys the window after the
// graphics device is released.
void Application::EndWindow() {
  if (!windowAlive_) return;
  windowAlive_ = false;
  platform_.HideWindow();
  platform_.EndLoop();
}

}  // namespace tovrik
