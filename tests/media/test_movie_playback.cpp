// Movies through the real graph: fixtures made by FFmpeg's own encoders and
// muxers, pictures read from the player's textures (and, under a virtual
// display, drawn by the movie layer offscreen), sound pulled from a mixer
// into memory. The sound's play cursor is the clock, so each pull of 40 ms
// moves the movie on by one picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "media/movie.h"
#include "media/movie_layer.h"
#include "media/volume.h"
#include "movie_test_util.h"
#include "platform/audio_mixer.h"
#include "render/graphics_device.h"
#include "script/input_state.h"
#include "support/gl_device_fixture.h"
#include "support/mpeg_writer.h"

namespace tovrik {
namespace {

using test::AdbBuilder;

// At 40 ms a picture, 75 pictures make a movie of 3 s. Fixture never passes these numbers on, so
// they must agree with what MpegMovieSpec holds by default.
constexpr int kW = 320, kH = 240, kFrames = 75;

// Encodes each of the four kinds on its first use and keeps it for the whole run, so tests share
// the bytes and must not change them. An empty vector marks a kind not made yet.
const std::vector<uint8_t>& Fixture(bool mpeg2, bool audio = true) {
  static std::vector<uint8_t> cache[2][2];
  std::vector<uint8_t>& f = cache[mpeg2][audio];
  if (f.empty()) {
    test::MpegMovieSpec spec;
    spec.mpeg2 = mpeg2;
    spec.audio = audio;
    // MPEG-1's encoder blurs a block of the pattern in some B pictures; the
    // MPEG-2 fixture has them.
    if (!mpeg2) spec.bFrames = 0;
    f = test::EncodeMpegMovie(spec);
  }
  return f;
}

// Movie time moves by the test's own steps, but decoding takes real time, so the tests poll here.
// The condition is tested before the deadline, so one that already holds succeeds even with ms at
// 0.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Measures the left channel alone, stepping over the right. A sine of amplitude A gives A /
// sqrt(2). The input must not be empty, since the sum is divided by the frame count.
double Rms(const std::vector<int16_t>& stereo) {
  double sum = 0;
  for (size_t i = 0; i < stereo.size(); i += 2) sum += double(stereo[i]) * stereo[i];
  return std::sqrt(sum / double(stereo.size() / 2));
}

// Time for movies without sound, moved by the test. It is atomic so that the test may step it
// while another thread reads it.
class FakeClock : public MovieClock {
 public:
  int64_t NowMicros() override { return now.load(); }
  std::atomic<int64_t> now{1000000};
};

// Runs the global player against a mixer and a clock that stand still until the test moves them.
// The player's notifications are just counted in events; the test thread handles them later
// through ServeEvents, and served records how many it has taken.
class Playback : public test::MovieTest {
 protected:
  void SetUp() override {
    MovieTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so a build of FFmpeg without the
    // encoders shows up here and not as a string of missing pictures.
    ASSERT_TRUE(test::HaveMpegEncoders());
    MovieServices s;
    s.mixer = &mixer;
    s.clock = &clock;
    s.notify = [this] { ++events; };
    g_Movie.SetServices(std::move(s));
    m1 = Put("m1.mpg", Fixture(false));
    m2 = Put("m2.mpg", Fixture(true));
  }

  // Pulls ms of sound in 10 ms blocks, as a device would.
  std::vector<int16_t> Advance(int ms) {
    // 48 frames a millisecond in two channels: 40 ms are 3840 samples, mixed in four blocks of 480
    // frames. The last block shrinks when ms is no multiple of 10.
    std::vector<int16_t> out(size_t(ms) * 48 * 2);
    for (int at = 0; at < ms; at += 10) mixer.Mix(out.data() + size_t(at) * 96, uint32_t(std::min(10, ms - at) * 48));
    return out;
  }
  // The index the newest picture carries; -1 before the first.
  static int FrontIndex() {
    // No renderer, no texture yet and a failed lock all give -1, so polling may start before the
    // first picture arrives.
    CMovieTexRenderer* r = g_Movie.Renderer();
    std::shared_ptr<gfx::Texture> t = r ? r->FrontTexture() : nullptr;
    gfx::LockedRect lr;
    if (!t || !t->Lock(lr, nullptr, true)) return -1;
    const int i = test::ReadIndexPattern(lr.bits, lr.pitch, t->Width(), t->Height());
    t->Unlock();
    return i;
  }
  // Wants exactly this index. A movie that has run past it never matches, and the wait fails after
  // its ten seconds.
  static bool Shows(int index) { return WaitUntil([index] { return FrontIndex() == index; }); }
  // What the window thread does with the graph's events.
  int ServeEvents() {
    // Gives the result of the last event served, or 0 when none was pending. The counter is read
    // again on each turn, so an event raised during OnGraphEvent is served as well.
    int r = 0;
    while (served < events.load()) {
      ++served;
      r = g_Movie.OnGraphEvent();
    }
    return r;
  }
  // Moves on one picture at a time, each shown in turn, from first to last.
  void ExpectFrames(int first, int last) {
    // The picture must be seen before the sound moves on, or it could be replaced unseen. The last
    // turn advances too, so on return the sound stands 40 ms past the start of last; callers rely
    // on that to reach the stop or the end.
    for (int i = first; i <= last; ++i) {
      ASSERT_TRUE(Shows(i)) << "picture " << i << ", showing " << FrontIndex();
      Advance(40);
    }
  }
  // Waits for the event of the stop or the end and serves it.
  int EndEvent() {
    // EXPECT and not ASSERT, because the function returns a value. After a timeout ServeEvents
    // gives 0, which also fails the callers' comparison with 1 or 2.
    EXPECT_TRUE(WaitUntil([this] { return events.load() > served; })) << "no event";
    return ServeEvents();
  }

  AudioMixer mixer;
  FakeClock clock;
  std::atomic<int> events{0};
  int served = 0;
  CFileID m1, m2;
};

TEST_F(Playback, BothKindsShowEveryPictureInOrderAndReleaseTheKeyAtTheEnd) {
  for (const char16_t* name : {u"m1.mpg", u"m2.mpg"}) {
    SCOPED_TRACE(std::string(name, name + 6));
    AdbBuilder s;
    Movie(s, name);
    ASSERT_TRUE(RunScript(s));
    EXPECT_EQ(g_Movie.State(), movie::kPlaying);
    ExpectFrames(0, kFrames - 1);
    // 2 is the result for a movie that is over; a loop going round again gives 1.
    EXPECT_EQ(EndEvent(), 2);
    EXPECT_TRUE(Released());
    EXPECT_EQ(g_Movie.State(), movie::kClosed);
  }
}

TEST_F(Playback, ALoopStaysBetweenTheKeyFrameBeforeItsStartAndItsStopUntilStopped) {
  const uint32_t key = Wait();
  ASSERT_EQ(g_Movie.Open(m2), hresult::kOk);
  // 1000 / 40 is picture 25, whose key frame is 24; 2000 / 40 is picture 50, the first one no
  // longer shown. The first pass still begins at picture 0.
  ASSERT_TRUE(g_Movie.Play(1000, 2000, key, false));
  // Key frames every 12 pictures: the one at or before 1 s is picture 24.
  ExpectFrames(0, 49);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(EndEvent(), 1);
    ExpectFrames(24, 49);
  }
  EXPECT_FALSE(Released());
  g_Movie.Stop();
  EXPECT_TRUE(Released());
}

TEST_F(Playback, APauseHoldsThePicture) {
  ASSERT_EQ(g_Movie.Open(m1), hresult::kOk);
  ASSERT_TRUE(g_Movie.Play(-1, -1, 0, false));
  ExpectFrames(0, 5);
  // ExpectFrames has already pulled the sound on to picture 6. Waiting for it here keeps a late
  // arrival from being taken for movement during the pause.
  ASSERT_TRUE(Shows(6));
  g_Movie.Pause(true);
  // The picture is bound before the paused stretch, so NeedsRedraw below answers for pictures that
  // come after it.
  gfx::GlDevice gl;
  g_Movie.Renderer()->BindFrontTexture(gl);
  // 400 ms would be ten pictures, and the sleep gives a wrongly released one real time to appear.
  // After the pause a single pull of 40 ms must bring picture 7, not 17.
  Advance(400);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(FrontIndex(), 6);
  EXPECT_FALSE(g_Movie.NeedsRedraw());
  g_Movie.Pause(false);
  Advance(40);
  EXPECT_TRUE(Shows(7));
}

TEST_F(Playback, TheSoundFollowsTheVolumeAndTheFadeOut) {
  ASSERT_EQ(g_Movie.Open(m2), hresult::kOk);
  ASSERT_TRUE(g_Movie.Play(-1, -1, 0, false));
  // Past the encoder's first frames.
  Advance(200);
  // Takes 200 ms in ten pulls, each after at least 100 ms of sound is waiting. A pull from a dry
  // buffer would mix in silence and lower the result.
  auto measure = [this] {
    std::vector<int16_t> all;
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(WaitUntil([] { return g_Movie.Graph()->BufferedSound() >= 100 * kMediaUnitsPerMs; }, 300)) << g_Movie.Graph()->BufferedSound();
      std::vector<int16_t> part = Advance(20);
      all.insert(all.end(), part.begin(), part.end());
    }
    return Rms(all);
  };
  const double full = measure();
  // A sine at half scale: 16383 / 1.414 is about 11585, give or take 1638 for the lossy coding.
  // Later levels are compared with this measured value, so the coding's own error drops out.
  EXPECT_NEAR(full, 0.5 * 32767 / std::sqrt(2.0), 0.05 * 32767);
  auto expectGain = [&](int level) {
    const double want = VolumeToGain(g_VolumeTable[size_t(level)]);
    EXPECT_NEAR(measure() / full, want, want * 0.02) << "level " << level;
  };
  // 50 percent is level 50 * 255 / 100 = 127 in whole numbers.
  g_Movie.SetVolume(50, 0);
  expectGain(127);
  g_Movie.SetVolume(100, 2000);
  // Halfway through a fade of 2000 ms from 50 to 100 the volume is 75, level 191.
  g_Movie.Update(false, 1000);
  expectGain(75 * 255 / 100);
  g_Movie.SetVolume(100, 0);
  g_Movie.FadeOut(1000);
  // Half of the fade-out leaves 255 - 500 * 255 / 1000 = 128. After 250 ms more it is 255 - 191 =
  // 64.
  g_Movie.Update(false, 500);
  expectGain(128);
  g_Movie.Update(false, 250);
  expectGain(100 * 100 * (255 - 750 * 255 / 1000) / 10000);
}

TEST_F(Playback, WithoutSoundTheGivenClockDrivesThePictures) {
  const CFileID silent = Put("silent.mpg", Fixture(true, false));
  AdbBuilder s;
  Movie(s, u"silent.mpg");
  ASSERT_TRUE(RunScript(s));
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(Shows(i)) << i;
    // One picture in microseconds. The step after the last picture takes the clock to 3 s, the
    // movie's end.
    clock.now += 40000;
  }
  EXPECT_EQ(EndEvent(), 2);
  EXPECT_TRUE(Released());
}

TEST_F(Playback, BrokenFilesFailOrEndAndAWaitNeverHangs) {
  const std::vector<uint8_t>& whole = Fixture(true);
  std::vector<uint8_t> garbage = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
  // Copied before the loop below adds to garbage, so it stays the 14 bytes of the pack header.
  std::vector<uint8_t> header = garbage;
  for (int i = 0; i < 20000; ++i) garbage.push_back(uint8_t(i * 7919 >> 3));
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool opens;
  } kCases[] = {
      {"cut in the middle", std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)), true},
      {"garbage after a pack header", garbage, false},
      {"a pack header alone", header, false},
      {"cut in its first pack", std::vector<uint8_t>(whole.begin(), whole.begin() + 40), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const CFileID f = Put("broken.mpg", c.bytes);
    // A file that cannot be opened is tried twice: directly for its error code, then through the
    // script, which must go on without waiting.
    if (!c.opens) {
      EXPECT_LT(g_Movie.Open(f), 0);
      g_Movie.Stop();
    }
    AdbBuilder s;
    Movie(s, u"broken.mpg");
    const bool waits = RunScript(s);
    EXPECT_EQ(waits, c.opens);
    // Bounded at 200 pulls, 8 s of sound for a movie of 3 s, so a key that is never released fails
    // the check below instead of hanging the run. Events are served inside the loop because the
    // release can depend on them.
    for (int i = 0; i < 200 && !Released(); ++i) {
      Advance(40);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ServeEvents();
    }
    EXPECT_TRUE(Released());
    g_Movie.Stop();
  }
}

// --- drawn by the layer ---

class DrawnPlayback : public Playback {
 protected:
  void SetUp() override {
    Playback::SetUp();
    // Skipping in SetUp also skips the test body, so machines without a usable display pass over
    // these tests.
    if (!fixture.Ok()) GTEST_SKIP() << fixture.Error();
  }
  // The layer drawn into a target of the screen's size, read back.
  std::vector<uint8_t> Draw() {
    gfx::GlDevice& gl = fixture.Device().Gl();
    auto target = gfx::Texture::CreateRenderTarget(kW, kH, gfx::Format::kX8R8G8B8);
    gl.SetRenderTarget(target);
    gl.SetViewport({0, 0, kW, kH, 0.0f, 1.0f});
    // Opaque black first, so an area the layer leaves uncovered counts as a difference from the
    // source picture.
    gl.Clear(0xFF000000u);
    fixture.Device().SetViewProjection();
    layer.Draw();
    auto dest = gfx::Texture::Create(kW, kH, gfx::Format::kA8R8G8B8);
    std::vector<uint8_t> px;
    gfx::LockedRect lr;
    // When the read-back or the lock fails, px stays empty, and the caller's size check reports
    // it.
    if (gl.ReadRenderTarget(*target, *dest) && dest->Lock(lr, nullptr, true)) {
      px.assign(lr.bits, lr.bits + size_t(kW) * kH * 4);
      dest->Unlock();
    }
    gl.SetRenderTarget(nullptr);
    return px;
  }

  // Declared before the layer, which takes its device from it; members are destroyed in reverse,
  // so the layer goes first.
  test::GlDeviceFixture fixture{kW, kH};
  InputState input;
  CMovieLayer layer{g_Movie, fixture.Device(), input};
};

TEST_F(DrawnPlayback, EachPictureDrawnMatchesTheSourcePictureOfItsIndex) {
  for (const CFileID* f : {&m1, &m2}) {
    ASSERT_EQ(g_Movie.Open(*f), hresult::kOk);
    ASSERT_TRUE(g_Movie.Play(-1, -1, 0, false));
    int last = -1;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_TRUE(Shows(i));
      ASSERT_TRUE(layer.NeedsRedraw());
      const std::vector<uint8_t> px = Draw();
      ASSERT_EQ(px.size(), size_t(kW) * kH * 4);
      // The index is read from the drawn pixels. 75 strictly rising values from 0 up that finish
      // at 74 leave no room for a gap, so each drawing shows picture i.
      const int index = test::ReadIndexPattern(px.data(), kW * 4, kW, kH);
      EXPECT_GT(index, last);  // in order, and the right way up
      last = index;
      const std::vector<uint8_t> want = test::IndexPatternFrame(index, kW, kH);
      // The coding is lossy, so a small mean difference is allowed.
      EXPECT_LE(test::MeanDifference(px.data(), kW * 4, want.data(), kW * 4, kW, kH), 4.0) << "picture " << index;
      Advance(40);
    }
    EXPECT_EQ(last, kFrames - 1);
    g_Movie.Stop();
  }
}

}  // namespace
}  // namespace tovrik
