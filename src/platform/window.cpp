#include "platform/window.h"

#include <SDL.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/window_thread.h"

namespace tovrik {

namespace detail {
// X11 only (window_x11.cpp): the aspect ratio the window manager keeps while
// a border is dragged.
void SetWindowAspectHint(SDL_Window* window, int32_t w, int32_t h);
// Our error handlers on the window's connection; its file descriptor, or -1
// when the window is not on X11.
int InstallX11Handlers(SDL_Window* window);
void ForgetX11Window();
// Events read or waiting on the connection (flushes what was asked first).
bool X11EventsPending();
// Notes the window's destruction by another program.
void CheckX11Event(const SDL_SysWMmsg& msg);
void ReportDisplayLost(const char* what);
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
  int connectionFd = -1;  // X11: the loop waits on it itself
  bool lostReported = false;
  std::string error;
};

WindowState s;
std::atomic<bool> g_wakePending{false};
std::atomic<int32_t> g_wheel{0};
std::atomic<Uint32> g_wakeEventType{Uint32(-1)};
// On X11 the loop waits on the connection and this descriptor itself: SDL's
// own wait would wake it through a second connection, whose death (the
// server gone) Xlib answers with exit().
std::atomic<int> g_wakeFd{-1};
std::atomic<bool> g_ownWait{false};
std::atomic<bool> g_displayLost{false};

void WakeFd() {
  int fd = g_wakeFd.load();
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);
  (void)n;  // full only when a wake-up is pending anyway
}

void Wake() {
  WakeFd();
  if (g_ownWait) return;
  Uint32 type = g_wakeEventType.load();
  if (type == Uint32(-1) || g_wakePending.exchange(true)) return;
  SDL_Event e{};
  e.type = type;
  if (SDL_PushEvent(&e) != 1) g_wakePending = false;
}

void DrainWakeFd() {
  uint64_t n;
  if (int fd = g_wakeFd.load(); fd >= 0) (void)!read(fd, &n, sizeof n);
}

// SDL falls back to drivers that show nothing when no display can be
// opened: the game would play where nobody sees it.
bool IsInvisibleDriver(const char* d) {
  return d && (strcasecmp(d, "offscreen") == 0 || strcasecmp(d, "dummy") == 0);
}

bool DriverAskedFor(const char* d) {
  const char* env = std::getenv("SDL_VIDEODRIVER");
  std::string list = env ? env : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = std::min(list.find(',', start), list.size());
    if (strcasecmp(list.substr(start, end - start).c_str(), d) == 0) return true;
    start = end + 1;
  }
  return false;
}

// SDL's reason for its first choice of driver, and the display it tried.
std::string NoDisplayReason() {
  std::string reason = "no usable video driver";
  if (SDL_GetNumVideoDrivers() > 0) {
    if (SDL_VideoInit(SDL_GetVideoDriver(0)) != 0)
      reason = SDL_GetError();
    else
      SDL_VideoQuit();
  }
  const char* display = std::getenv("DISPLAY");
  return reason + (display && *display ? std::string(" (DISPLAY=") + display + ")" : " (DISPLAY is not set)");
}

int NoteRawEvents(void*, SDL_Event* e) {
  if (e->type != SDL_SYSWMEVENT) return 1;
  if (e->syswm.msg) detail::CheckX11Event(*e->syswm.msg);
  return 0;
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

namespace detail {
// Any thread, and from inside Xlib's handlers: no lock, no X request.
void ReportDisplayLost(const char* what) {
  if (g_displayLost.exchange(true)) return;
  std::fprintf(stderr, "tovrik: %s\n", what);
  std::fflush(stderr);
  WakeFd();
}
}  // namespace detail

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
  const char* driver = SDL_GetCurrentVideoDriver();
  if (IsInvisibleDriver(driver) && !DriverAskedFor(driver)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    s.error = NoDisplayReason();
    return false;
  }
  s.videoUp = true;
  g_displayLost = false;
  g_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
  // A lost display is left as it is: Xlib may wait for ever on a dead
  // connection, and closing SDL's other connection to a gone server makes
  // it exit() the process.
  if (s.videoUp && !DisplayLost()) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  if (int fd = g_wakeFd.exchange(-1); fd >= 0) close(fd);
  s = WindowState{};
}

bool DisplayLost() { return g_displayLost.load(); }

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
  if (g_wakeFd >= 0) s.connectionFd = detail::InstallX11Handlers(w);
  if (s.connectionFd >= 0) {
    g_ownWait = true;
    // The window's DestroyNotify comes only as a raw X event; the filter
    // looks at each one as SDL reads it and keeps none in the queue.
    SDL_SetEventFilter(NoteRawEvents, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  }
  SetIcon(w);
  detail::SetWindowAspectHint(w, aspect.w, aspect.h);
  Settle();
  return true;
}

SDL_Window* MainWindowHandle() { return s.window; }

void DestroyMainWindow() {
  if (s.window && !DisplayLost()) SDL_DestroyWindow(s.window);
  s.window = nullptr;
  s.windowId = 0;
  if (s.connectionFd >= 0) {
    SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
    SDL_SetEventFilter(nullptr, nullptr);
    detail::ForgetX11Window();
  }
  s.connectionFd = -1;
  g_ownWait = false;
}

void ShowMainWindow() {
  if (!s.window) return;
  SDL_ShowWindow(s.window);
  Settle();
}

void HideMainWindow() {
  if (s.window && !DisplayLost()) SDL_HideWindow(s.window);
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

int32_t MainWindowRefreshRate() {
  if (!s.window || DisplayLost()) return 0;
  int index = SDL_GetWindowDisplayIndex(s.window);
  SDL_DisplayMode m;
  if (index < 0 || SDL_GetCurrentDisplayMode(index, &m) != 0) return 0;
  return m.refresh_rate;
}

void RaiseMainWindow() {
  if (!s.window) return;
  if (HasFlag(SDL_WINDOW_MINIMIZED)) SDL_RestoreWindow(s.window);
  SDL_RaiseWindow(s.window);
}

namespace {

// X11: waits for events, a wake-up or the time-out, unless events are
// waiting already (in SDL's queue, or read into Xlib's). Data on the
// connection may be a reply another thread waits for: then it waits on.
void WaitOnConnection(int timeout) {
  const uint32_t start = GetTickMs();
  for (;;) {
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
    if (!DisplayLost() && detail::X11EventsPending()) return;
    const int left = timeout - int(TicksSince(start, GetTickMs()));
    if (left <= 0) return;
    pollfd fds[2] = {{g_wakeFd.load(), POLLIN, 0}, {s.connectionFd, POLLIN, 0}};
    // A dead connection stays readable.
    if (poll(fds, DisplayLost() ? 1 : 2, left) <= 0 || fds[0].revents) return;
  }
}

}  // namespace

void RunWindowLoop(WindowEvents& ev) {
  s.loopRunning = true;
  while (s.loopRunning) {
    g_wakePending = false;
    DrainWakeFd();
    ServeWindowCalls();
    AppEvent a;
    while (s.loopRunning && TakeAppEvent(a)) ev.OnAppEvent(a);
    if (!s.loopRunning) break;
    if (DisplayLost() && !s.lostReported) {
      s.lostReported = true;
      ev.OnDisplayLost();
      continue;
    }

    int timeout = kIdleWaitMs;
    if (s.resizePending) {
      uint32_t waited = TicksSince(s.resizeSince, GetTickMs());
      timeout = waited >= kResizeSettleMs ? 0 : std::min<int>(timeout, int(kResizeSettleMs - waited));
    }
    // Once the display is lost, nothing reads it any more: Xlib may wait
    // for ever on a connection that broke under another thread.
    SDL_Event e;
    bool got;
    if (s.connectionFd >= 0) {
      WaitOnConnection(timeout);
      got = !DisplayLost() && SDL_PollEvent(&e) != 0;
    } else {
      got = SDL_WaitEventTimeout(&e, timeout) != 0;
    }
    if (got) {
      Dispatch(e, ev);
      while (s.loopRunning && !DisplayLost() && SDL_PollEvent(&e)) Dispatch(e, ev);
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
