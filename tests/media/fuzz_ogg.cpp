// The Ogg Vorbis path through the engine's reader: the whole-file decode,
// the loop comments and the stream's refills and loops, with a bounded
// decode (small buffers, a few refills). Input that starts with "OggS" is
// used as it stands; any other input picks one of a few encoded sounds
// (loop comments, channels, rates) and changes bytes at the positions it
// gives, with the pages' checksums mended so that the damage reaches the
// decoder.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_sound_support.h"
#include "support/ogg_writer.h"

using namespace tovrik;

namespace {

const std::vector<std::vector<uint8_t>>& Bases() {
  static const std::vector<std::vector<uint8_t>> bases = [] {
    std::vector<std::vector<uint8_t>> v;
    const struct {
      int channels, rate;
      std::vector<std::string> comments;
    } kSounds[] = {
        {2, 48000, {"LOOPSTART=100", "LOOPEND=900"}},
        {1, 22050, {"loopstart=500"}},
        {2, 44100, {"LOOPSTART=900", "LOOPEND=100"}},
        {1, 8000, {"LOOPEND=99999999999", "LOOPSTART=3"}},
        {2, 11025, {}},
    };
    for (const auto& s : kSounds) {
      test::OggSound o;
      o.channels = s.channels;
      o.rate = s.rate;
      o.comments = s.comments;
      o.samples = test::Ramp(1000, s.channels);
      v.push_back(test::EncodeOgg(o));
    }
    return v;
  }();
  return bases;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static test::FuzzSoundFolder folder;
  if (size == 0) return 0;
  std::vector<uint8_t> file;
  const bool loop = data[0] & 0x80;
  if (size >= 4 && std::memcmp(data, "OggS", 4) == 0) {
    file.assign(data, data + size);
  } else {
    file = Bases()[data[0] % Bases().size()];
    for (size_t i = 1; i + 2 < size && !file.empty(); i += 3)
      file[(size_t(data[i]) << 8 | data[i + 1]) % file.size()] = data[i + 2];
    if (size % 7 == 3) file.resize(file.size() * (size % 5 + 1) / 6);
    if (!(data[0] & 0x40)) test::MendOggChecksums(file);
  }
  test::PlayBothWays(folder, "f.ogg", file, loop);
  return 0;
}
