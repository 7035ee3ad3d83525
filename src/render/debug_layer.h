// The debug layer: a translucent box in the top-right corner of the picture
// with six lines, the mean frame time, the current script and the top four
// frames of the script machine's call stack. It is in the stack (topmost)
// only when the settings' debug window is on; it takes no input and saves
// no state.
//
// The script lines come from the machine's trace hook, which Create
// installs; the machine calls it with its own mutex held, on whichever
// thread began or ended a wait or loaded a script. Lock order: the script
// machine, then this layer, then font 7, then the texture. Nothing here
// takes the machine's mutex.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/sync.h"
#include "render/font.h"
#include "render/layer.h"
#include "render/quad_buffer.h"
#include "render/texture.h"

namespace tovrik {

class GraphicsDevice;

inline constexpr int kDebugLineCount = 6;
inline constexpr int32_t kDebugFont = 7;
inline constexpr uint32_t kDebugBoxColour = 0xC0000000u;  // black, alpha 192
// Frames summed for each mean frame time.
inline constexpr uint32_t kDebugFramesPerMean = 100;

// The box for font size s on a W x H screen: a (20s + 8) x (6s + 32)
// texture shown one texel per pixel, 20 pixels from the top and the right
// edge; position in screen units.
struct DebugBox {
  int32_t width = 0, height = 0;
  QuadRect position;
};
DebugBox ComputeDebugBox(int32_t fontSize, int32_t screenWidth, int32_t screenHeight);
// Line i's band of the texture, the whole width; its text starts at
// (4, top + 2).
gfx::Rect DebugLineBand(int32_t line, int32_t fontSize, int32_t textureWidth);

class CDebugLayer : public CLayer {
 public:
  // Draws with font kDebugFont of fonts and on the device's GL.
  CDebugLayer(IFontSet& fonts, GraphicsDevice& device);
  ~CDebugLayer() override;

  // Window thread. Makes the box for the settings' font size 7 and screen
  // size and installs the trace hook; false (with nothing made and no hook)
  // when the texture cannot be made.
  bool Create() override;
  // Removes the hook and releases the texture and the quad.
  void Destroy() override;
  // Game thread: the first call's delta is not counted; then every 100
  // frame deltas their integer mean becomes line 0.
  void Update(uint32_t elapsed, bool paused) override;
  // Game thread: redraws the changed lines into the texture; true when any
  // was redrawn.
  bool NeedsRedraw() override;
  void Draw() override;

  // What the trace hook hands over: "folder\name" of the current script
  // (empty: line 1 stays as it is), then up to four call-stack frames,
  // empty where there is none. Any thread.
  void SetScriptTrace(const std::array<std::u16string, 5>& lines);

  bool IsCreated() const { return created_; }
  const TextureRecord& Texture() const { return texture_; }
  const QuadBuffer& Quad() const { return quad_; }
  std::u16string Line(int i) const;

 private:
  // With the mutex held: replaces and flags the line when its text differs.
  void SetLine(int i, std::u16string text);

  IFontSet& fonts_;
  GraphicsDevice& device_;
  bool created_ = false;
  int32_t fontSize_ = 0;
  TextureRecord texture_;
  QuadBuffer quad_;
  mutable RecursiveMutex mutex_;
  std::array<std::u16string, kDebugLineCount> lines_;
  std::array<bool, kDebugLineCount> changed_{};

  // Update's frame statistics (game thread).
  bool primed_ = false;  // after the first frame
  uint64_t frameSum_ = 0;
  uint32_t frameCount_ = 0;
};

extern CDebugLayer g_DebugLayer;

}  // namespace tovrik
