// What the offscreen screen tests share: pixels read back as RGB, a
// tolerant comparison, and fonts that draw each text as a block of its
// colour (as wide as the layout rule says, as high as the font).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "render/font.h"
#include "render/graphics_device.h"
#include "render/layer.h"
#include "render/texture.h"
#include "script/settings.h"
#include "support/gl_device_fixture.h"

namespace tovrik::test {

struct Rgb {
  int r, g, b;
};
inline std::ostream& operator<<(std::ostream& o, const Rgb& p) {
  return o << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

// A pixel of a read-back target of that width (B, G, R, A bytes).
inline Rgb PixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y) {
  const uint8_t* p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
  return {p[2], p[1], p[0]};
}

// Within 3 of want in every channel.
inline ::testing::AssertionResult NearPixel(const std::vector<uint8_t>& pixels, int width, int x, int y,
                                            Rgb want) {
  const Rgb got = PixelAt(pixels, width, x, y);
  if (std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at " << x << "," << y << " got " << got << ", want " << want;
}

// One frame of the layer alone into the screen target, read back (empty
// when it could not be).
inline std::vector<uint8_t> DrawLayerOffscreen(GraphicsDevice& device, const std::shared_ptr<gfx::Texture>& screen,
                                               CLayer& layer) {
  if (!device.BeginFrame()) return {};
  gfx::GlDevice& gl = device.Gl();
  gl.SetRenderTarget(screen);
  device.ClearScreen();
  gl.SetBlendMode(gfx::BlendMode::kSrcAlphaInvSrcAlpha);
  gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
  gl.SetFilter(gfx::Filter::kPoint, gfx::Filter::kPoint);
  device.SetViewport();
  device.SetViewProjection();
  layer.Draw();
  return ReadTargetPixels(gl, *screen);
}

class BlockFonts : public IFontSet {
 public:
  void DrawText(int32_t font, TextureRecord& target, const char16_t* text, int32_t x, int32_t y,
                uint32_t colour, int32_t, uint32_t) override {
    const int32_t size = g_SystemSetting.fontSizes[size_t(font)];
    const gfx::Rect r{x, y, x + EstimateTextWidth(text, 0, size), y + size};
    FillTexture(colour, target, &r);
  }
};

}  // namespace tovrik::test
