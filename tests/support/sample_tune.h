// The sample game's title tune and click sound: notes of pure tones made
// at build time, and what the end-to-end test listens for.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

namespace tovrik::test {

inline constexpr int kTuneRate = 44100;  // resampled by the mixer
inline constexpr int kNoteMs = 250;
// An intro of two notes, then the looping part.
inline constexpr double kTuneNotes[] = {392.00, 493.88, 523.25, 659.25, 783.99, 659.25,
                                        587.33, 698.46, 880.00, 698.46, 587.33, 493.88};
inline constexpr int kTuneIntroNotes = 2;

// Interleaved stereo samples of the tune.
std::vector<int16_t> SampleTune();
// The loop points in frames: [start, end).
inline constexpr int64_t kTuneLoopStart = int64_t(kTuneRate) * kNoteMs / 1000 * kTuneIntroNotes;
inline constexpr int64_t kTuneLoopEnd = int64_t(kTuneRate) * kNoteMs / 1000 * int64_t(std::size(kTuneNotes));
// A short click.
std::vector<int16_t> SampleClick();

// The notes heard in 16-bit stereo samples at rate, in order, each once per
// run (zero crossings in two 40 ms windows in a row that are not silent).
std::vector<double> HeardNotes(const std::vector<int16_t>& stereo, int rate);
// The tone of window frames from at, by the left channel's zero crossings;
// 0 when the window is quiet (RMS below 1000).
double WindowTone(const std::vector<int16_t>& stereo, size_t at, size_t window, int rate);

}  // namespace tovrik::test
