// Window-manager hints that SDL2 has no call for. Kept apart: the X11
// headers define macros that clash with ordinary names.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdint>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace tovrik::detail {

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

}  // namespace tovrik::detail
