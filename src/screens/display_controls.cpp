/*
 * Builds and draws the controls that only show something. Init takes a layout record, loads or
 * creates what is to be shown and fills a quad in screen units, which are pixels divided by the
 * screen height on both axes; the setters then change the quad or the texture, and Draw sends it
 * to the device. The text controls reuse the picture's layout by pointing picture_ at a texture of
 * their own, into which they draw their lines. Fades are worked out from the stored alpha_, so
 * repeated fades do not add up.
 */
#include "screens/display_controls.h"

#include <algorithm>

#include "platform/format.h"
#include "render/font.h"
#include "render/texture_cache.h"
#include "screens/scn_layer.h"
#include "script/settings.h"

namespace tovrik {
namespace {

constexpr int32_t kTextFont = fontsize::kSaveLoad;
constexpr int32_t kDateStyle = textstyle::kSaveLoad;

}  // namespace

// --- pictures ---

bool CImgControl::Init(const SCNControlRecord& r) {
  name_ = r.name;
  alpha_ = r.alpha;
  // Stays off until the vertex buffer exists, so an early return leaves a control that Draw skips.
  enabled_ = false;
  cached_.Load(r.picture);
  picture_ = cached_.get();
  rect_ = r.pos;
  src_ = {r.srcX, r.srcY, r.srcX, r.srcY};
  if (!quads_.Create(1)) return false;
  if (picture_) {
    LayOut();
  } else {
    // Without a picture the source area takes the rectangle's size, as there is no texture to
    // measure.
    src_.right = src_.left + (int64_t(rect_.right) - rect_.left);
    src_.bottom = src_.top + (int64_t(rect_.bottom) - rect_.top);
  }
  enabled_ = true;
  return true;
}

// A rectangle of zero size, or larger than the picture, shows the picture
// at its own size.
void CImgControl::LayOut() {
  const int32_t tw = picture_->width, th = picture_->height;
  const int64_t w = int64_t(rect_.right) - rect_.left, h = int64_t(rect_.bottom) - rect_.top;
  // Width and height are settled separately. With a 300x200 picture, a rectangle 100 wide and 0
  // high shows 100x200, and one 400 wide and 50 high shows 300x50.
  const int64_t sw = w == 0 || w > tw ? tw : w, sh = h == 0 || h > th ? th : h;
  const float H = ScreenHeight();
  quads_.Place(0,
               {float(rect_.left) / H, float(rect_.top) / H, float(double(rect_.left + sw) / H),
                float(double(rect_.top + sh) / H)},
               PictureArea(src_.left, src_.top, sw, sh, tw, th));
  quads_.SetRgb(0, kWhite);
  // This writes the unfaded alpha, so laying out during a fade shows the picture at alpha_ until
  // the next SetFade.
  quads_.SetAlpha(0, alpha_);
  // The end of the area shown is kept because DrawLine centres its text between these edges.
  src_.right = src_.left + sw;
  src_.bottom = src_.top + sh;
}

// picture_ may point into what cached_ holds, so both go together. For a text control only the
// pointer is dropped here; its own record is released by its Release.
void CImgControl::ReleasePicture() {
  cached_.Reset();
  picture_ = nullptr;
}

void CImgControl::Release() {
  quads_.Release();
  ReleasePicture();
}

// A null id, or a picture that does not load, leaves picture_ null, and then SetPos, SetSrcPos and
// Draw do nothing. The result is true in these cases too.
bool CImgControl::SetPicture(const CFileID* id) {
  ReleasePicture();
  if (id) cached_.Load(*id);
  picture_ = cached_.get();
  if (picture_) LayOut();
  return true;
}

void CImgControl::SetSharedPicture(TextureRecord* rec) {
  cached_.Share(rec, true);
  picture_ = cached_.get();
}

void CImgControl::SetPos(int32_t x, int32_t y) {
  if (!picture_) return;
  // Right and bottom are moved first, while left and top still hold the old corner. A rectangle
  // from 10 to 110 moved to x = 30 ends at 130.
  rect_.right = SaturateInt32(int64_t(rect_.right) + x - rect_.left);
  rect_.bottom = SaturateInt32(int64_t(rect_.bottom) + y - rect_.top);
  rect_.left = x;
  rect_.top = y;
  quads_.Move(0, ToScreen(rect_));
}

void CImgControl::SetSrcPos(int32_t x, int32_t y) {
  if (!picture_) return;
  // LayOut rewrites the position as well as the texture area, so the position on screen is saved
  // here and put back afterwards.
  const QuadRect pos = quads_.Pos(0);
  src_.left = x;
  src_.top = y;
  LayOut();
  quads_.Move(0, pos);
}

void CImgControl::SetFade(int32_t percent) { quads_.SetAlpha(0, FadedAlpha(alpha_, percent)); }

void CImgControl::SetAlpha(int32_t alpha) {
  // Only the low byte counts: 256 becomes 0 and 300 becomes 44.
  alpha_ = alpha & 255;
  quads_.SetAlpha(0, alpha_);
}

bool CImgControl::HitTest(float x, float y) const { return CInputControl::Inside(ToScreen(rect_), x, y); }

void CImgControl::Draw() {
  if (!picture_ || !enabled_ || !quads_.HasBuffer()) return;
  gfx::GlDevice& gl = Gl();
  quads_.BeginDraw(gl);
  quads_.Draw(gl, 0, picture_);
}

bool CFitImgControl::Init(const SCNControlRecord& r) {
  if (!CImgControl::Init(r)) return false;
  // The base Init has created the buffer and laid the picture out at its own size; this replaces
  // that quad with the full rectangle and the whole texture.
  quads_.Place(0, ToScreen(rect_), {0, 0, 1, 1});
  quads_.SetRgb(0, kWhite);
  quads_.SetAlpha(0, alpha_);
  return true;
}

// --- text ---

CTextControl::~CTextControl() = default;

bool CTextControl::MakeTexture(TextureRecord& rec, const SCNControlRecord& r) {
  const int64_t w = int64_t(r.pos.right) - r.pos.left, h = int64_t(r.pos.bottom) - r.pos.top;
  const int64_t limit = gfx::MaxTextureSize();
  // Checked in 64 bits before the casts below, which could otherwise cut an oversized difference
  // down to a plausible size.
  if (w <= 0 || h <= 0 || w > limit || h > limit) return false;
  return rec.Create(int32_t(w), int32_t(h), gfx::Format::kA8R8G8B8);
}

// The texture has POS's size, so the picture's layout shows all of it.
bool CTextControl::SetUp(const SCNControlRecord& r, std::span<TextureRecord> records) {
  name_ = r.name;
  alpha_ = r.alpha;
  rect_ = r.pos;
  src_ = {r.srcX, r.srcY, r.srcX, r.srcY};
  for (TextureRecord& rec : records)
    if (!MakeTexture(rec, r)) return false;
  if (!quads_.Create(1)) return false;
  // Points at the control's own record, not at the cache, so the record must outlive this pointer.
  picture_ = &records[0];
  LayOut();
  return true;
}

bool CTextControl::Init(const SCNControlRecord& r) { return SetUp(r, {&texture_, 1}); }

void CTextControl::Release() {
  quads_.Release();
  // The pointer to texture_ is cleared before the texture itself goes.
  ReleasePicture();
  texture_.Release();
}

bool CTextControl::DrawLine(TextureRecord& rec, const char16_t* text, int32_t style, int32_t font) {
  FillTexture(0, rec, nullptr);
  if (!text) return false;
  // An unknown style or font leaves the cleared texture but still returns true, so the caller asks
  // for a redraw. Only null text returns false.
  if (style < 0 || style >= int32_t(g_SystemSetting.textStyles.size()) || font < 0 || font >= kFontCount)
    return true;
  const int32_t size = g_SystemSetting.fontSizes[size_t(font)];
  const TextStyle& s = g_SystemSetting.textStyles[size_t(style)];
  const int64_t width = EstimateTextWidth(text, 0, size);
  // An area of 200 with an estimated width of 120 starts the line at 40. A width of 260 gives -30,
  // so a long line overhangs both sides evenly.
  const int64_t x = src_.left + (src_.right - src_.left - width) / 2;
  const int64_t y = src_.top + (src_.bottom - src_.top - size) / 2;
  owner_->Fonts().DrawText(font, rec, text, SaturateInt32(x), SaturateInt32(y), s.color, s.effect,
                           s.effectColor);
  return true;
}

void CTextControl::SetText(const char16_t* text, int32_t style, int32_t font) {
  if (!texture_.texture) return;
  if (DrawLine(texture_, text, style, font)) owner_->SetDirty();
}

void CTextControl::SetValue(int32_t v) {
  const std::u16string s = tovrik::Format(u"%d", v);
  SetText(s.c_str(), textstyle::kText, kTextFont);
}

void CTextControl::SetMultiLineText(const char16_t* text) {
  if (!texture_.texture) return;
  FillTexture(0, texture_, nullptr);
  if (!text) return;
  const int32_t size = g_SystemSetting.fontSizes[size_t(kTextFont)];
  const int32_t spacing = g_SystemSetting.lineSpacings[size_t(kTextFont)];
  const TextStyle& s = g_SystemSetting.textStyles[size_t(kDateStyle)];
  std::u16string_view rest(text);
  std::u16string line;
  // With a font size of 20 and a spacing of 30 the lines are drawn at y = 10, 40, 70 and so on.
  for (int64_t y = int64_t(spacing) - size; !rest.empty();) {
    // The character with which the width is reached begins the next line,
    // but every line takes one.
    int64_t sum = 0;
    size_t n = 0;
    for (; n < rest.size() && rest[n] != u'\n'; ++n) {
      const int64_t next = sum + EstimateCharWidth(rest[n], size);
      // At 24 a character, a width of 100 takes four, while a width of 96 takes three, since
      // reaching the edge already breaks. Requiring n > 0 keeps the loop moving when one character
      // is wider than the texture.
      if (next >= texture_.width && n > 0) break;
      sum = next;
    }
    line.assign(rest.substr(0, n));
    owner_->Fonts().DrawText(kTextFont, texture_, line.c_str(), 0, SaturateInt32(y), s.color, s.effect,
                             s.effectColor);
    rest.remove_prefix(n);
    // Takes a single line break, so two in a row leave an empty line between, and a break right
    // after a full line adds none.
    if (!rest.empty() && rest.front() == u'\n') rest.remove_prefix(1);
    // Without a positive spacing y would not advance and the lines would be drawn over one
    // another.
    if (spacing <= 0) break;
    y += spacing;
    if (y >= texture_.height) break;
  }
}

CTextControl2::~CTextControl2() = default;

bool CTextControl2::Init(const SCNControlRecord& r) {
  // Matches SetUp, which lays out the first record.
  shown_ = 0;
  return SetUp(r, records_);
}

void CTextControl2::Release() {
  quads_.Release();
  ReleasePicture();
  records_[0].Release();
  records_[1].Release();
}

// The record on screen is never the one written.
void CTextControl2::SetText(const char16_t* text, int32_t style, int32_t font) {
  if (!records_[0].texture || !records_[1].texture) return;
  const int32_t next = (shown_.load() + 1) % 2;
  const bool drawn = DrawLine(records_[size_t(next)], text, style, font);
  // Stored only after the drawing is done, so Draw does not pick up a half-written record. Two
  // calls at once would choose the same record, so there must be a single writer at a time.
  shown_.store(next);
  if (drawn) owner_->SetDirty();
}

void CTextControl2::Draw() {
  // shown_ is read once, so the check and the drawing use the same record even if SetText switches
  // in between.
  const TextureRecord& rec = records_[size_t(shown_.load())];
  if (!rec.texture || !enabled_ || !quads_.HasBuffer()) return;
  gfx::GlDevice& gl = Gl();
  quads_.BeginDraw(gl);
  quads_.Draw(gl, 0, &rec);
}

// --- date and time ---

namespace {

// The result is the field's index in Format's array. Minutes are n because m is the month;
// capitals are not recognised and count as literal text.
int32_t DateField(char16_t c) {
  switch (c) {
    case u'y':
      return 0;
    case u'm':
      return 1;
    case u'd':
      return 2;
    case u'h':
      return 3;
    case u'n':
      return 4;
    case u's':
      return 5;
    default:
      return -1;
  }
}

}  // namespace

bool CDateTimeTextControl::Init(const SCNControlRecord& r) {
  const bool ok = CTextControl::Init(r);
  pattern_.clear();
  positions_.fill(-1);
  const size_t colon = name_.find(u':');
  if (colon == std::u16string::npos) {
    static const char16_t* const kSeparators[] = {u"/", u"/", u" ", u":", u":"};
    for (int32_t k = 0; k < 6; ++k) {
      pattern_.push_back({u"", k, k == 0 ? 4 : 2});
      if (k < 5) pattern_.push_back({kSeparators[k], -1, 0});
      positions_[size_t(k)] = k;
    }
    return ok;
  }
  // The pattern is copied before the name is cut. "date:d.m.y" leaves the name "date" and gives
  // day, month and year the places 0, 1 and 2, so 9 May 2024 reads 9.5.2024 without padding.
  const std::u16string letters = name_.substr(colon + 1);
  name_.resize(colon);
  int32_t numbers = 0;
  for (char16_t c : letters) {
    const int32_t field = DateField(c);
    if (field < 0) {
      // Neighbouring literal characters gather in one piece; a new piece starts only at the
      // beginning or after a number.
      if (pattern_.empty() || pattern_.back().number >= 0) pattern_.push_back({u"", -1, 0});
      pattern_.back().literal += c;
    } else if (numbers < 6) {
      // A letter given twice keeps its later place; past six numbers the
      // letters are left out.
      positions_[size_t(field)] = numbers;
      pattern_.push_back({u"", numbers++, 0});
    }
  }
  return ok;
}

std::u16string CDateTimeTextControl::Format(const std::array<int32_t, 6>& fields) const {
  // For the pattern "y.y" the year belongs to the second place only, so 2024 gives "0.2024".
  std::array<int32_t, 6> numbers{};  // a place no field takes shows 0
  for (size_t f = 0; f < 6; ++f)
    if (positions_[f] >= 0) numbers[size_t(positions_[f])] = fields[f];
  std::u16string out;
  for (const Piece& p : pattern_) {
    if (p.number < 0) {
      out += p.literal;
      continue;
    }
    const int32_t v = numbers[size_t(p.number)];
    out += p.width == 4   ? tovrik::Format(u"%04d", v)
           : p.width == 2 ? tovrik::Format(u"%02d", v)
                          : tovrik::Format(u"%d", v);
    if (out.size() >= kMaxText) break;
  }
  if (out.size() > kMaxText) out.resize(kMaxText);
  // Runs over the finished text, so digits among the pattern's literals are widened too.
  for (char16_t& c : out)
    if (c >= u'0' && c <= u'9') c = char16_t(0xFF10 + (c - u'0'));
  return out;
}

void CDateTimeTextControl::SetDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                       int32_t second) {
  const std::u16string text = Format({year, month, day, hour, minute, second});
  SetText(text.c_str(), kDateStyle, kTextFont);
}

// --- animations ---

bool CAnmControl::Init(const SCNControlRecord& r) {
  name_ = r.name;
  auto picture = std::make_unique<CPicture>();
  if (picture->Load(r.picture, nullptr, 1.0f, 0, kPictureEffectNone) != 0) return false;
  const float H = ScreenHeight();
  SetIdentityMatrix(world_);
  // The translation is the picture's centre: the corner in screen units plus half the picture's
  // size, which is already in those units.
  world_.m[3][0] = float(r.pos.left) / H + picture->Width() / 2;
  world_.m[3][1] = float(r.pos.top) / H + picture->Height() / 2;
  // The member is replaced only once loading has succeeded; a failed Init leaves it as it was.
  picture_ = std::move(picture);
  return true;
}

bool CAnmControl::Tick(int32_t ms) { return picture_ ? picture_->Animate(ms, 255) : false; }

void CAnmControl::Draw() {
  if (!picture_ || !enabled_) return;
  gfx::GlDevice& gl = Gl();
  gl.SetAlphaBlend(true);
  gl.SetTransform(gfx::TransformKind::kWorld, world_.Data());
  picture_->Draw(gl);
}

// --- colour ---

bool CColorControl::Init(const SCNControlRecord& r, uint32_t colour) {
  name_ = r.name;
  alpha_ = r.alpha;
  colour_ = colour & 0xFFFFFFu;
  if (!vertices_.Create(1, false)) return false;
  // Alpha goes in the top byte: alpha 255 and colour 0x102030 make 0xFF102030.
  vertices_.SetPlainQuad(0, uint32_t(alpha_ & 255) << 24 | colour_, ToScreen(r.pos));
  return true;
}

void CColorControl::SetFade(int32_t percent) {
  vertices_.SetPlainAlpha(0, uint8_t(FadedAlpha(alpha_, percent)));
}

void CColorControl::Draw() {
  if (!vertices_.buffer) return;
  gfx::GlDevice& gl = Gl();
  Matrix4 identity;
  SetIdentityMatrix(identity);
  gl.SetAlphaBlend(true);
  gl.SetTransform(gfx::TransformKind::kWorld, identity.Data());
  // The quad carries colour only, so a texture left bound by an earlier control must not take
  // part.
  gl.SetTexture(0, nullptr);
  vertices_.BindPlain(gl);
  DrawUntexturedQuad(gl);
}

}  // namespace tovrik
