// Makes the sample game's opening movie: tovrik_sample_movie <folder> writes
// logo.mpg, an MPEG-2 program stream of four seconds (640 x 360, 25 fps):
// the name fading in over a drifting gradient while a golden ring widens,
// with a soft low chime.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/mpeg_writer.h"

namespace {

constexpr int kW = 640, kH = 360, kFps = 25, kFrames = 100;

// 5 x 7 cells, the top row first.
constexpr const char* kGlyphs[] = {
    "11111" "00100" "00100" "00100" "00100" "00100" "00100",  // T
    "01110" "10001" "10001" "10001" "10001" "10001" "01110",  // O
    "10001" "10001" "10001" "10001" "10001" "01010" "00100",  // V
    "11110" "10001" "10001" "11110" "10100" "10010" "10001",  // R
    "01110" "00100" "00100" "00100" "00100" "00100" "01110",  // I
    "10001" "10010" "10100" "11000" "10100" "10010" "10001",  // K
};
constexpr int kCell = 8;
constexpr int kGlyphW = 5 * kCell, kGap = 2 * kCell;
// Six letters of 40 pixels and five gaps of 16 make 320 by 56.
constexpr int kTextW = 6 * kGlyphW + 5 * kGap, kTextH = 7 * kCell;

bool InText(int x, int y) {
  // Centres the text, so its left edge is at x = 160.
  const int tx = x - (kW - kTextW) / 2, ty = y - (kH - kTextH) / 2;
  if (tx < 0 || ty < 0 || tx >= kTextW || ty >= kTextH) return false;
  // A letter and its gap take 56 pixels: tx = 60 is letter 1, pixel 4. With ty = 20 that is row 2,
  // column 0, character 10 of the glyph.
  const int g = tx / (kGlyphW + kGap), gx = tx % (kGlyphW + kGap);
  if (gx >= kGlyphW) return false;
  return kGlyphs[g][(ty / kCell) * 5 + gx / kCell] == '1';
}

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Paints in layers, gradient, then ring, then text, each blended over the last, so the letters
// stay on top where the ring crosses them.
void Picture(int i, std::vector<uint8_t>& px) {
  const double t = double(i) / kFps;
  // The text starts to show at 0.3 s and is solid at 1.5 s.
  const double textAlpha = Clamp01((t - 0.3) / 1.2);
  // The ring grows by 55 pixels a second. It keeps full strength until 0.8 s, then fades to about
  // a fifth by the last frame.
  const double radius = 30 + t * 55, ringAlpha = Clamp01(1.2 - t / 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double g = double(y) / kH;
      const double band = 0.5 + 0.5 * std::sin((x + t * 60) / 90.0);
      double r = 18 + 50 * g + 10 * band, gr = 22 + 10 * g + 6 * band, b = 58 + 40 * g + 12 * band;
      const double d = std::hypot(x - kW / 2.0, y - kH / 2.0);
      // Full on the radius and gone five pixels to either side, which gives soft edges.
      const double ring = Clamp01(1 - std::abs(d - radius) / 5) * ringAlpha;
      r += (240 - r) * ring;
      gr += (200 - gr) * ring;
      b += (90 - b) * ring;
      if (InText(x, y)) {
        r += (250 - r) * textAlpha;
        gr += (250 - gr) * textAlpha;
        b += (255 - b) * textAlpha;
      }
      // Four bytes a pixel in the order blue, green, red, alpha.
      uint8_t* p = &px[(size_t(y) * kW + x) * 4];
      p[0] = uint8_t(b);
      p[1] = uint8_t(gr);
      p[2] = uint8_t(r);
      p[3] = 255;
    }
}

// A low chime at 0.3 s and again at 2 s: 220 Hz with a quieter fifth.
void Sound(int64_t first, int16_t* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    // Time comes from the absolute frame number, so the sound runs on without a break from one
    // call to the next.
    const double t = double(first + i) / 48000;
    double v = 0;
    for (double start : {0.3, 2.0}) {
      if (t < start) continue;
      // The second factor rises to 1 within 20 ms, so a chime doesn't start with a click.
      const double e = std::exp(-(t - start) * 2.5) * Clamp01((t - start) * 50);
      v += e * (std::sin(2 * M_PI * 220 * t) + 0.4 * std::sin(2 * M_PI * 330 * t));
    }
    // The two tones add up to at most 1.4, so one chime peaks below 0.3 of full scale and two
    // overlapping ones below 0.6.
    const int16_t s = int16_t(std::lround(v * 0.3 * 32767 / 1.4));
    out[2 * i] = out[2 * i + 1] = s;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tovrik_sample_movie <folder>\n");
    return 2;
  }
  tovrik::test::MpegMovieSpec spec;
  spec.width = kW;
  spec.height = kH;
  spec.fps = kFps;
  spec.frames = kFrames;
  spec.qscale = 3;
  spec.picture = Picture;
  spec.sound = Sound;
  const std::vector<uint8_t> movie = tovrik::test::EncodeMpegMovie(spec);
  const std::string path = std::string(argv[1]) + "/logo.mpg";
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  // An empty movie counts as a failure too, though the file has been opened by then.
  if (!f || movie.empty()) {
    std::fprintf(stderr, "tovrik_sample_movie: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
