// The WAVE path: header, whole-file load and stream refills. Input that
// starts with "RIFF" is used as it stands; any other input describes chunks
// (kind, size, a format's fields) that the WAVE writer lays out in that
// order, so the chunk walk meets odd sizes, late formats and cut data.
#include <cstdint>
#include <vector>

#include "fuzz_sound_support.h"
#include "support/wave_writer.h"

using namespace tovrik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static test::FuzzSoundFolder folder;
  std::vector<uint8_t> file;
  bool loop = size > 0 && (data[0] & 0x80);
  if (size >= 4 && data[0] == 'R' && data[1] == 'I' && data[2] == 'F' && data[3] == 'F') {
    file.assign(data, data + size);
  } else {
    test::WaveWriter w;
    size_t i = 0;
    auto next = [&] { return i < size ? data[i++] : uint8_t(0); };
    while (i < size) {
      const uint8_t kind = next() % 5;
      if (kind == 0) {
        static const uint32_t kRates[] = {100, 8000, 22050, 44100, 48000, 99, 0, 200001};
        PcmFormat f = test::PcmFormatOf(uint16_t(1 + next() % 3), kRates[next() % 8], next() & 1 ? 16 : 8);
        if (next() & 1) f.blockAlign = next();
        if (next() & 1) f.formatTag = next();
        w.Format(f, 13 + next() % 7);
      } else if (kind == 1) {
        std::vector<uint8_t> pcm(size_t(next()) * 16 + next());
        for (auto& b : pcm) b = next();
        if (next() & 1)
          w.DataClaiming(uint32_t(next()) << (next() % 25), pcm);
        else
          w.Data(pcm);
      } else {
        static const char* kIds[] = {"LIST", "junk", "fact", "fmt "};
        std::vector<uint8_t> body(next() % 9);
        w.Chunk(kIds[kind - 2 + (next() & 1)], body);
      }
    }
    file = w.Build();
  }
  test::PlayBothWays(folder, "f.wav", file, loop);
  return 0;
}
