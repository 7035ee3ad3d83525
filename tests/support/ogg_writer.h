// Encodes Ogg Vorbis files for tests and the sample game with libvorbisenc,
// with chosen comments (e.g. "LOOPSTART=44100").
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovrik::test {

struct OggSound {
  std::vector<int16_t> samples;  // interleaved
  int channels = 2;
  int rate = 48000;
  std::vector<std::string> comments;
  float quality = 0.4f;  // -0.1 to 1
};

std::vector<uint8_t> EncodeOgg(const OggSound& sound);

// A file in memory for libvorbisfile's own reader (no engine code).
struct OggMemory {
  const std::vector<uint8_t>* data;
  size_t pos = 0;
};
ov_callbacks OggMemoryCallbacks();

// Decodes a whole Ogg Vorbis file from memory with libvorbisfile's own
// reader, as 16-bit interleaved samples; empty when it is not one.
std::vector<int16_t> DecodeOgg(const std::vector<uint8_t>& file, int* channels = nullptr, int* rate = nullptr);

// Recomputes the checksum of every whole page, so that changed bytes reach
// the decoder.
void MendOggChecksums(std::vector<uint8_t>& file);

// A sawtooth of frames, each channel its own phase: adjacent frames differ.
std::vector<int16_t> Ramp(size_t frames, int channels, int period = 200, int amplitude = 12000);

}  // namespace tovrik::test
