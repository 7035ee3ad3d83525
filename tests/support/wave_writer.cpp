/*
 * Collects chunks as bytes in call order and wraps them in a RIFF header only in Build, which
 * leaves the writer unchanged. Format and Data go through Chunk, which writes true sizes and
 * padding, while ChunkClaiming writes whatever size it is told.
 */
#include "support/wave_writer.h"

#include "platform/bytes.h"

namespace tovrik::test {

namespace {
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Short ids are filled with spaces and longer ones cut to four characters.
void PutId(std::vector<uint8_t>& b, const std::string& id) {
  for (size_t i = 0; i < 4; ++i) b.push_back(i < id.size() ? uint8_t(id[i]) : uint8_t(' '));
}
}  // namespace

PcmFormat PcmFormatOf(uint16_t channels, uint32_t rate, uint16_t bits) {
  PcmFormat f;
  f.formatTag = 1;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  // Two channels of 16 bits give 4 bytes a frame, and at 48000 Hz the next line makes that 192000
  // bytes a second.
  f.blockAlign = uint16_t(channels * bits / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

WaveWriter& WaveWriter::Chunk(const std::string& id, const std::vector<uint8_t>& body) {
  PutId(chunks_, id);
  // The size leaves out the pad byte added below.
  Put32(chunks_, uint32_t(body.size()));
  chunks_.insert(chunks_.end(), body.begin(), body.end());
  if (body.size() & 1) chunks_.push_back(0);
  return *this;
}

WaveWriter& WaveWriter::Format(const PcmFormat& f, uint32_t size) {
  uint8_t b[18];
  StoreU16(b, f.formatTag);
  StoreU16(b + 2, f.channels);
  StoreU32(b + 4, f.samplesPerSec);
  StoreU32(b + 8, f.avgBytesPerSec);
  StoreU16(b + 12, f.blockAlign);
  StoreU16(b + 14, f.bitsPerSample);
  StoreU16(b + 16, 0);
  // Sizes below 18 cut the record short, and larger ones are filled with zeros.
  std::vector<uint8_t> body(b, b + std::min<uint32_t>(size, 18));
  body.resize(size, 0);
  return Chunk("fmt ", body);
}

WaveWriter& WaveWriter::Data(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> pcm(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) StoreU16(&pcm[2 * i], uint16_t(samples[i]));
  return Data(pcm);
}

WaveWriter& WaveWriter::ChunkClaiming(const std::string& id, uint32_t size, const std::vector<uint8_t>& body) {
  PutId(chunks_, id);
  Put32(chunks_, size);
  // No pad byte is added here, even after an odd body.
  chunks_.insert(chunks_.end(), body.begin(), body.end());
  return *this;
}

std::vector<uint8_t> WaveWriter::Build() const {
  std::vector<uint8_t> out;
  PutId(out, riff);
  // The 4 is the form id, which the RIFF size includes along with the chunks and their padding.
  Put32(out, uint32_t(4 + chunks_.size()));
  PutId(out, form);
  out.insert(out.end(), chunks_.begin(), chunks_.end());
  return out;
}

std::vector<uint8_t> MakeWave(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate) {
  return WaveWriter().Format(PcmFormatOf(channels, rate)).Data(samples).Build();
}

}  // namespace tovrik::test
