#include "support/gl_window.h"

#include <SDL.h>

#include <cstdlib>

#include "platform/gl_device.h"

namespace tovrik::test {

bool HaveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

namespace {
// Video and the GL library stay up for the whole test process: closing the
// display unloads the GL driver, whose own small leaks could then no longer
// be told apart from ours.
bool StartVideoOnce(std::string& error) {
  static std::string failure = [] {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::string("SDL video: ") + SDL_GetError();
    if (SDL_GL_LoadLibrary(nullptr) != 0) return std::string("GL library: ") + SDL_GetError();
    return std::string();
  }();
  error = failure;
  return failure.empty();
}
}  // namespace

GlTestWindow::GlTestWindow(int width, int height) {
  if (!HaveDisplay()) {
    error_ = "no display (run under xvfb-run)";
    return;
  }
  if (!StartVideoOnce(error_)) return;
  gfx::SetGlAttributes();
  window_ = SDL_CreateWindow("tovrik test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                             SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window_) {
    error_ = std::string("window: ") + SDL_GetError();
    return;
  }
  context_ = SDL_GL_CreateContext(window_);
  if (!context_) error_ = std::string("OpenGL 3.3 core context: ") + SDL_GetError();
}

GlTestWindow::~GlTestWindow() {
  if (context_) {
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  }
  if (window_) SDL_DestroyWindow(window_);
}

}  // namespace tovrik::test
