/*
 * Runs three independent effects over the finished picture: a colour fade, a shake offset and a
 * full-screen effect (mosaic, blur, wave, freeze or cross-fade). The setters store state, Update
 * advances it, and a frame then goes through PrepareScreenEffect, which redirects the layers below
 * into target0_, and Draw, which returns to the screen, draws the captured picture through the
 * effect and puts the fade on top. Fades, freezes and cross-fades share one slot, waitKey_, for
 * the script key to end when they finish. mutex_ guards the state, but is free between
 * PrepareScreenEffect and Draw, so Draw checks whether the effect changed meanwhile.
 */
#include "render/effect_layer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/bytes.h"
#include "platform/random.h"
#include "script/input_state.h"
#include "script/scenario_vm.h"
#include "script/settings.h"
#include "script/system_variables.h"

namespace tovrik {

CEffectLayer g_EffectLayer;

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0x00FFFFFFu;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kTwoPi = 6.283f;
constexpr float kMinScale = 0.1f;
constexpr float kBlurSide = 7.5f;  // texels of the blur's widest sigma

bool IsMosaic(int32_t k) { return k == kMosaicGrow || k == kMosaicShrink; }
bool IsBlur(int32_t k) { return k == kBlurGrow || k == kBlurShrink; }
bool IsWave(int32_t k) { return k == kWaveGrow || k == kWaveShrink; }
// Kinds outside the table are stored but show nothing.
bool IsVisualKind(int32_t k) {
  return IsMosaic(k) || IsBlur(k) || IsWave(k) || k == kFreeze || k == kCrossFade;
}
// These kinds hold the script's key in waitKey_ until they finish; for other kinds SetScreenEffect
// ends the key at once.
bool KeepsKey(int32_t k) { return k == kFreeze || k == kCrossFade; }

// strength / duration², with what IEEE division would give for 0.
float RateOf(float strength, uint32_t duration) {
  if (duration == 0) return strength * std::numeric_limits<float>::infinity();
  const float d = float(duration);
  return strength / (d * d);
}

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

int32_t Clamp255(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, 255)); }

// The sum is taken in 64 bits and stops at INT32_MAX, so a very long fade reaches its end instead
// of wrapping to a negative time.
int32_t SaturatingAdd(int32_t a, uint32_t b) {
  return int32_t(std::min<int64_t>(int64_t(a) + int64_t(b), INT32_MAX));
}

// trunc(v), at least lo and at most hi.
int32_t TruncClamp(double v, int32_t lo, int32_t hi) {
  // The negated test also catches NaN. When hi is below lo the result is hi, so an empty view
  // yields 0, which PrepareScreenEffect then rejects.
  if (!(v >= double(lo))) return std::min(lo, hi);
  return int32_t(std::min(std::trunc(v), double(hi)));
}

}  // namespace

CEffectLayer::CEffectLayer(GraphicsDevice& device, CScenarioVM& vm) : device_(device), vm_(vm) {}

// Screen units take the height as 1, so this is the picture's width in them: 1280 x 720 gives
// about 1.78.
float CEffectLayer::ScreenAspect() const {
  return float(device_.ScreenWidth()) / float(device_.ScreenHeight());
}

bool CEffectLayer::Create() {
  CMutexLock l(mutex_);
  return BuildMesh();
}

bool CEffectLayer::BuildMesh() {
  mesh_.Release();
  indices_.reset();
  indexCount_ = 0;
  // At least one column, and the 42 quads of the blur's copies.
  columns_ = int32_t(std::max<int64_t>(1, int64_t(device_.ScreenWidth()) * 10 / device_.ScreenHeight()));
  rows_ = kMeshRows;
  const int64_t quads = std::max<int64_t>(2 * kBlurTaps, 4 * (int64_t(rows_ + 1) * (columns_ + 1) / 4) + 4);
  redirected_ = false;
  if (!mesh_.Create(int32_t(quads), true)) return false;
  if (uint8_t* p = mesh_.Lock()) {
    auto* v = reinterpret_cast<TexturedVertex*>(p);
    for (int32_t i = 0; i < mesh_.vertexCount; ++i) v[i] = {0, 0, 0.5f, 0xFFFFFFFFu, 0, 0};
    mesh_.Unlock();
  }
  // One strip over the rows, joined by repeated indices.
  const int64_t count = 2 * int64_t(columns_ + 2) * rows_;
  indices_ = gfx::Buffer::Create(uint32_t(count * 2));
  if (!indices_) {
    mesh_.Release();
    return false;
  }
  auto* idx = reinterpret_cast<uint16_t*>(indices_->Lock());
  // With 17 columns the first row reads 0, 0, 18, 1, 19, ... 17, 35, 35 and the next begins 18,
  // 18, 36. The repeats make triangles without area, which carry the strip to the next row without
  // drawing across the picture.
  size_t n = 0;
  for (int32_t i = 0; i < rows_; ++i) {
    const uint32_t a = uint32_t(columns_ + 1) * uint32_t(i), b = a + uint32_t(columns_) + 1;
    idx[n++] = uint16_t(a);
    idx[n++] = uint16_t(a);
    idx[n++] = uint16_t(b);
    for (int32_t j = 1; j <= columns_; ++j) {
      idx[n++] = uint16_t(a + uint32_t(j));
      idx[n++] = uint16_t(b + uint32_t(j));
    }
    idx[n++] = uint16_t(b + uint32_t(columns_));
  }
  indices_->Unlock();
  indexCount_ = int32_t(count);
  return true;
}

void CEffectLayer::Destroy() {
  CMutexLock l(mutex_);
  ResetFade();
  ReleaseTargets();
  savedTarget_.reset();
  savedHeld_ = false;
  mesh_.Release();
  indices_.reset();
  indexCount_ = 0;
}

// Takes away the fade alone; the shake, the screen effect and a kept key stay as they are.
void CEffectLayer::Reset() {
  CMutexLock l(mutex_);
  ResetFade();
}

void CEffectLayer::ResetFade() {
  // The picture needs redrawing just when there was a fade to take away.
  if (fadeState_ != kFadeNone || fadeQuad_.buffer) dirty_ = true;
  fadeQuad_.Release();
  fadeState_ = kFadeNone;
}

void CEffectLayer::ReleaseTargets() {
  target0_.reset();
  target1_.reset();
  // Nothing is held any more: the next capture captures anew.
  redirected_ = false;
}

// Moves the kept key into resume and empties the slot, so one key is not noted twice. Zero means
// that no key is held.
void CEffectLayer::TakeKey(PendingResume& resume) {
  if (waitKey_ == 0) return;
  resume.Note(waitKey_);
  waitKey_ = 0;
}

// A press ends a running fade or cross-fade early by moving its clock to the end; the next step
// then finishes it the usual way and ends its key. The fade goes first if both run, a freeze is
// not cut short, and the press is passed on to other layers either way.
int CEffectLayer::Input(uint32_t, bool paused) {
  if (paused || g_SystemSetting.waitCancel == 0) return kInputPassed;
  if (!IsPressed(g_Input, button::kLeft) && !IsPressed(g_Input, button::kOk)) return kInputPassed;
  CMutexLock l(mutex_);
  if (fadeState_ == kFadeFromColour || fadeState_ == kFadeToColour)
    fadeElapsed_ = fadeDuration_;
  else if (kind_ == kCrossFade)
    counter_ = 0;
  return kInputPassed;
}

void CEffectLayer::Update(uint32_t elapsed, bool paused) {
  // Declared before the lock, so they are destroyed after mutex_ has been released. The other
  // methods that use PendingResume keep the same order.
  PendingResume fadeDone(vm_), effectDone(vm_);
  CMutexLock l(mutex_);
  // A pause stops the fade and the shake, while the screen effect runs on.
  if (!paused) {
    FadeStep(elapsed, fadeDone);
    ShakeStep(elapsed);
  }
  if (kind_ != kScreenEffectNone) ScreenEffectStep(elapsed, effectDone);
}

void CEffectLayer::FadeStep(uint32_t delta, PendingResume& resume) {
  int32_t alpha = fadeAlpha_;
  switch (fadeState_) {
    // ClearEffects just marks the fade; its quad is released here.
    case kFadeRemove:
      ResetFade();
      return;
    case kFadeFromColour:
      fadeElapsed_ = SaturatingAdd(fadeElapsed_, delta);
      // This test comes before the division below, so a duration of 0 ends the fade and does not
      // divide by zero.
      if (fadeElapsed_ >= fadeDuration_) {
        ResetFade();
        TakeKey(resume);
        return;
      }
      // At 250 of 1000 the quotient is 63, so the alpha is 192 here and 63 in the fade towards the
      // colour.
      alpha = 255 - Clamp255(int64_t(fadeElapsed_) * 255 / fadeDuration_);
      break;
    case kFadeToColour:
      fadeElapsed_ = SaturatingAdd(fadeElapsed_, delta);
      if (fadeElapsed_ >= fadeDuration_) {
        alpha = 255;
        // The full-colour quad stays on screen until another fade, Reset or ClearEffects takes it
        // away, although the waiting script already goes on.
        fadeState_ = kFadeCovered;
        TakeKey(resume);
      } else {
        alpha = Clamp255(int64_t(fadeElapsed_) * 255 / fadeDuration_);
      }
      break;
    default:
      return;
  }
  if (alpha != fadeAlpha_) {
    fadeQuad_.SetPlainAlpha(0, uint8_t(alpha));
    fadeAlpha_ = uint8_t(alpha);
    dirty_ = true;
  }
}

void CEffectLayer::ShakeStep(uint32_t delta) {
  if (shakeKind_ == kShakeNone) {
    shakeX_ = shakeY_ = 0;
    return;
  }
  // The clock stops at the duration, so the growing kinds hold their full strength until SetShake
  // or ClearEffects changes them.
  shakeElapsed_ = uint32_t(std::min<uint64_t>(uint64_t(shakeElapsed_) + delta, shakeDuration_));
  float f = 1.0f;
  // Relies on the fading kinds being numbered after the growing ones. Fading kinds weaken to
  // nothing and then switch the shake off; with a duration of 0 they end here, before the
  // division.
  if (shakeKind_ >= kShakeFadeHorizontal) {
    if (shakeElapsed_ >= shakeDuration_) {
      shakeKind_ = kShakeNone;
      shakeX_ = shakeY_ = 0;
      dirty_ = true;
      return;
    }
    f = float(shakeDuration_ - shakeElapsed_) / float(shakeDuration_);
  } else if (shakeDuration_ != 0) {
    f = float(shakeElapsed_) / float(shakeDuration_);
  }
  const double a = double(f) * double(shakeStrength_);
  // Maps a random draw to an offset between about -a and a: 0 gives -a, 16383 gives 0 and 32766
  // gives a.
  auto r = [a] { return float((double(Rand15()) / 16383.0 - 1.0) * a); };
  switch (shakeKind_) {
    case kShakeGrowHorizontal:
    case kShakeFadeHorizontal:
      shakeX_ = r();
      shakeY_ = 0;
      break;
    case kShakeGrowVertical:
    case kShakeFadeVertical:
      shakeX_ = 0;
      shakeY_ = r();
      break;
    default:
      shakeX_ = r();
      shakeY_ = r();
      break;
  }
  dirty_ = true;
}

void CEffectLayer::EndScreenEffect() {
  counter_ = 0;
  kind_ = kScreenEffectNone;
  duration_ = 0;
  rate_ = kNaN;
}

void CEffectLayer::ScreenEffectStep(uint32_t delta, PendingResume& resume) {
  switch (kind_) {
    case kMosaicGrow:
    case kBlurGrow:
    case kWaveGrow:
      // A growing effect stays at its duration once there, and so at full strength, until it is
      // replaced or cleared.
      if (counter_ < duration_) {
        counter_ = uint32_t(std::min<uint64_t>(uint64_t(counter_) + delta, duration_));
        dirty_ = true;
      }
      break;
    case kMosaicShrink:
    case kBlurShrink:
    case kWaveShrink:
      // Compared before subtracting, because counter_ is unsigned: 10 left with a step of 16 would
      // wrap to a huge value. A counter that lands exactly on 0 ends in the next step that has a
      // delta.
      if (counter_ < delta || duration_ == 0)
        EndScreenEffect();
      else
        counter_ -= delta;
      dirty_ = true;
      break;
    case kFreeze:
      // Counts once the capture has been drawn.
      if (!redirected_) break;
      if (counter_ > 0) --counter_;
      // The counter starts at 1 and counts steps, not time, so the key ends in the first step
      // after the capture was redirected. The kind stays set, and the held picture with it.
      if (counter_ == 0) TakeKey(resume);
      break;
    case kCrossFade:
      if (counter_ < delta || duration_ == 0) {
        EndScreenEffect();
        // The picture held since the freeze is no longer needed once it has faded out.
        target0_.reset();
        redirected_ = false;
        TakeKey(resume);
      } else {
        counter_ -= delta;
      }
      dirty_ = true;
      break;
    default:
      break;
  }
  if (IsWave(kind_)) {
    // Wave strength grows linearly with the counter, unlike the squared course of mosaic and blur.
    // A strength of 10 pixels on a screen 720 high is about 0.014 screen units, which rate_
    // carries to DrawWave.
    const float amplitude = duration_ == 0 ? strength_ : float(double(strength_) * counter_ / duration_);
    rate_ = amplitude / float(device_.ScreenHeight());
    // A full turn takes about 1571 units of elapsed time.
    phase_ += float(delta) * 0.004f;
    if (phase_ >= kTwoPi) phase_ -= kTwoPi;
  }
}

void CEffectLayer::StartFade(bool fromColour, uint32_t colour, int32_t duration, uint32_t key) {
  PendingResume replaced(vm_);
  CMutexLock l(mutex_);
  // A kept key this fade replaces is ended, so that a story waiting under
  // a script called on top does not hang.
  if (waitKey_ != key) TakeKey(replaced);
  ResetFade();
  fadeColour_ = colour;
  fadeDuration_ = duration;
  fadeElapsed_ = 0;
  waitKey_ = key;
  fadeAlpha_ = fromColour ? 255 : 0;
  if (fadeQuad_.Create(1, false))
    fadeQuad_.SetPlainQuad(0, uint32_t(fadeAlpha_) << 24 | (colour & kWhite), {0, 0, ScreenAspect(), 1});
  // With effects switched off the fade starts at its end: the next unpaused Update removes it or
  // covers the screen, and ends the key by the normal path.
  if (g_SystemVariables[sysvar::EffectMode].load() == 0) fadeElapsed_ = fadeDuration_;
  dirty_ = true;
  fadeState_ = fromColour ? kFadeFromColour : kFadeToColour;
}

void CEffectLayer::ClearEffects() {
  PendingResume cleared(vm_);
  CMutexLock l(mutex_);
  // FadeStep releases the quad in the next unpaused Update; until then Draw skips this state.
  if (fadeState_ != kFadeNone) fadeState_ = kFadeRemove;
  TakeKey(cleared);
  shakeKind_ = kShakeNone;
  shakeStrength_ = 0;
  shakeDuration_ = shakeElapsed_ = 0;
  shakeX_ = shakeY_ = 0;
  kind_ = kScreenEffectNone;
  duration_ = 0;
  rate_ = kNaN;
  ReleaseTargets();
  dirty_ = true;
}

void CEffectLayer::SetScreenEffect(uint32_t key, uint32_t duration, int32_t kind, float strength) {
  PendingResume replaced(vm_), given(vm_);
  CMutexLock l(mutex_);
  // The key of a freeze or cross-fade this effect replaces (not one a
  // running fade will end) is ended.
  const bool fadeRunning = fadeState_ == kFadeFromColour || fadeState_ == kFadeToColour;
  // A kind that keeps its key is about to overwrite the slot, so the old key has to end first.
  // Other kinds leave the slot alone while a fade runs, since the key may be the fade's. The same
  // key passed again is not ended early.
  if (waitKey_ != key && (KeepsKey(kind) || (!fadeRunning && KeepsKey(kind_)))) TakeKey(replaced);
  kind_ = kind;
  duration_ = duration;
  switch (kind) {
    case kMosaicGrow:
    case kBlurGrow:
      strength_ = strength;
      counter_ = 0;
      break;
    case kMosaicShrink:
    case kBlurShrink:
      strength_ = strength;
      counter_ = duration;
      break;
    case kWaveGrow:
      strength_ = strength;
      counter_ = 0;
      phase_ = 0;
      break;
    case kWaveShrink:
      // strength_ and phase_ keep their values, so the wave dies down from the one before it
      // without a jump in its motion.
      counter_ = duration;
      break;
    case kFreeze:
      waitKey_ = key;
      counter_ = 1;
      break;
    case kCrossFade:
      // Nothing is captured here: the cross-fade shows the picture that an earlier freeze left in
      // target0_. Without one, redirected_ is false and the new scene appears directly, while the
      // counter and the key still run their course.
      waitKey_ = key;
      counter_ = duration;
      break;
    default:
      break;
  }
  rate_ = RateOf(strength, duration);
  // A static screen must still draw the frame the effect needs.
  dirty_ = true;
  if (!KeepsKey(kind)) given.Note(key);
}

void CEffectLayer::SetShake(int32_t kind, float strength, uint32_t duration) {
  CMutexLock l(mutex_);
  // Kinds outside the range become no shake, because ShakeStep would treat an unknown number as a
  // shake on both axes.
  shakeKind_ = kind >= kShakeNone && kind <= kShakeFadeBoth ? kind : kShakeNone;
  shakeStrength_ = strength;
  shakeDuration_ = duration;
  shakeElapsed_ = 0;
}

void CEffectLayer::GetShakeOffset(float& x, float& y) const {
  CMutexLock l(mutex_);
  x = shakeX_;
  y = shakeY_;
}

bool CEffectLayer::NeedsRedraw() {
  CMutexLock l(mutex_);
  return dirty_;
}

float CEffectLayer::EffectScale() const {
  // Growing at once: full strength.
  if (duration_ == 0 && (kind_ == kMosaicGrow || kind_ == kBlurGrow)) return std::max(strength_, kMinScale);
  // With strength 20 and duration 1000, a counter of 500 gives 20 x 0.25 = 5. NaN fails the
  // comparison below and gives the minimum, which also keeps the divisions by the scale away from
  // zero.
  const double s = double(counter_) * double(counter_) * double(rate_);
  return s >= kMinScale ? float(std::min(s, 1e30)) : kMinScale;
}

// Keeps a target whose size still fits and replaces it otherwise; false means that none could be
// made.
bool CEffectLayer::EnsureTarget(std::shared_ptr<gfx::Texture>& target, int32_t width, int32_t height) {
  if (target && (target->Width() != width || target->Height() != height)) target.reset();
  if (!target) target = gfx::Texture::CreateRenderTarget(width, height, gfx::Format::kX8R8G8B8);
  return target != nullptr;
}

// Must run before the layers below draw. The tests for a held target matter because a second
// redirection would save target0_ as if it were the screen. When it returns early the layers draw
// straight to the screen.
void CEffectLayer::PrepareScreenEffect() {
  CMutexLock l(mutex_);
  if (!IsVisualKind(kind_) || kind_ == kCrossFade || savedHeld_) return;
  // A freeze captures once.
  if (kind_ == kFreeze && redirected_) return;
  scale_ = EffectScale();
  int32_t vw = 0, vh = 0;
  device_.GetScreenSize(vw, vh);
  const double w = device_.ScreenWidth(), h = device_.ScreenHeight();
  int32_t sw = vw, sh = vh;
  if (IsMosaic(kind_)) {
    // A scale of 8 on 1280 x 720 draws the scene at 160 x 90, which DrawMosaic stretches back into
    // blocks of 8 pixels.
    sw = TruncClamp(w / scale_, 1, vw);
    sh = TruncClamp(h / scale_, 1, vh);
  } else if (IsBlur(kind_)) {
    // Up to a scale of 7.5 the scene keeps its full size; at 15 it shrinks to half. This keeps the
    // blur's width in texels within reach of its 21 copies.
    sw = TruncClamp(w * kBlurSide / scale_, 1, vw);
    sh = TruncClamp(h * kBlurSide / scale_, 1, vh);
  }
  if (sw <= 0 || sh <= 0) return;
  const bool blur = IsBlur(kind_);
  // Mosaic draws into a corner of a full-size target, so its changing scale needs no new texture.
  // The blur's first target fits the scene exactly and is replaced when that size changes.
  if (!EnsureTarget(target0_, blur ? sw : vw, blur ? sh : vh)) return;
  if (!blur)
    target1_.reset();
  else if (!EnsureTarget(target1_, vw, sh))
    return;

  gfx::GlDevice& gl = device_.Gl();
  savedTarget_ = gl.GetRenderTarget();
  savedViewport_ = gl.GetViewport();
  savedHeld_ = true;
  // Draw compares this with kind_ to notice an effect set between the two calls.
  preparedKind_ = kind_;
  gl.SetRenderTarget(target0_);
  gl.Clear(kOpaqueBlack);
  gl.SetFilter(gfx::Filter::kLinear, gfx::Filter::kLinear);
  gl.SetViewport({0, 0, sw, sh, 0.0f, 1.0f});
  device_.SetViewProjectionForSize(sw, sh);
  sceneW_ = sw;
  sceneH_ = sh;
  viewW_ = vw;
  viewH_ = vh;
  redirected_ = true;
}

// Forgets the saved screen target without restoring it. A freeze still in force captures again in
// the next frame, as redirected_ is cleared too.
void CEffectLayer::ReleaseRenderTargets() {
  CMutexLock l(mutex_);
  ReleaseTargets();
  savedTarget_.reset();
  savedHeld_ = false;
}

// Undoes PrepareScreenEffect's target, viewport and projection. It empties savedTarget_, so it may
// run just once for each redirection, while savedHeld_ is set.
void CEffectLayer::BackToScreen() {
  gfx::GlDevice& gl = device_.Gl();
  gl.SetRenderTarget(savedTarget_);
  savedTarget_.reset();
  savedHeld_ = false;
  gl.SetViewport(savedViewport_);
  device_.SetViewProjection();
  gl.SetTransform(gfx::TransformKind::kWorld, device_.world.Data());
}

void CEffectLayer::Draw() {
  CMutexLock l(mutex_);
  gfx::GlDevice& gl = device_.Gl();
  bool drawAgain = false;
  if (savedHeld_ && kind_ != preparedKind_) {
    // The effect changed while the layers below drew into its target:
    // nothing was captured for it, and the next frame draws them again.
    redirected_ = false;
    BackToScreen();
    drawAgain = true;
  }
  if (redirected_) DrawScreenEffect();
  // Still held if, for example, ClearEffects dropped the targets and the same kind was set again
  // in between. The captured picture is lost, so another frame is asked for.
  if (savedHeld_) {
    BackToScreen();
    drawAgain = true;
  }
  if ((fadeState_ == kFadeFromColour || fadeState_ == kFadeToColour || fadeState_ == kFadeCovered) &&
      fadeQuad_.buffer) {
    gl.SetAlphaBlend(true);
    gl.SetTransform(gfx::TransformKind::kWorld, device_.world.Data());
    gl.SetTexture(0, nullptr);
    fadeQuad_.BindPlain(gl);
    DrawUntexturedQuad(gl);
  }
  // Set last, as this frame has shown the changes made so far; it stays set when the layers below
  // drew into a target that was not shown.
  dirty_ = drawAgain;
}

void CEffectLayer::DrawScreenEffect() {
  if (IsMosaic(kind_) || IsBlur(kind_) || IsWave(kind_)) {
    if (savedHeld_ && target0_) {
      if (IsMosaic(kind_))
        DrawMosaic();
      else if (IsBlur(kind_))
        DrawBlur();
      else
        DrawWave();
    }
    // These effects capture anew in each frame. A freeze or cross-fade leaves the flag set and
    // goes on showing one capture.
    redirected_ = false;
  } else if (kind_ == kFreeze || kind_ == kCrossFade) {
    DrawHeld();
  }
}

void CEffectLayer::DrawMosaic() {
  gfx::GlDevice& gl = device_.Gl();
  BackToScreen();
  // The scene fills just a corner of the target, so the texture coordinates stop there: 160 of
  // 1280 texels gives 0.125.
  mesh_.SetQuad(
      0, 0xFFFFFFFFu, {0, 0, ScreenAspect(), 1},
      {0, 0, float(sceneW_) / float(target0_->Width()), float(sceneH_) / float(target0_->Height())});
  gl.SetAlphaBlend(false);
  gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
  // Point sampling gives the blocks hard edges; linear filtering is put back afterwards for the
  // draws that follow.
  gl.SetFilter(gfx::Filter::kPoint, gfx::Filter::kLinear);
  gl.SetTexture(0, target0_);
  mesh_.Bind(gl);
  gl.DrawStrip(0, 2);
  gl.SetFilter(gfx::Filter::kLinear, gfx::Filter::kLinear);
}

void CEffectLayer::DrawBlur() {
  gfx::GlDevice& gl = device_.Gl();
  if (!target1_) {
    BackToScreen();
    return;
  }
  // Each pass sums 21 weighted copies of its source, shifted by -10 to 10
  // texels: across from target 0 into target 1, then down from target 1
  // onto the screen. A copy's weight is its alpha, trunc(w x 255) / 255 of
  // a normalised Gaussian.
  const float w0 = float(target0_->Width()), h0 = float(target0_->Height());
  const float h1 = float(target1_->Height());
  // scale_ counts view pixels, so it is converted to texels of the shrunken target: a scale of 15
  // with a target half as wide gives a sigma of 7.5. At the smallest scale, 0.1, practically the
  // whole weight falls on the middle copy and the picture stays sharp.
  const double sigmaX = double(scale_) * w0 / viewW_, sigmaY = double(scale_) * h0 / viewH_;
  double gx[kBlurTaps], gy[kBlurTaps], sumX = 0, sumY = 0;
  for (int k = -10; k <= 10; ++k) {
    gx[k + 10] = std::exp(-double(k * k) / (2 * sigmaX * sigmaX));
    gy[k + 10] = std::exp(-double(k * k) / (2 * sigmaY * sigmaY));
    sumX += gx[k + 10];
    sumY += gy[k + 10];
  }
  float wx[kBlurTaps], wy[kBlurTaps];
  for (int i = 0; i < kBlurTaps; ++i) {
    wx[i] = std::trunc(float(gx[i] / sumX * 255)) / 255;
    wy[i] = std::trunc(float(gy[i] / sumY * 255)) / 255;
  }
  mesh_.SetQuad(0, 0xFFFFFFFFu, {0, 0, ScreenAspect(), 1}, {0, 0, 1, 1});

  gl.SetRenderTarget(target1_);
  device_.SetViewProjectionForSize(target1_->Width(), target1_->Height());
  gl.SetTransform(gfx::TransformKind::kWorld, device_.world.Data());
  gl.SetAlphaBlend(false);
  gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
  gl.SetFilter(gfx::Filter::kLinear, gfx::Filter::kLinear);
  mesh_.Bind(gl);
  gl.SetTexture(0, target0_);
  gl.SetTaps(kBlurTaps, wx, 1 / w0, 0);
  gl.DrawStrip(0, 2);

  // The second pass reads target 1, so the first must be finished and the screen set as target
  // before it. The quad and its binding carry over.
  BackToScreen();
  gl.SetTexture(0, target1_);
  gl.SetTaps(kBlurTaps, wy, 0, 1 / h1);
  gl.DrawStrip(0, 2);
  // Taps stay set on the device, so they are cleared lest later draws be blurred too.
  gl.SetTaps(0, nullptr, 0, 0);
}

void CEffectLayer::DrawWave() {
  gfx::GlDevice& gl = device_.Gl();
  if (uint8_t* p = mesh_.Lock()) {
    auto* v = reinterpret_cast<TexturedVertex*>(p);
    const float w = float(device_.ScreenWidth()), h = float(device_.ScreenHeight());
    const int32_t c = columns_, rows = rows_;
    for (int32_t i = 0; i <= rows; ++i) {
      for (int32_t j = 0; j <= c; ++j) {
        float x = float(j) * w / float(c) / h, y = float(i) / float(rows);
        // Outer columns keep their x and outer rows keep their y, so the picture's edges stay on
        // the screen's edges and no gap opens. The integer j / 2 gives neighbouring columns the
        // same phase in pairs.
        if (j > 0 && j < c) x += std::sin(2.0f * float(j / 2 + i) * 3.1415f / float(rows) + phase_) * rate_;
        if (i > 0 && i < rows) y += std::cos(2.0f * float(i / 2 + j) * 3.1415f / float(c) + phase_) * rate_;
        // Row by row with columns + 1 vertices in each, the order BuildMesh's indices expect. The
        // whole grid is rewritten, so quads that other effects left in the mesh do not matter.
        v[size_t(i) * size_t(c + 1) + size_t(j)] = {
            x, y, 0.5f, 0xFFFFFFFFu, float(j) / float(c), float(i) / float(rows)};
      }
    }
    mesh_.Unlock();
  }
  BackToScreen();
  gl.SetAlphaBlend(false);
  gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
  gl.SetTexture(0, target0_);
  mesh_.Bind(gl);
  gl.SetIndices(indices_);
  // A strip of n indices makes n - 2 triangles.
  gl.DrawIndexedStrip(0, 0, indexCount_ - 2);
}

void CEffectLayer::DrawHeld() {
  gfx::GlDevice& gl = device_.Gl();
  uint32_t alpha = 255;
  // A cross-fade draws the old picture over the live scene with falling alpha: 250 left of 1000
  // gives 63. A freeze stays at 255 and hides the layers below.
  if (kind_ == kCrossFade)
    alpha = duration_ ? uint32_t(std::min<uint64_t>(uint64_t(counter_) * 255 / duration_, 255)) : 0;
  if (savedHeld_) {
    // The frame of the capture: the screen shows only the held picture.
    BackToScreen();
    gl.Clear(kOpaqueBlack);
  }
  if (!target0_) return;
  gl.SetTransform(gfx::TransformKind::kWorld, device_.world.Data());
  gl.SetAlphaBlend(true);
  gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
  mesh_.SetQuad(0, alpha << 24 | kWhite, {0, 0, ScreenAspect(), 1}, {0, 0, 1, 1});
  gl.SetTexture(0, target0_);
  mesh_.Bind(gl);
  gl.DrawStrip(0, 2);
}

// Writes a length and then fifteen 32-bit fields, whose order LoadState must match. The wave's
// phase, the current shake offset and the captured picture are not saved.
uint32_t CEffectLayer::SaveState(ByteWriter& out) {
  CMutexLock l(mutex_);
  out.U32(kEffectStateBytes - 4);
  out.U32(uint32_t(fadeState_));
  out.U32(uint32_t(fadeDuration_));
  out.U32(uint32_t(fadeElapsed_));
  out.U32(waitKey_);
  out.U32(fadeColour_);
  out.U32(fadeAlpha_);
  out.U32(uint32_t(shakeKind_));
  out.U32(shakeDuration_);
  out.U32(std::bit_cast<uint32_t>(shakeStrength_));
  out.U32(shakeElapsed_);
  out.U32(uint32_t(kind_));
  out.U32(duration_);
  out.U32(std::bit_cast<uint32_t>(strength_));
  out.U32(std::bit_cast<uint32_t>(rate_));
  out.U32(counter_);
  return kEffectStateBytes;
}

bool CEffectLayer::CheckState(const uint8_t* data, size_t size) const {
  // The size is tested first, so the length is not read from a block too short to hold it.
  return size >= kEffectStateBytes && LoadU32(data) == kEffectStateBytes - 4;
}

void CEffectLayer::LoadState(ByteReader& in) {
  const uint32_t length = in.U32();
  if (length != kEffectStateBytes - 4 || !in.Has(length)) {
    // A block of another length is passed over whole where possible, so the reader stands at what
    // follows, and the present state is kept.
    if (in.Has(length)) in.Skip(length);
    return;
  }
  // A finished effect leaves NaN in rate_, which is saved bit for bit and becomes 0 here.
  auto f32 = [&in] { return Finite(std::bit_cast<float>(in.U32())); };
  CMutexLock l(mutex_);
  const int32_t fade = in.I32();
  fadeState_ = fade >= kFadeNone && fade <= kFadeCovered ? fade : kFadeNone;
  fadeDuration_ = in.I32();
  fadeElapsed_ = in.I32();
  waitKey_ = in.U32();
  g_ScenarioVM.KeepKeysPast(waitKey_);
  fadeColour_ = in.U32();
  fadeAlpha_ = uint8_t(in.U32() & 0xFF);
  const int32_t shake = in.I32();
  shakeKind_ = shake >= kShakeNone && shake <= kShakeFadeBoth ? shake : kShakeNone;
  shakeDuration_ = in.U32();
  shakeStrength_ = f32();
  shakeElapsed_ = in.U32();
  // Taken unchecked, unlike the fade and shake kinds, since unknown kinds show nothing.
  kind_ = in.I32();
  duration_ = in.U32();
  strength_ = f32();
  rate_ = f32();
  counter_ = in.U32();

  // The quad is not in the saved data and is rebuilt from the saved colour and alpha.
  fadeQuad_.Release();
  if (fadeState_ != kFadeNone && fadeQuad_.Create(1, false))
    fadeQuad_.SetPlainQuad(0, uint32_t(fadeAlpha_) << 24 | (fadeColour_ & kWhite), {0, 0, ScreenAspect(), 1});
  // No captured picture comes with the state, so a loaded freeze captures the restored scene, and
  // a loaded cross-fade runs down without showing an old one.
  redirected_ = false;
  dirty_ = true;
}

CEffectLayer::Status CEffectLayer::GetStatus() const {
  CMutexLock l(mutex_);
  Status s;
  s.fadeState = fadeState_;
  s.fadeDuration = fadeDuration_;
  s.fadeElapsed = fadeElapsed_;
  s.fadeAlpha = fadeAlpha_;
  s.waitKey = waitKey_;
  s.fadeQuad = fadeQuad_.buffer != nullptr;
  s.shakeKind = shakeKind_;
  s.shakeX = shakeX_;
  s.shakeY = shakeY_;
  s.effectKind = kind_;
  s.effectDuration = duration_;
  s.effectCounter = counter_;
  s.effectStrength = strength_;
  s.effectRate = rate_;
  s.effectScale = scale_;
  s.redirected = redirected_;
  s.sceneWidth = sceneW_;
  s.sceneHeight = sceneH_;
  if (target0_) s.target0Width = target0_->Width(), s.target0Height = target0_->Height();
  if (target1_) s.target1Width = target1_->Width(), s.target1Height = target1_->Height();
  s.dirty = dirty_;
  return s;
}

CEffectLayer::MeshInfo CEffectLayer::GetMesh() const {
  CMutexLock l(mutex_);
  MeshInfo m;
  m.columns = columns_;
  m.rows = rows_;
  m.quads = mesh_.QuadCount();
  if (indices_) {
    m.indices.resize(size_t(indexCount_));
    if (const uint8_t* p = indices_->Lock()) {
      // Copies the 16-bit indices out under the lock, so the result stays valid after the mesh is
      // rebuilt.
      std::memcpy(m.indices.data(), p, m.indices.size() * 2);
      indices_->Unlock();
    }
  }
  return m;
}

std::vector<TexturedVertex> CEffectLayer::MeshVertices() const {
  CMutexLock l(mutex_);
  return mesh_.TexturedVertices();
}

}  // namespace tovrik
