// End-to-end helpers: a private X server, a prepared game folder, the real
// tovrik executable run in it with its standard error and exit status, and
// the X11 requests a test sends to its window.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

struct _XDisplay;  // Xlib's Display

namespace tovrik::test {

// Polls pred every 10 ms until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& pred, uint32_t timeoutMs);

// Xvfb for one test, with a known screen size; falls back to $DISPLAY when
// Xvfb is not installed. Ok() is false when neither is there (skip).
class VirtualDisplay {
 public:
  explicit VirtualDisplay(int width = 1920, int height = 1080);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool Ok() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }
  // Kills the server at once (its clients lose their connections); false
  // when it is not a private one.
  bool Kill();

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A game folder (the process's current directory) and a private runtime
// directory, so the single-instance lock of one test meets no other test.
class GameFolder {
 public:
  GameFolder();
  const std::string& Path() const { return dir_.path(); }
  const std::string& RuntimeDir() const { return runtime_; }
  // rel uses '/'; UTF-8 text is stored as CP932, like every text file of a
  // game.
  void WriteText(const std::string& rel, const std::string& utf8) const;
  void WriteBytes(const std::string& rel, const std::string& bytes) const { dir_.Write(rel, bytes); }
  // A symbolic link at rel (parent folders made) to target, as given.
  void Link(const std::string& rel, const std::string& target) const { dir_.Link(rel, target); }

 private:
  TempDir dir_;
  TempDir runtimeDir_;  // made with mode 0700
  std::string runtime_;
};

struct WindowGeometry {
  int x = 0, y = 0, w = 0, h = 0;  // client area, root coordinates
};

// An X11 connection to the test's display.
class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  bool Ok() const { return dpy_ != nullptr; }

  // Top-level windows whose _NET_WM_PID is pid.
  std::vector<unsigned long> WindowsOf(pid_t pid, bool viewableOnly);
  std::optional<WindowGeometry> Geometry(unsigned long w);
  std::string Title(unsigned long w);
  std::string ClassName(unsigned long w);
  // The aspect ratio hint (min = max), if set.
  std::optional<std::pair<int, int>> AspectHint(unsigned long w);
  // Width and height of the first _NET_WM_ICON image, if any.
  std::optional<std::pair<int, int>> IconSize(unsigned long w);

  // The window manager's close request (WM_DELETE_WINDOW).
  bool SendClose(unsigned long w);
  // The root window's background (a true-colour 0xRRGGBB pixel), so that a
  // window nobody draws into shows it.
  bool PaintRoot(unsigned long pixel);
  bool Resize(unsigned long w, int width, int height);
  // Destroys another client's window, as any client may.
  bool DestroyWindow(unsigned long w);

 private:
  ::_XDisplay* dpy_ = nullptr;
};

// The tovrik executable, started in a game folder on a display with
// TOVRIK_NONINTERACTIVE=1.
class TovrikProcess {
 public:
  // env: more variables (an empty value removes one).
  TovrikProcess(const VirtualDisplay& display, const GameFolder& folder, std::vector<std::string> args = {},
                std::vector<std::pair<std::string, std::string>> env = {});
  ~TovrikProcess();
  TovrikProcess(const TovrikProcess&) = delete;
  TovrikProcess& operator=(const TovrikProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits for the end; false on time-out (the process is then killed).
  bool WaitExit(uint32_t timeoutMs);
  // The exit code, or 128 + the signal that ended it; -1 while it runs.
  int ExitStatus() const { return status_; }
  // Standard error so far (all of it once WaitExit returned true).
  std::string StdErr();

  // Its visible window, waiting for it to appear.
  std::optional<unsigned long> WaitForWindow(uint32_t timeoutMs);
  // Sends the close request to its window.
  bool RequestClose();
  // xdotool with the given arguments on the process's display, e.g.
  // {"key", "alt+2"}; true when it ran and succeeded.
  bool Xdotool(const std::vector<std::string>& args);
  XClient& X() { return *x_; }

 private:
  void Reap(int rawStatus);

  std::string display_;
  pid_t pid_ = -1;
  int status_ = -1;
  int errFd_ = -1;
  std::thread reader_;
  std::mutex errMutex_;
  std::string err_;
  std::unique_ptr<XClient> x_;
};

// Waits for the process's window; a test failure (with its standard error)
// and 0 when none comes.
unsigned long WaitForGameWindow(TovrikProcess& p, uint32_t timeoutMs);

// Copies a prepared game folder (the sample's, as the build lays it out)
// over the test's; its "system" may be an archive, so the test's own
// "system" goes first.
void CopyGame(const std::string& from, const GameFolder& game);

}  // namespace tovrik::test
