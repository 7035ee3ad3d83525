// What the sound fuzz targets share: a game folder, hand-run timers, a
// small buffer limit, and the whole-file and streamed paths of one file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/sound_buffer.h"
#include "support/manual_timers.h"
#include "support/temp_dir.h"

namespace tovrik::test {

struct FuzzSoundFolder {
  FuzzSoundFolder() {
    SetSoundTimers(&timers);
    // Decoding stays bounded: buffers of at most 1 MiB.
    DefaultAudioMixer().SetBufferLimit(1 << 20);
  }
  TempDir dir;
  ScopedGameFolder folder{dir.path()};
  ManualTimers timers;
};

// Loads the bytes as a whole sound and as a stream under the name, plays
// both (the stream with a few refills) and mixes a little of each.
inline void PlayBothWays(FuzzSoundFolder& f, const std::string& name, const std::vector<uint8_t>& bytes,
                         bool loop) {
  f.dir.Write("se/" + name, bytes);
  const CFileID id(u"se", std::u16string(name.begin(), name.end()));
  std::vector<int16_t> out(4096 * 2);
  {
    CSoundBuffer b;
    if (b.Load(id) == sound::kOk) {
      b.Play(loop);
      DefaultAudioMixer().Mix(out.data(), 4096);
    }
  }
  CStreamSoundBuffer s;
  if (s.Open(id) != sound::kOk) return;
  s.Play(loop);
  for (int i = 0; i < 3 && s.IsPlaying(); ++i) {
    DefaultAudioMixer().Mix(out.data(), 4096);
    f.timers.Tick();
    s.UpdatePosition();
  }
  s.Stop(false);
  f.timers.Tick();
  s.Stop(true);
}

}  // namespace tovrik::test
