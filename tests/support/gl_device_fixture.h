// A GraphicsDevice drawing into a GlTestWindow's context on the calling
// thread, for rendering tests and benchmarks of whole frames, and the
// read-back of a render target's pixels. Header only: users link
// tovrik_render themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/graphics_device.h"
#include "support/gl_window.h"

namespace tovrik::test {

// The window system seen by the device: the test window's context, a back
// buffer of the window's size, nothing ever lost.
class TestDisplayBackend : public DisplayBackend {
 public:
  TestDisplayBackend(GlTestWindow& window, gfx::GlDevice& gl, int32_t width, int32_t height)
      : window_(window), gl_(gl), width_(width), height_(height) {}

  bool CheckDeviceType(gfx::Format format, bool) override { return format == gfx::Format::kX8R8G8B8; }
  bool CheckTextureFormat(gfx::Format) override { return true; }
  bool ListModes(gfx::Format format, std::vector<DisplayMode>& out) override {
    out = {{uint32_t(width_), uint32_t(height_), 60, format}};
    return true;
  }
  gfx::DeviceResult CreateDevice(const PresentParams&) override {
    if (!gl_.HasContext() && !gl_.AdoptContext(window_.window(), window_.context()))
      return gfx::DeviceResult::kFailed;
    return gfx::DeviceResult::kOk;
  }
  gfx::DeviceResult Reset(const PresentParams&) override { return gfx::DeviceResult::kOk; }
  gfx::DeviceResult TestCooperativeLevel() override { return gfx::DeviceResult::kOk; }
  void SetWindowStyle(bool, const WindowRect&) override {}
  WindowRect GetWindowRect() override { return {0, 0, width_, height_}; }
  void GetBackBufferSize(const PresentParams&, int32_t& w, int32_t& h) override {
    w = width_;
    h = height_;
  }
  void ReleaseDevice() override {}
  void Sleep(uint32_t) override {}

 private:
  GlTestWindow& window_;
  gfx::GlDevice& gl_;
  int32_t width_, height_;
};

// A windowed device of width x height for a game of the same size. Ok()
// is false without a display or a GL context; error() says why.
class GlDeviceFixture {
 public:
  GlDeviceFixture(int32_t width, int32_t height) : window_(width, height) {
    if (!window_.ok()) return;
    device_ = std::make_unique<GraphicsDevice>();
    device_->Configure(width, height, u"test");
    device_->SetBackend(std::make_unique<TestDisplayBackend>(window_, device_->Gl(), width, height));
    ok_ = device_->CreateGraphicsDevice(false) == 0 && device_->BeginFrame();
  }

  bool Ok() const { return ok_; }
  std::string Error() const { return window_.ok() ? "device not made" : window_.error(); }
  GraphicsDevice& Device() { return *device_; }

 private:
  GlTestWindow window_;
  std::unique_ptr<GraphicsDevice> device_;
  bool ok_ = false;
};

// The pixels of a render target, B, G, R, A bytes row by row (its width x
// height x 4); empty when it cannot be read back.
inline std::vector<uint8_t> ReadTargetPixels(gfx::GlDevice& gl, gfx::Texture& target) {
  const int32_t w = target.Width(), h = target.Height();
  auto dest = gfx::Texture::Create(w, h, gfx::Format::kA8R8G8B8);
  gfx::LockedRect lr;
  if (!dest || !gl.ReadRenderTarget(target, *dest) || !dest->Lock(lr, nullptr, true)) return {};
  std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
  for (int32_t y = 0; y < h; ++y)
    std::copy_n(lr.bits + size_t(y) * size_t(lr.pitch), size_t(w) * 4,
                pixels.data() + size_t(y) * size_t(w) * 4);
  dest->Unlock();
  return pixels;
}

}  // namespace tovrik::test
