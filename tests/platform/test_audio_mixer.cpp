/*
 * Tests the software mixer by rendering short buffers and comparing exact samples. A test
 * describes its data with Format, creates an AudioBuffer on an AudioMixer, copies samples in with
 * Fill, calls Play and then pulls stereo output with Mix. Buffers keep their cursor between Mix
 * calls, so the order and length of those calls decide which samples are seen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/audio_mixer.h"

namespace tovrik {
namespace {

PcmFormat Format(uint16_t channels, uint32_t rate, uint16_t bits) {
  PcmFormat f{1, channels, rate, 0, uint16_t(channels * bits / 8), bits};
  // Bytes per second follow from the frame size: stereo at 44100 Hz and 16 bits has 4-byte frames,
  // hence 176400.
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

// Bytes must not exceed the buffer size. A lock from offset 0 then doesn't wrap, so the first part
// holds everything and the second is ignored.
void Fill(AudioBuffer& b, const void* data, uint32_t bytes) {
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  ASSERT_TRUE(b.Lock(0, bytes, &p1, &n1, &p2, &n2));
  std::memcpy(p1, data, n1);
  b.Unlock();
}

std::vector<int16_t> Mix(AudioMixer& m, uint32_t frames) {
  // Output is interleaved stereo: frame n is at out[2 * n] (left) and out[2 * n + 1] (right).
  std::vector<int16_t> out(size_t(frames) * 2);
  m.Mix(out.data(), frames);
  return out;
}

TEST(PcmFormats, OnlyWhatTheMixerPlaysIsAccepted) {
  const PcmFormat ok = Format(2, 44100, 16);
  EXPECT_TRUE(IsPlayablePcmFormat(ok));
  EXPECT_TRUE(IsPlayablePcmFormat(Format(1, 100, 8)));
  EXPECT_TRUE(IsPlayablePcmFormat(Format(2, 200000, 16)));
  // Starts from the accepted format and changes one property. Dependent fields are changed along
  // with it, such as a 12-byte frame for 6 channels, so a refusal comes from the property under
  // test.
  auto with = [&](auto change) {
    PcmFormat f = ok;
    change(f);
    return IsPlayablePcmFormat(f);
  };
  EXPECT_FALSE(with([](PcmFormat& f) { f.formatTag = 3; }));
  EXPECT_FALSE(with([](PcmFormat& f) { f.channels = 0; }));
  EXPECT_FALSE(with([](PcmFormat& f) { f.channels = 6, f.blockAlign = 12, f.avgBytesPerSec = 44100 * 12; }));
  EXPECT_FALSE(with([](PcmFormat& f) { f.bitsPerSample = 24, f.blockAlign = 6, f.avgBytesPerSec = 44100 * 6; }));
  EXPECT_FALSE(with([](PcmFormat& f) { f.samplesPerSec = 99, f.avgBytesPerSec = 99 * 4; }));
  EXPECT_FALSE(with([](PcmFormat& f) { f.samplesPerSec = 200001, f.avgBytesPerSec = 200001 * 4; }));
  EXPECT_FALSE(with([](PcmFormat& f) { f.blockAlign = 0; }));
  EXPECT_FALSE(with([](PcmFormat& f) { f.avgBytesPerSec = 0; }));
  AudioMixer m;
  AudioBuffer b(m);
  PcmFormat bad = ok;
  bad.blockAlign = 2;
  // Create returns 4 on refusal and 0 on success. Sizes must be above zero and a whole number of
  // frames: 3 bytes is less than one 4-byte frame.
  EXPECT_EQ(b.Create(bad, 400), 4);
  EXPECT_EQ(b.Create(ok, 0), 4);
  EXPECT_EQ(b.Create(ok, 3), 4);
  m.SetBufferLimit(1000);
  EXPECT_EQ(b.Create(ok, 1001), 4);
  // The limit itself is still allowed.
  EXPECT_EQ(b.Create(ok, 1000), 0);
}

TEST(Gains, FollowTheDecibelRule) {
  EXPECT_EQ(VolumeToGain(0), 1.0f);
  EXPECT_EQ(VolumeToGain(-10000), 0.0f);
  EXPECT_EQ(VolumeToGain(-20000), 0.0f);
  // Volume is in hundredths of a decibel and the gain is 10^(volume / 2000), so -1000 gives
  // 10^-0.5 = 0.316228. At -10000 the formula would give 0.00001, but the bottom of the scale is
  // full silence.
  EXPECT_NEAR(VolumeToGain(-1000), 0.316228, 1e-6);
  EXPECT_NEAR(VolumeToGain(-2000), 0.1, 1e-6);
  EXPECT_NEAR(VolumeToGain(-600), 0.501187, 1e-6);
}

TEST(Mixer, MonoGoesToBothSidesAndEightBitsAreCentred) {
  AudioMixer m;
  AudioBuffer mono(m), bytes(m);
  const int16_t s[3] = {100, -200, 300};
  ASSERT_EQ(mono.Create(Format(1, 48000, 16), 6), 0);
  Fill(mono, s, 6);
  const uint8_t b[3] = {0x80, 0x81, 0x7F};
  ASSERT_EQ(bytes.Create(Format(1, 48000, 8), 3), 0);
  Fill(bytes, b, 3);
  mono.Play(false);
  std::vector<int16_t> out = Mix(m, 4);
  // Three source frames fill three of the four output frames; the last is zero because playback
  // doesn't loop.
  EXPECT_EQ(out, (std::vector<int16_t>{100, 100, -200, -200, 300, 300, 0, 0}));
  bytes.Play(false);
  out = Mix(m, 3);
  // Eight-bit samples are unsigned around 0x80: (0x81 - 0x80) * 256 = 256. The mono buffer has
  // ended by now and adds nothing.
  EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 256, 256, -256, -256}));
}

TEST(Mixer, ALoopRegionWrapsOnTheExactSampleWhileResampling) {
  AudioMixer m;
  AudioBuffer b(m);
  std::vector<int16_t> ramp(2 * 1000);
  for (int i = 0; i < 1000; ++i) ramp[2 * i] = ramp[2 * i + 1] = int16_t(i * 10);
  ASSERT_EQ(b.Create(Format(2, 24000, 16), 4000), 0);
  Fill(b, ramp.data(), 4000);
  // The region is counted in frames, and its end is exclusive: frame 199 is the last one played
  // before 100.
  b.SetLoopRegion(100, 200);
  b.Play(false);
  std::vector<int16_t> out = Mix(m, 600);
  // Half the rate: two output frames per source frame, interpolated.
  EXPECT_EQ(out[2 * 0], 0);
  EXPECT_EQ(out[2 * 1], 5);
  // Output frame 398 is source frame 199, worth 1990. Frame 399 falls at 199.5 and must blend with
  // frame 100, not with frame 200, or the loop would click.
  EXPECT_EQ(out[2 * 398], 1990);
  // Between the loop end's last frame and the loop start.
  EXPECT_EQ(out[2 * 399], (1990 + 1000) / 2);
  EXPECT_EQ(out[2 * 400], 1000);
  EXPECT_EQ(out[2 * 401], 1005);
  EXPECT_TRUE(b.IsPlaying());
  b.ClearLoopRegion();
  b.Stop();
  EXPECT_FALSE(b.IsPlaying());
}

TEST(Mixer, ALockedRegionAtTheCursorIsPassedInSilence) {
  AudioMixer m;
  AudioBuffer b(m);
  std::vector<int16_t> s(2 * 4800, 1000);
  ASSERT_EQ(b.Create(Format(2, 48000, 16), 4 * 4800), 0);
  Fill(b, s.data(), uint32_t(s.size() * 2));
  b.Play(true);
  Mix(m, 100);
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  // The region wraps: the end of the buffer and its start.
  ASSERT_TRUE(b.Lock(4 * 4000, 4 * 850, &p1, &n1, &p2, &n2));
  EXPECT_EQ(n1, 4u * 800);
  EXPECT_EQ(n2, 4u * 50);
  EXPECT_EQ(p2 != nullptr, true);
  EXPECT_FALSE(b.Lock(0, 4, &p1, &n1, &p2, &n2));  // one lock at a time
  std::vector<int16_t> out = Mix(m, 100);  // the cursor is far from the region
  EXPECT_EQ(out[0], 1000);
  // Frame 4100 lies inside the locked part. After 100 silent frames the cursor is at 4200, so a
  // lock doesn't stall playback.
  b.SetCurrentPosition(4 * 4100);
  out = Mix(m, 100);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(b.GetCurrentPosition(), 4u * 4200);  // the cursor still moves
  b.Unlock();
  out = Mix(m, 100);
  EXPECT_EQ(out[0], 1000);
  b.Release();
  EXPECT_FALSE(b.IsPlaying());
  EXPECT_EQ(Mix(m, 1)[0], 0);
}

TEST(Mixer, VolumeIsClampedAndKeptAcrossRelease) {
  AudioMixer m;
  AudioBuffer b(m);
  b.SetVolume(-30000);
  EXPECT_EQ(b.Volume(), -10000);
  b.SetVolume(500);
  EXPECT_EQ(b.Volume(), 0);
  // Set before the buffer has any data, so Create must keep it. The gain of 0.316228 turns 10000
  // into 3162.
  b.SetVolume(-1000);
  const int16_t s[2] = {10000, -10000};
  ASSERT_EQ(b.Create(Format(2, 48000, 16), 4), 0);
  Fill(b, s, 4);
  b.Play(false);
  EXPECT_EQ(Mix(m, 1), (std::vector<int16_t>{3162, -3162}));
}

}  // namespace
}  // namespace tovrik
