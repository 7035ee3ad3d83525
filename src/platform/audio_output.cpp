/*
 * Opening tries an SDL device, whose thread then pulls the mixer, and otherwise starts a thread
 * that mixes into a scratch buffer by the tick clock. One static Output records which of the two
 * runs, and closing undoes just that one. No lock guards this state, so opening and closing must
 * not overlap.
 */
#include "platform/audio_output.h"

#include <SDL.h>

#include <atomic>
#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"

namespace tovrik {

namespace {

struct Output {
  AudioOutputKind kind = AudioOutputKind::kNone;
  SDL_AudioDeviceID device = 0;
  AudioMixer* mixer = nullptr;
  Thread thread;
  std::atomic<bool> stop{false};
};

// Never destroyed: an output left open at exit is not joined there.
Output& TheOutput() {
  static Output* o = new Output;
  return *o;
}

// The device thread: takes no engine mutex, only the mixer's.
void Callback(void* user, Uint8* stream, int len) {
  static_cast<AudioMixer*>(user)->Mix(reinterpret_cast<int16_t*>(stream),
                                      uint32_t(len) / (kMixChannels * sizeof(int16_t)));
}

bool OpenDevice(Output& o, AudioMixer& mixer, std::string* error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (error) *error = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = int(kMixRate);
  want.format = AUDIO_S16SYS;
  want.channels = kMixChannels;
  want.samples = 1024;
  want.callback = Callback;
  want.userdata = &mixer;
  SDL_AudioSpec have{};
  // With no changes allowed, SDL converts to the hardware's format itself and the callback gets
  // exactly what was asked for.
  o.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (o.device == 0) {
    if (error) *error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  // SDL opens devices paused.
  SDL_PauseAudioDevice(o.device, 0);
  return true;
}

// Mixes what real time asks for, in blocks of about 10 ms.
uint32_t NullOutput(Output& o) {
  std::vector<int16_t> scratch(size_t(kMixRate / 50) * kMixChannels);
  const uint64_t start = GetTickUs();
  uint64_t mixed = 0;
  while (!o.stop.load()) {
    SleepMs(10);
    // Due frames come from the total elapsed time, so late wakeups do not add up: after 25 ms 1200
    // are due, mixed as 960 and 240.
    const uint64_t due = (GetTickUs() - start) * kMixRate / 1000000;
    while (mixed < due && !o.stop.load()) {
      const uint32_t n = uint32_t(std::min<uint64_t>(due - mixed, kMixRate / 50));
      o.mixer->Mix(scratch.data(), n);
      mixed += n;
    }
  }
  return 0;
}

}  // namespace

AudioOutputKind OpenAudioOutput(AudioMixer& mixer, std::string* error) {
  CloseAudioOutput();
  Output& o = TheOutput();
  o.mixer = &mixer;
  if (OpenDevice(o, mixer, error)) return o.kind = AudioOutputKind::kDevice;
  // Closing a null output leaves stop set; uncleared, the new thread would end at once.
  o.stop.store(false);
  if (o.thread.Start([&o] { return NullOutput(o); })) return o.kind = AudioOutputKind::kNull;
  return o.kind = AudioOutputKind::kNone;
}

void CloseAudioOutput() {
  Output& o = TheOutput();
  if (o.kind == AudioOutputKind::kDevice) {
    SDL_CloseAudioDevice(o.device);
    o.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  } else if (o.kind == AudioOutputKind::kNull) {
    o.stop.store(true);
    // After the join the thread no longer touches the mixer.
    o.thread.Join();
  }
  o.kind = AudioOutputKind::kNone;
}

AudioOutputKind CurrentAudioOutput() { return TheOutput().kind; }

}  // namespace tovrik
