// A game folder for sound files, the stream timers run by hand, and the
// mixer pulled into memory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/sound_buffer.h"
#include "platform/audio_mixer.h"
#include "support/manual_timers.h"
#include "support/ogg_writer.h"
#include "support/temp_dir.h"
#include "support/wave_writer.h"

namespace tovrik::test {

// Interleaved stereo frames from the default mixer.
inline std::vector<int16_t> MixFrames(uint32_t frames) {
  std::vector<int16_t> out(size_t(frames) * 2);
  DefaultAudioMixer().Mix(out.data(), frames);
  return out;
}

class SoundTest : public ::testing::Test {
 protected:
  SoundTest() { SetSoundTimers(&timers); }
  ~SoundTest() override { SetSoundTimers(nullptr); }

  // rel is "folder/name"; the identity is folder\name.
  CFileID Put(const std::string& rel, const std::vector<uint8_t>& bytes) {
    dir.Write(rel, bytes);
    const size_t slash = rel.find('/');
    std::u16string folder(rel.begin(), rel.begin() + long(slash));
    std::u16string name(rel.begin() + long(slash) + 1, rel.end());
    for (auto& c : name)
      if (c == u'/') c = u'\\';
    return CFileID(folder, name);
  }

  TempDir dir;
  ScopedGameFolder folder{dir.path()};
  ManualTimers timers;
};

}  // namespace tovrik::test
