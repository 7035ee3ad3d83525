// The frame's drawing calls on the graphics device.
#pragma once

#include <memory>

#include "render/graphics_device.h"
#include "shell/game_loop.h"

namespace tovrik {

// The frame's calls go straight to one GraphicsDevice, held by reference, so that device must
// outlive this object.
class GlFrameDevice : public FrameDevice {
 public:
  explicit GlFrameDevice(GraphicsDevice& device) : device_(device) {}

  bool BeginFrame() override;
  void BeginScene() override;
  void EndSceneAndPresent() override;
  bool BeginTarget(int32_t width, int32_t height) override;
  void EndTarget(std::vector<uint8_t>& bgr) override;

 private:
  void SetRenderStates2D();

  GraphicsDevice& device_;
  // Kept between calls and remade when the size asked for changes; EndTarget needs it set.
  std::shared_ptr<gfx::Texture> target_;
};

}  // namespace tovrik
