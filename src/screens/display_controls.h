// The passive controls of a layout: pictures (plain or stretched to their
// rectangle), animations, one line of text, the music play time, a date and
// time, and a plain colour rectangle. They never take the focus or the mouse.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/matrix.h"
#include "render/picture.h"
#include "screens/control.h"

namespace tovrik {

// A picture at its own size from its rectangle's top-left corner (a
// rectangle of zero size, or larger than the picture, shows all of it), the
// part from SRC on.
class CImgControl : public CControl {
 public:
  using CControl::CControl;

  int32_t GetType() const override { return ctrl::kImage; }
  void Release() override;
  void SetPos(int32_t x, int32_t y) override;
  void SetFade(int32_t percent) override;
  void SetAlpha(int32_t alpha) override;
  void SetSrcPos(int32_t x, int32_t y) override;
  bool HitTest(float x, float y) const override;
  void Draw() override;

  // False when the vertex buffer cannot be made (the control stays
  // disabled).
  virtual bool Init(const SCNControlRecord& r);
  // Replaces the picture (none: no picture) and lays it out in the
  // rectangle.
  bool SetPicture(const CFileID* id);
  // A record held elsewhere (a reference is added when the cache holds it);
  // the layout stays as it was.
  void SetSharedPicture(TextureRecord* rec);

  const TextureRecord* Picture() const { return picture_; }
  const PixelRect& Rect() const { return rect_; }
  // Left, top: the SRC offset; right, bottom: the end of the area shown.
  struct SourceRect {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
  };
  const SourceRect& Source() const { return src_; }
  const QuadBuffer& Vertices() const { return quads_.Buffer(); }

 protected:
  void LayOut();
  void ReleasePicture();

  PictureRef cached_;                 // a picture from the texture cache
  TextureRecord* picture_ = nullptr;  // what is drawn: cached_, or a text's own record
  QuadSet quads_;
  PixelRect rect_;
  SourceRect src_;
};

// The whole picture stretched over the rectangle.
class CFitImgControl : public CImgControl {
 public:
  using CImgControl::CImgControl;
  int32_t GetType() const override { return ctrl::kFitImage; }
  bool Init(const SCNControlRecord& r) override;
};

// One line of text, centred in the control's texture (of POS's size).
class CTextControl : public CImgControl {
 public:
  using CImgControl::CImgControl;
  ~CTextControl() override;

  int32_t GetType() const override { return ctrl::kText; }
  void Release() override;
  // The number in decimal, style 0, font 6.
  void SetValue(int32_t v) override;
  // False as well when POS's size is not positive or exceeds the texture
  // limit.
  bool Init(const SCNControlRecord& r) override;

  // Draws one centred line with text style `style` and font `font` of the
  // settings; no text only clears (the layer is not asked to redraw).
  virtual void SetText(const char16_t* text, int32_t style, int32_t font);
  // Lines wrapped at the texture's width, font 6, style 5 (at least one
  // character a line; one line when the line spacing is 0 or less).
  void SetMultiLineText(const char16_t* text);

  const TextureRecord& Texture() const { return texture_; }
  // For what draws into the texture itself (the message text box).
  TextureRecord& MutableTexture() { return texture_; }

 protected:
  bool MakeTexture(TextureRecord& rec, const SCNControlRecord& r);
  // Name, alpha, rectangle, the records of POS's size and the quad showing
  // the first; false when one cannot be made.
  bool SetUp(const SCNControlRecord& r, std::span<TextureRecord> records);
  // Clears the record and draws the line into it.
  bool DrawLine(TextureRecord& rec, const char16_t* text, int32_t style, int32_t font);

  TextureRecord texture_;
};

// The music play time: two textures, one drawn while the other is written,
// so the sound thread can set it while the frame draws.
class CTextControl2 : public CTextControl {
 public:
  using CTextControl::CTextControl;
  ~CTextControl2() override;

  int32_t GetType() const override { return ctrl::kText2; }
  void Release() override;
  void SetValue(int32_t) override {}
  bool Init(const SCNControlRecord& r) override;
  void SetText(const char16_t* text, int32_t style, int32_t font) override;
  void Draw() override;

  int32_t Shown() const { return shown_.load(); }

 private:
  std::array<TextureRecord, 2> records_;
  std::atomic<int32_t> shown_{0};
};

// A date and time in full-width digits, laid out by a pattern from the
// control's name: "name" alone is "yyyy/mm/dd hh:nn:ss" zero-padded;
// "name:y.m.d" takes the letters y m d h n s as numbers (at most six) and
// every other character as it stands.
class CDateTimeTextControl : public CTextControl {
 public:
  using CTextControl::CTextControl;

  int32_t GetType() const override { return ctrl::kDateTime; }
  bool Init(const SCNControlRecord& r) override;
  void SetDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);

  // The text SetDateTime draws.
  std::u16string Format(const std::array<int32_t, 6>& fields) const;

  static constexpr size_t kMaxText = 131;

 private:
  struct Piece {
    std::u16string literal;  // when field is -1
    int32_t number = -1;     // the piece's place among the numbers, 0 to 5
    int32_t width = 0;       // zero-padded to that many digits
  };
  std::vector<Piece> pattern_;
  // Per field (year, month, day, hour, minute, second): its number, or -1.
  std::array<int32_t, 6> positions_{-1, -1, -1, -1, -1, -1};
};

// An animation (or picture) with its top-left corner at POS's; fades do not
// change it.
class CAnmControl : public CControl {
 public:
  using CControl::CControl;

  int32_t GetType() const override { return ctrl::kAnimation; }
  void Release() override { picture_.reset(); }
  bool Tick(int32_t ms) override;
  void Draw() override;

  bool Init(const SCNControlRecord& r);
  const CPicture* Picture() const { return picture_.get(); }
  const Matrix4& World() const { return world_; }

 private:
  std::unique_ptr<CPicture> picture_;
  Matrix4 world_{};
};

// A rectangle of one colour, drawn whatever the enabled byte says.
class CColorControl : public CControl {
 public:
  using CControl::CControl;

  int32_t GetType() const override { return ctrl::kColour; }
  void Release() override { vertices_.Release(); }
  void SetFade(int32_t percent) override;
  void Draw() override;

  // colour: RGB in its low 24 bits.
  bool Init(const SCNControlRecord& r, uint32_t colour);
  const QuadBuffer& Vertices() const { return vertices_; }

 private:
  QuadBuffer vertices_;
  uint32_t colour_ = 0;
};

}  // namespace tovrik
