#include "screens/mes_text_box.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "platform/bytes.h"
#include "script/settings.h"
#include "script/system_variables.h"

namespace tovrik {

namespace {

using namespace mescode;

constexpr int32_t kDefaultSizeIndex = 2;
constexpr int32_t kMaxSizeIndex = 4;

bool IsCode(char16_t u) { return u >= kColour && u <= kSpeed; }

int32_t Saturate(int64_t v) {
  return int32_t(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
int32_t Add(int32_t a, int64_t b) { return Saturate(int64_t(a) + b); }
int32_t Trunc(float v) {
  if (!(v > -2147483648.0f)) return std::numeric_limits<int32_t>::min();
  if (!(v < 2147483648.0f)) return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

int32_t FontSize(int32_t index) { return g_SystemSetting.fontSizes[size_t(index)]; }
int32_t LineSpacing(int32_t index) { return g_SystemSetting.lineSpacings[size_t(index)]; }
bool InSet(const std::optional<std::u16string>& set, char16_t c) {
  return set && set->find(c) != std::u16string::npos;
}

// Units of the code or character at s[i] in a text of n units; 0 when its
// operands (a ruby's reading) do not all lie within the text.
int32_t UnitsAt(const char16_t* s, int32_t i, int32_t n) {
  switch (s[i]) {
    case kColour:
      return i + 3 <= n ? 3 : 0;
    case kSize:
    case kSpeed:
      return i + 2 <= n ? 2 : 0;
    case kRuby: {
      if (i + 3 > n) return 0;
      const int32_t units = 3 + int32_t(s[i + 1]);
      return units <= n - i ? units : 0;
    }
    default:
      return 1;
  }
}

// Copies compiled text code by code: it ends at count or at a 0 unit, and
// stops before a code that is cut by that end or would pass the room. Size
// operands outside 0 to 4 become 2. Returns the units copied.
int32_t CopyCompiledText(char16_t* dest, int32_t room, const char16_t* src, int32_t count) {
  int32_t i = 0;
  while (i < count && src[i] != kEnd) {
    const int32_t units = UnitsAt(src, i, count);
    if (units == 0 || units > room - i) break;
    std::copy(src + i, src + i + units, dest + i);
    if (src[i] == kSize && src[i + 1] > kMaxSizeIndex) dest[i + 1] = kDefaultSizeIndex;
    i += units;
  }
  return i;
}

}  // namespace

CMesTextBox::CMesTextBox(IFontSet& fonts) : fonts_(fonts) { colour_ = StyleColour(); }

uint32_t CMesTextBox::StyleColour() const { return g_SystemSetting.textStyles[size_t(colourMode_)].color; }

void CMesTextBox::SelectColourMode(int32_t mode) {
  colourMode_ = mode;
  colour_ = StyleColour();
}

void CMesTextBox::ResetLine() {
  penX_ = originX_;
  penY_ = originY_;
  lineEnd_ = kNone;
  lastWasBreak_ = false;
}

void CMesTextBox::Attach(TextureRecord* target) {
  target_ = target;
  if (target_) {
    originX_ = originY_ = 1;
    limitX_ = target_->width - 2;
    limitY_ = target_->height - 2;
  }
  Empty();
}

void CMesTextBox::Empty() {
  length_ = 0;
  cursor_ = 0;
  text_[0] = kEnd;
  rubyPending_ = 0;
  ResetLine();
  if (target_) FillTexture(0, *target_, nullptr);
}

void CMesTextBox::AppendText(int32_t count, const char16_t* source, int32_t readMode) {
  const int32_t copied =
      count > 0 && source ? CopyCompiledText(text_ + cursor_, kMaxText - cursor_, source, count) : 0;
  length_ = cursor_ + copied;
  text_[length_] = kEnd;
  // A line laid out over the text that was there is laid out again.
  lineEnd_ = kNone;
  if (readMode == 0)
    SelectColourMode(0);
  else if (readMode == 1)
    SelectColourMode(g_SystemVariables[sysvar::MesReadView].load() != 0 ? 1 : 0);
  startSizeIndex_ = sizeIndex_;
  rubyPending_ = 0;
}

int32_t CMesTextBox::UnitLength(int32_t pos) const {
  // The text was checked when it came in; the bound only keeps a step from
  // ever passing the terminator.
  return std::clamp(UnitsAt(text_, pos, length_), 1, std::max(1, length_ - pos));
}

void CMesTextBox::LayoutLine() {
  for (;;) {
    int64_t x = penX_;
    int32_t size = sizeIndex_;
    int32_t pos = cursor_, chars = 0;
    bool byWidth = false, byBreak = false;
    for (;;) {
      const char16_t u = text_[pos];
      if (u == kEnd) break;
      if (u == kLineBreak) {
        ++pos;
        byBreak = true;
        break;
      }
      if (IsCode(u)) {
        if (u == kSize) size = text_[pos + 1];
        pos += UnitLength(pos);
        continue;
      }
      x += EstimateCharWidth(u, FontSize(size));
      // A character of the hanging set stays on the line past the limit.
      if (x >= limitX_ && !InSet(g_SystemSetting.kinsokuStart, u)) {
        byWidth = true;
        break;
      }
      lineChars_[chars++] = int16_t(pos++);
    }
    int32_t end = pos;
    // The character that would begin the next line may not: the one before
    // it goes down too, a whole character at a time.
    while (byWidth && end > cursor_ && InSet(g_SystemSetting.kinsokuEnd, text_[end]))
      end = chars > 0 ? lineChars_[--chars] : cursor_;
    if (byWidth && chars == 0) {
      // Nothing is left on the line. After text already on it, the line
      // starts on the next one instead; at the line's start the break stays
      // where the width put it.
      if (penX_ > originX_) {
        penY_ = Add(penY_, lineHeight_);
        penX_ = originX_;
        continue;
      }
      end = pos;
    }
    // A run of line breaks ends one line.
    while (byBreak && text_[end] == kLineBreak) ++end;
    lineEnd_ = end;
    break;
  }
  // The tallest size among the line's characters.
  int32_t size = sizeIndex_;
  std::optional<int32_t> height;
  for (int32_t pos = cursor_; pos < lineEnd_; pos += UnitLength(pos)) {
    const char16_t u = text_[pos];
    if (u == kSize)
      size = text_[pos + 1];
    else if (!IsCode(u) && u != kLineBreak)
      height = std::max(height.value_or(std::numeric_limits<int32_t>::min()), LineSpacing(size));
  }
  lineHeight_ = height.value_or(LineSpacing(sizeIndex_));
}

void CMesTextBox::LayoutRuby() {
  const int32_t rubySize = FontSize(kRubyFont);
  rubyY_ = Add(Add(penY_, lineHeight_), -int64_t(FontSize(sizeIndex_)) - rubySize);
  rubyDrawnOnLine_ = 0;
  const int32_t units = std::max(0, lineEnd_ - rubyBaseStart_);
  const int32_t k = std::min(rubyBaseLeft_, units);
  const int32_t r = rubyBaseLeft_ > 0 ? int32_t(int64_t(rubyPending_) * k / rubyBaseLeft_) : 0;
  if (r <= 0) {
    // No base for the ruby on this line: it follows the pen.
    rubyStep_ = 0;
    rubyX_ = float(penX_);
    return;
  }
  int64_t baseWidth = 0, rubyWidth = 0;
  // The first k units of the base.
  for (int32_t pos = rubyBaseStart_; pos < rubyBaseStart_ + k; pos += UnitLength(pos))
    if (!IsCode(text_[pos]) && text_[pos] != kLineBreak)
      baseWidth += EstimateCharWidth(text_[pos], FontSize(sizeIndex_));
  for (int32_t i = 0; i < r; ++i) rubyWidth += EstimateCharWidth(text_[rubyText_ + i], rubySize);
  rubyStep_ = float(baseWidth - rubyWidth) / float(r);
  rubyX_ = float(penX_) + rubyStep_ * 0.5f;
}

void CMesTextBox::DrawCharacter(char16_t c) {
  const int32_t size = FontSize(sizeIndex_);
  const TextStyle& style = g_SystemSetting.textStyles[size_t(colourMode_)];
  const char16_t glyph[2] = {c, 0};
  // Glyphs stand on the line's bottom.
  fonts_.DrawText(sizeIndex_, *target_, glyph, penX_, Add(Add(penY_, lineHeight_), -int64_t(size)), colour_,
                  style.effect, style.effectColor);
  penX_ = Add(penX_, EstimateCharWidth(c, size));
  ++cursor_;
  if (rubyPending_ <= 0) return;
  // Ruby characters are drawn once the pen has passed their right edge.
  const int32_t rubySize = FontSize(kRubyFont);
  while (rubyDrawnOnLine_ < rubyPending_ && int64_t(Trunc(rubyX_)) + rubySize < penX_) {
    const char16_t ruby[2] = {text_[rubyText_], 0};
    fonts_.DrawText(kRubyFont, *target_, ruby, Trunc(rubyX_), rubyY_, colour_, style.effect,
                    style.effectColor);
    rubyX_ += rubyStep_ + float(EstimateCharWidth(ruby[0], rubySize));
    ++rubyText_;
    ++rubyDrawnOnLine_;
  }
  --rubyBaseLeft_;
  if (rubyDrawnOnLine_ >= rubyPending_) rubyPending_ = 0;
}

bool CMesTextBox::DrawStep(bool oneCharacter, bool stopAtLineEnd) {
  if (!target_) return false;
  bool drew = false;
  while (text_[cursor_] != kEnd) {
    if (lineEnd_ == kNone) {
      LayoutLine();
      if (rubyPending_ > 0) {
        // The ruby goes on over the base characters of this line.
        rubyPending_ -= rubyDrawnOnLine_;
        rubyBaseStart_ = cursor_;
        LayoutRuby();
      }
    }
    const char16_t u = text_[cursor_];
    lastWasBreak_ = u == kLineBreak;
    switch (u) {
      case kLineBreak:
        ++cursor_;
        break;
      case kColour: {
        const uint32_t v = uint32_t(text_[cursor_ + 1]) | uint32_t(text_[cursor_ + 2]) << 16;
        colour_ = v == 0xFFFFFFFFu ? StyleColour() : v | 0xFF000000u;
        cursor_ += 3;
        break;
      }
      case kSize:
        sizeIndex_ = text_[cursor_ + 1];
        cursor_ += 2;
        break;
      case kRuby: {
        const int32_t n = text_[cursor_ + 1], m = text_[cursor_ + 2];
        rubyText_ = cursor_ + 3;
        cursor_ += UnitLength(cursor_);
        rubyBaseStart_ = cursor_;
        // A ruby without reading or base places nothing.
        rubyPending_ = m > 0 ? n : 0;
        rubyBaseLeft_ = m;
        if (rubyPending_ > 0) LayoutRuby();
        break;
      }
      case kSpeed:
        if (oneCharacter) SetSystemVariable(sysvar::MesSpeed, int32_t(text_[cursor_ + 1]), false);
        cursor_ += 2;
        break;
      default:
        DrawCharacter(u);
        drew = true;
        break;
    }
    if (cursor_ >= lineEnd_) {
      if (text_[cursor_] != kEnd || lastWasBreak_) {
        penY_ = Add(penY_, lineHeight_);
        penX_ = originX_;
      }
      lineEnd_ = kNone;
      if (oneCharacter ? drew : stopAtLineEnd) break;
    } else if (oneCharacter && drew) {
      break;
    }
  }
  return drew;
}

int32_t CMesTextBox::CountChars() const {
  int32_t n = 0;
  for (int32_t pos = 0; pos < length_; pos += UnitLength(pos))
    if (!IsCode(text_[pos])) ++n;
  return n;
}

int32_t CMesTextBox::CopyPlainText(char16_t* destination) const {
  int32_t n = 0;
  for (int32_t pos = 0; pos < length_; pos += UnitLength(pos))
    if (!IsCode(text_[pos])) destination[n++] = text_[pos];
  destination[n] = kEnd;
  return 2 * n + 2;
}

size_t CMesTextBox::StateSize() const { return 4 * size_t((length_ + 2) / 2) + 12; }

void CMesTextBox::WriteState(ByteWriter& out) const {
  out.U32(uint32_t(length_));
  out.U32(uint32_t(cursor_));
  const int32_t units = 2 * ((length_ + 2) / 2);  // the text, its terminator and padding
  for (int32_t i = 0; i < units; ++i) out.U16(i < length_ ? text_[i] : 0);
  out.U32(uint32_t(startSizeIndex_));
}

size_t CMesTextBox::StateBlockSize(const uint8_t* block, size_t size) {
  ByteReader in(block, block ? size : 0);
  const int32_t length = in.I32(), cursor = in.I32();
  if (!in.Ok() || length < 0 || length > kMaxText || cursor < 0 || cursor > length) return 0;
  const size_t textBytes = 4 * size_t((length + 2) / 2);
  return in.Has(textBytes + 4) ? in.Position() + textBytes + 4 : 0;
}

int32_t CMesTextBox::RestoreText(const uint8_t* block, size_t size) {
  const size_t used = StateBlockSize(block, size);
  if (used == 0) return 0;
  ByteReader in(block, used);
  const int32_t length = in.I32(), cursor = in.I32();
  const size_t textBytes = 4 * size_t((length + 2) / 2);
  char16_t units[kCapacity];
  for (int32_t i = 0; i < length; ++i) units[i] = char16_t(LoadU16(in.Current() + 2 * size_t(i)));
  in.Skip(textBytes);
  const int32_t start = in.I32();

  length_ = CopyCompiledText(text_, kMaxText, units, length);
  text_[length_] = kEnd;
  // The saved cursor, moved back to the start of a code it falls into.
  int32_t saved = 0;
  while (saved < length_ && saved + UnitLength(saved) <= cursor) saved += UnitLength(saved);
  startSizeIndex_ = start >= 0 && start <= kMaxSizeIndex ? start : kDefaultSizeIndex;
  sizeIndex_ = startSizeIndex_;
  ResetLine();
  SelectColourMode(g_SystemVariables[sysvar::MesReadView].load() != 0 ? 1 : 0);
  rubyPending_ = 0;
  // Everything before the saved cursor is drawn at once, line by line
  // (lines of line breaks included).
  const char16_t setAside = text_[saved];
  text_[saved] = kEnd;
  cursor_ = 0;
  if (target_)
    while (text_[cursor_] != kEnd) DrawStep(false, true);
  cursor_ = saved;
  text_[saved] = setAside;
  return int32_t(in.Position());
}

}  // namespace tovrik
