// Layout files (".scn"): a background, and CONTROL blocks that each name a
// control, its part, its rectangle, its picture and its opacity. The file
// is game data: CP932 text read whole, every line recognised by its first
// characters only.
//
//   BG "title.png"          the background picture (relative to the layout)
//   COLOR 80000000          or a background colour, AARRGGBB
//   CONTROL                 opens a block; "CONTROL END" closes it
//   NAME "ボタン1(非選択)"  the control's name and, in brackets, its part
//   POS 10,20,110,60        left, top, right, bottom in pixels
//   IMAGE "parts\ok.png"    the control's picture
//   SRC 0,40                where in the picture the shown area starts
//   ALPHA 50                opacity in percent (100 when absent: 100 of 255)
//   CONTROL END
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_id.h"

namespace tovrik {

struct PixelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct SCNControlRecord {
  std::u16string name;  // without the part
  std::u16string part;
  PixelRect pos;
  int32_t srcX = 0, srcY = 0;
  CFileID picture;      // empty when the block has no IMAGE
  int32_t alpha = 100;  // 0 to 255
};

struct SCNLayout {
  CFileID background;
  uint32_t colour = 0;  // AARRGGBB; 0: none
  bool hasBackground = false;
  std::vector<SCNControlRecord> records;  // in file order
};

// ReadSCNLayout results: ReadTextFile's (1 file not opened, 2 empty, 3 out
// of memory or too large, 4 short read) and 256 when the text cannot be
// converted.
inline constexpr int32_t kScnBadText = 256;

// Reads, converts and parses the file; on an error nothing is parsed.
int32_t ReadSCNLayout(const CFileID& id, SCNLayout& out);
// Lines that start with "CONTROL" but not with "CONTROL END": the records a
// layout holds (a block closed by "CONTROL  END" leaves its record empty).
int32_t CountSCNControls(std::u16string_view text);
// Fills a layout whose records CountSCNControls sized from converted text;
// BG and IMAGE paths are relative to the layout file.
void ParseSCNText(SCNLayout& layout, std::u16string_view text, const CFileID& layoutFile);
// Splits a full control name into name and part: first at "(" and ")",
// then at the full-width "（" and "）" (whose part wins).
void SplitControlName(std::u16string& name, std::u16string& part);

}  // namespace tovrik
