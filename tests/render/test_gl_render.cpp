// Drawing offscreen under a virtual display: quads of each kind drawn into a
// render target and read back, compared with a small tolerance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "render/graphics_device.h"
#include "render/quad_buffer.h"
#include "render/texture.h"
#include "support/gl_window.h"

namespace tovrik {
namespace {

// Draws quads through GlDevice into a 64 x 32 offscreen target, copies the target back to memory
// and compares chosen pixels with worked-out colours. In the fixture, Begin makes a cleared target
// and sets the drawing state, the Draw helpers add quads, Read copies the result into pixels_ and
// At picks from that copy. A draw made after Read therefore stays unseen until the next Read. The
// last test leaves the fixture and takes GraphicsDevice through creation, a frame and release with
// its own window.
struct Bgra {
  // Signed ints let Near subtract two channels without wrapping. The order follows the bytes in
  // memory, so blue comes first.
  int b, g, r, a;
};
std::ostream& operator<<(std::ostream& o, const Bgra& p) {
  return o << "(b" << p.b << " g" << p.g << " r" << p.r << " a" << p.a << ")";
}

::testing::AssertionResult Near(const Bgra& got, const Bgra& want, int tol = 2) {
  // Each channel is judged alone, so with a tolerance of 2 an expected 128 accepts 126 to 130.
  // Rounding in blending and modulation fits inside that.
  if (std::abs(got.b - want.b) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.r - want.r) <= tol &&
      std::abs(got.a - want.a) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

// A 64 x 32 picture: screen units run 0..2 across and 0..1 down, one unit
// is 32 pixels.
constexpr int kW = 64, kH = 32;

// Both axes divide by the height because a unit is 32 pixels either way: Px(8, 4, 24, 12) gives
// {0.25, 0.125, 0.75, 0.375}, and x = 64 gives 2.
QuadRect Px(float l, float t, float r, float b) { return {l / kH, t / kH, r / kH, b / kH}; }

// Values are listed row by row from the top. An A8 texture keeps just the low byte of each value,
// while the other formats take the four bytes as they lie in memory.
std::shared_ptr<gfx::Texture> MakeTexture(int w, int h, gfx::Format f,
                                          std::initializer_list<uint32_t> values) {
  auto t = gfx::Texture::Create(w, h, f);
  gfx::LockedRect lr;
  // EXPECT is used because an ASSERT macro returns without a value, which does not compile in a
  // function that returns a texture.
  EXPECT_TRUE(t->Lock(lr));
  int i = 0;
  for (uint32_t v : values) {
    // Rows are stepped by the pitch, since a locked row may be longer than its texels. In a 2 x 2
    // texture value 2 has i / w = 1 and i % w = 0, the start of the second row.
    uint8_t* p = lr.bits + (i / w) * lr.pitch + (i % w) * gfx::BytesPerPixel(f);
    if (f == gfx::Format::kA8)
      *p = uint8_t(v);
    else
      std::memcpy(p, &v, 4);
    ++i;
  }
  t->Unlock();
  return t;
}

class GlRender : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests can count on
  // a current context.
  void SetUp() override {
    if (!window_.ok()) GTEST_SKIP() << window_.error();
    ASSERT_TRUE(gl_.AdoptContext(window_.window(), window_.context()));
    ASSERT_TRUE(gl_.MakeCurrent());
    gl_.SetBackBufferSize(kW, kH);
  }

  // A new target, cleared, with the engine's view and projection.
  void Begin(gfx::Format f = gfx::Format::kX8R8G8B8, uint32_t clear = 0xFF000000u) {
    target_ = gfx::Texture::CreateRenderTarget(kW, kH, f);
    ASSERT_NE(target_, nullptr);
    gl_.SetRenderTarget(target_);
    Matrix4 view, proj, world;
    SetIdentityMatrix(view);
    // The view scales x by 32 / 64 = 0.5, then the projection maps x to 2x - 1 and y to 1 - 2y.
    // Unit position (2, 1) thus becomes (1, -1), the bottom-right corner, and (0, 0) the top-left
    // one.
    view.m[0][0] = float(kH) / float(kW);
    SetIdentityMatrix(proj);
    proj.m[0][0] = 2;
    proj.m[1][1] = -2;
    proj.m[3][0] = -1;
    proj.m[3][1] = 1;
    SetIdentityMatrix(world);
    gl_.SetTransform(gfx::TransformKind::kView, view.Data());
    gl_.SetTransform(gfx::TransformKind::kProjection, proj.Data());
    gl_.SetTransform(gfx::TransformKind::kWorld, world.Data());
    // Some tests call Begin more than once on the same device, so the state they change is put
    // back here. Taps are not among it; a test that sets them must switch them off itself.
    gl_.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
    gl_.SetRuleStage(gfx::RuleStage::kDisabled);
    gl_.SetAlphaBlend(false);
    gl_.SetBlendMode(gfx::BlendMode::kSrcAlphaInvSrcAlpha);
    gl_.SetFilter(gfx::Filter::kPoint, gfx::Filter::kPoint);
    gl_.Clear(clear);
  }

  void Read() {
    auto dest = gfx::Texture::Create(kW, kH, gfx::Format::kA8R8G8B8);
    ASSERT_TRUE(gl_.ReadRenderTarget(*target_, *dest));
    gfx::LockedRect lr;
    ASSERT_TRUE(dest->Lock(lr, nullptr, true));
    // The pixels are copied in one run and At steps by kW, so this relies on rows of exactly 64 *
    // 4 = 256 bytes.
    pixels_.assign(lr.bits, lr.bits + size_t(kW) * kH * 4);
    dest->Unlock();
  }

  // Valid after Read, with y counted from the top: At(8, 4) starts at byte (4 * 64 + 8) * 4 =
  // 1056.
  Bgra At(int x, int y) const {
    const uint8_t* p = pixels_.data() + (y * kW + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }

  // A failed ASSERT leaves just this helper, and the calling test carries on. The texture stays
  // set in slot 0 afterwards.
  void DrawTextured(const std::shared_ptr<gfx::Texture>& tex, uint32_t colour, const QuadRect& pos,
                    const QuadRect& uv = {0, 0, 1, 1}) {
    QuadBuffer q;
    ASSERT_TRUE(q.Create(1, true));
    q.SetQuad(0, colour, pos, uv);
    q.Bind(gl_);
    gl_.SetTexture(0, tex);
    // Two triangles in a strip use the quad's four vertices.
    gl_.DrawStrip(0, 2);
  }

  void DrawPlain(uint32_t colour, const QuadRect& pos) {
    QuadBuffer q;
    ASSERT_TRUE(q.Create(1, false));
    q.SetPlainQuad(0, colour, pos);
    q.BindPlain(gl_);
    // Clears slot 0, which an earlier DrawTextured may have filled.
    gl_.SetTexture(0, nullptr);
    DrawUntexturedQuad(gl_);
  }

  // Members are destroyed in reverse order, so the target and the device go before the window that
  // supplied the context. Keep window_ first.
  test::GlTestWindow window_{kW, kH};
  gfx::GlDevice gl_;
  std::shared_ptr<gfx::Texture> target_;
  std::vector<uint8_t> pixels_;
};

const Bgra kBlack{0, 0, 0, 255}, kRed{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kBlue{255, 0, 0, 255},
    kWhite{255, 255, 255, 255};

TEST_F(GlRender, PlainColourQuadLandsWhereItsScreenUnitsSay) {
  Begin();
  // Covers columns 8 to 23 and rows 4 to 11. The checks sit on both sides of each edge, so a shift
  // by one pixel fails.
  DrawPlain(0xFFFF0000u, Px(8, 4, 24, 12));
  Read();
  EXPECT_TRUE(Near(At(8, 4), kRed));
  EXPECT_TRUE(Near(At(23, 11), kRed));
  EXPECT_TRUE(Near(At(7, 4), kBlack));
  EXPECT_TRUE(Near(At(24, 4), kBlack));
  EXPECT_TRUE(Near(At(8, 3), kBlack));
  EXPECT_TRUE(Near(At(8, 12), kBlack));
  EXPECT_TRUE(Near(At(8, 28), kBlack));  // not flipped to the bottom
}

TEST_F(GlRender, TexturedQuadKeepsRowsAndColumns) {
  // Row 0 of the texture is its top.
  auto tex = MakeTexture(2, 2, gfx::Format::kA8R8G8B8, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu});
  Begin();
  DrawTextured(tex, 0xFFFFFFFFu, Px(0, 0, 32, 32));
  // Mirrored: left greater than right.
  DrawTextured(tex, 0xFFFFFFFFu, Px(64, 0, 32, 32));
  Read();
  EXPECT_TRUE(Near(At(4, 4), kRed));
  EXPECT_TRUE(Near(At(28, 4), kGreen));
  EXPECT_TRUE(Near(At(4, 28), kBlue));
  EXPECT_TRUE(Near(At(28, 28), kWhite));
  // The mirrored quad has u = 0 at x = 64 and u = 1 at x = 32. Pixel 36 gives u = (64 - 36.5) / 32
  // = 0.86, the right-hand texel, so green comes before red.
  EXPECT_TRUE(Near(At(36, 4), kGreen));
  EXPECT_TRUE(Near(At(60, 4), kRed));
  EXPECT_TRUE(Near(At(36, 28), kWhite));
  EXPECT_TRUE(Near(At(60, 28), kBlue));
}

TEST_F(GlRender, VertexColourModulatesAndTintsShow) {
  auto white = MakeTexture(1, 1, gfx::Format::kA8R8G8B8, {0xFFFFFFFFu});
  TextureRecord tinted;
  ASSERT_TRUE(tinted.Create(1, 1, gfx::Format::kA8R8G8B8));
  FillTexture(0xFFFFFFFFu, tinted, nullptr);
  // White tinted by 255, 128, 0 must read back as red 255, green 128, blue 0, which pins down the
  // order of the arguments.
  TintTexture(255, 128, 0, tinted);
  Begin();
  DrawTextured(white, 0xFF808080u, Px(0, 0, 16, 16));
  DrawTextured(tinted.texture, 0xFFFFFFFFu, Px(16, 0, 32, 16));
  Read();
  EXPECT_TRUE(Near(At(8, 8), {128, 128, 128, 255}));
  EXPECT_TRUE(Near(At(24, 8), {0, 128, 255, 255}));
}

TEST_F(GlRender, MasksReadAsBlackWithAlpha) {
  auto mask = MakeTexture(1, 1, gfx::Format::kA8, {200});
  // Without blending, into a target with alpha: the texel itself.
  Begin(gfx::Format::kA8R8G8B8, 0x00FFFFFFu);
  DrawTextured(mask, 0xFFFFFFFFu, Px(0, 0, 16, 16));
  Read();
  EXPECT_TRUE(Near(At(8, 8), {0, 0, 0, 200}));

  Begin(gfx::Format::kX8R8G8B8, 0xFFFFFFFFu);
  // With blending on, black at alpha 200 leaves 255 * (1 - 200 / 255) = 55 of the white
  // background, and the target without alpha reads 255 in the last channel.
  gl_.SetAlphaBlend(true);
  DrawTextured(mask, 0xFFFFFFFFu, Px(0, 0, 16, 16));
  Read();
  EXPECT_TRUE(Near(At(8, 8), {55, 55, 55, 255}));
  EXPECT_TRUE(Near(At(20, 8), kWhite));
}

TEST_F(GlRender, BlendSetups) {
  // Alpha 0x80 is 128 / 255, about 0.502. The four quads below lie side by side, so each one
  // blends with the blue clear colour and not with its neighbour.
  auto half = MakeTexture(1, 1, gfx::Format::kA8R8G8B8, {0x80FF0000u});
  Begin(gfx::Format::kX8R8G8B8, 0xFF0000FFu);
  DrawTextured(half, 0xFFFFFFFFu, Px(0, 0, 8, 8));  // off: replaces
  gl_.SetAlphaBlend(true);
  DrawTextured(half, 0xFFFFFFFFu, Px(8, 0, 16, 8));  // source alpha, inverse
  gl_.SetBlendMode(gfx::BlendMode::kSrcAlphaOne);
  DrawTextured(half, 0xFFFFFFFFu, Px(16, 0, 24, 8));  // additive
  gl_.SetBlendMode(gfx::BlendMode::kSrcAlphaInvSrcAlpha);
  // Vertex alpha halves again.
  DrawTextured(half, 0x80FFFFFFu, Px(24, 0, 32, 8));
  Read();
  EXPECT_TRUE(Near(At(4, 4), kRed));  // a target without alpha reads 255
  // Red is 255 * 0.502 = 128 and the blue that remains is 255 * 0.498 = 127.
  EXPECT_TRUE(Near(At(12, 4), {127, 0, 128, 255}));
  // The additive mode keeps the background whole, so blue stays 255 while red adds 128.
  EXPECT_TRUE(Near(At(20, 4), {255, 0, 128, 255}));
  // Texture and vertex alpha multiply to 0.502 * 0.502 = 0.252, which gives red 64 and leaves blue
  // 191.
  EXPECT_TRUE(Near(At(28, 4), {191, 0, 64, 255}));
}

TEST_F(GlRender, StageOperationsAndFilters) {
  auto tex = MakeTexture(2, 1, gfx::Format::kA8R8G8B8, {0x40FF0000u, 0xFF0000FFu});
  Begin(gfx::Format::kA8R8G8B8, 0xFF000000u);
  gl_.SetStageOps(gfx::StageOp::kSelectTexture, gfx::StageOp::kSelectDiffuse);
  // The uv range stops at 0.5, so only the red texel is read. Its own alpha of 0x40 must give way
  // to the vertex alpha of 128; modulating would give 32.
  DrawTextured(tex, 0x80FFFFFFu, Px(0, 0, 8, 8), {0, 0, 0.5f, 1});
  gl_.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
  // Linear magnification blends the two texels in the middle: pixel 32's
  // centre is 51.6 % of the way to the second texel.
  gl_.SetFilter(gfx::Filter::kLinear, gfx::Filter::kLinear);
  DrawTextured(tex, 0xFFFFFFFFu, Px(0, 8, 64, 16));
  Read();
  EXPECT_TRUE(Near(At(4, 4), {0, 0, 255, 128}));
  // With a share of 0.516 for the second texel, blue is about 131, red about 123 and alpha 64 +
  // 0.516 * 191 = 162.
  EXPECT_TRUE(Near(At(32, 12), {131, 0, 123, 162}, 3));
  // Pixel 1 lies left of the first texel's centre, so the edge is clamped and the texel shows
  // unmixed.
  EXPECT_TRUE(Near(At(1, 12), {0, 0, 255, 64}));
}

TEST_F(GlRender, RenderTargetsWithoutAlphaSampleOpaque) {
  auto first = gfx::Texture::CreateRenderTarget(kW, kH, gfx::Format::kX8R8G8B8);
  gl_.SetRenderTarget(first);
  gl_.Clear(0x00336699u);  // alpha 0 is not kept
  Begin(gfx::Format::kX8R8G8B8, 0xFFFFFFFFu);
  // Blending makes the sampled alpha visible: an alpha of 0 would let the white background through
  // instead of the cleared colour.
  gl_.SetAlphaBlend(true);
  DrawTextured(first, 0xFFFFFFFFu, Px(0, 0, 16, 16));
  Read();
  EXPECT_TRUE(Near(At(8, 8), {0x99, 0x66, 0x33, 255}));
}

TEST_F(GlRender, ViewportFromTheTopLeft) {
  Begin();
  // Columns 16 to 47 and rows 4 to 11, counted from the top. Counted from the bottom it would
  // cover rows 20 to 27, which the check at (16, 24) rules out.
  gl_.SetViewport({16, 4, 32, 8, 0.0f, 1.0f});
  DrawPlain(0xFF00FF00u, {0, 0, 2, 1});  // the whole picture, into the viewport
  Read();
  EXPECT_TRUE(Near(At(16, 4), kGreen));
  EXPECT_TRUE(Near(At(47, 11), kGreen));
  EXPECT_TRUE(Near(At(15, 4), kBlack));
  EXPECT_TRUE(Near(At(16, 3), kBlack));
  EXPECT_TRUE(Near(At(16, 12), kBlack));
  EXPECT_TRUE(Near(At(16, 24), kBlack));
  gl_.SetViewport({0, 0, 8, 8, 0.0f, 1.0f});
  gl_.Clear(0xFFFF0000u);  // only the viewport
  Read();
  EXPECT_TRUE(Near(At(7, 7), kRed));
  EXPECT_TRUE(Near(At(8, 8), kBlack));
  EXPECT_TRUE(Near(At(7, 28), kBlack));
}

TEST_F(GlRender, RuleStageCutsByTheMaskAcrossTheScreen) {
  // Left half of the rule transparent, right half opaque, stretched over the
  // whole screen whatever the picture's placement.
  auto rule = MakeTexture(2, 1, gfx::Format::kA8, {0, 255});
  auto red = MakeTexture(1, 1, gfx::Format::kA8R8G8B8, {0xFFFF0000u});
  gfx::Filter point = gfx::Filter::kPoint;
  // The first stage shows the picture where the rule is opaque, the second where it is
  // transparent. Each round must therefore give the opposite halves.
  for (auto [stage, leftShows] :
       {std::pair{gfx::RuleStage::kRuleAlpha, false}, std::pair{gfx::RuleStage::kRuleComplement, true}}) {
    Begin();
    gl_.SetFilter(point, point);
    gl_.SetAlphaBlend(true);
    gl_.SetTexture(1, rule);
    gl_.SetRuleStage(stage);
    DrawTextured(red, 0xFFFFFFFFu, Px(0, 0, 64, 32));
    gl_.SetRuleStage(gfx::RuleStage::kDisabled);
    Read();
    EXPECT_TRUE(Near(At(8, 16), leftShows ? kRed : kBlack));
    EXPECT_TRUE(Near(At(56, 16), leftShows ? kBlack : kRed));
  }
}

TEST_F(GlRender, IndexedStrips) {
  QuadBuffer q;
  ASSERT_TRUE(q.Create(1, true));
  q.SetQuad(0, 0xFF0000FFu, Px(0, 0, 16, 16), {0, 0, 1, 1});
  auto indices = gfx::Buffer::Create(6 * 2);
  auto* idx = reinterpret_cast<uint16_t*>(indices->Lock());
  const uint16_t order[6] = {9, 9, 0, 1, 2, 3};  // two leading junk entries
  std::memcpy(idx, order, sizeof(order));
  indices->Unlock();
  Begin();
  q.Bind(gl_);
  gl_.SetTexture(0, nullptr);
  gl_.SetIndices(indices);
  // Starts at index 2 and needs 2 + 2 = 4 entries, exactly 0, 1, 2, 3. From index 5 the same count
  // would run to 9, beyond the six stored.
  gl_.DrawIndexedStrip(0, 2, 2);
  gl_.DrawIndexedStrip(0, 5, 2);  // past the indices: nothing
  Read();
  EXPECT_TRUE(Near(At(8, 8), kBlue));
}

TEST_F(GlRender, TapsSumShiftedReads) {
  // One white texel among black ones, read through three taps a texel
  // apart: the weights land beside it; the edge is clamped.
  auto tex = MakeTexture(4, 1, gfx::Format::kA8R8G8B8, {0xFF000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF000000u});
  Begin();
  const float w[3] = {0.25f, 0.5f, 0.125f};
  // The step is in texture coordinates: 1/4 across is one texel of a four-texel row, and nothing
  // down.
  gl_.SetTaps(3, w, 1.0f / 4, 0);
  DrawTextured(tex, 0xFFFFFFFFu, Px(0, 0, 64, 8));
  gl_.SetTaps(0, nullptr, 0, 0);
  DrawTextured(tex, 0xFFFFFFFFu, Px(0, 8, 64, 16));
  Read();
  // Output texel i reads i - 1, i, i + 1 with weights 1/4, 1/2, 1/8.
  EXPECT_TRUE(Near(At(8, 4), {32, 32, 32, 255}));      // texel 0: its right neighbour
  // 255 * 1/2 rounds to 128, and the left neighbour's 1/4 gives 64 in the next check. Alpha reads
  // 255 because the target keeps none.
  EXPECT_TRUE(Near(At(24, 4), {128, 128, 128, 255}));  // texel 1: itself
  EXPECT_TRUE(Near(At(40, 4), {64, 64, 64, 255}));     // texel 2: its left neighbour
  EXPECT_TRUE(Near(At(56, 4), kBlack));
  EXPECT_TRUE(Near(At(24, 12), kWhite));  // without taps: one plain read
}

TEST_F(GlRender, RewrittenResourcesShowOnTheNextFrame) {
  auto tex = MakeTexture(1, 1, gfx::Format::kA8R8G8B8, {0xFFFF0000u});
  QuadBuffer q;
  ASSERT_TRUE(q.Create(1, true));
  q.SetQuad(0, 0xFFFFFFFFu, Px(0, 0, 16, 16), {0, 0, 1, 1});
  Begin();
  q.Bind(gl_);
  gl_.SetTexture(0, tex);
  gl_.DrawStrip(0, 2);
  Read();
  EXPECT_TRUE(Near(At(8, 8), kRed));

  q.SetPositionRect(0, Px(16, 0, 32, 16));
  // The record shares the texture already set in slot 0. The fill and the moved quad must both
  // show up with no new Bind or SetTexture call.
  TextureRecord rec{tex, 1, 1, gfx::Format::kA8R8G8B8};
  FillTexture(0xFF00FF00u, rec, nullptr);
  // Wipes the first quad, so black at (8, 8) proves that the new position was used.
  gl_.Clear(0xFF000000u);
  gl_.DrawStrip(0, 2);
  Read();
  EXPECT_TRUE(Near(At(8, 8), kBlack));
  EXPECT_TRUE(Near(At(24, 8), kGreen));

  // Dropped resources are deleted from the queue without harm.
  tex.reset();
  rec.Release();
  // The texture slot and the vertex stream are emptied before the collection, so that the device
  // is no longer set to use what was dropped.
  gl_.SetTexture(0, nullptr);
  q.Release();
  gl_.SetStreamSource(nullptr, gfx::VertexLayout::kTextured);
  gl_.CollectReleased();
}

TEST_F(GlRender, ATextureWrittenOnAnotherThreadShowsOnALaterFrame) {
  TextureRecord rec;
  ASSERT_TRUE(rec.Create(8, 8, gfx::Format::kA8R8G8B8));
  FillTexture(0xFFFF0000u, rec, nullptr);
  // go holds the writer back until the first red frame has been checked, written follows the final
  // green fill, and stop cuts the loop short.
  std::atomic<bool> go{false}, written{false}, stop{false};
  std::thread writer([&] {
    while (!go) std::this_thread::yield();
    // Keep writing while frames draw, the last write green.
    for (int i = 0; i < 200 && !stop; ++i) FillTexture(i % 2 ? 0xFF0000FFu : 0xFFFF0000u, rec, nullptr);
    FillTexture(0xFF00FF00u, rec, nullptr);
    written = true;
  });
  Begin();
  DrawTextured(rec.texture, 0xFFFFFFFFu, Px(0, 0, 16, 16));
  Read();
  EXPECT_TRUE(Near(At(8, 8), kRed));
  go = true;
  bool sawGreen = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!sawGreen && std::chrono::steady_clock::now() < until) {
    // Read before drawing: if the last write had finished by then, this frame is drawn after it.
    // Reading it later could credit a frame that was drawn too early.
    bool done = written;
    gl_.Clear(0xFF000000u);
    DrawTextured(rec.texture, 0xFFFFFFFFu, Px(0, 0, 16, 16));
    Read();
    Bgra p = At(8, 8);
    // Every frame shows one whole write or another, never a torn texel.
    EXPECT_TRUE(Near(p, kRed) || Near(p, kBlue) || Near(p, kGreen)) << p;
    sawGreen = done && Near(p, kGreen);
  }
  stop = true;
  // The writer uses the test's locals by reference, so it must be joined before they go. Between
  // its start and here the body uses EXPECT only, since destroying an unjoined thread ends the
  // program.
  writer.join();
  EXPECT_TRUE(sawGreen);
}

TEST(GlDevice, EngineDeviceCreatesAndDrawsWindowed) {
  test::GlTestWindow window(kW, kH);
  if (!window.ok()) GTEST_SKIP() << window.error();
  GraphicsDevice device;
  device.Configure(kW, kH, u"test");
  // Starts at a value the test does not expect, so a hook that is never called fails the check for
  // 1.
  int windowMode = -1;
  device.SetWindowModeHook([&](int32_t v) { windowMode = v; });
  ASSERT_TRUE(device.Open(window.window()));
  ASSERT_EQ(device.CreateGraphicsDevice(false), 0);
  EXPECT_EQ(windowMode, 1);
  // Creation makes no GL call: the limits are read by the game thread.
  EXPECT_EQ(device.Gl().ContextMaxTextureSize(), 0);
  EXPECT_EQ(device.TestCooperativeLevel(), gfx::DeviceResult::kOk);
  EXPECT_TRUE(device.RestoreLostDevice());

  // The game thread's part; here the test thread plays it.
  ASSERT_TRUE(device.BeginFrame());
  EXPECT_GT(device.Gl().ContextMaxTextureSize(), 0);
  EXPECT_EQ(gfx::MaxTextureSize(), device.Gl().ContextMaxTextureSize());
  int32_t w, h;
  device.GetScreenSize(w, h);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  device.SetViewport();
  device.SetViewProjection();
  device.ClearScreen();
  EXPECT_EQ(device.Present(), gfx::DeviceResult::kOk);

  auto target = gfx::Texture::CreateRenderTarget(kW, kH, gfx::Format::kX8R8G8B8);
  gfx::GlDevice& gl = device.Gl();
  gl.SetRenderTarget(target);
  device.SetViewProjectionForSize(kW, kH);
  device.ClearScreen();
  gl.SetTransform(gfx::TransformKind::kWorld, device.world.Data());
  QuadBuffer q;
  ASSERT_TRUE(q.Create(1, false));
  // Half a unit is 16 pixels at height 32, so the quad fills columns and rows 0 to 15. The checks
  // at 20 lie just outside it on either axis.
  q.SetPlainQuad(0, 0xFF00FF00u, {0, 0, 0.5f, 0.5f});
  q.BindPlain(gl);
  DrawUntexturedQuad(gl);
  auto dest = gfx::Texture::Create(kW, kH, gfx::Format::kA8R8G8B8);
  ASSERT_TRUE(gl.ReadRenderTarget(*target, *dest));
  gfx::LockedRect lr;
  ASSERT_TRUE(dest->Lock(lr, nullptr, true));
  auto at = [&](int x, int y) {
    const uint8_t* p = lr.bits + y * lr.pitch + x * 4;
    return Bgra{p[0], p[1], p[2], p[3]};
  };
  EXPECT_TRUE(Near(at(8, 8), kGreen));
  EXPECT_TRUE(Near(at(8, 20), kBlack));
  EXPECT_TRUE(Near(at(20, 8), kBlack));
  // The at lambda reads the locked bits directly, so the pixel checks have to come before this.
  dest->Unlock();
  gl.SetRenderTarget(nullptr);

  device.EndThread();
  device.Release();
  EXPECT_FALSE(device.HasDevice());
}

}  // namespace
}  // namespace tovrik
