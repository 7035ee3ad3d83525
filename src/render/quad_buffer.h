// Vertex buffers of axis-aligned quads, four vertices each, drawn as
// two-triangle strips: top-left, bottom-left, top-right, bottom-right.
// Positions are in screen units; a left greater than right (or top greater
// than bottom) draws the picture mirrored.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gl_device.h"

namespace tovrik {

struct TexturedVertex {
  float x, y, z;     // z is always 0.5
  uint32_t diffuse;  // ARGB
  float u, v;
};
static_assert(sizeof(TexturedVertex) == 24);

struct PlainVertex {
  float x, y, z;
  uint32_t diffuse;
};
static_assert(sizeof(PlainVertex) == 16);

struct QuadRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// The buffer has no lock of its own: its owner's mutex covers writes and
// draws. Setters on a quad past the end (or past the buffer's bytes for the
// vertex size they write) do nothing.
class QuadBuffer {
 public:
  std::shared_ptr<gfx::Buffer> buffer;
  int32_t vertexCount = 0;

  // quads x 96 bytes (textured) or x 64 bytes (plain); false when it cannot
  // be made (buffer null, count 0).
  bool Create(int32_t quads, bool textured);
  void Release();
  int32_t QuadCount() const { return vertexCount / 4; }

  // The whole buffer for writing any vertices; Unlock after.
  uint8_t* Lock();
  void Unlock();

  void SetQuad(int32_t i, uint32_t colour, const QuadRect& pos, const QuadRect& uv);
  void SetPositions(int32_t i, float left, float top, float right, float bottom);
  void SetPositionRect(int32_t i, const QuadRect& pos) {
    SetPositions(i, pos.left, pos.top, pos.right, pos.bottom);
  }
  void SetUVs(int32_t i, float ua, float va, float ub, float vb);
  void SetUVRect(int32_t i, const QuadRect& uv) { SetUVs(i, uv.left, uv.top, uv.right, uv.bottom); }
  void SetAlpha(int32_t i, uint8_t alpha);
  void SetPlainQuad(int32_t i, uint32_t colour, const QuadRect& pos);
  void SetPlainAlpha(int32_t i, uint8_t alpha);

  // A copy of the vertices as written (textured layout); empty without a
  // buffer.
  std::vector<TexturedVertex> TexturedVertices() const;

  // Textured layout, stride 24, on stream 0; the caller sets the texture and
  // the world transform and draws quad i with DrawStrip(4 i, 2).
  void Bind(gfx::GlDevice& device) const;
  // Plain layout, stride 16.
  void BindPlain(gfx::GlDevice& device) const;

 private:
  template <typename V, typename F>
  void Edit(int32_t i, F f);
};

// Draws the first quad of the bound stream with colour and alpha from the
// vertices alone, then puts stage 0 back to modulate.
void DrawUntexturedQuad(gfx::GlDevice& device);

}  // namespace tovrik
