// What SDL2 has no call for on X11: the window manager's aspect hint, and
// error handlers of our own. Kept apart: the X11 headers define macros that
// clash with ordinary names.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdint>
#include <cstdio>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace tovrik::detail {

// window.cpp: the display is gone or refused a request (any thread).
void ReportDisplayLost(const char* what);

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

Display* g_display = nullptr;  // the window's connection (window thread)
::Window g_window = 0;

// Xlib's defaults end the process with exit() while the game and script
// threads still run. Ours only report; the window loop then ends the game
// the way a fatal error does. They make no request of their own.
int OnXError(Display* dpy, XErrorEvent* e) {
  char text[160] = "";
  XGetErrorText(dpy, e->error_code, text, sizeof text);
  char what[256];
  std::snprintf(what, sizeof what, "the display refused a request (%s; request %d)", text, int(e->request_code));
  ReportDisplayLost(what);
  return 0;
}

int OnIOError(Display*) {
  ReportDisplayLost("lost the connection to the display");
  return 0;
}

// Called when OnIOError returns; returning from it leaves the connection
// dead instead of ending the process. Xlib took the display's user lock for
// the exit it expected: given back, the other threads' calls on the dead
// connection fail at once instead of waiting for that lock for ever.
void OnIOErrorExit(Display* dpy, void*) { XUnlockDisplay(dpy); }

}  // namespace
#endif

void SetWindowAspectHint(SDL_Window* window, int32_t w, int32_t h) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!window || w <= 0 || h <= 0) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* dpy = info.info.x11.display;
  ::Window xw = info.info.x11.window;
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  long supplied = 0;
  if (!XGetWMNormalHints(dpy, xw, hints, &supplied)) hints->flags = 0;
  hints->flags |= PAspect;
  hints->min_aspect.x = hints->max_aspect.x = w;
  hints->min_aspect.y = hints->max_aspect.y = h;
  XSetWMNormalHints(dpy, xw, hints);
  XFree(hints);
  XFlush(dpy);
#else
  (void)window;
  (void)w;
  (void)h;
#endif
}

int InstallX11Handlers(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
  g_display = info.info.x11.display;
  g_window = info.info.x11.window;
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnIOError);
  XSetIOErrorExitHandler(g_display, OnIOErrorExit, nullptr);
  return ConnectionNumber(g_display);
#else
  (void)window;
  return -1;
#endif
}

bool X11EventsPending() {
#if defined(SDL_VIDEO_DRIVER_X11)
  return g_display && XEventsQueued(g_display, QueuedAfterFlush) > 0;
#else
  return false;
#endif
}

void CheckX11Event(const SDL_SysWMmsg& msg) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (msg.subsystem != SDL_SYSWM_X11) return;
  const XEvent& e = msg.msg.x11.event;
  if (e.type == DestroyNotify && g_window && e.xdestroywindow.window == g_window)
    ReportDisplayLost("the window was destroyed by another program");
#else
  (void)msg;
#endif
}

void ForgetX11Window() {
#if defined(SDL_VIDEO_DRIVER_X11)
  g_display = nullptr;
  g_window = 0;
#endif
}

}  // namespace tovrik::detail
