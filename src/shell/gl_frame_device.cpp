#include "shell/gl_frame_device.h"

#include <cstring>

#include "platform/window_thread.h"

namespace tovrik {

bool GlFrameDevice::BeginFrame() { return device_.BeginFrame(); }

void GlFrameDevice::SetRenderStates2D() {
  gfx::GlDevice& gl = device_.Gl();
  device_.ClearScreen();
  gl.SetBlendMode(gfx::BlendMode::kSrcAlphaInvSrcAlpha);
  gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
  gl.SetRuleStage(gfx::RuleStage::kDisabled);
  gl.SetFilter(gfx::Filter::kLinear, gfx::Filter::kLinear);
  gl.SetTransform(gfx::TransformKind::kWorld, device_.world.Data());
}

void GlFrameDevice::BeginScene() {
  SetRenderStates2D();
  device_.SetViewport();
  device_.SetViewProjection();
}

void GlFrameDevice::EndSceneAndPresent() {
  if (device_.Present() != gfx::DeviceResult::kLost) return;
  // The window thread restores it; this thread waits, still holding the
  // render mutex, and the window thread never waits for that mutex.
  RunOnWindowThread([this] { device_.RestoreLostDevice(); });
}

bool GlFrameDevice::BeginTarget(int32_t width, int32_t height) {
  if (!target_ || target_->Width() != width || target_->Height() != height) {
    target_ = gfx::Texture::CreateRenderTarget(width, height, gfx::Format::kX8R8G8B8);
    if (!target_) return false;
  }
  gfx::GlDevice& gl = device_.Gl();
  gl.SetRenderTarget(target_);
  SetRenderStates2D();
  // The back buffer's clear does not fit a smaller target, and the target
  // still holds the last thumbnail: it gets its own clear.
  gl.SetViewport({0, 0, width, height, 0.0f, 1.0f});
  gl.Clear(0xFF000000u);
  device_.SetViewProjectionForSize(width, height);
  return true;
}

void GlFrameDevice::EndTarget(std::vector<uint8_t>& bgr) {
  gfx::GlDevice& gl = device_.Gl();
  const int32_t w = target_->Width(), h = target_->Height();
  std::shared_ptr<gfx::Texture> dest = gfx::Texture::Create(w, h, gfx::Format::kA8R8G8B8);
  gfx::LockedRect lr;
  if (dest && gl.ReadRenderTarget(*target_, *dest) && dest->Lock(lr, nullptr, true)) {
    bgr.resize(size_t(w) * size_t(h) * 3);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* src = lr.bits + size_t(y) * size_t(lr.pitch);
      uint8_t* out = bgr.data() + size_t(y) * size_t(w) * 3;
      for (int32_t x = 0; x < w; ++x) std::memcpy(out + size_t(x) * 3, src + size_t(x) * 4, 3);
    }
    dest->Unlock();
  }
  gl.SetRenderTarget(nullptr);
}

}  // namespace tovrik
