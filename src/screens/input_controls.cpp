/*
 * Implements the controls that answer the mouse and keys: buttons, sliders, switches, toggles,
 * scroll bars and radio groups. Create makes the quads and must come before the Set...Part calls,
 * which load a picture and place its quad. On input, HandleMouse and HandleKeys work through the
 * owning layer: a press takes the capture, later frames are judged by who holds it, and a change
 * made by the user is reported through OnControlActivated. SetValue changes the state without that
 * report. Tick runs blinking and repeat timers, and Draw picks quads from the value, the focus and
 * the part under the cursor.
 */
#include "screens/input_controls.h"

#include <algorithm>
#include <cmath>

#include "screens/display_controls.h"
#include "screens/scn_layer.h"

namespace tovrik {
namespace {

// Travel shorter than this (a thousandth of a pixel) is none: what is left
// of equal sizes after their division by the screen height.
constexpr double kNoTravel = 1e-6;

// A value from a cursor position, clamped while still a float so that any
// ratio (an infinite one of zero travel included) becomes an integer safely.
int32_t ClampToInt(double v, double lo, double hi) {
  // NaN passes through std::max and std::min unchanged, and converting it to an integer is
  // undefined, so it is replaced first. lo and hi must themselves fit in an int32_t.
  if (std::isnan(v)) v = lo;
  return int32_t(std::min(std::max(v, lo), hi));
}

}  // namespace

// --- buttons ---

CBtnControl::~CBtnControl() = default;

bool CBtnControl::Create(const std::u16string& name) {
  name_ = name;
  // Quad 0 is the normal picture and quad 1 the focused one.
  return quads_.Create(2);
}

void CBtnControl::Release() {
  quads_.Release();
  normal_.Reset();
  focus_.Reset();
  if (hover_) hover_->Release();
  hover_.reset();
}

void CBtnControl::SetNormalPart(const SCNControlRecord& r) {
  normalAlpha_ = r.alpha;
  normal_.Load(r.picture);
  PlacePart(quads_, 0, r, normal_, kWhite, normalAlpha_, ScreenHeight());
}

// Meant to be called more than once: the first record that loads becomes the focused picture and
// sets the hit area, the next becomes the animation drawn over it, and later ones are ignored. If
// a picture fails to load, the following record is tried in its place.
void CBtnControl::SetFocusPart(const SCNControlRecord& r) {
  if (!focus_) {
    alpha_ = r.alpha;
    focus_.Load(r.picture);
    hit_ = ToScreen(r.pos);
    PlacePart(quads_, 1, r, focus_, kWhite, alpha_, ScreenHeight());
    return;
  }
  if (hover_) return;
  hover_ = std::make_unique<CAnmControl>(owner_);
  // The result can be ignored, because an animation that did not load draws nothing.
  hover_->Init(r);
}

// Sets the picture, texture area, colour and alpha but no position; SetRect places the quads.
void CBtnControl::SetNormalPicture(int32_t alpha, TextureRecord* texture, const QuadRect& uv) {
  normalAlpha_ = alpha;
  normal_.Share(texture, false);
  quads_.SetUV(0, uv);
  quads_.SetRgb(0, kWhite);
  quads_.SetAlpha(0, alpha);
}

void CBtnControl::SetFocusPicture(int32_t alpha, TextureRecord* texture, const QuadRect& uv) {
  alpha_ = alpha;
  focus_.Share(texture, false);
  quads_.SetUV(1, uv);
  quads_.SetRgb(1, kWhite);
  quads_.SetAlpha(1, alpha);
}

void CBtnControl::SetRect(const PixelRect& r) {
  hit_ = ToScreen(r);
  quads_.Move(0, hit_);
  quads_.Move(1, hit_);
}

// Each quad fades from its own part's alpha, as the two records may differ.
void CBtnControl::SetFade(int32_t percent) {
  quads_.SetAlpha(0, FadedAlpha(normalAlpha_, percent));
  quads_.SetAlpha(1, FadedAlpha(alpha_, percent));
}

void CBtnControl::OnFocus() {
  focused_ = true;
  blink_ = 500;
}

// A click takes at least two calls. The press on a focused button takes the capture; the release
// then activates it if it is still focused, and only then is the result true. Losing the focus
// before the release cancels the click.
bool CBtnControl::HandleMouse(bool forced) {
  if (!enabled_) return false;
  TrackHover(forced, hit_);
  if (owner_->GetCapture() == this) {
    if (Down(button::kLeft)) return false;
    owner_->SetCapture(nullptr);
    if (!focused_) return false;
    owner_->SetFocus(nullptr, true, true);
    // Reported last, when the capture and focus have already been given up, so the layer may set
    // either anew.
    owner_->OnControlActivated(this);
    return true;
  }
  if (focused_ && Pressed(button::kLeft)) owner_->SetCapture(this);
  return false;
}

void CBtnControl::HandleKeys(int32_t) {
  // A sideways button goes on to the key handling even when disabled; the others stop here.
  if (!Sideways() && !enabled_) return;
  // A key that moved the focus uses up this call, so the same frame cannot also activate the
  // button.
  if (MoveFocusByKeys(Sideways())) return;
  if (focused_ && Pressed(button::kOk)) {
    owner_->SetCapture(nullptr);
    owner_->SetFocus(nullptr, true, true);
    owner_->OnControlActivated(this);
  }
}

bool CBtnControl::Tick(int32_t ms) {
  Blink(ms, quads_, 1);
  // The animation advances without the focus too, although Draw shows it only with it.
  if (hover_) hover_->Tick(ms);
  return false;
}

void CBtnControl::Draw() {
  gfx::GlDevice& gl = Gl();
  quads_.BeginDraw(gl);
  if (!focused_) {
    quads_.Draw(gl, 0, normal_.get());
    return;
  }
  // The focused picture replaces the normal one and is not laid over it.
  quads_.Draw(gl, 1, focus_.get());
  if (hover_) hover_->Draw();
}

// --- sliders ---

bool CSlideControl::Create(const std::u16string& name) {
  name_ = name;
  area_ = {};
  // Quad 0 is the thumb and quad 1 the cursor shown with the focus.
  return quads_.Create(2);
}

void CSlideControl::Release() {
  quads_.Release();
  thumb_.Reset();
  cursor_.Reset();
}

void CSlideControl::SetCursorPart(const SCNControlRecord& r) {
  cursor_.Load(r.picture);
  // The cursor uses alpha 255 whatever the record says, and SetFade fades it from 255 to match.
  PlacePart(quads_, 1, r, cursor_, kWhite, 255, ScreenHeight());
}

// Area and thumb may arrive in either order, since each places the thumb again with the current
// value.
void CSlideControl::SetAreaPart(const SCNControlRecord& r) {
  area_ = ToScreen(r.pos);
  UpdateThumb(value_);
}

void CSlideControl::SetPickPart(const SCNControlRecord& r) {
  alpha_ = r.alpha;
  thumb_.Load(r.picture);
  const QuadRect pos = ToScreen(r.pos);
  thumbW_ = pos.right - pos.left;
  thumbH_ = pos.bottom - pos.top;
  PlacePart(quads_, 0, r, thumb_, kWhite, 255, ScreenHeight());
  UpdateThumb(value_);
}

// Describes a slider in one record: POS is the whole area, and the thumb's size is what remains of
// the picture after the SRC offset. A picture 40 wide with srcX 8 makes a thumb 32 pixels wide.
void CSlideControl::SetThumbPart(const SCNControlRecord& r) {
  alpha_ = r.alpha;
  thumb_.Load(r.picture);
  area_ = ToScreen(r.pos);
  if (thumb_) {
    const int64_t w = int64_t(thumb_.Width()) - r.srcX, h = int64_t(thumb_.Height()) - r.srcY;
    thumbW_ = float(double(w) / ScreenHeight());
    thumbH_ = float(double(h) / ScreenHeight());
    quads_.SetUV(0, PictureArea(r.srcX, r.srcY, w, h, thumb_.Width(), thumb_.Height()));
    // The thumb starts grey because it shows the focus itself when there is no cursor picture;
    // OnFocus and OnUnfocus switch the colour.
    quads_.SetRgb(0, kGrey);
    quads_.SetAlpha(0, alpha_);
  }
  UpdateThumb(value_);
}

void CSlideControl::UpdateThumb(int32_t value) {
  value_ = value;
  // The thumb's left edge covers the area less the thumb's own width. With an area from 0.2 to 0.7
  // and a thumb of 0.1, value 50 puts it at 0.2 + 0.4 * 0.5 = 0.4.
  const float left = area_.left + (area_.right - area_.left - thumbW_) * float(value) / 100;
  const float top = area_.top + (area_.bottom - area_.top - thumbH_) / 2;
  quads_.Move(0, {left, top, left + thumbW_, top + thumbH_});
}

void CSlideControl::SetValue(int32_t v) {
  v = std::clamp(v, 0, 100);
  // Setting the same value again asks for no redraw.
  if (v == value_) return;
  UpdateThumb(v);
  owner_->SetDirty();
}

void CSlideControl::SetFade(int32_t percent) {
  quads_.SetAlpha(0, FadedAlpha(alpha_, percent));
  quads_.SetAlpha(1, FadedAlpha(255, percent));
}

void CSlideControl::OnFocus() {
  focused_ = true;
  blink_ = 500;
  // With a cursor picture the thumb keeps its colour, as the cursor already marks the focus.
  if (!cursor_) quads_.SetRgb(0, kWhite);
}

void CSlideControl::OnUnfocus() {
  focused_ = false;
  if (!cursor_) quads_.SetRgb(0, kGrey);
}

bool CSlideControl::HandleMouse(bool) {
  if (owner_->GetCapture() != this) {
    if (!CursorIn(area_) || !Pressed(button::kLeft)) return false;
    owner_->SetFocus(this, true, true);
    // Falls through to the value below, so the press itself already moves the thumb to the cursor.
    owner_->SetCapture(this);
  } else if (!Down(button::kLeft)) {
    owner_->SetCapture(nullptr);
    return false;
  }
  // A thumb as wide as the area has no travel: the value is 0.
  const double travel = double(area_.right - area_.left) - thumbW_;
  // Half the thumb is taken off so that its centre follows the cursor. With an area from 0.2 to
  // 0.7, a thumb of 0.1 and the cursor at 0.5, x is 0.25 of a travel of 0.4, which is 62.5 and
  // becomes 62.
  const double x = double(owner_->InputStateRef().cursorX) - area_.left - thumbW_ / 2;
  const int32_t v = travel > kNoTravel ? ClampToInt(x / travel * 100, 0, 100) : 0;
  // Holding still counts as handled but is not reported again.
  if (v == value_) return true;
  UpdateThumb(v);
  owner_->SetDirty();
  owner_->OnControlActivated(this);
  return true;
}

void CSlideControl::Step(int32_t delta) {
  const int32_t v = value_ + delta;
  // A step past either end is dropped without a redraw or a report.
  if (v < 0 || v > 100) return;
  UpdateThumb(v);
  owner_->SetDirty();
  owner_->OnControlActivated(this);
}

// A new press steps at once. While the key is held, a step follows every kRepeatMs, and after
// kSlowRepeats of these one follows on each call.
void CSlideControl::HandleKeys(int32_t ms) {
  if (MoveFocusByKeys(false)) return;
  const bool left = Down(button::kLeftArrow), right = Down(button::kRightArrow);
  // Letting go of both keys resets the repeat. This comes before the focus test, so a slider
  // without the focus does not keep an old count.
  if (!left && !right) {
    repeatCount_ = 0;
    repeatTimer_ = 0;
    return;
  }
  if (!focused_) return;
  bool step = Pressed(button::kLeftArrow) || Pressed(button::kRightArrow);
  if (!step) {
    if (repeatCount_ >= kSlowRepeats) {
      step = true;
    } else {
      // Negative times count as 0, and the sum is saturated so that it cannot wrap.
      repeatTimer_ = SaturateInt32(int64_t(repeatTimer_) + std::max(ms, 0));
      if (repeatTimer_ >= kRepeatMs) {
        repeatTimer_ = 0;
        ++repeatCount_;
        step = true;
      }
    }
  }
  // With both arrows held, left wins.
  if (step) Step(left ? -1 : 1);
}

bool CSlideControl::Tick(int32_t ms) {
  Blink(ms, quads_, 1);
  return false;
}

void CSlideControl::Draw() {
  gfx::GlDevice& gl = Gl();
  quads_.BeginDraw(gl);
  // The cursor goes first, so the thumb lies on top of it.
  if (focused_) quads_.Draw(gl, 1, cursor_.get());
  quads_.Draw(gl, 0, thumb_.get());
}

// --- switches ---

bool CSwitchControl::Create(const std::u16string& name) {
  name_ = name;
  // The quads run against the values: quad 0 shows value 1 and quad 1 shows value 0.
  return quads_.Create(2);
}

void CSwitchControl::Release() {
  quads_.Release();
  value0_.Reset();
  value1_.Reset();
}

void CSwitchControl::SetValue0Part(const SCNControlRecord& r) {
  alpha_ = r.alpha;
  value0_.Load(r.picture);
  hit_ = ToScreen(r.pos);
  PlacePart(quads_, 1, r, value0_, kGrey, alpha_, ScreenHeight());
}

void CSwitchControl::SetValue1Part(const SCNControlRecord& r) {
  value1Alpha_ = r.alpha;
  value1_.Load(r.picture);
  value1Rect_ = ToScreen(r.pos);
  PlacePart(quads_, 0, r, value1_, kGrey, value1Alpha_, ScreenHeight());
}

void CSwitchControl::SetValue(int32_t v) {
  // Kept to 0 or 1, because the flips below compute 1 - value_ and Draw chooses between two
  // pictures.
  v = v != 0;
  if (v == value_) return;
  value_ = v;
  owner_->SetDirty();
}

void CSwitchControl::SetFade(int32_t percent) {
  quads_.SetAlpha(0, FadedAlpha(value1Alpha_, percent));
  quads_.SetAlpha(1, FadedAlpha(alpha_, percent));
}

void CSwitchControl::Recolour(uint32_t rgb) {
  for (int32_t i = 0; i < 2; ++i) {
    quads_.SetRgb(i, rgb);
    quads_.SetAlpha(i, alpha_);
  }
}

void CSwitchControl::OnFocus() {
  focused_ = true;
  Recolour(kWhite);
}

void CSwitchControl::OnUnfocus() {
  focused_ = false;
  Recolour(kGrey);
}

// The enabled byte is not tested: a switch always answers.
bool CSwitchControl::HandleMouse(bool forced) {
  // The hit area belongs to the picture now shown, so it moves when the value changes if the two
  // records have different positions.
  TrackHover(forced, value_ ? value1Rect_ : hit_);
  if (owner_->GetCapture() == this) {
    if (Down(button::kLeft)) return false;
    // Released without the focus: the click is dropped and the value stays.
    if (!focused_) {
      owner_->SetCapture(nullptr);
      return false;
    }
    value_ = 1 - value_;
    owner_->SetFocus(nullptr, true, true);
    owner_->SetCapture(nullptr);
    // The value is already flipped here, so the layer reads the new one.
    owner_->OnControlActivated(this);
    return true;
  }
  if (focused_ && Pressed(button::kLeft)) owner_->SetCapture(this);
  return false;
}

void CSwitchControl::HandleKeys(int32_t) {
  if (MoveFocusByKeys(false)) return;
  if (!focused_ || !Pressed(button::kOk)) return;
  // Unlike a mouse click, a flip by key keeps the focus, so the key can flip it back at once.
  value_ = 1 - value_;
  owner_->SetCapture(nullptr);
  owner_->SetDirty();
  owner_->OnControlActivated(this);
}

void CSwitchControl::Draw() {
  gfx::GlDevice& gl = Gl();
  quads_.BeginDraw(gl);
  if (value_)
    quads_.Draw(gl, 0, value1_.get());
  else
    quads_.Draw(gl, 1, value0_.get());
}

// --- toggle switches ---

CToggleSWControl::~CToggleSWControl() = default;

bool CToggleSWControl::Create(const std::u16string& name) {
  name_ = name;
  // Quads: 0 off, 1 on, 2 on with the focus, 3 the cursor.
  return quads_.Create(4);
}

void CToggleSWControl::Release() {
  quads_.Release();
  for (PictureRef& p : pictures_) p.Reset();
  if (focusedChild_) focusedChild_->Release();
  focusedChild_.reset();
}

// hit says whether this record also sets the hit area. The cursor's does not; among the others the
// last one set decides.
void CToggleSWControl::SetPicturePart(const SCNControlRecord& r, int32_t quad, bool hit) {
  alphas_[size_t(quad)] = r.alpha;
  pictures_[size_t(quad)].Load(r.picture);
  if (hit) hit_ = ToScreen(r.pos);
  PlacePart(quads_, quad, r, pictures_[size_t(quad)], kWhite, r.alpha, ScreenHeight());
}

// The first record that loads is the off picture. A second one becomes an extra picture drawn on
// top while focused, and further ones are ignored.
void CToggleSWControl::SetOffPart(const SCNControlRecord& r) {
  if (!pictures_[0]) {
    SetPicturePart(r, 0, true);
    return;
  }
  if (focusedChild_) return;
  focusedChild_ = std::make_unique<CImgControl>(owner_);
  focusedChild_->Init(r);
}

void CToggleSWControl::SetOnFocusPart(const SCNControlRecord& r) { SetPicturePart(r, 2, true); }
void CToggleSWControl::SetOnPart(const SCNControlRecord& r) { SetPicturePart(r, 1, true); }
void CToggleSWControl::SetCursorPart(const SCNControlRecord& r) { SetPicturePart(r, 3, false); }

void CToggleSWControl::SetValue(int32_t v) {
  v = v != 0;
  if (v == value_) return;
  value_ = v;
  owner_->SetDirty();
}

void CToggleSWControl::SetFade(int32_t percent) {
  for (int32_t i = 0; i < 4; ++i) quads_.SetAlpha(i, FadedAlpha(alphas_[size_t(i)], percent));
}

void CToggleSWControl::OnFocus() {
  focused_ = true;
  blink_ = 500;
}

// Shared by mouse and keys. The value changes first and the report comes last, so the layer sees
// the new value with the capture and focus already released.
void CToggleSWControl::Flip() {
  value_ = 1 - value_;
  PlaySwitchSound();
  owner_->SetCapture(nullptr);
  owner_->SetFocus(nullptr, true, true);
  owner_->OnControlActivated(this);
}

// The flip comes from the first frame after the press on, the button
// possibly still held.
bool CToggleSWControl::HandleMouse(bool forced) {
  if (!enabled_) return false;
  TrackHover(forced, hit_);
  if (owner_->GetCapture() == this) {
    // Pressed is excluded so that the press which took the capture cannot flip in its own frame.
    if (!Pressed(button::kLeft) && focused_) {
      Flip();
      return true;
    }
    // While the button is held without the focus the capture stays, so moving back onto the toggle
    // still flips it.
    if (!Down(button::kLeft)) owner_->SetCapture(nullptr);
    return false;
  }
  if (focused_ && Pressed(button::kLeft)) owner_->SetCapture(this);
  return false;
}

void CToggleSWControl::HandleKeys(int32_t) {
  // Comes before the enabled test, so the keys can move the focus away from a disabled toggle.
  if (MoveFocusByKeys(false)) return;
  if (focused_ && enabled_ && Pressed(button::kOk)) Flip();
}

bool CToggleSWControl::Tick(int32_t ms) {
  Blink(ms, quads_, 3);
  return false;
}

void CToggleSWControl::Draw() {
  gfx::GlDevice& gl = Gl();
  quads_.BeginDraw(gl);
  if (focused_) {
    quads_.Draw(gl, 3, pictures_[3].get());
    // Falls back to the off picture when the value is 0 or there is no picture for on with the
    // focus.
    if (value_ && pictures_[2])
      quads_.Draw(gl, 2, pictures_[2].get());
    else
      quads_.Draw(gl, 0, pictures_[0].get());
    if (focusedChild_) focusedChild_->Draw();
    return;
  }
  // Off and without the focus nothing is drawn, which leaves whatever lies behind visible.
  if (!value_) return;
  if (pictures_[1])
    quads_.Draw(gl, 1, pictures_[1].get());
  else
    quads_.Draw(gl, 0, pictures_[0].get());
}

// --- scroll bars ---

bool CVScrollControl::Create(const std::u16string& name) {
  name_ = name;
  position_ = minimum_ = 0;
  // An equal maximum and page mean that everything fits, so the thumb fills its area until
  // SetRange is called.
  maximum_ = page_ = 1;
  up_ = down_ = thumb_ = area_ = hit_ = {};
  topCap_ = bottomCap_ = 0;
  pressed_ = hover_ = kNone;
  alphas_.fill(255);
  // Quads: 0 the track; 1 to 3 the up arrow plain, under the cursor and pushed; 4 to 6 the down
  // arrow likewise; 7 to 9 the thumb's top, middle and bottom; 10 to 12 the same for the
  // highlighted thumb.
  return quads_.Create(kQuads);
}

void CVScrollControl::Release() {
  quads_.Release();
  for (PictureRef& p : pictures_) p.Reset();
}

// Sets only the texture area and colour; the positions come from Layout and UpdateThumb.
void CVScrollControl::SetPartPicture(const SCNControlRecord& r, int32_t quad) {
  alphas_[size_t(quad)] = r.alpha;
  PictureRef& p = pictures_[size_t(quad)];
  p.Load(r.picture);
  if (!p) return;
  const int64_t w = int64_t(r.pos.right) - r.pos.left, h = int64_t(r.pos.bottom) - r.pos.top;
  quads_.SetUV(quad, PictureArea(r.srcX, r.srcY, w, h, p.Width(), p.Height()));
  quads_.SetRgb(quad, kWhite);
  quads_.SetAlpha(quad, r.alpha);
}

void CVScrollControl::SetPart(const SCNControlRecord& r) {
  struct PictureOnly {
    const char16_t* part;
    int32_t quad;
  };
  // These parts bring a picture but no geometry, so they return before Layout. They share the
  // positions of the plain arrows and thumb.
  static constexpr PictureOnly kPictures[] = {
      {u"アップ・ON", 2}, {u"アップ・PUSH", 3},  {u"ダウン・ON", 5},    {u"ダウン・PUSH", 6},
      {u"バー・中", 8},   {u"バー・上・ON", 10}, {u"バー・中・ON", 11}, {u"バー・下・ON", 12},
  };
  for (const PictureOnly& p : kPictures) {
    if (r.part == p.part) {
      SetPartPicture(r, p.quad);
      return;
    }
  }
  const QuadRect pos = ToScreen(r.pos);
  if (r.part == u"アップ") {
    up_ = pos;
    SetPartPicture(r, 1);
  } else if (r.part == u"ダウン") {
    down_ = pos;
    SetPartPicture(r, 4);
  } else if (r.part == u"バー・上") {
    // Only the cap's height is used; its place follows from the thumb.
    topCap_ = pos.bottom - pos.top;
    SetPartPicture(r, 7);
  } else if (r.part == u"バー・下") {
    bottomCap_ = pos.bottom - pos.top;
    SetPartPicture(r, 9);
  } else {
    // A part name that matches none of the above is taken as the track.
    hit_ = pos;
    SetPartPicture(r, 0);
  }
  Layout();
}

void CVScrollControl::SetRange(int32_t minimum, int32_t maximum, int32_t page) {
  minimum_ = minimum;
  maximum_ = maximum;
  page_ = page;
  UpdateThumb();
}

void CVScrollControl::Layout() {
  // Does nothing until the track, both arrows and both caps have a size, so the parts can be set
  // in any order and the last one completes the layout.
  if (hit_.right - hit_.left <= 0 || up_.bottom - up_.top <= 0 || down_.bottom - down_.top <= 0 ||
      topCap_ <= 0 || bottomCap_ <= 0)
    return;
  quads_.Move(0, hit_);
  const float upH = up_.bottom - up_.top, downH = down_.bottom - down_.top;
  // The arrows keep their heights but are moved to the track's ends and take its width. Doing this
  // again gives the same result, so later parts can repeat it.
  up_ = {hit_.left, hit_.top, hit_.right, hit_.top + upH};
  down_ = {hit_.left, hit_.bottom - downH, hit_.right, hit_.bottom};
  for (int32_t i = 1; i <= 3; ++i) quads_.Move(i, up_);
  for (int32_t i = 4; i <= 6; ++i) quads_.Move(i, down_);
  area_ = {hit_.left, up_.bottom, hit_.right, down_.top};
  thumb_.left = hit_.left;
  thumb_.right = hit_.right;
  UpdateThumb();
}

void CVScrollControl::UpdateThumb() {
  // Also keeps the division by the range below from being one by zero.
  if (minimum_ >= maximum_) return;
  const double H = double(area_.bottom) - area_.top;
  const double caps = double(topCap_) + bottomCap_;
  // The thumb's share of the area is the page's share of the range. For 0 to 100 with a page of 20
  // and an area 0.5 high it is 0.1, and never less than both caps together.
  double L = std::min(double(page_) * H / (int64_t(maximum_) - minimum_), H);
  if (L < caps) L = caps;
  const int64_t s = int64_t(maximum_) - page_ - minimum_;
  if (s > 0) {
    // In the same example s is 80 and the travel 0.4, so position 40 puts the top 0.2 below the
    // area's top.
    thumb_.top = float(area_.top + (H - L) * double(position_) / double(s));
    thumb_.bottom = float(double(thumb_.top) + L);
  } else {
    thumb_.top = area_.top;
    // One page holds the whole range, so the thumb fills the area.
    thumb_.bottom = area_.bottom;
  }
  const QuadRect top{thumb_.left, thumb_.top, thumb_.right, thumb_.top + topCap_};
  const QuadRect middle{thumb_.left, thumb_.top + topCap_, thumb_.right, thumb_.bottom - bottomCap_};
  const QuadRect bottom{thumb_.left, thumb_.bottom - bottomCap_, thumb_.right, thumb_.bottom};
  // Places the plain and the highlighted thumb alike, so Draw can switch between them without a
  // new layout.
  for (int32_t base : {7, 10}) {
    quads_.Move(base, top);
    quads_.Move(base + 1, middle);
    quads_.Move(base + 2, bottom);
  }
}

// The position is taken as given, without clamping; Step and the dragging code limit it before
// they call this.
void CVScrollControl::SetValue(int32_t v) {
  const bool changed = v != position_;
  position_ = v;
  UpdateThumb();
  if (changed) owner_->SetDirty();
}

void CVScrollControl::SetFade(int32_t percent) {
  for (int32_t i = 0; i < kQuads; ++i) quads_.SetAlpha(i, FadedAlpha(alphas_[size_t(i)], percent));
}

void CVScrollControl::OnFocus() {
  focused_ = true;
  // Fixes the part under the cursor as the one pressed. HandleMouse reads pressed_ right after its
  // SetFocus call, so hover_ must be up to date by then.
  pressed_ = hover_;
}

// The last position a page may start at, in 64 bits.
void CVScrollControl::Step() {
  const int64_t last = int64_t(maximum_) - page_;
  int64_t p = position_;
  switch (pressed_) {
    case kUpArrow:
      p = std::max<int64_t>(p - 1, minimum_);
      break;
    case kDownArrow:
      p = std::min<int64_t>(p + 1, last);
      break;
    // With a maximum of 100 and a page of 20 the last position is 80, so paging down from 70 stops
    // at 80 and not at 90.
    case kAbove:
      p = std::max<int64_t>(p - page_, minimum_);
      break;
    case kBelow:
      p = std::min<int64_t>(p + page_, last);
      break;
    default:
      return;
  }
  // At either end there is no change, so nothing is reported.
  if (p == position_) return;
  SetValue(SaturateInt32(p));
  owner_->OnControlActivated(this);
}

// While a part is held, only that part can be returned, or for the area either side of the thumb.
// Moving off it gives kNone, which pauses the repeat, and moving back resumes it.
int32_t CVScrollControl::PartAt(float x, float y) const {
  const bool inArea = Inside(area_, x, y) && !Inside(thumb_, x, y);
  const int32_t page = y >= thumb_.bottom ? kBelow : kAbove;
  switch (pressed_) {
    case kNone:
      if (Inside(up_, x, y)) return kUpArrow;
      if (Inside(down_, x, y)) return kDownArrow;
      if (Inside(thumb_, x, y)) return kThumb;
      return inArea ? page : kNone;
    case kAbove:
    case kBelow:
      return inArea ? page : kNone;
    case kUpArrow:
      return Inside(up_, x, y) ? kUpArrow : kNone;
    case kDownArrow:
      return Inside(down_, x, y) ? kDownArrow : kNone;
    default:
      return Inside(thumb_, x, y) ? kThumb : kNone;
  }
}

bool CVScrollControl::HandleMouse(bool) {
  if (!enabled_) return false;
  const InputState& in = owner_->InputStateRef();
  // Found before the press is handled, because the press acts on hover_.
  const int32_t hover = PartAt(in.cursorX, in.cursorY);
  if (hover != hover_) {
    hover_ = hover;
    owner_->SetDirty();
  }
  if (owner_->GetCapture() != this) {
    if (hover_ == kNone || !Pressed(button::kLeft)) return false;
    owner_->SetFocus(this, true, true);
    owner_->SetCapture(this);
    if (pressed_ == kThumb) {
      // Remembers where the thumb was gripped, so it does not jump to the cursor when the drag
      // begins.
      dragOffset_ = in.cursorY - thumb_.top;
    } else {
      Step();
      // The first step comes with the press; the next waits kFirstRepeatMs, and those after it
      // kRepeatMs each.
      repeatTimer_ = kFirstRepeatMs;
    }
    owner_->SetDirty();
  } else if (!Down(button::kLeft)) {
    owner_->SetCapture(nullptr);
    pressed_ = kNone;
    owner_->SetDirty();
    return false;
  }
  if (pressed_ == kThumb) {
    // A thumb that fills the area has no travel: min(minimum, last).
    const double last = double(maximum_) - page_;
    const double travel = double(area_.bottom - area_.top) - (thumb_.bottom - thumb_.top);
    const double y = double(in.cursorY) - dragOffset_ - area_.top;
    // Turns the distance of the thumb's top from the area's top into a position. With a minimum of
    // 0, a last position of 80 and a travel of 0.4, a distance of 0.103 gives 20.6, cut to 20.
    const double v = travel > kNoTravel ? minimum_ + y * (last - minimum_) / travel : minimum_;
    // last is computed as a double and can lie outside the int32_t range, so it is limited before
    // it serves as a bound.
    const double hi = std::clamp(last, double(INT32_MIN), double(INT32_MAX));
    const int32_t p = ClampToInt(std::min(std::max(v, double(minimum_)), hi), INT32_MIN, INT32_MAX);
    if (p != position_) {
      SetValue(p);
      owner_->OnControlActivated(this);
    }
  } else if (hover_ != kNone && repeatTimer_ <= 0) {
    Step();
    repeatTimer_ = kRepeatMs;
  }
  return false;
}

bool CVScrollControl::Tick(int32_t ms) {
  // The countdown runs here and HandleMouse only tests it, so Tick must be called for a held arrow
  // to repeat.
  if (repeatTimer_ > 0) repeatTimer_ -= std::max(ms, 0);
  return false;
}

void CVScrollControl::Draw() {
  if (!enabled_) return;
  gfx::GlDevice& gl = Gl();
  quads_.BeginDraw(gl);
  auto draw = [&](int32_t q) { quads_.Draw(gl, q, pictures_[size_t(q)].get()); };
  draw(0);
  auto arrow = [&](int32_t part, int32_t first) {
    // The pushed picture needs the cursor still on the held arrow; after moving off, the plain one
    // returns.
    draw(hover_ == part && pressed_ == part ? first + 2 : hover_ == part ? first + 1 : first);
  };
  arrow(kUpArrow, 1);
  arrow(kDownArrow, 4);
  // The thumb stays highlighted through a drag, even when the cursor has left it.
  const int32_t thumb = hover_ == kThumb || pressed_ == kThumb ? 10 : 7;
  for (int32_t q = thumb; q < thumb + 3; ++q) draw(q);
}

// --- radio groups ---

CRadioControl::CRadioControl(CSCNLayer* owner, int32_t items)
    : CInputControl(owner),
      items_(std::clamp(items, 0, kMaxItems)),
      pictures_(size_t(items_) + 1),
      alphas_(size_t(items_) + 1, 255),
      itemRects_(size_t(items_)) {}

bool CRadioControl::Create(const std::u16string& name) {
  name_ = name;
  // One quad per item, and the last, at index items_, for the cursor. pictures_ and alphas_ are
  // laid out the same way.
  return quads_.Create(items_ + 1);
}

void CRadioControl::Release() {
  quads_.Release();
  for (PictureRef& p : pictures_) p.Reset();
}

void CRadioControl::SetCursorPart(const SCNControlRecord& r) {
  alphas_[size_t(items_)] = r.alpha;
  pictures_[size_t(items_)].Load(r.picture);
  PlacePart(quads_, items_, r, pictures_[size_t(items_)], kWhite, r.alpha, ScreenHeight());
}

void CRadioControl::SetItemPart(const SCNControlRecord& r, int32_t index) {
  if (index < 0 || index >= items_) return;
  const QuadRect pos = ToScreen(r.pos);
  itemRects_[size_t(index)] = pos;
  // The first item replaces the empty hit area and later ones widen it. Items from 0.1 to 0.2 and
  // from 0.4 to 0.5 give 0.1 to 0.5, gap included, which is why HandleMouse tests each item's own
  // rectangle.
  if (hit_.right - hit_.left <= 0) {
    hit_ = pos;
  } else {
    hit_ = {std::min(hit_.left, pos.left), std::min(hit_.top, pos.top), std::max(hit_.right, pos.right),
            std::max(hit_.bottom, pos.bottom)};
  }
  alphas_[size_t(index)] = r.alpha;
  pictures_[size_t(index)].Load(r.picture);
  PlacePart(quads_, index, r, pictures_[size_t(index)], kWhite, r.alpha, ScreenHeight());
}

void CRadioControl::SetValue(int32_t v) {
  // Without items the upper bound would be -1, below the lower one, which std::clamp does not
  // allow.
  v = items_ > 0 ? std::clamp(v, 0, items_ - 1) : 0;
  if (v == selected_) return;
  selected_ = v;
  owner_->SetDirty();
}

void CRadioControl::SetFade(int32_t percent) {
  // Runs up to and including items_ so that the cursor's quad fades as well.
  for (int32_t i = 0; i <= items_; ++i) quads_.SetAlpha(i, FadedAlpha(alphas_[size_t(i)], percent));
}

void CRadioControl::OnFocus() {
  focused_ = true;
  blink_ = 0;
}

// Used by mouse and keys for a choice by the user; SetValue changes the selection without sound or
// report.
void CRadioControl::Select(int32_t item) {
  selected_ = item;
  PlaySwitchSound();
  owner_->SetCapture(nullptr);
  owner_->SetFocus(nullptr, true, true);
  owner_->OnControlActivated(this);
}

bool CRadioControl::HandleMouse(bool forced) {
  if (!enabled_) return false;
  TrackHover(forced, hit_);
  if (owner_->GetCapture() == this) {
    // Another item under the cursor is chosen, at the press's release or
    // while the button is still held.
    if (!Pressed(button::kLeft) && focused_) {
      for (int32_t i = 0; i < items_; ++i) {
        // The item already selected is skipped, so clicking it neither sounds nor reports.
        if (i != selected_ && CursorIn(itemRects_[size_t(i)])) {
          Select(i);
          return true;
        }
      }
    }
    if (!Down(button::kLeft)) owner_->SetCapture(nullptr);
    return false;
  }
  if (focused_ && Pressed(button::kLeft)) owner_->SetCapture(this);
  return false;
}

void CRadioControl::HandleKeys(int32_t) {
  if (MoveFocusByKeys(false)) return;
  // The test for no items also protects the remainders below from a division by zero.
  if (!focused_ || !enabled_ || items_ == 0) return;
  const bool left = Pressed(button::kLeftArrow), right = Pressed(button::kRightArrow);
  // Adding items_ - 1 steps back without going negative: with four items, 0 becomes 3 and 3
  // becomes 2.
  if (left) Select((selected_ + items_ - 1) % items_);
  // A second change in the frame would not be the one reported.
  if (right && (!left || owner_->Deciding())) Select((selected_ + 1) % items_);
}

bool CRadioControl::Tick(int32_t ms) {
  Blink(ms, quads_, items_);
  return false;
}

void CRadioControl::Draw() {
  gfx::GlDevice& gl = Gl();
  quads_.BeginDraw(gl);
  if (focused_) quads_.Draw(gl, items_, pictures_[size_t(items_)].get());
  // Only the selected item's picture is drawn, over the cursor.
  if (items_ > 0) quads_.Draw(gl, selected_, pictures_[size_t(selected_)].get());
}

}  // namespace tovrik
