// Encodes MPEG movies for tests, benchmarks and the sample game with
// FFmpeg's own encoders and muxers (MPEG-1 video in an MPEG-1 system
// stream, MPEG-2 video in an MPEG-2 program stream, MPEG audio layer 2),
// in memory. The default pictures carry their index as a pattern of blocks
// that ReadIndexPattern reads back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tovrik::test {

struct MpegMovieSpec {
  bool mpeg2 = true;  // else MPEG-1
  int width = 320, height = 240;
  int fps = 25;
  int frames = 75;
  int gop = 12;  // a key frame every gop pictures
  int bFrames = 2;
  int qscale = 2;  // 1 (best) to 31
  bool audio = true;
  int audioRate = 48000;
  double toneHz = 440.0;
  double amplitude = 0.5;  // of full scale
  // Picture i as B, G, R, A rows top down (width x 4 bytes each); null:
  // IndexPatternFrame.
  std::function<void(int index, std::vector<uint8_t>& bgra)> picture;
  // Stereo 16-bit frames from sample `first` on; null: the sine.
  std::function<void(int64_t first, int16_t* stereo, int frames)> sound;
};

// True when libavcodec has the MPEG-1 and MPEG-2 video and MP2 encoders.
bool HaveMpegEncoders();
// The movie's bytes; empty when it cannot be made.
std::vector<uint8_t> EncodeMpegMovie(const MpegMovieSpec& spec);

// The fixtures' picture: an 8 x 6 grid of blocks; the top row holds the
// index's bits (white 1, black 0, the highest bit on the left), the middle
// rows colours that change with the index, the bottom row red, green, blue,
// yellow, cyan, magenta, white and grey.
std::vector<uint8_t> IndexPatternFrame(int index, int width, int height);
// The index of such a picture (B, G, R, A rows); -1 when a bit block is
// neither clearly white nor black.
int ReadIndexPattern(const uint8_t* bgra, int pitch, int width, int height);
// The largest of the three channels' mean absolute differences.
double MeanDifference(const uint8_t* a, int pitchA, const uint8_t* b, int pitchB, int width, int height);

}  // namespace tovrik::test
