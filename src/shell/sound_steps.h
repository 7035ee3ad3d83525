// The sound subsystem's entry points that the game thread calls each frame.
#pragma once

#include <cstdint>

#include "media/sound_effect.h"  // PlaySystemSE

namespace tovrik {

// A click or OK that no layer took ends a wait on the BGM, the voice (the
// channel is closed at once) or a sound effect (stopped and rewound).
void SkipWaitedSounds();
// The BGM, voice and effect channels step with the paused flag; the
// setting-sound channel keeps running while paused.
void UpdateSoundChannels(uint32_t elapsed, bool paused);

}  // namespace tovrik
