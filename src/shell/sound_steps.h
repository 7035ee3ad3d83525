// The sound subsystem's entry points that the game thread calls each frame.
// They do nothing until the sound channels exist.
#pragma once

#include <cstdint>

namespace tovrik {

// A click or OK that no layer took ends a wait on the BGM, the voice (the
// channel is closed at once) or a sound effect (stopped and rewound).
void SkipWaitedSounds();
// The BGM, voice and effect channels step with the paused flag; the
// setting-sound channel keeps running while paused.
void UpdateSoundChannels(uint32_t elapsed, bool paused);
// One of the system sound effects (0: the hot keys' sound).
void PlaySystemSE(int32_t index);

}  // namespace tovrik
