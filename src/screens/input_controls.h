// The controls the player operates: buttons, sliders, switches, toggle
// switches, vertical scroll bars and radio groups. Each is built from the
// CONTROL blocks that share its name, each block one part (a picture, a
// rectangle). While the owner waits they are offered the mouse and, when
// focused, the keys; a change calls the owner's OnControlActivated, which
// moves the script to the control's label.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "screens/control.h"

namespace tovrik {

class CAnmControl;
class CImgControl;

// Every input control's buffer: Create drops an earlier one and names the
// control; false when the buffer cannot be made (the control stays inert).
class CBtnControl : public CInputControl {
 public:
  using CInputControl::CInputControl;
  ~CBtnControl() override;

  int32_t GetType() const override { return ctrl::kButton; }
  void Release() override;
  void SetRect(const PixelRect& r) override;
  void SetFade(int32_t percent) override;
  void OnFocus() override;
  void OnUnfocus() override { focused_ = false; }
  bool HandleMouse(bool forced) override;
  void HandleKeys(int32_t ms) override;
  bool Tick(int32_t ms) override;
  void Draw() override;

  bool Create(const std::u16string& name);
  // "非選択": the picture shown without the focus.
  void SetNormalPart(const SCNControlRecord& r);
  // Any other part: the focused picture and the hit rectangle; a second one
  // adds the animation shown while focused.
  void SetFocusPart(const SCNControlRecord& r);
  // Pictures held elsewhere (the save screens' thumbnails), not counted.
  void SetNormalPicture(int32_t alpha, TextureRecord* texture, const QuadRect& uv);
  void SetFocusPicture(int32_t alpha, TextureRecord* texture, const QuadRect& uv);

  const QuadSet& Quads() const { return quads_; }

 protected:
  // CBtnControlRL: LEFT and RIGHT move the focus too, and the enabled byte
  // is not tested for keys.
  virtual bool Sideways() const { return false; }

  PictureRef normal_, focus_;
  QuadSet quads_;  // 0 normal, 1 focused
  int32_t normalAlpha_ = 255;
  std::unique_ptr<CAnmControl> hover_;
};

class CBtnControlRL : public CBtnControl {
 public:
  using CBtnControl::CBtnControl;
  int32_t GetType() const override { return ctrl::kButtonRL; }

 protected:
  bool Sideways() const override { return true; }
};

// A thumb moved along a travel area: value 0 to 100.
class CSlideControl : public CInputControl {
 public:
  using CInputControl::CInputControl;

  int32_t GetType() const override { return ctrl::kSlider; }
  void Release() override;
  void SetFade(int32_t percent) override;
  void OnFocus() override;
  void OnUnfocus() override;
  void SetValue(int32_t v) override;
  int32_t GetValue() const override { return value_; }
  bool HandleMouse(bool forced) override;
  void HandleKeys(int32_t ms) override;
  bool Tick(int32_t ms) override;
  void Draw() override;

  bool Create(const std::u16string& name);
  void SetCursorPart(const SCNControlRecord& r);  // "CSR"
  void SetAreaPart(const SCNControlRecord& r);    // "AREA"
  void SetPickPart(const SCNControlRecord& r);    // "PICK": the thumb, sized by POS
  void SetThumbPart(const SCNControlRecord& r);   // any other part: thumb and area
  void UpdateThumb(int32_t value);

  const QuadSet& Quads() const { return quads_; }

  // Frames an arrow held waits between its first steps, and how many.
  static constexpr int32_t kRepeatMs = 101;
  static constexpr int32_t kSlowRepeats = 3;

 private:
  void DropHover() override { OnUnfocus(); }
  void Step(int32_t delta);

  PictureRef thumb_, cursor_;
  QuadSet quads_;  // 0 thumb, 1 cursor
  int32_t value_ = 0;
  QuadRect area_;
  float thumbW_ = 0, thumbH_ = 0;
  int32_t repeatCount_ = 0;
  int32_t repeatTimer_ = 0;
};

// Two states, value 0 or 1, each with its picture and rectangle.
class CSwitchControl : public CInputControl {
 public:
  using CInputControl::CInputControl;

  int32_t GetType() const override { return ctrl::kSwitch; }
  void Release() override;
  void SetFade(int32_t percent) override;
  void OnFocus() override;
  void OnUnfocus() override;
  void SetValue(int32_t v) override;
  int32_t GetValue() const override { return value_; }
  bool HandleMouse(bool forced) override;
  void HandleKeys(int32_t ms) override;
  void Draw() override;

  bool Create(const std::u16string& name);
  void SetValue0Part(const SCNControlRecord& r);
  void SetValue1Part(const SCNControlRecord& r);

  const QuadSet& Quads() const { return quads_; }

 private:
  void DropHover() override { OnUnfocus(); }
  void Recolour(uint32_t rgb);

  PictureRef value1_, value0_;
  QuadSet quads_;  // 0 value 1, 1 value 0
  int32_t value_ = 1;
  int32_t value1Alpha_ = 255;
  QuadRect value1Rect_;
};

// On or off; a click flips it the frame after the press.
class CToggleSWControl : public CInputControl {
 public:
  using CInputControl::CInputControl;
  ~CToggleSWControl() override;

  int32_t GetType() const override { return ctrl::kToggle; }
  void Release() override;
  void SetFade(int32_t percent) override;
  void OnFocus() override;
  void OnUnfocus() override { focused_ = false; }
  void SetValue(int32_t v) override;
  int32_t GetValue() const override { return value_; }
  bool HandleMouse(bool forced) override;
  void HandleKeys(int32_t ms) override;
  bool Tick(int32_t ms) override;
  void Draw() override;

  bool Create(const std::u16string& name);
  void SetOffPart(const SCNControlRecord& r);      // any other part
  void SetOnFocusPart(const SCNControlRecord& r);  // "有効・選択"
  void SetOnPart(const SCNControlRecord& r);       // "有効"
  void SetCursorPart(const SCNControlRecord& r);   // "CSR"

  const QuadSet& Quads() const { return quads_; }

 private:
  void SetPicturePart(const SCNControlRecord& r, int32_t quad, bool hit);
  void Flip();

  std::array<PictureRef, 4> pictures_;  // off, on, on and focused, cursor
  QuadSet quads_;
  std::array<int32_t, 4> alphas_{255, 255, 255, 255};
  std::unique_ptr<CImgControl> focusedChild_;
  int32_t value_ = 0;
};

// A vertical scroll bar: track, two arrows and a thumb of three pieces.
class CVScrollControl : public CInputControl {
 public:
  using CInputControl::CInputControl;

  // Parts of the bar.
  enum Part : int32_t { kNone = -1, kUpArrow = 0, kDownArrow = 1, kThumb = 2, kAbove = 3, kBelow = 4 };
  static constexpr int32_t kQuads = 13;
  // 500 ms before a held arrow or page area repeats, then every 50 ms.
  static constexpr int32_t kFirstRepeatMs = 500;
  static constexpr int32_t kRepeatMs = 50;

  int32_t GetType() const override { return ctrl::kScrollBar; }
  void Release() override;
  void SetFade(int32_t percent) override;
  void OnFocus() override;
  void OnUnfocus() override { focused_ = false; }
  void SetValue(int32_t v) override;
  int32_t GetValue() const override { return position_; }
  bool HandleMouse(bool forced) override;
  bool Tick(int32_t ms) override;
  void Draw() override;

  bool Create(const std::u16string& name);
  // Applies a record by its part name.
  void SetPart(const SCNControlRecord& r);
  // The range (CTRLSCRLPARAM); the position stays.
  void SetRange(int32_t minimum, int32_t maximum, int32_t page);
  void Layout();
  void UpdateThumb();

  const QuadSet& Quads() const { return quads_; }
  const QuadRect& ThumbRect() const { return thumb_; }
  int32_t PressedPart() const { return pressed_; }

 private:
  void SetPartPicture(const SCNControlRecord& r, int32_t quad);
  int32_t PartAt(float x, float y) const;
  void Step();

  std::array<PictureRef, kQuads> pictures_;
  std::array<int32_t, kQuads> alphas_{};
  QuadSet quads_;
  int32_t position_ = 0, minimum_ = 0, maximum_ = 1, page_ = 1;
  QuadRect up_, down_, thumb_, area_;
  float topCap_ = 0, bottomCap_ = 0;
  int32_t pressed_ = kNone, hover_ = kNone;
  float dragOffset_ = 0;
  int32_t repeatTimer_ = 0;
};

// A group of items of which one is selected; the value is its index.
class CRadioControl : public CInputControl {
 public:
  // The group's item count is fixed when it is made (0 to kMaxItems).
  CRadioControl(CSCNLayer* owner, int32_t items);
  static constexpr int32_t kMaxItems = 256;

  int32_t GetType() const override { return ctrl::kRadio; }
  void Release() override;
  void SetFade(int32_t percent) override;
  void OnFocus() override;
  void OnUnfocus() override { focused_ = false; }
  void SetValue(int32_t v) override;
  int32_t GetValue() const override { return selected_; }
  bool HandleMouse(bool forced) override;
  void HandleKeys(int32_t ms) override;
  bool Tick(int32_t ms) override;
  void Draw() override;

  bool Create(const std::u16string& name);
  void SetCursorPart(const SCNControlRecord& r);
  // Item index (ignored outside 0 .. items - 1).
  void SetItemPart(const SCNControlRecord& r, int32_t index);

  int32_t ItemCount() const { return items_; }
  const QuadSet& Quads() const { return quads_; }

 private:
  void Select(int32_t item);

  const int32_t items_;
  std::vector<PictureRef> pictures_;  // the items, then the cursor
  std::vector<int32_t> alphas_;
  std::vector<QuadRect> itemRects_;
  QuadSet quads_;
  int32_t selected_ = 0;
};

}  // namespace tovrik
