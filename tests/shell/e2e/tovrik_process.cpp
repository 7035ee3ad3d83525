/*
 * Runs the game as a child process on an X display and lets a test watch and steer it.
 * VirtualDisplay starts a private Xvfb or falls back to the display in the environment, GameFolder
 * supplies the working folder, and TovrikProcess starts the game there and collects its standard
 * error on a thread. XClient finds the game's windows by process id and queries or changes them
 * through Xlib, while key and pointer input goes through xdotool. The display has to outlive the
 * processes started on it.
 */
#include "shell/e2e/tovrik_process.h"

// Before Xlib, whose None macro it would meet.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/text.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tovrik::test {

namespace {

// A null-terminated array for exec. The pointers lead into v's own strings, so v must stay alive
// and unchanged while the array is in use.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The current environment with the given names replaced or removed (an
// empty value removes); of two entries for one name the later holds.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (auto& [n, v] : set) replaced = replaced || n == name;
    if (!replaced) env.push_back(kv);
  }
  for (auto it = set.begin(); it != set.end(); ++it) {
    // An entry is skipped when the same name comes again later, so {"A", "1"} followed by {"A",
    // ""} leaves A out altogether.
    const bool later = std::any_of(it + 1, set.end(), [&](const auto& e) { return e.first == it->first; });
    if (!it->second.empty() && !later) env.push_back(it->first + "=" + it->second);
  }
  return env;
}

// The tool's full path, found before any fork (the child only execs).
std::string FindOnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // Empty parts of the path are skipped, so "/a::/b" tries /a and /b. The result is empty when no
  // folder holds an executable of that name.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return dir + "/" + tool;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// Follows the shell's convention for signals: a process ended by SIGKILL gives 128 + 9 = 137.
int DecodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a timeout of 0. A
// slow condition can overrun the limit, since it is not interrupted.
bool WaitUntil(const std::function<bool()>& pred, uint32_t timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// --- VirtualDisplay ---

VirtualDisplay::VirtualDisplay(int width, int height) {
  std::string xvfb = FindOnPath("Xvfb");
  if (xvfb.empty()) {
    const char* d = std::getenv("DISPLAY");
    // Without Xvfb the tests use the display that is already there, if one is set.
    if (d && *d) name_ = d;
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {
      "Xvfb",      "-displayfd", std::to_string(fds[1]),
      "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
      "-nolisten", "tcp",        "-noreset"};
  // Built before the fork: in a process with several threads the child may only make
  // async-signal-safe calls until it execs, and allocating memory is not one of them.
  std::vector<char*> argv = CStrings(args);
  pid_ = fork();
  if (pid_ == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // Takes the close-on-exec flag off this one descriptor.
    fcntl(fds[1], F_SETFD, 0);  // the server writes its display number here
    execv(xvfb.c_str(), argv.data());
    _exit(127);
  }
  // With the parent's copy closed, the read below sees the end of the pipe if the server dies or
  // could not be started.
  close(fds[1]);
  std::string number;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    // The short poll lets the loop check its deadline while the server is silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') {
      // The server writes its number and a newline once it is ready, so "99" becomes ":99". On a
      // timeout or an early end the name stays unset.
      name_ = ":" + number;
      break;
    }
    number += c;
  }
  close(fds[0]);
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st;
    // Waiting collects the ended server, which would otherwise remain as a zombie.
    waitpid(pid_, &st, 0);
  }
}

bool VirtualDisplay::Kill() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGKILL);
  int st;
  waitpid(pid_, &st, 0);
  // Keeps the destructor from signalling a process id that the system may have given to another
  // process.
  pid_ = -1;
  return true;
}

// --- GameFolder ---

GameFolder::GameFolder() : runtime_(runtimeDir_.path().substr(0, runtimeDir_.path().size() - 1)) {}

void GameFolder::WriteText(const std::string& rel, const std::string& utf8) const {
  // The text is stored in code page 932, so characters outside it cannot be written this way.
  dir_.Write(rel, Utf16ToCp932(Utf8ToUtf16(utf8)));
}

// --- XClient ---

// Windows come and go while the test looks at them; a request about one
// that is gone simply fails instead of ending the test process. So does
// every request once a test has killed the server.
static int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }
// Returning is not enough by itself: after this handler Xlib still calls an exit handler, which
// ends the process by default. KeepRunning replaces that one for the connection.
static int IgnoreIOErrors(Display*) { return 0; }
static void KeepRunning(Display*, void*) {}

XClient::XClient(const std::string& display) {
  // Both error handlers apply to the whole process, not just to this connection, and are set
  // before the first request is made.
  XSetErrorHandler(IgnoreXErrors);
  XSetIOErrorHandler(IgnoreIOErrors);
  dpy_ = XOpenDisplay(display.c_str());
  if (dpy_) XSetIOErrorExitHandler(dpy_, KeepRunning, nullptr);
}

XClient::~XClient() {
  if (dpy_) XCloseDisplay(dpy_);
}

// Looks only at direct children of the root window, where a top-level window stays as long as no
// window manager puts it into a frame.
std::vector<unsigned long> XClient::WindowsOf(pid_t pid, bool viewableOnly) {
  std::vector<unsigned long> out;
  if (!dpy_) return out;
  Atom pidAtom = XInternAtom(dpy_, "_NET_WM_PID", False);
  ::Window root = DefaultRootWindow(dpy_), parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy_, root, &root, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data && items == 1 && format == 32) {
      // Xlib hands out format 32 items as longs, which take 8 bytes each on 64-bit Linux, so the
      // data must not be read as 32-bit integers.
      long p = *reinterpret_cast<long*>(data);
      XWindowAttributes a;
      if (p == pid &&
          (!viewableOnly || (XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable)))
        out.push_back(children[i]);
    }
    // Data may be returned even when the checks above fail, so it is freed outside them.
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return out;
}

std::optional<WindowGeometry> XClient::Geometry(unsigned long w) {
  if (!dpy_) return std::nullopt;
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy_, w, &a)) return std::nullopt;
  int x = 0, y = 0;
  ::Window child;
  // The attributes give a position relative to the parent; translating the window's own origin (0,
  // 0) gives the position on the screen.
  XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
  return WindowGeometry{x, y, a.width, a.height};
}

std::string XClient::Title(unsigned long w) {
  if (!dpy_) return {};
  Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
  Atom name = XInternAtom(dpy_, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 32-bit units, so up to 4096 bytes of the title are read.
  if (XGetWindowProperty(dpy_, w, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data)
    out.assign(reinterpret_cast<char*>(data), items);
  if (data) XFree(data);
  return out;
}

std::string XClient::ClassName(unsigned long w) {
  if (!dpy_) return {};
  XClassHint hint{};
  if (!XGetClassHint(dpy_, w, &hint)) return {};
  std::string out = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

std::optional<std::pair<int, int>> XClient::AspectHint(unsigned long w) {
  if (!dpy_) return std::nullopt;
  XSizeHints* h = XAllocSizeHints();
  long supplied = 0;
  std::optional<std::pair<int, int>> out;
  // Only a fixed ratio is reported, where the smallest and largest aspect are the same pair.
  if (XGetWMNormalHints(dpy_, w, h, &supplied) && (h->flags & PAspect) &&
      h->min_aspect.x == h->max_aspect.x && h->min_aspect.y == h->max_aspect.y)
    out = std::make_pair(h->min_aspect.x, h->min_aspect.y);
  XFree(h);
  return out;
}

std::optional<std::pair<int, int>> XClient::IconSize(unsigned long w) {
  if (!dpy_) return std::nullopt;
  Atom icon = XInternAtom(dpy_, "_NET_WM_ICON", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::optional<std::pair<int, int>> out;
  // An icon's data begins with its width and height, so two items are enough and the pixels are
  // not fetched.
  if (XGetWindowProperty(dpy_, w, icon, 0, 2, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data && items == 2 && format == 32) {
    long* v = reinterpret_cast<long*>(data);
    out = std::make_pair(int(v[0]), int(v[1]));
  }
  if (data) XFree(data);
  return out;
}

// Sends the message a window manager sends when the user closes a window, so the game can answer
// it in its own way. True says that the event was sent, not that the game has acted on it.
bool XClient::SendClose(unsigned long w) {
  if (!dpy_) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(dpy_, w, False, NoEventMask, &ev);
  XFlush(dpy_);
  return ok != 0;
}

bool XClient::PaintRoot(unsigned long pixel) {
  if (!dpy_) return false;
  ::Window root = DefaultRootWindow(dpy_);
  XSetWindowBackground(dpy_, root, pixel);
  // A new background shows only once the window is cleared. The sync waits until the server has
  // processed both requests.
  XClearWindow(dpy_, root);
  XSync(dpy_, False);
  return true;
}

bool XClient::Resize(unsigned long w, int width, int height) {
  if (!dpy_) return false;
  XResizeWindow(dpy_, w, unsigned(width), unsigned(height));
  // Returns after the server has handled the request; errors are swallowed, so true does not prove
  // that the window existed.
  XSync(dpy_, False);
  return true;
}

bool XClient::DestroyWindow(unsigned long w) {
  if (!dpy_) return false;
  XDestroyWindow(dpy_, w);
  XSync(dpy_, False);
  return true;
}

// --- TovrikProcess ---

TovrikProcess::TovrikProcess(const VirtualDisplay& display, const GameFolder& folder,
                             std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env)
    : display_(display.Name()) {
  std::vector<std::string> argv = {TOVRIK_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  // Empty values remove a name: without WAYLAND_DISPLAY the game cannot pick up the desktop's own
  // session.
  std::vector<std::pair<std::string, std::string>> set = {{"DISPLAY", display_},
                                                          {"WAYLAND_DISPLAY", ""},
                                                          {"SDL_VIDEODRIVER", "x11"},
                                                          {"TOVRIK_NONINTERACTIVE", "1"},
                                                          {"XDG_RUNTIME_DIR", folder.RuntimeDir()}};
  // A sanitizer build reports the display libraries' own leaks at exit
  // unless it is told the project's suppressions.
  if (!std::getenv("LSAN_OPTIONS"))
    set.push_back(
        {"LSAN_OPTIONS", std::string("suppressions=") + TOVRIK_LSAN_SUPPRESSIONS + ":print_suppressions=0"});
  // Appended last, so a test's own entries win over the defaults above.
  set.insert(set.end(), env.begin(), env.end());
  std::vector<std::string> environment = Environment(set);
  std::vector<char*> cargv = CStrings(argv);
  std::vector<char*> cenv = CStrings(environment);
  std::string cwd = folder.Path();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(fds[1], 2);
    // The exit codes tell the failures apart: 126 for the folder, 127 for the executable.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  // Only the child's side may hold the write end, or the reader thread would never see the end of
  // the output.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  errFd_ = fds[0];
  // Reads all the time the game runs: a full pipe would block the game at its next write. The lock
  // is held only for the append, so StdErr can be called meanwhile.
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(errFd_, buf, sizeof(buf));
      if (n <= 0) break;
      std::lock_guard<std::mutex> l(errMutex_);
      err_.append(buf, size_t(n));
    }
  });
  x_ = std::make_unique<XClient>(display_);
}

TovrikProcess::~TovrikProcess() {
  // The game is ended first, which closes its side of the pipe and lets the reader finish; only
  // after the join is the descriptor closed.
  if (Running()) {
    kill(pid_, SIGKILL);
    int st;
    if (waitpid(pid_, &st, 0) == pid_) Reap(st);
  }
  if (reader_.joinable()) reader_.join();
  if (errFd_ >= 0) close(errFd_);
}

void TovrikProcess::Reap(int rawStatus) { status_ = DecodeStatus(rawStatus); }

bool TovrikProcess::Running() {
  // A status of -1 means not collected yet. A process can be waited for only once, so after Reap
  // the stored status answers instead of waitpid.
  if (pid_ <= 0 || status_ != -1) return false;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    Reap(st);
    return false;
  }
  return r == 0;
}

bool TovrikProcess::WaitExit(uint32_t timeoutMs) {
  if (pid_ <= 0) return false;
  bool ended = WaitUntil([this] { return !Running(); }, timeoutMs);
  if (!ended) {
    // A game that misses the time limit is killed and collected, and the result is still false.
    kill(pid_, SIGKILL);
    int st;
    if (waitpid(pid_, &st, 0) == pid_) Reap(st);
  }
  if (reader_.joinable()) reader_.join();  // standard error is complete now
  return ended;
}

std::string TovrikProcess::StdErr() {
  std::lock_guard<std::mutex> l(errMutex_);
  return err_;
}

std::optional<unsigned long> TovrikProcess::WaitForWindow(uint32_t timeoutMs) {
  std::optional<unsigned long> found;
  WaitUntil(
      [&] {
        // Ends the wait early when the game is gone; found then stays empty.
        if (!Running()) return true;
        auto w = x_->WindowsOf(pid_, true);
        if (!w.empty()) found = w.front();
        return found.has_value();
      },
      timeoutMs);
  return found;
}

bool TovrikProcess::RequestClose() {
  auto w = x_->WindowsOf(pid_, false);
  if (w.empty()) return false;
  return x_->SendClose(w.front());
}

// Blocks until xdotool has finished, including any sleeps in its arguments. A missing tool, a
// failed start and a non-zero exit all give false.
bool TovrikProcess::Xdotool(const std::vector<std::string>& args) {
  std::string tool = FindOnPath("xdotool");
  if (tool.empty()) return false;
  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = Environment({{"DISPLAY", display_}});
  std::vector<char*> cargv = CStrings(argv);
  std::vector<char*> cenv = CStrings(env);
  pid_t p = fork();
  if (p == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  if (p < 0) return false;
  int st;
  if (waitpid(p, &st, 0) != p) return false;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Records a test failure and returns 0 when no window appears, so the caller has to check the
// value before using it.
unsigned long WaitForGameWindow(TovrikProcess& p, uint32_t timeoutMs) {
  std::optional<unsigned long> w = p.WaitForWindow(timeoutMs);
  EXPECT_TRUE(w.has_value()) << "no window; standard error:\n" << p.StdErr();
  return w.value_or(0);
}

void CopyGame(const std::string& from, const GameFolder& game) {
  // The copy overwrites files but removes none, so whatever the system folder already holds is
  // cleared out first.
  std::filesystem::remove_all(std::filesystem::path(game.Path()) / "system");
  std::filesystem::copy(from, game.Path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace tovrik::test
