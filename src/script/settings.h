// The settings record, read once at start-up from "system\setting.csv":
// title, screen size, fonts and text styles, layer count, backlog size,
// save folder and keyword, debug window. The file also sets system
// variables, declares shared variables and binds hot keys.
//
// The file is CP932 text: lines end with CR, LF or both, empty lines are
// skipped, fields are split at commas (a field that begins with a double
// quote runs to the next one, quotes dropped) and the first four are used.
// Keys are matched exactly as CP932 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrik {

struct TextStyle {
  int32_t effect;        // 0 plain, 1 shadow, 2 outline
  uint32_t color;        // 0xAARRGGBB
  uint32_t effectColor;  // 0xAARRGGBB
};

namespace textstyle {
inline constexpr int kText = 0;
inline constexpr int kReadText = 1;
inline constexpr int kChoice = 2;
inline constexpr int kChosenChoice = 3;
inline constexpr int kName = 4;
inline constexpr int kSaveLoad = 5;
}  // namespace textstyle

namespace fontsize {
inline constexpr int kSmallest = 0;
inline constexpr int kSmall = 1;
inline constexpr int kNormal = 2;
inline constexpr int kLarge = 3;
inline constexpr int kLargest = 4;
inline constexpr int kRuby = 5;
inline constexpr int kSaveLoad = 6;
inline constexpr int kDebug = 7;
}  // namespace fontsize

// Result codes of CSystemSetting::Load.
namespace setting {
inline constexpr int kOk = 0;
inline constexpr int kCannotOpen = 1;
inline constexpr int kEmpty = 2;
inline constexpr int kNoMemory = 3;
inline constexpr int kShortRead = 4;
}  // namespace setting

class CSystemSetting {
 public:
  CSystemSetting();

  // Reads "system\setting.csv" through the file reader and applies it.
  int Load();
  // Applies the text of a settings file (what Load does after reading).
  void Apply(const char* text, size_t size);
  // Shut-down: title, empty-slot text, save keyword and kinsoku strings.
  void FreeStrings();

  std::u16string title;
  std::u16string fontFace;
  int32_t screenWidth;
  int32_t screenHeight;
  std::array<int32_t, 8> fontSizes;            // by fontsize::
  std::array<int32_t, 8> lineSpacings;         // by fontsize::
  std::array<TextStyle, 6> textStyles;         // by textstyle::
  int32_t namePlacement;                       // 0 left, 1 centre, 2 right
  std::optional<std::u16string> kinsokuStart;  // characters that may not start a line; they hang
  std::optional<std::u16string> kinsokuEnd;    // the same; the character before goes down too
  int32_t backlogSize;
  int32_t backlogNamePlacement;
  int32_t layerCount;  // picture layers
  uint8_t waitCancel;
  uint8_t debugWindow;
  uint8_t rightClickClose;
  // Relative to the game folder, backslash-separated, ending with a
  // backslash ("save\" by default; empty for the game folder itself). Only
  // a folder that the path layer maps beneath the game folder is taken.
  std::u16string saveFolder;
  std::u16string emptySlotText;
  // The save keyword's bytes. Never print, log or show it.
  std::string saveKeyword;
  int32_t saveKeywordLength;
  int32_t thumbnailWidth;
  int32_t thumbnailHeight;
};

extern CSystemSetting g_SystemSetting;

// Limits of values read from the file; a value outside falls back to the
// default.
inline constexpr int32_t kMaxScreenSide = 16384;
inline constexpr int32_t kMaxLayerCount = 64;
inline constexpr int32_t kMaxBacklogSize = 10000;
inline constexpr int32_t kMaxThumbnailSide = 4096;
inline constexpr int32_t kMaxFontSize = 512;

// The steps of the reader, on CP932 field bytes.
std::u16string AnsiToWide(std::string_view text);
// Sixtieths of a second into a number variable, in ms, with apply.
void SetTimeSystemVariable(std::string_view text, int index);
// A path into a file variable; a ".adv" ending (any case) becomes ".adb". A
// path too long to be saved leaves the variable as it was.
void SetFileSystemVariable(std::string_view text, int index);
// A コンフィグ line: the item sets its variable and the Def twin.
void ApplyConfigItem(std::string_view item, std::string_view number);
// A ショートカットキー line: binds the action's button.
void ParseShortcutKey(std::string_view action, std::string_view key);

}  // namespace tovrik
