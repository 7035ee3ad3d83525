/*
 * Generates the tune and the click as stereo samples, and recognises the tune's notes in sound.
 * SampleTune and HeardNotes share kTuneNotes, so a changed note is both played and listened for.
 * HeardNotes cuts the sound into windows and takes each one's frequency from WindowTone.
 */
#include "support/sample_tune.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tovrik::test {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

std::vector<int16_t> SampleTune() {
  const int perNote = kTuneRate * kNoteMs / 1000;
  std::vector<int16_t> s;
  s.reserve(size_t(perNote) * std::size(kTuneNotes) * 2);
  for (double f : kTuneNotes) {
    for (int i = 0; i < perNote; ++i) {
      // Soft edges so that the notes do not click.
      const double edge = std::min({1.0, i / 400.0, (perNote - i) / 400.0});
      const auto v = int16_t(9000.0 * edge * std::sin(2 * kPi * f * i / kTuneRate));
      s.push_back(v);
      s.push_back(v);
    }
  }
  return s;
}

std::vector<int16_t> SampleClick() {
  const int n = kTuneRate / 25;
  std::vector<int16_t> s;
  for (int i = 0; i < n; ++i) {
    const auto v = int16_t(12000.0 * std::exp(-i / 300.0) * std::sin(2 * kPi * 1500.0 * i / kTuneRate));
    s.push_back(v);
    s.push_back(v);
  }
  return s;
}

double WindowTone(const std::vector<int16_t>& stereo, size_t at, size_t window, int rate) {
  double energy = 0;
  int crossings = 0;
  for (size_t i = at; i < at + window; ++i) {
    const int l = stereo[2 * i];
    energy += double(l) * l;
    if (i > at && (stereo[2 * (i - 1)] < 0) != (l < 0)) ++crossings;
  }
  if (std::sqrt(energy / double(window)) < 1000) return 0;
  // A cycle crosses zero twice. In a 40 ms window at 44100 Hz, 880 Hz gives about 70 crossings: 70
  // * 44100 / (2 * 1764) = 875, well within the 4 % of HeardNotes.
  return crossings * double(rate) / (2.0 * double(window));
}

std::vector<double> HeardNotes(const std::vector<int16_t>& stereo, int rate) {
  std::vector<double> notes;
  const size_t window = size_t(rate) / 25;
  const size_t frames = stereo.size() / 2;
  double last = 0;  // the previous window's note
  for (size_t at = 0; at + window <= frames; at += window) {
    double best = 0;
    if (const double f = WindowTone(stereo, at, window, rate); f > 0) {
      // The nearest note of the tune, within 4 %.
      for (double n : kTuneNotes)
        if (std::abs(f - n) < n * 0.04) best = n;
    }
    // Two windows in a row: one across two notes hears neither.
    if (best > 0 && best == last && (notes.empty() || notes.back() != best)) notes.push_back(best);
    // A quiet or unmatched window stores 0, so after a gap a note needs two windows again. The
    // same note on both sides of a gap is still listed once.
    last = best;
  }
  return notes;
}

}  // namespace tovrik::test
