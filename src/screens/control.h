// The base of every element of a layout screen, and the pieces controls
// are made of: their quads and their pictures.
//
// A screen layer (scn_layer.h) owns its controls and drives them: fades,
// input while a script waits, a tick and a draw each frame, and the script
// commands' setters. Controls have no lock of their own; they run under the
// owner's mutex, or on the script thread while the owner does not draw
// them. Positions are screen units (pixels / the screen height); layout
// files give pixels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_id.h"
#include "render/quad_buffer.h"
#include "render/texture.h"
#include "screens/control_types.h"
#include "screens/scn_layout.h"

namespace tovrik {

class CSCNLayer;

inline constexpr uint32_t kWhite = 0xFFFFFF;
inline constexpr uint32_t kGrey = 0x808080;  // the picture at half brightness

// A pixel rectangle in screen units.
QuadRect ToScreenUnits(const PixelRect& r, float screenHeight);
// alpha x percent / 100, within 0 and alpha.
int32_t FadedAlpha(int32_t alpha, int32_t percent);
// v held within the 32-bit limits.
inline int32_t SaturateInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A picture a control shows: a counted reference to a texture-cache entry,
// or one borrowed from its holder.
class PictureRef {
 public:
  PictureRef() = default;
  ~PictureRef() { Reset(); }
  PictureRef(const PictureRef&) = delete;
  PictureRef& operator=(const PictureRef&) = delete;

  // The file's plain picture; none when the name is empty or it cannot be
  // loaded.
  void Load(const CFileID& id);
  // Someone else's record, with a reference of its own when the cache holds
  // it (counted), else borrowed as it is.
  void Share(TextureRecord* rec, bool counted);
  void Reset();

  TextureRecord* get() const { return rec_; }
  explicit operator bool() const { return rec_ != nullptr; }
  int32_t Width() const { return rec_ ? rec_->width : 0; }
  int32_t Height() const { return rec_ ? rec_->height : 0; }

 private:
  TextureRecord* rec_ = nullptr;
  bool counted_ = false;
};

// The textured quads of a control and what each shows; every change is
// written through to the vertex buffer. Without a buffer (it could not be
// made) the quads are only kept.
class QuadSet {
 public:
  // Opaque white quads of zero size; false when the buffer cannot be made.
  bool Create(int32_t quads);
  void Release();
  bool HasBuffer() const { return buffer_.buffer != nullptr; }
  int32_t Count() const { return int32_t(quads_.size()); }

  void Place(int32_t i, const QuadRect& pos, const QuadRect& uv);
  void Move(int32_t i, const QuadRect& pos);
  void SetUV(int32_t i, const QuadRect& uv);
  void SetRgb(int32_t i, uint32_t rgb);
  void SetAlpha(int32_t i, int32_t alpha);  // clamped to 0..255
  int32_t Alpha(int32_t i) const;
  QuadRect Pos(int32_t i) const;
  const QuadBuffer& Buffer() const { return buffer_; }

  // Alpha blending, the identity world and this buffer.
  void BeginDraw(gfx::GlDevice& gl) const;
  // Quad i with the picture; nothing without one.
  void Draw(gfx::GlDevice& gl, int32_t i, const TextureRecord* picture) const;

 private:
  struct Quad {
    QuadRect pos, uv;
    uint32_t rgb = kWhite;
    uint8_t alpha = 255;
  };
  void Write(int32_t i);
  bool Valid(int32_t i) const { return i >= 0 && i < Count(); }

  std::vector<Quad> quads_;
  QuadBuffer buffer_;
};

// The quad of a part: POS in screen units, showing the POS-sized area of the
// picture from SRC, in rgb with the alpha.
void PlacePart(QuadSet& quads, int32_t i, const SCNControlRecord& r, const PictureRef& picture, uint32_t rgb,
               int32_t alpha, float screenHeight);
// Texture coordinates of the area of a picture of tw x th pixels from (sx,
// sy), w x h pixels large.
QuadRect PictureArea(int64_t sx, int64_t sy, int64_t w, int64_t h, int32_t tw, int32_t th);

class CControl {
 public:
  explicit CControl(CSCNLayer* owner) : owner_(owner) {}
  virtual ~CControl() = default;
  CControl(const CControl&) = delete;
  CControl& operator=(const CControl&) = delete;

  virtual int32_t GetType() const { return ctrl::kBase; }
  // Releases textures, vertex buffers and child controls.
  virtual void Release() {}
  // True for controls that never take the focus.
  virtual bool IsPassive() const { return true; }
  virtual void SetRect(const PixelRect&) {}
  // Moves the top-left corner, keeping the size (pixels).
  virtual void SetPos(int32_t, int32_t) {}
  // Drawn opacity = alpha x percent / 100.
  virtual void SetFade(int32_t) {}
  virtual void SetAlpha(int32_t alpha) { alpha_ = alpha & 255; }
  virtual void SetNeighbours(CControl*, CControl*) {}
  virtual void OnFocus() {}
  virtual void OnUnfocus() {}
  virtual void SetValue(int32_t) {}
  virtual int32_t GetValue() const { return 0; }
  virtual void SetEnabled(bool on) { enabled_ = on; }
  virtual bool IsEnabled() const { return enabled_; }
  // Shifts the part of the picture shown (pixels).
  virtual void SetSrcPos(int32_t, int32_t) {}
  // Offered the mouse while the owner waits; true when the input is used up
  // and no further control may see it this frame. Forced: test the cursor
  // even when it did not move.
  virtual bool HandleMouse(bool) { return false; }
  virtual bool HitTest(float, float) const { return false; }
  // Keys of the focused control.
  virtual void HandleKeys(int32_t) {}
  // Blinking, animation and repeat timers; true when a redraw is wanted.
  virtual bool Tick(int32_t) { return false; }
  virtual void Draw() {}

  const std::u16string& Name() const { return name_; }
  int32_t Alpha() const { return alpha_; }
  CSCNLayer* Owner() const { return owner_; }

 protected:
  float ScreenHeight() const;
  QuadRect ToScreen(const PixelRect& r) const { return ToScreenUnits(r, ScreenHeight()); }
  gfx::GlDevice& Gl() const;

  std::u16string name_;
  CSCNLayer* owner_;
  int32_t alpha_ = 255;
  bool enabled_ = true;
};

// The controls that take the keyboard focus and the mouse.
class CInputControl : public CControl {
 public:
  using CControl::CControl;

  bool IsPassive() const override { return false; }
  void SetNeighbours(CControl* previous, CControl* next) override {
    previous_ = previous;
    next_ = next;
  }
  // Also takes the control into or out of the owner's navigation ring.
  void SetEnabled(bool on) override;
  bool HitTest(float x, float y) const override { return Inside(hit_, x, y); }

  bool Focused() const { return focused_; }
  CControl* Previous() const { return previous_; }
  CControl* Next() const { return next_; }

  static bool Inside(const QuadRect& r, float x, float y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
  }

 protected:
  // The cursor moved since the last poll, or forced.
  bool CursorMoved(bool forced) const;
  bool CursorIn(const QuadRect& r) const;
  // The hover rule of buttons, switches, toggle switches and radio groups:
  // the cursor over r focuses the control through the owner, off it drops
  // the focused look.
  void TrackHover(bool forced, const QuadRect& r);
  virtual void DropHover() { focused_ = false; }
  // UP takes the previous neighbour, DOWN the next (alsoSideways: LEFT and
  // RIGHT too). True when UP or DOWN was pressed, which ends the frame's key
  // handling.
  bool MoveFocusByKeys(bool alsoSideways);
  bool Pressed(int button) const;
  bool Down(int button) const;
  // The blink of the focused look: the phase runs 0 to 1000 ms, the alpha
  // |phase - 500| x 255 / 500.
  void Blink(int32_t ms, QuadSet& quads, int32_t quad);
  // The owner's system sound.
  void PlaySwitchSound() const;

  CControl* previous_ = nullptr;
  CControl* next_ = nullptr;
  QuadRect hit_;
  bool focused_ = false;
  int32_t blink_ = 0;
};

}  // namespace tovrik
