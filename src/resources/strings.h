// The string table, compiled in. LoadString answers empty for unknown ids.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovrik {

namespace str {
// Each id needs a row of the same number in kTable, or LoadString answers empty for it.
inline constexpr uint32_t kInstanceName = 103;
inline constexpr uint32_t kWindowClass = 109;
inline constexpr uint32_t kAskFullScreen = 1000;
inline constexpr uint32_t kAskWindowed = 1001;
inline constexpr uint32_t kDirect3DInit = 30000;
inline constexpr uint32_t kDirect3DReset = 30002;
inline constexpr uint32_t kGameInit = 30003;
inline constexpr uint32_t kDirectSoundInit = 30004;
inline constexpr uint32_t kComInit = 30005;
inline constexpr uint32_t kFileSystemInit = 30006;
inline constexpr uint32_t kSettingsLoad = 30007;
inline constexpr uint32_t kFontInit = 30009;
// This text and the one for kScnLoad end in a "FileName : " label, so the name is left to be
// appended.
inline constexpr uint32_t kScenarioLoad = 30010;
inline constexpr uint32_t kScenarioCommand = 30011;
inline constexpr uint32_t kScenarioStackOverflow = 30012;
inline constexpr uint32_t kScnLoad = 30013;
}  // namespace str

// The view points at a string literal and so stays valid as long as the program runs.
std::u16string_view LoadString(uint32_t id);

}  // namespace tovrik
