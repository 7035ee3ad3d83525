// The one main window and the window thread's event loop on SDL2. Every
// function here runs on the window thread (the main thread), except
// TakeWheelNotches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/services.h"
#include "platform/window_rules.h"

struct SDL_Window;
union SDL_Event;

namespace tovrik {

// What the loop reports; the shell's window procedure.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // Every SDL event, before the loop acts on it (e.g. the key-state table).
  virtual void OnRawEvent(const SDL_Event&) {}
  // The window's close button, or a termination signal.
  virtual void OnCloseRequest() = 0;
  virtual void OnMaximized() = 0;
  // Part of the window must be drawn again.
  virtual void OnExposed() = 0;
  // The window gained (true) or lost the input focus.
  virtual void OnActivate(bool active) = 0;
  virtual void OnCommand(WindowCommand command) = 0;
  // A resize by the user has ended (after the aspect ratio was kept).
  virtual void OnResizeEnd() = 0;
  // An event posted through PostAppEvent.
  virtual void OnAppEvent(AppEvent event) = 0;
  // The display is gone (the connection lost, the window destroyed by
  // another program, a request refused); the reason is on standard error.
  // Reported once; nothing more can be shown.
  virtual void OnDisplayLost() {}
};

// The window class's stand-in: the class name becomes the X11 / Wayland
// window class. Call before InitVideo.
void SetWindowClassName(const std::u16string& name);

// SDL's video on the calling thread, which must be the window thread. False
// with the reason in VideoError(), also when SDL could only fall back to a
// driver that shows nothing ("offscreen", "dummy") that SDL_VIDEODRIVER does
// not name.
bool InitVideo();
void QuitVideo();
std::string VideoError();
// Any thread: the display was lost (see WindowEvents::OnDisplayLost).
bool DisplayLost();

// The desktop of the first display.
std::optional<WindowRect> DesktopBounds();

// A hidden, resizable OpenGL window with the given client size and icon.
// aspect (w : h) is the ratio kept while its border is dragged.
bool CreateMainWindow(const std::u16string& title, WindowSize client, WindowSize aspect);
// The window, null before creation and after DestroyMainWindow.
SDL_Window* MainWindowHandle();
void DestroyMainWindow();

void ShowMainWindow();
void HideMainWindow();
void SetMainWindowPosition(int32_t x, int32_t y);
// The client area's origin and size.
WindowRect MainWindowClientRect();
void SetMainWindowClientSize(WindowSize size);
// The client rect while the window is neither maximised nor full screen;
// while it is, the last such rect (what leaving full screen restores).
WindowRect MainWindowNormalRect();
// Zero while the window manager has not told them (or there is none).
FrameBorders MainWindowBorders();
std::u16string MainWindowTitle();
// Restores the window when minimised and brings it to the front.
void RaiseMainWindow();
// The refresh rate (Hz) of the window's display; 0 when unknown.
int32_t MainWindowRefreshRate();

// Runs the event loop until EndWindowLoop: SDL events, posted app events and
// calls to the window thread.
void RunWindowLoop(WindowEvents& events);
void EndWindowLoop();

// The wheel notches accumulated since the last call (the input poll).
int32_t TakeWheelNotches();

}  // namespace tovrik
