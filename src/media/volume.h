// The volume model: levels 0 to 255 turned into attenuations, and the
// levels of the channels and effects from their volumes in percent and the
// master volumes (system variables).
#pragma once

#include <array>
#include <cstdint>

#include "fs/file_id.h"

namespace tovrik {

// Hundredths of a decibel per level: 0 is silence (-10000), 2^k - 1 is
// -1000 x (8 - k), linear between them (rounded half away from zero), and
// entries 147 and 218 are -843 and -290. Shared by sound and movies.
extern const std::array<int32_t, 256> g_VolumeTable;

// Truncating divisions, clamped to 0 ... 255.
uint8_t ScaledLevel(int64_t master, int64_t volume);  // ((master x volume x 255) / 100) / 100
uint8_t BgmLevel(int32_t volume);                    // BGMVol
uint8_t SettingSoundLevel(int32_t volume);           // (volume x 255) / 100, no master
uint8_t SoundEffectLevel(int32_t volume, bool system);  // SysSEVol or SEVol
// Category 0 to 11 (GetVoiceCategory); a muted category gives 0.
uint8_t VoiceLevel(int32_t volume, int category);
// The category's mute value is not 0.
bool IsVoiceCategoryMuted(int category);
bool IsVoiceMuted(const CFileID& voice);

}  // namespace tovrik
