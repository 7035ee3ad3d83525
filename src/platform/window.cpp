#include "platform/window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/window_thread.h"

namespace tovrik {

namespace detail {
// X11 only (window_x11.cpp): the aspect ratio the window manager keeps while
// a border is dragged.
void SetWindowAspectHint(SDL_Window* window, int32_t w, int32_t h);
}  // namespace detail

namespace {

// A resize counts as ended when no size change came for this long (SDL has
// no end-of-drag event).
constexpr uint32_t kResizeSettleMs = 200;
// The loop wakes at least this often even without events.
constexpr int kIdleWaitMs = 100;
constexpr int kIconSize = 32;

struct WindowState {
  SDL_Window* window = nullptr;
  Uint32 windowId = 0;
  Uint32 wakeEvent = Uint32(-1);
  bool videoUp = false;
  bool loopRunning = false;
  WindowSize aspect;
  WindowRect settled;  // client rect after the last handled resize or own change, in the normal state
  bool resizePending = false;
  uint32_t resizeSince = 0;
  bool focusKnown = false;
  bool focused = false;
  std::string error;
};

WindowState s;
std::atomic<bool> g_wakePending{false};
std::atomic<int32_t> g_wheel{0};
std::atomic<Uint32> g_wakeEventType{Uint32(-1)};

void Wake() {
  Uint32 type = g_wakeEventType.load();
  if (type == Uint32(-1) || g_wakePending.exchange(true)) return;
  SDL_Event e{};
  e.type = type;
  if (SDL_PushEvent(&e) != 1) g_wakePending = false;
}

void SetIcon(SDL_Window* w) {
  std::vector<uint32_t> px = MakeIconPixels(kIconSize);
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), kIconSize, kIconSize, 32, kIconSize * 4,
                                                         SDL_PIXELFORMAT_ARGB8888);
  if (!icon) return;
  SDL_SetWindowIcon(w, icon);
  SDL_FreeSurface(icon);
}

bool HasFlag(Uint32 flag) { return s.window && (SDL_GetWindowFlags(s.window) & flag) != 0; }

bool InNormalState() { return !HasFlag(SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED); }

// The reference for the next resize, and what leaving full screen restores:
// taken only while the window is in its normal state.
void Settle() {
  if (InNormalState()) s.settled = MainWindowClientRect();
}

WindowRect Framed(const WindowRect& client, const FrameBorders& b) {
  return {client.x - b.left, client.y - b.top, client.w + b.Width(), client.h + b.Height()};
}

void HandleResizeEnd(WindowEvents& ev) {
  if (!s.window || !InNormalState()) return;
  WindowRect cur = MainWindowClientRect();
  std::optional<SizingEdge> edge = DetectSizingEdge(s.settled, cur);
  if (!edge) {
    s.settled = cur;
    return;
  }
  FrameBorders b = MainWindowBorders();
  WindowRect proposed = Framed(cur, b);
  WindowRect kept = KeepClientAspect(proposed, *edge, b.Width(), b.Height(), s.aspect.w, s.aspect.h);
  if (kept.w != proposed.w || kept.h != proposed.h)
    SDL_SetWindowSize(s.window, kept.w - b.Width(), kept.h - b.Height());
  if (kept.x != proposed.x || kept.y != proposed.y)
    SDL_SetWindowPosition(s.window, kept.x + b.left, kept.y + b.top);
  Settle();
  ev.OnResizeEnd();
}

void HandleWindowEvent(const SDL_WindowEvent& w, WindowEvents& ev) {
  if (w.windowID != s.windowId) return;
  switch (w.event) {
    case SDL_WINDOWEVENT_CLOSE:
      ev.OnCloseRequest();
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      ev.OnMaximized();
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      ev.OnExposed();
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST: {
      bool active = w.event == SDL_WINDOWEVENT_FOCUS_GAINED;
      if (s.focusKnown && s.focused == active) break;
      s.focusKnown = true;
      s.focused = active;
      ev.OnActivate(active);
      break;
    }
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      if (HasFlag(SDL_WINDOW_FULLSCREEN)) break;
      s.resizePending = true;
      s.resizeSince = GetTickMs();
      break;
    case SDL_WINDOWEVENT_MOVED: {
      // A plain move is no resize: it only shifts the reference rectangle.
      WindowRect cur = MainWindowClientRect();
      if (!s.resizePending && InNormalState() && cur.w == s.settled.w && cur.h == s.settled.h) s.settled = cur;
      break;
    }
    default:
      break;
  }
}

void Dispatch(const SDL_Event& e, WindowEvents& ev) {
  ev.OnRawEvent(e);
  switch (e.type) {
    case SDL_QUIT:
      ev.OnCloseRequest();
      break;
    case SDL_WINDOWEVENT:
      HandleWindowEvent(e.window, ev);
      break;
    case SDL_MOUSEWHEEL: {
      int32_t d = WheelDeltaFromSdl(e.wheel.preciseY, e.wheel.y, e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED);
      if (d != 0) g_wheel.fetch_add(WheelNotches(d));
      break;
    }
    case SDL_KEYDOWN:
      if (auto c = AcceleratorForKey(e.key.keysym.scancode, e.key.keysym.mod, e.key.repeat != 0))
        ev.OnCommand(*c);
      break;
    default:
      break;
  }
}

}  // namespace

void SetWindowClassName(const std::u16string& name) {
  std::string n = Utf16ToUtf8(name);
  if (n.empty()) return;
  setenv("SDL_VIDEO_X11_WMCLASS", n.c_str(), 0);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", n.c_str(), 0);
}

bool InitVideo() {
  if (s.videoUp) return true;
  // The close button asks the game to end; SDL must not add a quit of its own.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    s.error = SDL_GetError();
    return false;
  }
  s.videoUp = true;
  s.wakeEvent = SDL_RegisterEvents(1);
  g_wakeEventType = s.wakeEvent;
  SetAppEventWakeup(Wake);
  SetWindowCallWakeup(Wake);
  return true;
}

void QuitVideo() {
  SetAppEventWakeup({});
  SetWindowCallWakeup({});
  g_wakeEventType = Uint32(-1);
  DestroyMainWindow();
  if (s.videoUp) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  s = WindowState{};
}

std::string VideoError() { return s.error; }

std::optional<WindowRect> DesktopBounds() {
  SDL_Rect r;
  if (SDL_GetDisplayBounds(0, &r) != 0) {
    s.error = SDL_GetError();
    return std::nullopt;
  }
  return WindowRect{r.x, r.y, r.w, r.h};
}

bool CreateMainWindow(const std::u16string& title, WindowSize client, WindowSize aspect) {
  if (s.window) return false;
  std::string t = Utf16ToUtf8(title);
  SDL_Window* w = SDL_CreateWindow(
      t.c_str(), 0, 0, client.w, client.h,
      SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!w) {
    s.error = SDL_GetError();
    return false;
  }
  s.window = w;
  s.windowId = SDL_GetWindowID(w);
  s.aspect = aspect;
  SetIcon(w);
  detail::SetWindowAspectHint(w, aspect.w, aspect.h);
  Settle();
  return true;
}

SDL_Window* MainWindowHandle() { return s.window; }

void DestroyMainWindow() {
  if (s.window) SDL_DestroyWindow(s.window);
  s.window = nullptr;
  s.windowId = 0;
}

void ShowMainWindow() {
  if (!s.window) return;
  SDL_ShowWindow(s.window);
  Settle();
}

void HideMainWindow() {
  if (s.window) SDL_HideWindow(s.window);
}

void SetMainWindowPosition(int32_t x, int32_t y) {
  if (!s.window) return;
  SDL_SetWindowPosition(s.window, x, y);
  Settle();
}

WindowRect MainWindowClientRect() {
  WindowRect r;
  if (!s.window) return r;
  SDL_GetWindowPosition(s.window, &r.x, &r.y);
  SDL_GetWindowSize(s.window, &r.w, &r.h);
  return r;
}

WindowRect MainWindowNormalRect() { return InNormalState() ? MainWindowClientRect() : s.settled; }

void SetMainWindowClientSize(WindowSize size) {
  if (!s.window) return;
  SDL_SetWindowSize(s.window, size.w, size.h);
  Settle();
}

FrameBorders MainWindowBorders() {
  FrameBorders b;
  if (!s.window || SDL_GetWindowBordersSize(s.window, &b.top, &b.left, &b.bottom, &b.right) != 0) return {};
  return b;
}

std::u16string MainWindowTitle() {
  if (!s.window) return {};
  const char* t = SDL_GetWindowTitle(s.window);
  return Utf8ToUtf16(t ? t : "");
}

void RaiseMainWindow() {
  if (!s.window) return;
  if (HasFlag(SDL_WINDOW_MINIMIZED)) SDL_RestoreWindow(s.window);
  SDL_RaiseWindow(s.window);
}

void RunWindowLoop(WindowEvents& ev) {
  s.loopRunning = true;
  while (s.loopRunning) {
    g_wakePending = false;
    ServeWindowCalls();
    AppEvent a;
    while (s.loopRunning && TakeAppEvent(a)) ev.OnAppEvent(a);
    if (!s.loopRunning) break;

    int timeout = kIdleWaitMs;
    if (s.resizePending) {
      uint32_t waited = TicksSince(s.resizeSince, GetTickMs());
      timeout = waited >= kResizeSettleMs ? 0 : std::min<int>(timeout, int(kResizeSettleMs - waited));
    }
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, timeout)) {
      Dispatch(e, ev);
      while (s.loopRunning && SDL_PollEvent(&e)) Dispatch(e, ev);
    }
    if (s.loopRunning && s.resizePending && TicksSince(s.resizeSince, GetTickMs()) >= kResizeSettleMs) {
      s.resizePending = false;
      HandleResizeEnd(ev);
    }
  }
}

void EndWindowLoop() { s.loopRunning = false; }

int32_t TakeWheelNotches() { return g_wheel.exchange(0); }

}  // namespace tovrik
