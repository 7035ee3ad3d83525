// Builds RIFF WAVE files for tests, with chunks in any order:
//
//   WaveWriter w;
//   w.Chunk("LIST", {1, 2, 3}).Format(PcmFormat16(2, 48000)).Data(pcm);
//   dir.Write("se/a.wav", w.Build());
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio_mixer.h"

namespace tovrik::test {

// A consistent PCM format record.
PcmFormat PcmFormatOf(uint16_t channels, uint32_t rate, uint16_t bits = 16);

class WaveWriter {
 public:
  // Any chunk; an odd size gets its pad byte.
  WaveWriter& Chunk(const std::string& id, const std::vector<uint8_t>& body);
  // "fmt " of size bytes (14 to 18 are valid) from the record.
  WaveWriter& Format(const PcmFormat& f, uint32_t size = 16);
  WaveWriter& Data(const std::vector<uint8_t>& pcm) { return Chunk("data", pcm); }
  WaveWriter& Data(const std::vector<int16_t>& samples);
  // A chunk header claiming size bytes, followed by the bytes given.
  WaveWriter& ChunkClaiming(const std::string& id, uint32_t size, const std::vector<uint8_t>& body);
  WaveWriter& DataClaiming(uint32_t size, const std::vector<uint8_t>& pcm) { return ChunkClaiming("data", size, pcm); }

  std::vector<uint8_t> Build() const;

  std::string riff = "RIFF";
  std::string form = "WAVE";

 private:
  std::vector<uint8_t> chunks_;
};

// A 16-bit WAVE file of the samples (interleaved).
std::vector<uint8_t> MakeWave(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate);

}  // namespace tovrik::test
