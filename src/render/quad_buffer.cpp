/*
 * Keeps quads in one GPU buffer and rewrites them in place. The setters go through Edit, which
 * checks the quad index and the byte range, locks the buffer, passes the quad's first vertex to a
 * lambda and unlocks. The vertex layout is not remembered: the caller must pair the textured
 * setters with Bind and the plain ones with BindPlain.
 */
#include "render/quad_buffer.h"

#include <cstring>

namespace tovrik {

bool QuadBuffer::Create(int32_t quads, bool textured) {
  Release();
  // The upper limit keeps the byte count within 32 bits: 1,048,576 quads x 96 bytes is
  // 100,663,296.
  if (quads <= 0 || quads > (1 << 20)) return false;
  buffer = gfx::Buffer::Create(uint32_t(quads) * (textured ? 96u : 64u));
  if (!buffer) return false;
  vertexCount = quads * 4;
  return true;
}

void QuadBuffer::Release() {
  buffer.reset();
  vertexCount = 0;
}

uint8_t* QuadBuffer::Lock() { return buffer ? buffer->Lock() : nullptr; }

void QuadBuffer::Unlock() {
  if (buffer) buffer->Unlock();
}

template <typename V, typename F>
void QuadBuffer::Edit(int32_t i, F f) {
  if (!buffer || i < 0 || i >= vertexCount / 4) return;
  // Checks bytes as well as the index, since the layout may differ from the one created. A plain
  // buffer of 3 quads has 192 bytes: textured quad 1 ends at 192 and is written, quad 2 would end
  // at 288 and is skipped.
  if ((uint64_t(i) + 1) * 4 * sizeof(V) > buffer->Size()) return;
  uint8_t* p = buffer->Lock();
  if (!p) return;
  f(reinterpret_cast<V*>(p) + size_t(i) * 4);
  buffer->Unlock();
}

void QuadBuffer::SetQuad(int32_t i, uint32_t colour, const QuadRect& pos, const QuadRect& uv) {
  Edit<TexturedVertex>(i, [&](TexturedVertex* v) {
    v[0] = {pos.left, pos.top, 0.5f, colour, uv.left, uv.top};
    v[1] = {pos.left, pos.bottom, 0.5f, colour, uv.left, uv.bottom};
    v[2] = {pos.right, pos.top, 0.5f, colour, uv.right, uv.top};
    v[3] = {pos.right, pos.bottom, 0.5f, colour, uv.right, uv.bottom};
  });
}

void QuadBuffer::SetPositions(int32_t i, float left, float top, float right, float bottom) {
  Edit<TexturedVertex>(i, [&](TexturedVertex* v) {
    // The corner order must match SetQuad, because the strip's triangles share the middle two
    // vertices. Colour and texture coordinates stay as they were.
    const float xs[4] = {left, left, right, right}, ys[4] = {top, bottom, top, bottom};
    for (int k = 0; k < 4; ++k) {
      v[k].x = xs[k];
      v[k].y = ys[k];
      v[k].z = 0.5f;
    }
  });
}

void QuadBuffer::SetUVs(int32_t i, float ua, float va, float ub, float vb) {
  Edit<TexturedVertex>(i, [&](TexturedVertex* v) {
    const float us[4] = {ua, ua, ub, ub}, vs[4] = {va, vb, va, vb};
    for (int k = 0; k < 4; ++k) {
      v[k].u = us[k];
      v[k].v = vs[k];
    }
  });
}

void QuadBuffer::SetAlpha(int32_t i, uint8_t alpha) {
  Edit<TexturedVertex>(i, [&](TexturedVertex* v) {
    // Replaces the top byte only: 0xFF102030 with alpha 128 becomes 0x80102030.
    for (int k = 0; k < 4; ++k) v[k].diffuse = (v[k].diffuse & 0x00FFFFFFu) | (uint32_t(alpha) << 24);
  });
}

void QuadBuffer::SetPlainQuad(int32_t i, uint32_t colour, const QuadRect& pos) {
  Edit<PlainVertex>(i, [&](PlainVertex* v) {
    v[0] = {pos.left, pos.top, 0.5f, colour};
    v[1] = {pos.left, pos.bottom, 0.5f, colour};
    v[2] = {pos.right, pos.top, 0.5f, colour};
    v[3] = {pos.right, pos.bottom, 0.5f, colour};
  });
}

void QuadBuffer::SetPlainAlpha(int32_t i, uint8_t alpha) {
  Edit<PlainVertex>(i, [&](PlainVertex* v) {
    for (int k = 0; k < 4; ++k) v[k].diffuse = (v[k].diffuse & 0x00FFFFFFu) | (uint32_t(alpha) << 24);
  });
}

std::vector<TexturedVertex> QuadBuffer::TexturedVertices() const {
  std::vector<TexturedVertex> out;
  if (!buffer) return out;
  out.resize(buffer->Size() / sizeof(TexturedVertex));
  // If the lock fails, the result keeps its size with zeroed vertices.
  if (const uint8_t* p = buffer->Lock()) {
    std::memcpy(out.data(), p, out.size() * sizeof(TexturedVertex));
    buffer->Unlock();
  }
  return out;
}

void QuadBuffer::Bind(gfx::GlDevice& device) const {
  device.SetStreamSource(buffer, gfx::VertexLayout::kTextured);
}

void QuadBuffer::BindPlain(gfx::GlDevice& device) const {
  device.SetStreamSource(buffer, gfx::VertexLayout::kPlain);
}

void DrawUntexturedQuad(gfx::GlDevice& device) {
  device.SetStageOps(gfx::StageOp::kSelectDiffuse, gfx::StageOp::kSelectDiffuse);
  device.DrawStrip(0, 2);
  // A fixed state, not the one found on entry: a caller that used other stage operations must set
  // them again.
  device.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
}

}  // namespace tovrik
