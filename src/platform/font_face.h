// A font face over FreeType and fontconfig, as the glyph cache needs it: a
// face by family name at a pixel size, one character's coverage in a square
// cell, its advance.
//
// Metrics follow GDI's: the em is `size` pixels and fills rows 1 to size of
// a cell of size + 2 rows and columns; the baseline lies Ascent() rows below
// row 1, with the ascent taken from the horizontal header.
//
// Every face also opens the Japanese fallback, fontconfig's best match for
// ":lang=ja". It serves the whole face when the named family is not
// installed, and each character the named face has no glyph for, as GDI's
// font linking did. Fallback characters share the face's baseline.
//
// A face owns its FreeType library; it is not thread-safe: its owner
// serialises every call. Open is the only call that asks fontconfig.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tovrik {

// The FreeType load flags every glyph is rendered with (FT_LOAD_RENDER
// included); measuring uses the same flags without rendering.
int32_t GlyphLoadFlags();

// The characters the glyph cache only measures: a fixed table, the same in
// every locale.
bool IsWhitespace(char16_t c);

class FontFace {
 public:
  FontFace();
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  // Closes what was open, then opens the family (matched by name, ignoring
  // case) and the fallback at size pixels. False when neither can be opened
  // or size is not positive.
  bool Open(std::u16string_view family, int32_t size);
  void Close();
  bool IsOpen() const;

  int32_t Size() const { return size_; }
  int32_t Ascent() const { return ascent_; }
  int32_t CellSide() const { return size_ + 2; }
  // False when the fallback serves the whole face.
  bool HasNamedFamily() const;

  // The hinted advance of c in whole pixels; 0 when no face can load it.
  // Remembered per character.
  int32_t Advance(char16_t c);
  // Clears the cell (CellSide() squared bytes, row by row) and puts c's
  // antialiased coverage into it; returns c's advance.
  int32_t Render(char16_t c, uint8_t* cell);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int32_t size_ = 0;
  int32_t ascent_ = 0;
};

}  // namespace tovrik
