// Pure rules of the start-up: the command line and the error codes shown
// when a start-up step fails.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovrik {

// Words separated by runs of spaces; "/f" or "/F" asks for full screen,
// "/w" or "/W" for windowed, anything else is ignored; the last one wins;
// windowed without either.
bool ParseFullScreenRequest(std::u16string_view commandLine);

// A failed step's own result tagged with its subsystem.
inline uint32_t FileSystemErrorCode(uint32_t r) { return r | 0x03000000u; }
inline uint32_t SettingsErrorCode(uint32_t r) { return r; }
inline constexpr uint32_t kGraphicsMissingErrorCode = 0x01000001u;
inline uint32_t GraphicsErrorCode(uint32_t r) { return r | 0x01000000u; }
inline uint32_t FontErrorCode(uint32_t index, uint32_t r) { return 0x00090000u | (index << 8) | r; }
inline uint32_t SoundErrorCode(uint32_t r) { return r | 0x06000000u; }
inline uint32_t MovieErrorCode(int32_t r) { return uint32_t(r); }
inline uint32_t GameErrorCode(uint32_t r) { return r | 0x02000000u; }

// The fatal error of a device that cannot be restored after a pause.
inline constexpr uint32_t kDeviceLostErrorCode = 0x01000201u;

}  // namespace tovrik
