// The sound output: the SDL audio device (48 kHz, 16-bit stereo), whose
// callback pulls the mixer, or without a device a null output that pulls
// it at real-time pace into nothing.
#pragma once

#include <string>

#include "platform/audio_mixer.h"

namespace tovrik {

enum class AudioOutputKind { kNone, kDevice, kNull };

// Opens the output for the mixer (closing one that is open). kNone when
// not even the null output starts; error receives why no device opened.
AudioOutputKind OpenAudioOutput(AudioMixer& mixer, std::string* error = nullptr);
void CloseAudioOutput();
AudioOutputKind CurrentAudioOutput();

}  // namespace tovrik
