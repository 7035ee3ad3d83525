// The movie's demux path: the bytes as a game file read through the byte
// source, the detection, the decoder opened on it (demuxer, decoders,
// resampler), a seek to a key frame and a bounded decode (a few hundred
// packets), each picture converted. Input that starts with a pack start code
// is used as it stands; any other input picks one of a few small encoded
// movies and changes bytes at the positions it gives, or cuts it.
#include <cstdint>
#include <vector>

#include "media/movie.h"
#include "platform/movie_decoder.h"
#include "support/mpeg_writer.h"
#include "support/temp_dir.h"

using namespace tovrik;

namespace {

const std::vector<std::vector<uint8_t>>& Bases() {
  static const std::vector<std::vector<uint8_t>> bases = [] {
    std::vector<std::vector<uint8_t>> v;
    for (int kind = 0; kind < 3; ++kind) {
      test::MpegMovieSpec s;
      s.mpeg2 = kind != 0;
      s.audio = kind != 2;
      s.width = 64;
      s.height = 48;
      s.frames = 14;
      s.gop = 6;
      s.audioRate = kind == 1 ? 44100 : 48000;
      v.push_back(test::EncodeMpegMovie(s));
    }
    return v;
  }();
  return bases;
}

struct Folder {
  test::TempDir dir;
  test::ScopedGameFolder folder{dir.path()};
};

constexpr int kMaxPackets = 300;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder f;
  if (size == 0) return 0;
  std::vector<uint8_t> file;
  if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xBA) {
    file.assign(data, data + size);
  } else {
    file = Bases()[data[0] % Bases().size()];
    for (size_t i = 1; i + 2 < size && !file.empty(); i += 3)
      file[(size_t(data[i]) << 8 | data[i + 1]) * 7 % file.size()] = data[i + 2];
    if (size % 5 == 2) file.resize(file.size() * (data[size - 1] % 8 + 1) / 9);
  }
  f.dir.Write("movie/f.mpg", file);
  CMpegStream stream;
  if (!stream.Open(CFileID(u"movie", u"f.mpg"))) return 0;
  MpegKind kind;
  if (!DetectMpegMediaType(stream, &kind)) return 0;
  MovieDecoder decoder;
  if (decoder.Open(stream) < 0) return 0;
  // Somewhere in the first second, once the decode is under way.
  const int64_t seekAt = int64_t(data[0] & 0x0F) * 70 * kMediaUnitsPerMs;
  std::vector<uint8_t> bgra;
  for (int step = 0; step < 2 * kMaxPackets && decoder.PacketsRead() < kMaxPackets; ++step) {
    if (step == 40) decoder.Seek(seekAt);
    if (!decoder.DecodeNext()) break;
    if (step % 3 == 0) decoder.ReadPacket();
    while (!decoder.Pictures().empty()) {
      const MoviePicture& p = decoder.Pictures().front();
      if (int64_t(p.width) * p.height <= (1 << 20)) {
        bgra.resize(size_t(p.width) * size_t(p.height) * 4);
        decoder.Convert(p, bgra.data(), p.width * 4);
      }
      decoder.Pictures().pop_front();
    }
    MovieAudioQueue& q = decoder.Audio();
    q.Drop(q.Frames());
  }
  return 0;
}
