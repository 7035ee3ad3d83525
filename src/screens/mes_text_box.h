// Compiled message text and the text box that lays it out and draws it.
//
// Compiled message text is UTF-16 units ended by 0, in which a few small
// values are inline codes and every other unit is one character:
//   1 colour:     1, value low half, value high half. -1 is the colour of
//                 the current colour mode's style; any other value is drawn
//                 with its top byte set to 0xFF.
//   2 size:       2, font-size index 0 to 4.
//   3 ruby:       3, n, m, then n reading characters spread over the m base
//                 characters that follow as ordinary text.
//   4 speed:      4, value: MesSpeed while typing one character at a time.
//   10 line break.
// The script compiler writes it, the message window types it out, the
// backlog keeps it and the save-slot header takes its plain characters.
//
// The box breaks lines at the texture's width (2 pixels of margin) with the
// settings' two kinsoku sets, stands glyphs of different sizes on the line's
// bottom, places ruby above its base and draws one character, one line or
// everything per step, through a set of fonts (g_Fonts by default). Sizes,
// line heights, styles and kinsoku sets come from g_SystemSetting; layout
// uses the width rule of EstimateCharWidth only, so a line is measured once.
// The text lives in a fixed buffer; appending and drawing allocate nothing.
//
// Not thread-safe: the owning layer serialises calls under its mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/font.h"
#include "render/texture.h"

namespace tovrik {

class ByteWriter;

namespace mescode {
inline constexpr char16_t kEnd = 0;
inline constexpr char16_t kColour = 1;
inline constexpr char16_t kSize = 2;
inline constexpr char16_t kRuby = 3;
inline constexpr char16_t kSpeed = 4;
inline constexpr char16_t kLineBreak = 10;
}  // namespace mescode

class CMesTextBox {
 public:
  // Units of the buffer: at most 1,023 of text and the terminator.
  static constexpr int32_t kCapacity = 1024;
  static constexpr int32_t kMaxText = kCapacity - 1;

  explicit CMesTextBox(IFontSet& fonts = EngineFonts());
  CMesTextBox(const CMesTextBox&) = delete;
  CMesTextBox& operator=(const CMesTextBox&) = delete;

  // With a texture: the origin (1, 1) and the limits (width - 2, height -
  // 2) from its size; the box is emptied and the texture filled with
  // transparent black. With none: only emptied. The size index, colour mode
  // and colour stay.
  void Attach(TextureRecord* target);
  // No text, no line laid out, the pen at the origin, the texture
  // transparent; the size index, colour mode and colour stay.
  void Empty();

  // Copies count units of compiled text (fewer when a 0 unit ends it) to
  // the cursor, code by code: a code whose operands do not all lie within
  // the text, or that would pass the 1,023 units of room, is dropped with
  // everything after it; a size operand outside 0 to 4 becomes 2. readMode
  // 0 selects colour mode 0, 1 the read mode when MesReadView is set (else
  // 0), each with its style's colour; any other value keeps mode and colour.
  // The cursor stays: the appended text is what the next steps draw.
  void AppendText(int32_t count, const char16_t* source, int32_t readMode);

  // Draws from the cursor: with oneCharacter exactly one character (and the
  // codes before it), else with stopAtLineEnd the rest of the current line,
  // else everything. True when a character was drawn. Without a target it
  // does nothing.
  bool DrawStep(bool oneCharacter, bool stopAtLineEnd);

  // Characters and line breaks of the whole text (ruby readings and code
  // operands not counted); CopyPlainText writes them and a 0 unit to
  // destination (room for kCapacity units is always enough) and returns
  // the bytes written, 2 x count + 2.
  int32_t CountChars() const;
  int32_t CopyPlainText(char16_t* destination) const;

  // The state block: int32 length L, int32 cursor, the L units and a 0
  // padded to a multiple of 4 bytes, int32 start size index (the size in
  // force when the text was appended). StateSize is its size in bytes,
  // 4 x ((L + 2) / 2) + 12.
  size_t StateSize() const;
  void WriteState(ByteWriter& out) const;
  // Loads a state block into an emptied box and draws the saved part at
  // once; returns the bytes consumed. A block that does not fit (L outside
  // 0 to 1,023, the cursor outside 0 to L, fewer bytes than it needs) is
  // refused: nothing changes and 0 is returned.
  int32_t RestoreText(const uint8_t* block, size_t size);
  // The bytes RestoreText would consume from the block, or 0 when it would
  // refuse it; checks only, without a box.
  static size_t StateBlockSize(const uint8_t* block, size_t size);

  // The text (NUL-terminated), its length in units and the cursor.
  const char16_t* Text() const { return text_; }
  int32_t Length() const { return length_; }
  int32_t Cursor() const { return cursor_; }
  // True when everything appended has been drawn.
  bool AtEnd() const { return text_[cursor_] == mescode::kEnd; }
  TextureRecord* Target() const { return target_; }
  int32_t SizeIndex() const { return sizeIndex_; }
  int32_t PenX() const { return penX_; }
  int32_t PenY() const { return penY_; }

 private:
  static constexpr int32_t kNone = -1;
  static constexpr int32_t kRubyFont = 5;

  void ResetLine();
  void SelectColourMode(int32_t mode);
  uint32_t StyleColour() const;
  // Units of the code or character at pos.
  int32_t UnitLength(int32_t pos) const;
  void LayoutLine();
  void LayoutRuby();
  void DrawCharacter(char16_t c);

  IFontSet& fonts_;
  TextureRecord* target_ = nullptr;
  char16_t text_[kCapacity] = {};
  int32_t length_ = 0;
  int32_t originX_ = 1, originY_ = 1;
  int32_t limitX_ = 0, limitY_ = 0;
  int32_t penX_ = 1, penY_ = 1;
  int32_t cursor_ = 0;
  int32_t colourMode_ = 0;
  int32_t lineEnd_ = kNone;
  int32_t lineHeight_ = 0;
  int32_t sizeIndex_ = 2;
  uint32_t colour_ = 0;
  bool lastWasBreak_ = false;  // the unit just processed was a line break
  int32_t rubyPending_ = 0;
  int32_t rubyText_ = 0;
  int32_t rubyBaseLeft_ = 0;
  int32_t rubyBaseStart_ = 0;
  int32_t rubyDrawnOnLine_ = 0;
  float rubyX_ = 0;
  int32_t rubyY_ = 0;
  float rubyStep_ = 0;
  int32_t startSizeIndex_ = 2;
  // Positions of the characters of the line being laid out (pull-back).
  int16_t lineChars_[kCapacity] = {};
};

}  // namespace tovrik
