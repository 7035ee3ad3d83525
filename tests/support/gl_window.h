// A hidden window with an OpenGL 3.3 core context current on the calling
// thread, for rendering tests under a virtual display. Without a display
// ok() is false and error() says why; tests skip then.
#pragma once

#include <string>

struct SDL_Window;

namespace tovrik::test {

class GlTestWindow {
 public:
  explicit GlTestWindow(int width = 64, int height = 64);
  ~GlTestWindow();
  GlTestWindow(const GlTestWindow&) = delete;
  GlTestWindow& operator=(const GlTestWindow&) = delete;

  bool ok() const { return context_ != nullptr; }
  const std::string& error() const { return error_; }
  SDL_Window* window() const { return window_; }
  void* context() const { return context_; }

 private:
  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  std::string error_;
};

// True when a display is there to open windows on.
bool HaveDisplay();

}  // namespace tovrik::test
