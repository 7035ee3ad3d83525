// Streamed Vorbis through the engine: 16 looping streams refilled through
// the file reader every 500 ms (ticks run in step with the output),
// resampled from 44.1 kHz and mixed into one second of 48 kHz output,
// against libvorbisfile decoding the same 16 seconds from memory. The
// target is a ratio of at most 1.3. Also the CPU time of one BGM stream for
// a second of output.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <cstring>
#include <memory>
#include <vector>

#include "media/sound_buffer.h"
#include "support/manual_timers.h"
#include "support/ogg_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace tovrik;

constexpr int kRate = 44100;
constexpr int kSeconds = 40;

// Music-like content: a few harmonics that move, and a little noise.
const std::vector<uint8_t>& Music() {
  static const std::vector<uint8_t> file = [] {
    test::OggSound s;
    s.rate = kRate;
    s.quality = 0.5f;
    s.samples.resize(size_t(kRate) * kSeconds * 2);
    uint32_t noise = 1;
    for (size_t i = 0; i < size_t(kRate) * kSeconds; ++i) {
      const double t = double(i) / kRate;
      const double f = 220.0 * std::pow(2.0, double(int(t * 4) % 12) / 12.0);
      noise = noise * 1664525u + 1013904223u;
      const double v = 0.3 * std::sin(2 * M_PI * f * t) + 0.15 * std::sin(4 * M_PI * f * t + 0.5) +
                       0.08 * std::sin(6 * M_PI * f * t) + 0.02 * (double(noise >> 16) / 32768.0 - 1.0);
      s.samples[2 * i] = int16_t(v * 20000);
      s.samples[2 * i + 1] = int16_t(v * 18000);
    }
    return test::EncodeOgg(s);
  }();
  return file;
}

struct Streams {
  explicit Streams(int n) {
    SetSoundTimers(&timers);
    for (int i = 0; i < n; ++i) {
      // A file each: game files are opened without sharing.
      const std::string name = "music" + std::to_string(i) + ".ogg";
      dir.Write("bgm/" + name, Music());
      streams.push_back(std::make_unique<CStreamSoundBuffer>());
      if (streams.back()->Open(CFileID(u"bgm", std::u16string(name.begin(), name.end()))) != 0) std::abort();
      streams.back()->Play(true);
    }
    // Past the first fill of the rings: from here on each second of output
    // decodes one second of each stream.
    for (int i = 0; i < 24; ++i) Second();
  }
  ~Streams() {
    streams.clear();
    SetSoundTimers(nullptr);
  }
  void Second() {
    for (int half = 0; half < 2; ++half) {
      for (int i = 0; i < 24000; i += 480) DefaultAudioMixer().Mix(out.data(), 480);
      timers.Tick();
    }
  }
  test::TempDir dir;
  test::ScopedGameFolder folder{dir.path()};
  test::ManualTimers timers;
  std::vector<std::unique_ptr<CStreamSoundBuffer>> streams;
  std::vector<int16_t> out = std::vector<int16_t>(480 * 2);
};

void BM_EngineSixteenStreamsOneSecond(benchmark::State& state) {
  Streams s(16);
  for (auto _ : state) s.Second();
  state.SetLabel("16 s of audio decoded, 1 s mixed");
}
BENCHMARK(BM_EngineSixteenStreamsOneSecond)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// 16 decoders from memory, one second each per iteration.
void BM_VorbisfileSixteenSecondsFromMemory(benchmark::State& state) {
  test::OggMemory m[16];
  OggVorbis_File vf[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = {&Music(), 0};
    ov_open_callbacks(&m[i], &vf[i], nullptr, 0, test::OggMemoryCallbacks());
  }
  std::vector<char> buf(4096);
  const long second = kRate * 4;
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) {
      long left = second;
      while (left > 0) {
        long got = ov_read(&vf[i], buf.data(), int(std::min<long>(left, long(buf.size()))), 0, 2, 1, nullptr);
        if (got <= 0) {
          ov_pcm_seek(&vf[i], 0);
          continue;
        }
        left -= got;
      }
    }
    benchmark::DoNotOptimize(buf.data());
  }
  for (auto& v : vf) ov_clear(&v);
  state.SetLabel("16 s of audio decoded");
}
BENCHMARK(BM_VorbisfileSixteenSecondsFromMemory)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// One BGM stream: the CPU time for a second of output.
void BM_OneBgmStreamOneSecond(benchmark::State& state) {
  Streams s(1);
  for (auto _ : state) s.Second();
}
BENCHMARK(BM_OneBgmStreamOneSecond)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();

}  // namespace
