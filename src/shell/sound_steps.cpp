#include "shell/sound_steps.h"

namespace tovrik {

// Waiting for the sound channels: g_BGM and g_Voice under their mutexes,
// then SkipWaitingSEs.
void SkipWaitedSounds() {}
// Waiting for the sound channels: g_BGM, g_Voice, UpdateSEs, g_SettingSound.
void UpdateSoundChannels(uint32_t, bool) {}
// Waiting for the sound effects: PlaySystemSE.
void PlaySystemSE(int32_t) {}

}  // namespace tovrik
