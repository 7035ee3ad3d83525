// Control types: the classes a layout's controls are made of, and the table
// that picks a control's class from the start of its name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tovrik {

namespace ctrl {
inline constexpr int32_t kBase = -1;
inline constexpr int32_t kImage = 0;       // CImgControl
inline constexpr int32_t kFitImage = 1;    // CFitImgControl
inline constexpr int32_t kAnimation = 2;   // CAnmControl
inline constexpr int32_t kText = 3;        // CTextControl
inline constexpr int32_t kText2 = 4;       // CTextControl2, the music play time
inline constexpr int32_t kDateTime = 5;    // CDateTimeTextControl
inline constexpr int32_t kColour = 6;      // CColorControl
inline constexpr int32_t kButton = 7;      // CBtnControl
inline constexpr int32_t kButtonRL = 8;    // CBtnControlRL
inline constexpr int32_t kSlider = 9;      // CSlideControl
inline constexpr int32_t kSwitch = 10;     // CSwitchControl
inline constexpr int32_t kSwitchOn = 11;   // the value-1 picture of a switch; no class
inline constexpr int32_t kToggle = 12;     // CToggleSWControl
inline constexpr int32_t kScrollBar = 13;  // CVScrollControl
inline constexpr int32_t kRadio = 14;      // CRadioControl
}  // namespace ctrl

// One row: a name prefix (null ends the table), the type, whether a name of
// exactly the prefix takes the next row when it has the same prefix, and
// the switch group that pairs a type-11 row with its type-10 row.
struct ControlTypeEntry {
  const char16_t* prefix;
  int32_t type;
  uint8_t exactName;
  int32_t switchGroup;
};

// The screen layers' table: 75 rows and the end row.
std::span<const ControlTypeEntry> ScreenControlTypes();

// The first row whose prefix starts the name (exactly the prefix: the next
// row when that one has the same prefix and the exact-name flag is set);
// the end row (a picture) when none does.
const ControlTypeEntry& LookupControlTypeIn(std::span<const ControlTypeEntry> table,
                                            std::u16string_view name);
// The first type-10 row of a switch group; null when the table has none.
const ControlTypeEntry* FindSwitchRow(std::span<const ControlTypeEntry> table, int32_t group);

}  // namespace tovrik
