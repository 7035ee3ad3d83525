/*
 * Supplies the geometry, picture references and focus handling that screen controls share.
 * PlacePart turns a layout record's pixels into a position and texture coordinates and stores them
 * in a QuadSet, which copies each change to its vertex buffer. Drawing needs BeginDraw first, then
 * a Draw for each quad. Input controls read the owner's input state and ask the owner to move the
 * focus and to redraw.
 */
#include "screens/control.h"

#include <algorithm>
#include <cstdlib>

#include "render/matrix.h"
#include "render/texture_cache.h"
#include "screens/scn_layer.h"

namespace tovrik {

// Both axes are divided by the height, which keeps shapes square: on a 720-pixel-high screen, x
// 1280 becomes 1.78 and y 720 becomes 1.
QuadRect ToScreenUnits(const PixelRect& r, float screenHeight) {
  return {float(r.left) / screenHeight, float(r.top) / screenHeight, float(r.right) / screenHeight,
          float(r.bottom) / screenHeight};
}

int32_t FadedAlpha(int32_t alpha, int32_t percent) {
  // 200 at 50 percent gives 100, and at 150 percent stays 200. alpha must not be negative, or the
  // clamp's bounds would be reversed.
  return int32_t(std::clamp<int64_t>(int64_t(alpha) * percent / 100, 0, alpha));
}

QuadRect PictureArea(int64_t sx, int64_t sy, int64_t w, int64_t h, int32_t tw, int32_t th) {
  // A picture without a size would divide by zero; it gets an empty area instead.
  if (tw <= 0 || th <= 0) return {};
  const double u = double(tw), v = double(th);
  // 100 x 50 pixels from (50, 0) of a 200 x 100 picture give u 0.25 to 0.75 and v 0 to 0.5.
  return {float(double(sx) / u), float(double(sy) / v), float(double(sx + w) / u), float(double(sy + h) / v)};
}

// --- pictures ---

void PictureRef::Load(const CFileID& id) {
  // The old picture is let go first, so an empty name or a failed load leaves none showing.
  Reset();
  if (id.Name().empty()) return;
  rec_ = AcquireTexture(id, kTexturePlain, nullptr);
  counted_ = rec_ != nullptr;
}

void PictureRef::Share(TextureRecord* rec, bool counted) {
  Reset();
  rec_ = rec;
  // Stays false when no reference was added, so Reset will not give back one this object never
  // took.
  counted_ = rec && counted && AddTextureRef(rec);
}

void PictureRef::Reset() {
  if (rec_ && counted_) ReleaseTexture(rec_);
  rec_ = nullptr;
  counted_ = false;
}

// --- quads ---

bool QuadSet::Create(int32_t quads) {
  // The quads exist even when the buffer fails, so the setters still accept their indexes.
  quads_.assign(size_t(std::max(quads, 0)), Quad{});
  if (!buffer_.Create(quads, true)) return false;
  for (int32_t i = 0; i < quads; ++i) Write(i);
  return true;
}

void QuadSet::Release() {
  buffer_.Release();
  quads_.clear();
}

void QuadSet::Write(int32_t i) {
  const Quad& q = quads_[size_t(i)];
  // Alpha goes in the top byte: 128 with white gives 0x80FFFFFF. SetRgb masks its colour to 24
  // bits so it cannot spill into it. Callers check i beforehand.
  buffer_.SetQuad(i, uint32_t(q.alpha) << 24 | q.rgb, q.pos, q.uv);
}

void QuadSet::Place(int32_t i, const QuadRect& pos, const QuadRect& uv) {
  if (!Valid(i)) return;
  quads_[size_t(i)].pos = pos;
  quads_[size_t(i)].uv = uv;
  Write(i);
}

void QuadSet::Move(int32_t i, const QuadRect& pos) {
  if (!Valid(i)) return;
  quads_[size_t(i)].pos = pos;
  Write(i);
}

void QuadSet::SetUV(int32_t i, const QuadRect& uv) {
  if (!Valid(i)) return;
  quads_[size_t(i)].uv = uv;
  Write(i);
}

void QuadSet::SetRgb(int32_t i, uint32_t rgb) {
  if (!Valid(i)) return;
  quads_[size_t(i)].rgb = rgb & 0xFFFFFFu;
  Write(i);
}

void QuadSet::SetAlpha(int32_t i, int32_t alpha) {
  if (!Valid(i)) return;
  const uint8_t a = uint8_t(std::clamp(alpha, 0, 255));
  // An unchanged alpha costs no buffer write.
  if (quads_[size_t(i)].alpha == a) return;
  quads_[size_t(i)].alpha = a;
  Write(i);
}

int32_t QuadSet::Alpha(int32_t i) const { return Valid(i) ? quads_[size_t(i)].alpha : 0; }
QuadRect QuadSet::Pos(int32_t i) const { return Valid(i) ? quads_[size_t(i)].pos : QuadRect{}; }

void QuadSet::BeginDraw(gfx::GlDevice& gl) const {
  Matrix4 identity;
  SetIdentityMatrix(identity);
  gl.SetAlphaBlend(true);
  gl.SetTransform(gfx::TransformKind::kWorld, identity.Data());
  buffer_.Bind(gl);
}

void QuadSet::Draw(gfx::GlDevice& gl, int32_t i, const TextureRecord* picture) const {
  if (!HasBuffer() || !Valid(i) || !picture || !picture->texture) return;
  gl.SetTexture(0, picture->texture);
  // Each quad has four vertices drawn as a strip of two triangles, so quad 3 starts at vertex 12.
  gl.DrawStrip(i * 4, 2);
}

void PlacePart(QuadSet& quads, int32_t i, const SCNControlRecord& r, const PictureRef& picture, uint32_t rgb,
               int32_t alpha, float screenHeight) {
  // Without a picture the quad keeps what it had, which after Create is zero size.
  if (!picture) return;
  const int64_t w = int64_t(r.pos.right) - r.pos.left, h = int64_t(r.pos.bottom) - r.pos.top;
  quads.Place(i, ToScreenUnits(r.pos, screenHeight),
              PictureArea(r.srcX, r.srcY, w, h, picture.Width(), picture.Height()));
  quads.SetRgb(i, rgb);
  quads.SetAlpha(i, alpha);
}

// --- controls ---

float CControl::ScreenHeight() const { return owner_->ScreenHeight(); }
gfx::GlDevice& CControl::Gl() const { return owner_->Device().Gl(); }

void CInputControl::SetEnabled(bool on) {
  enabled_ = on;
  // The flag is set first so that the rebuilt ring can take the new state into account.
  owner_->BuildNavigation();
}

bool CInputControl::CursorMoved(bool forced) const {
  const InputState& in = owner_->InputStateRef();
  return forced || in.cursorX != in.prevCursorX || in.cursorY != in.prevCursorY;
}

bool CInputControl::CursorIn(const QuadRect& r) const {
  const InputState& in = owner_->InputStateRef();
  return Inside(r, in.cursorX, in.cursorY);
}

bool CInputControl::Pressed(int b) const { return IsPressed(owner_->InputStateRef(), b); }
bool CInputControl::Down(int b) const { return IsDown(owner_->InputStateRef(), b); }

void CInputControl::TrackHover(bool forced, const QuadRect& r) {
  // A resting cursor changes nothing, so it does not take back a focus that the keys have moved.
  if (!CursorMoved(forced)) return;
  const bool in = CursorIn(r);
  if (in && !focused_) {
    owner_->SetDirty();
    owner_->SetFocus(this, true, true);
  } else if (!in && focused_) {
    DropHover();
    owner_->SetDirty();
  }
}

bool CInputControl::MoveFocusByKeys(bool alsoSideways) {
  const bool up = Pressed(button::kUp) || (alsoSideways && Pressed(button::kLeftArrow));
  const bool down = Pressed(button::kDown) || (alsoSideways && Pressed(button::kRightArrow));
  if (!up && !down) return false;
  // UP wins when both are pressed. Without a neighbour the focus stays, but the key still counts
  // as handled.
  if (CControl* to = up ? previous_ : next_) {
    DropHover();
    owner_->SetFocus(to, true, true);
    owner_->SetDirty();
  }
  return true;
}

void CInputControl::Blink(int32_t ms, QuadSet& quads, int32_t quad) {
  if (!focused_) return;
  blink_ += std::max(ms, 0);
  while (blink_ > 1000) blink_ -= 1000;
  // Phase 0 gives 255, 250 gives 127, 500 gives 0, and then it rises again. Time past 1000 carries
  // over: 900 plus 200 ms is phase 100, alpha 204.
  quads.SetAlpha(quad, std::abs(blink_ - 500) * 255 / 500);
  owner_->SetDirty();
}

void CInputControl::PlaySwitchSound() const { owner_->PlaySound(kSwitchSound); }

}  // namespace tovrik
