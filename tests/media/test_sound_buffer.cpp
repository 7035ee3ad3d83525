/*
 * Checks sound loading and playback by writing small WAVE and Ogg files, loading them and
 * comparing the mixer's output with the expected samples. Whole sounds go through CSoundBuffer and
 * need nothing but MixFrames to move on. Streams go through CStreamSoundBuffer, whose ring is
 * refilled when the test ticks its timers, so mixing and ticking have to alternate. Vorbis output
 * is compared with a separate decode of the same file, since the coding does not give back the
 * samples put in. The fixtures' TearDown also checks that no buffer keeps sounding or no timer is
 * left running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

#include "media/volume.h"
#include "sound_test_util.h"

namespace tovrik {
namespace {

using test::EncodeOgg;
using test::MixFrames;
using test::OggSound;
using test::PcmFormatOf;
using test::WaveWriter;

// Interleaved stereo, so the result holds twice as many samples as frames. A level signal makes
// sums, clipping and resampling easy to predict.
std::vector<int16_t> Constant(size_t frames, int16_t l, int16_t r) {
  std::vector<int16_t> s;
  for (size_t i = 0; i < frames; ++i) s.insert(s.end(), {l, r});
  return s;
}

TEST(SoundDecoder, IsChosenByTheNamesLastFourCharacters) {
  // The dot belongs to the four characters, so ".ogg" alone matches while "ogg" is too short and
  // "a_ogg" has the wrong character. Case does not count, and an earlier ".ogg" as in "a.ogg.wav"
  // does not either.
  const struct {
    const char16_t* name;
    bool vorbis;
  } kCases[] = {
      {u"bgm\\title.ogg", true}, {u"A.OGG", true}, {u"b.Ogg", true},   {u".ogg", true},
      {u"a.wav", false},         {u"a", false},    {u"ogg", false},    {u"a.ogg.wav", false},
      {u"a.og", false},          {u"a_ogg", false}, {u"a.oggx", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsVorbisFileName(c.name), c.vorbis) << std::string(c.name, c.name + 3);
}

class WaveFiles : public test::SoundTest {};

TEST_F(WaveFiles, TheFirstSampleByteFollowsTheDataHeaderWhateverChunksComeFirst) {
  WaveWriter w;
  // The junk chunk has an odd length on purpose: RIFF pads chunks to even sizes, and a reader that
  // forgets the pad byte lands one byte early on the data header.
  w.Chunk("LIST", {1, 2, 3, 4, 5, 6}).Format(PcmFormatOf(2, 48000)).Chunk("junk", {9, 9, 9}).Data(std::vector<uint8_t>{7, 0, 8, 0});
  const std::vector<uint8_t> file = w.Build();
  CFileID id = Put("se/a.wav", file);
  CFileRead r;
  ASSERT_TRUE(r.Open(id));
  PcmFormat f;
  uint32_t size, offset;
  ASSERT_TRUE(ReadWaveHeader(r, f, size, offset));
  // RIFF header 12, LIST 8 + 6, fmt 8 + 16, junk 8 + 3 + pad, data header 8.
  EXPECT_EQ(offset, 12u + 14 + 24 + 12 + 8);
  EXPECT_EQ(file[offset], 7);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(f.samplesPerSec, 48000u);
  EXPECT_EQ(f.blockAlign, 4);
  r.Close();  // game files are opened without sharing
  CSoundBuffer b;
  EXPECT_EQ(b.Load(id), sound::kOk);
}

TEST_F(WaveFiles, BrokenHeadersAndFormatsGiveTheirCodes) {
  const std::vector<uint8_t> pcm(400, 1);
  PcmFormat floatTag = PcmFormatOf(2, 48000);
  // Tag 3 is IEEE float in WAVE files; the buffer takes PCM.
  floatTag.formatTag = 3;
  PcmFormat zeroRate = PcmFormatOf(2, 48000);
  zeroRate.samplesPerSec = zeroRate.avgBytesPerSec = 0;
  PcmFormat badAlign = PcmFormatOf(2, 48000);
  // Two channels of 16 bits need an alignment of 4.
  badAlign.blockAlign = 3;
  PcmFormat threeChannels = PcmFormatOf(3, 48000);
  WaveWriter rifx;
  rifx.riff = "RIFX";
  rifx.Format(PcmFormatOf(2, 48000)).Data(pcm);
  WaveWriter avi;
  avi.form = "AVI ";
  avi.Format(PcmFormatOf(2, 48000)).Data(pcm);
  // 12 + 24 + 8 bytes of headers, so the samples begin at 44. The case cut at 40 ends in the
  // middle of the data header.
  const std::vector<uint8_t> good = WaveWriter().Format(PcmFormatOf(2, 48000)).Data(pcm).Build();
  // Three outcomes: a chunk structure that cannot be followed gives kBadWave, a readable header
  // with an unplayable format or no samples gives kCannotCreate, and a data chunk claiming more
  // than the file holds gives kShortData. The claim of 0xFFFFFFFF matters separately from 1 << 30,
  // because adding the data's offset to it would wrap in 32 bits.
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    int code;
  } kCases[] = {
      {"fmt of 20", WaveWriter().Format(PcmFormatOf(2, 48000), 20).Data(pcm).Build(), sound::kBadWave},
      {"fmt of 13", WaveWriter().Format(PcmFormatOf(2, 48000), 13).Data(pcm).Build(), sound::kBadWave},
      {"RIFX", rifx.Build(), sound::kBadWave},
      {"not WAVE", avi.Build(), sound::kBadWave},
      {"data first", WaveWriter().Data(pcm).Format(PcmFormatOf(2, 48000)).Build(), sound::kBadWave},
      {"no data", WaveWriter().Format(PcmFormatOf(2, 48000)).Build(), sound::kBadWave},
      {"cut in a chunk header", std::vector<uint8_t>(good.begin(), good.begin() + 40), sound::kBadWave},
      {"a chunk past the end", WaveWriter().Format(PcmFormatOf(2, 48000)).ChunkClaiming("LIST", 1u << 31, pcm).Build(),
       sound::kBadWave},
      {"empty data", WaveWriter().Format(PcmFormatOf(2, 48000)).Data(std::vector<uint8_t>{}).Build(),
       sound::kCannotCreate},
      {"float tag", WaveWriter().Format(floatTag).Data(pcm).Build(), sound::kCannotCreate},
      {"zero rate", WaveWriter().Format(zeroRate).Data(pcm).Build(), sound::kCannotCreate},
      {"block align 3", WaveWriter().Format(badAlign).Data(pcm).Build(), sound::kCannotCreate},
      {"three channels", WaveWriter().Format(threeChannels).Data(pcm).Build(), sound::kCannotCreate},
      {"fmt of 14, no bits", WaveWriter().Format(PcmFormatOf(2, 48000), 14).Data(pcm).Build(),
       sound::kCannotCreate},
      {"data past the end", WaveWriter().Format(PcmFormatOf(2, 48000)).DataClaiming(1u << 30, pcm).Build(),
       sound::kShortData},
      {"data claiming 4 GiB", WaveWriter().Format(PcmFormatOf(2, 48000)).DataClaiming(0xFFFFFFFF, pcm).Build(),
       sound::kShortData},
  };
  for (const auto& c : kCases) {
    CSoundBuffer b;
    EXPECT_EQ(b.Load(Put("se/x.wav", c.file)), c.code) << c.what;
    // A failed load must leave nothing playing.
    EXPECT_FALSE(b.IsPlaying());
  }
  CSoundBuffer b;
  EXPECT_EQ(b.Load(CFileID(u"se", u"missing.wav")), sound::kCannotOpen);
}

TEST(LoopComments, AreReadInAnyCaseAndTheLaterWins) {
  using V = std::vector<std::string_view>;
  // start and end are the numbers as read, the frame columns what is left after checking them
  // against 100000 frames. Reading skips blanks, stops at the first non-digit, turns a negative
  // number into 0 and holds an overflow at UINT64_MAX. An end past the sound is cut to its length;
  // a start at or past the end drops the loop, leaving 0 to 100000. A tag without "=" or with
  // another name is ignored.
  const struct {
    V comments;
    std::optional<uint64_t> start, end;
    uint32_t frameStart, frameEnd;  // of a 100000-frame sound
  } kCases[] = {
      {{"loopstart=44100"}, 44100, std::nullopt, 44100, 100000},
      {{"LOOPSTART=10", "LoopStart=20"}, 20, std::nullopt, 20, 100000},
      {{"LOOPEND=500", "TITLE=x"}, std::nullopt, 500, 0, 500},
      {{"LOOPSTART=600", "LOOPEND=500"}, 600, 500, 0, 100000},  // start >= end: none
      {{"LOOPSTART=7", "LOOPEND=7"}, 7, 7, 0, 100000},
      {{"LOOPSTART=10", "LOOPEND=99999999999999"}, 10, 99999999999999u, 10, 100000},
      {{"LOOPSTART=99999999999999999999999"}, UINT64_MAX, std::nullopt, 0, 100000},
      {{"LOOPSTART= 12abc"}, 12, std::nullopt, 12, 100000},
      {{"LOOPSTART=-5"}, 0, std::nullopt, 0, 100000},
      {{"LOOPSTAR=5", "XLOOPEND=5", "LOOPSTART"}, std::nullopt, std::nullopt, 0, 100000},
  };
  for (const auto& c : kCases) {
    LoopComments lc = ScanLoopComments(c.comments);
    EXPECT_EQ(lc.start, c.start) << c.comments[0];
    EXPECT_EQ(lc.end, c.end) << c.comments[0];
    LoopFrames f = LoopFramesOf(lc, 100000);
    EXPECT_EQ(f.start, c.frameStart) << c.comments[0];
    EXPECT_EQ(f.end, c.frameEnd) << c.comments[0];
  }
}

class Mixing : public test::SoundTest {
 protected:
  // Buffers are locals of the test bodies and already destroyed here, so sound in these 16 frames
  // would come from one that stayed in the mixer after its end.
  void TearDown() override { EXPECT_EQ(MixFrames(16), std::vector<int16_t>(32, 0)) << "a buffer still plays"; }
};

TEST_F(Mixing, A48kHzSoundAtFullLevelComesOutSampleForSample) {
  // At the mixer's own rate and level 255 nothing is resampled or scaled, so the output can be
  // compared exactly. The 100 extra frames mixed below must be silent.
  const std::vector<int16_t> s = test::Ramp(3000, 2, 97, 30000);
  CSoundBuffer b;
  ASSERT_EQ(b.Load(Put("se/r.wav", test::MakeWave(s, 2, 48000))), sound::kOk);
  b.SetVolumeLevel(255);
  b.Play(false);
  std::vector<int16_t> out = MixFrames(3100);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + long(s.size()), out.end(), [](int16_t v) { return v == 0; }));
  EXPECT_FALSE(b.IsPlaying());
}

TEST_F(Mixing, Level127IsTenDecibelsDown) {
  const std::vector<int16_t> s = test::Ramp(2000, 2, 113, 32000);
  CSoundBuffer b;
  ASSERT_EQ(b.Load(Put("se/r.wav", test::MakeWave(s, 2, 48000))), sound::kOk);
  b.SetVolumeLevel(127);
  b.Play(false);
  std::vector<int16_t> out = MixFrames(2000);
  // Ten decibels down is 10^(-10 / 20) = 0.316228. The tolerance of 1 covers rounding to whole
  // samples.
  for (size_t i = 0; i < s.size(); ++i) ASSERT_NEAR(out[i], s[i] * 0.316228, 1.0) << i;
}

TEST_F(Mixing, TwoBuffersAddAndClip) {
  CSoundBuffer a, b;
  // Left adds up to 40000 and must stop at 32767 instead of wrapping to a negative sample; right
  // gives -3000 exactly, which also shows that a buffer plays at full level when none is set.
  ASSERT_EQ(a.Load(Put("se/a.wav", test::MakeWave(Constant(100, 20000, -1000), 2, 48000))), sound::kOk);
  ASSERT_EQ(b.Load(Put("se/b.wav", test::MakeWave(Constant(100, 20000, -2000), 2, 48000))), sound::kOk);
  a.Play(false);
  b.Play(false);
  std::vector<int16_t> out = MixFrames(100);
  for (size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(out[2 * i], 32767);
    EXPECT_EQ(out[2 * i + 1], -3000);
  }
  // The same buffers are loaded again after playing out their 100 frames. This time the sum is
  // -60000, for the lower limit.
  ASSERT_EQ(a.Load(Put("se/a.wav", test::MakeWave(Constant(10, -30000, 0), 2, 48000))), sound::kOk);
  ASSERT_EQ(b.Load(Put("se/b.wav", test::MakeWave(Constant(10, -30000, 0), 2, 48000))), sound::kOk);
  a.Play(false);
  b.Play(false);
  EXPECT_EQ(MixFrames(1)[0], -32768);
  // Plays out the nine frames left, since TearDown expects silence.
  MixFrames(10);
}

TEST_F(Mixing, OneSecondAt44100HzGivesASecondOfOutput) {
  CSoundBuffer b;
  ASSERT_EQ(b.Load(Put("se/c.wav", test::MakeWave(Constant(44100, 1000, 1000), 2, 44100))), sound::kOk);
  b.Play(false);
  // 44100 frames at 44100 Hz become 48000, so 50000 leave room to see the end. Frames are counted
  // by a left sample other than 0, which works because the input is 1000 throughout; one frame
  // either way is allowed for the resampler's edges.
  std::vector<int16_t> out = MixFrames(50000);
  size_t frames = 0;
  for (size_t i = 0; i < 50000; ++i) frames += out[2 * i] != 0;
  EXPECT_NEAR(double(frames), 48000.0, 1.0);
  EXPECT_FALSE(b.IsPlaying());
}

// The whole-file loop: the frame after the loop end is the loop start's.
TEST_F(Mixing, AWholeVorbisSoundLoopsOnTheExactSample) {
  OggSound s;
  s.samples = test::Ramp(12000, 2);
  s.comments = {"LOOPSTART=3000", "LOOPEND=9000"};
  const std::vector<uint8_t> file = EncodeOgg(s);
  // The reference for the comparisons below. It may hold more than the 12000 frames put in, hence
  // the lower bound.
  const std::vector<int16_t> d = test::DecodeOgg(file);
  ASSERT_GE(d.size(), 2u * 12000);
  CSoundBuffer b;
  ASSERT_EQ(b.Load(Put("se/l.ogg", file)), sound::kOk);
  ASSERT_TRUE(b.HasLoopPoints());
  b.Play(true);
  // The first pass up to the loop end, one full loop body of 6000 frames, and 100 frames to see
  // the second jump back.
  std::vector<int16_t> out = MixFrames(9000 + 6000 + 100);
  auto frame = [](const std::vector<int16_t>& v, size_t i) { return std::pair{v[2 * i], v[2 * i + 1]}; };
  for (size_t i = 0; i < 9000; ++i) ASSERT_EQ(frame(out, i), frame(d, i)) << i;
  // Output frame 9000 is file frame 3000, and output frame 15000, with i at 6000, is 3000 again.
  for (size_t i = 0; i < 6100; ++i) ASSERT_EQ(frame(out, 9000 + i), frame(d, 3000 + i % 6000)) << i;
  // Without looping it ignores its loop points.
  b.Play(false);
  out = MixFrames(12000);
  for (size_t i = 0; i < 12000; ++i) ASSERT_EQ(frame(out, i), frame(d, i)) << i;
  // The decoded sound can be longer than the 12000 frames just mixed, so it is stopped for
  // TearDown's check.
  b.Stop(true);
}

TEST_F(Mixing, AWholeSoundWithoutLoopPointsRepeatsWhenLooping) {
  const std::vector<int16_t> s = test::Ramp(500, 2, 50);
  CSoundBuffer b;
  ASSERT_EQ(b.Load(Put("se/w.wav", test::MakeWave(s, 2, 48000))), sound::kOk);
  b.Play(true);
  // 1250 frames are two and a half passes of 500, which leaves the sound in the middle of its
  // third.
  std::vector<int16_t> out = MixFrames(1250);
  for (size_t i = 0; i < 2500; ++i) ASSERT_EQ(out[i], s[i % 1000]) << i;
  b.Stop(false);  // plays on to its end once
  // 250 frames of the pass remain, samples 500 to 999. They fill out[0] to out[499], and silence
  // begins at out[500].
  out = MixFrames(300);
  EXPECT_EQ(out[0], s[500]);
  EXPECT_EQ(out[499], s[999]);
  EXPECT_EQ(out[500], 0);
  EXPECT_FALSE(b.IsPlaying());
}

class Streams : public test::SoundTest {
 protected:
  // Unloading must also end the refill timer, whatever state the test left the stream in.
  void TearDown() override {
    stream.Unload();
    EXPECT_EQ(timers.Count(), 0u);
  }
  // Mixes frames in half-second steps, each followed by a refill tick.
  std::vector<int16_t> Play(uint32_t frames) {
    // The steps stay far below the ring's ten seconds, so the refill keeps ahead of the mixer. A
    // last, shorter step is followed by a tick too, which lets the stream notice its end before
    // the caller asks IsPlaying.
    std::vector<int16_t> all;
    while (frames > 0) {
      const uint32_t n = std::min<uint32_t>(frames, 24000);
      std::vector<int16_t> out = MixFrames(n);
      all.insert(all.end(), out.begin(), out.end());
      frames -= n;
      timers.Tick();
    }
    return all;
  }
  static std::pair<int16_t, int16_t> Frame(const std::vector<int16_t>& v, size_t i) {
    return {v[2 * i], v[2 * i + 1]};
  }
  // Shared by the tests and unloaded in TearDown, so a test that fails halfway leaves no timer
  // behind.
  CStreamSoundBuffer stream;
};

TEST_F(Streams, AVorbisStreamWithOnlyALoopStartGoesOnAtItAfterItsLastFrame) {
  OggSound s;
  s.samples = test::Ramp(20000, 2);
  s.comments = {"LOOPSTART=5000"};
  const std::vector<uint8_t> file = EncodeOgg(s);
  const std::vector<int16_t> d = test::DecodeOgg(file);
  // The length is taken from the decode, as the encoded file need not hold exactly the frames
  // given.
  const size_t total = d.size() / 2;
  ASSERT_EQ(stream.Open(Put("bgm/a.ogg", file)), sound::kOk);
  EXPECT_EQ(stream.Loop().start, 5000u);
  // Without LOOPEND the loop runs to the last frame of the file.
  EXPECT_EQ(stream.Loop().end, total);
  stream.Play(true);
  // Two passes and more, across the ring's wrap (ten seconds).
  std::vector<int16_t> out = Play(48000 * 12);
  for (size_t i = 0; i < total; ++i) ASSERT_EQ(Frame(out, i), Frame(d, i)) << i;
  // From here the output repeats the frames from 5000 to the end: the frame after the last one is
  // 5000, and body frames later it is 5000 again.
  const size_t body = total - 5000;
  for (size_t i = total; i < out.size() / 2; ++i)
    ASSERT_EQ(Frame(out, i), Frame(d, 5000 + (i - total) % body)) << i;
  EXPECT_TRUE(stream.IsPlaying());
}

TEST_F(Streams, StopWithoutNowEndsOnTheLastFrameOfThePass) {
  OggSound s;
  s.samples = test::Ramp(24000, 2);
  s.comments = {"LOOPSTART=4000", "LOOPEND=16000"};
  const std::vector<uint8_t> file = EncodeOgg(s);
  const std::vector<int16_t> d = test::DecodeOgg(file);
  const size_t total = d.size() / 2;
  ASSERT_EQ(stream.Open(Put("bgm/b.ogg", file)), sound::kOk);
  stream.Play(true);
  // One second covers the first 16000 frames and then more than two bodies of 12000, so the stop
  // arrives while the stream is looping.
  Play(48000);
  stream.Stop(false);
  std::vector<int16_t> out;
  // Loop passes already in the ring still play after the stop, so the end may come much later. 40
  // steps of half a second are twice the ring's length and bound the wait.
  for (int i = 0; i < 40 && stream.IsPlaying(); ++i) {
    std::vector<int16_t> more = Play(24000);
    out.insert(out.end(), more.begin(), more.end());
  }
  EXPECT_FALSE(stream.IsPlaying());
  EXPECT_EQ(timers.Count(), 0u);
  // The file's last 500 frames, then silence to the end.
  const std::vector<int16_t> tail(d.end() - 1000, d.end());
  // How many passes were queued is not known here, so the end is found by searching for the file's
  // tail.
  auto at = std::search(out.begin(), out.end(), tail.begin(), tail.end());
  ASSERT_NE(at, out.end()) << "the end of the file never played";
  EXPECT_TRUE(std::all_of(at + long(tail.size()), out.end(), [](int16_t v) { return v == 0; }));
  // And the loop body before it: the pass ran from the loop start.
  const size_t end = size_t(at - out.begin()) / 2 + 500;
  // Compares backwards: i = 1 is the file's last frame, i = total - 4000 is frame 4000. The final
  // pass thus ran from the loop start straight through LOOPEND at 16000 to the end of the file.
  for (size_t i = 1; i <= total - 4000; ++i) ASSERT_EQ(Frame(out, end - i), Frame(d, total - i)) << i;
}

TEST_F(Streams, StopNowRightAfterPlayReturnsAtOnce) {
  ASSERT_EQ(stream.Open(Put("bgm/c.wav", test::MakeWave(test::Ramp(48000, 2), 2, 48000))), sound::kOk);
  // Nothing is mixed and no timer ticks between Play and Stop, so Stop must not depend on either
  // to finish.
  stream.Play(true);
  EXPECT_TRUE(stream.IsPlaying());
  auto done = std::async(std::launch::async, [this] { stream.Stop(true); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(stream.IsPlaying());
  EXPECT_EQ(timers.Count(), 0u);
  EXPECT_EQ(MixFrames(100), std::vector<int16_t>(200, 0));
}

TEST_F(Streams, ANonLoopingStreamEndsByItselfAndASecondPlayOnlyChangesTheLoop) {
  const std::vector<int16_t> s = test::Ramp(36000, 2);  // 0.75 s
  ASSERT_EQ(stream.Open(Put("bgm/d.wav", test::MakeWave(s, 2, 48000))), sound::kOk);
  stream.Play(false);
  std::vector<int16_t> out = Play(24000);
  stream.Play(false);  // does not restart
  // Together 48000 frames for a sound of 36000, so 12000 frames of silence follow if the second
  // Play kept the position.
  std::vector<int16_t> more = Play(24000);
  out.insert(out.end(), more.begin(), more.end());
  EXPECT_TRUE(std::equal(s.begin(), s.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + long(s.size()), out.end(), [](int16_t v) { return v == 0; }));
  EXPECT_FALSE(stream.IsPlaying());
  // Played bytes wrap by the length: the play time starts over.
  EXPECT_LT(stream.UpdatePosition(), s.size() * 2);
}

TEST_F(Streams, AWaveStreamCutShortEndsWhereItsDataEnds) {
  const std::vector<int16_t> s = test::Ramp(12000, 2);
  std::vector<uint8_t> pcm(s.size() * 2);
  std::memcpy(pcm.data(), s.data(), pcm.size());
  // The header claims 16 MiB and the file holds 48000 bytes. CSoundBuffer refuses such a file with
  // kShortData, while the stream opens it and cuts the length to what is there.
  ASSERT_EQ(stream.Open(Put("bgm/e.wav", WaveWriter().Format(PcmFormatOf(2, 48000)).DataClaiming(1 << 24, pcm).Build())),
            sound::kOk);
  EXPECT_EQ(stream.TotalBytes(), pcm.size());
  stream.Play(false);
  std::vector<int16_t> out = Play(48000);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + long(s.size()), out.end(), [](int16_t v) { return v == 0; }));
  EXPECT_FALSE(stream.IsPlaying());
}

// A looping stream whose rewind finds no data ends in silence instead of
// seeking forever.
TEST_F(Streams, ALoopThatYieldsNothingEndsInSilence) {
  // An empty data chunk also opens as a stream, though a whole sound refuses it with
  // kCannotCreate.
  ASSERT_EQ(stream.Open(Put("bgm/f.wav", WaveWriter().Format(PcmFormatOf(2, 48000)).Data(std::vector<uint8_t>{}).Build())),
            sound::kOk);
  stream.Play(true);
  // One step and its tick must be enough for the stream to give up.
  Play(24000);
  EXPECT_FALSE(stream.IsPlaying());
}

// The last page's granule position damaged (and its checksum mended):
// vorbisfile counts no frames, so every frame decoded after a rewind lies
// past the loop end.
TEST_F(Streams, AVorbisLoopWhoseRewindsYieldNothingBeforeTheLoopEndEndsInSilence) {
  OggSound o;
  o.channels = 1;
  o.rate = 22050;
  o.samples = test::Ramp(1000, 1);
  std::vector<uint8_t> file = EncodeOgg(o);
  size_t last = 0;
  // Finds the last page by its capture pattern; the final match wins.
  for (size_t at = 0; at + 4 <= file.size(); ++at)
    if (std::memcmp(&file[at], "OggS", 4) == 0) last = at;
  // The granule position is a little-endian 64-bit number at bytes 6 to 13 of a page header. 0xB4
  // sets its top bit, so it reads as negative.
  file[last + 13] = 0xB4;  // the granule's top byte
  // The checksum covers the whole page, and a decoder drops a page whose checksum does not match,
  // so it has to be computed again after the change.
  test::MendOggChecksums(file);
  ASSERT_EQ(stream.Open(Put("bgm/g.ogg", file)), sound::kOk);
  EXPECT_EQ(stream.TotalBytes(), 0u);
  stream.Play(true);
  Play(24000);
  EXPECT_FALSE(stream.IsPlaying());
}

TEST_F(Streams, AStreamResamplesAndLoopsA44100HzWave) {
  // With a level signal interpolation gives back the same value, also between the last frame and
  // the first, so a gap or a click at the loop shows as a sample other than 3000 or -3000.
  const std::vector<int16_t> s = Constant(4410, 3000, -3000);  // 0.1 s
  ASSERT_EQ(stream.Open(Put("bgm/g.wav", test::MakeWave(s, 2, 44100))), sound::kOk);
  EXPECT_EQ(stream.SampleRate(), 44100u);
  EXPECT_EQ(stream.BlockAlign(), 4u);
  stream.Play(true);
  std::vector<int16_t> out = Play(48000 * 3);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return std::abs(v) == 3000; }));
  // One looping pass is 0.1 s: three seconds are 30 passes of 17640 bytes.
  EXPECT_LT(stream.UpdatePosition(), 17640u);
  stream.Stop(true);
}

TEST_F(Streams, OpenFailuresLeaveItClosed) {
  // The same bytes fail with a different code for each extension, because the name chooses the
  // decoder.
  std::vector<uint8_t> notOgg(300, 7);
  EXPECT_EQ(stream.Open(Put("bgm/x.ogg", notOgg)), sound::kBadVorbis);
  EXPECT_EQ(stream.Open(Put("bgm/x.wav", notOgg)), sound::kBadWave);
  EXPECT_EQ(stream.Open(CFileID(u"bgm", u"none.ogg")), sound::kCannotOpen);
  OggSound five;
  five.channels = 1;
  five.samples = test::Ramp(100, 1);
  five.rate = 50;  // below what the mixer plays
  std::vector<uint8_t> slow = EncodeOgg(five);
  // The encoder may refuse so low a rate and return nothing; the check then has no file to work
  // on.
  if (!slow.empty()) {
    EXPECT_EQ(stream.Open(Put("bgm/y.ogg", slow)), sound::kCannotCreate);
  }
  // After failed opens Play must do nothing: no sound and no timer.
  stream.Play(true);
  EXPECT_FALSE(stream.IsPlaying());
  EXPECT_EQ(timers.Count(), 0u);
}

TEST_F(Streams, ATimerThatCannotStartLeavesTheStreamStopped) {
  ASSERT_EQ(stream.Open(Put("bgm/h.wav", test::MakeWave(test::Ramp(4800, 2), 2, 48000))), sound::kOk);
  // Without its timer the ring would never be refilled and would repeat old sound, so Play has to
  // back out entirely, and the mixer must stay silent.
  timers.refuse = true;
  stream.Play(true);
  EXPECT_FALSE(stream.IsPlaying());
  EXPECT_EQ(MixFrames(10), std::vector<int16_t>(20, 0));
}

TEST(VolumeLevels, FullLevelIsNoAttenuationAndZeroIsSilence) {
  EXPECT_EQ(g_VolumeTable[255], 0);
  EXPECT_EQ(g_VolumeTable[0], -10000);
  // Both ends are compared exactly: a gain slightly above 0 would let a muted sound through, and
  // one slightly below 1 would spoil the sample-for-sample output at full level.
  EXPECT_EQ(VolumeToGain(g_VolumeTable[0]), 0.0f);
  EXPECT_EQ(VolumeToGain(g_VolumeTable[255]), 1.0f);
}

}  // namespace
}  // namespace tovrik
