// The movie player, its commands and its layer over a fake graph: no
// decoding, no window, no sound device.
#include <gtest/gtest.h>

#include <functional>

#include "media/movie.h"
#include "media/movie_layer.h"
#include "media/volume.h"
#include "movie_fakes.h"
#include "movie_test_util.h"
#include "platform/bytes.h"
#include "render/graphics_device.h"
#include "script/game_context.h"
#include "script/input_state.h"
#include "script/settings.h"

namespace tovrik {
namespace {

using test::AdbBuilder;

// The player counts time in these units, 10,000,000 to the second. A script's milliseconds are
// therefore multiplied by 10,000: 5000 ms becomes 50000000, the literal form some of the checks
// below use.
constexpr int64_t kSec = kMediaUnitsPerSecond;

// Pads the given first bytes with 0xFF to 2048 bytes. Longer input keeps its length, since the
// size is the larger of the two. A case that needs a really short file has to pass its bytes
// without this helper.
std::vector<uint8_t> Header(std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> b(bytes);
  b.resize(std::max<size_t>(b.size(), 2048), 0xFF);
  return b;
}

// Each graph the player builds leaves its state in graphs, in order of building. The states are
// shared with the fake graphs, so a test can still read one after the player has closed and
// dropped its graph.
class MoviePlayer : public test::MovieTest {
 protected:
  // The base set-up starts the player first; the fake services then replace its own before a movie
  // is opened. They capture this fixture, and the base TearDown closes the player before it clears
  // them.
  void SetUp() override {
    MovieTest::SetUp();
    MovieServices s;
    s.makeGraph = [this](const MovieGraphServices& gs) {
      graphs.push_back(std::make_shared<test::FakeGraphState>());
      // Runs before the graph exists, so a test can choose the results of Open and Run in time for
      // the player's first calls.
      if (prepare) prepare(*graphs.back());
      // Sampled while the player is still inside Open. This is how a test sees whether an earlier
      // movie's key was released before the new graph was built.
      waitingWhenBuilt.push_back(!Released());
      return std::make_unique<test::FakeGraph>(graphs.back(), gs.sink);
    };
    s.notify = [] {};
    g_Movie.SetServices(std::move(s));
    a = Put("a.mpg", Header({0, 0, 1, 0xBA, 0x21}));
    b = Put("b.mpg", Header({0, 0, 1, 0xBA, 0x44}));
  }
  // The newest graph; at least one must have been built. Tests that follow an earlier movie after
  // a second Open use graphs[0] instead.
  test::FakeGraphState& G() { return *graphs.back(); }
  // Opens a and plays it with a new key of the machine.
  uint32_t PlayA(int32_t loopStartMs = -1, int32_t stopMs = -1) {
    EXPECT_EQ(g_Movie.Open(a), hresult::kOk);
    // The key is taken after Open, because Open ends the wait of a movie that was already playing.
    const uint32_t key = Wait();
    EXPECT_TRUE(g_Movie.Play(loopStartMs, stopMs, key, false));
    return key;
  }

  std::vector<std::shared_ptr<test::FakeGraphState>> graphs;
  std::vector<bool> waitingWhenBuilt;
  // Optional: when empty, a graph opens and runs with success.
  std::function<void(test::FakeGraphState&)> prepare;
  CFileID a, b;
};

TEST_F(MoviePlayer, DetectionPicksTheKindOrRefusesTheFile) {
  // The first four bytes must be the pack start code 00 00 01 BA, and the fifth tells the kinds
  // apart: 0x21 has the top bits 0010, 0x44 has 01, and 0x80 has neither. The last case holds the
  // start code but no fifth byte to decide by.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t result;
    MpegKind kind;
  } kCases[] = {
      {"00 00 01 BA 21: MPEG-1 system", Header({0, 0, 1, 0xBA, 0x21}), hresult::kOk, MpegKind::kMpeg1System},
      {"00 00 01 BA 44: MPEG-2 program", Header({0, 0, 1, 0xBA, 0x44}), hresult::kOk, MpegKind::kMpeg2Program},
      {"a raw video stream", Header({0, 0, 1, 0xB3, 0x14}), hresult::kUnexpected, {}},
      {"a fifth byte of neither kind", Header({0, 0, 1, 0xBA, 0x80}), hresult::kUnexpected, {}},
      {"four bytes", {0, 0, 1, 0xBA}, hresult::kUnexpected, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so that a size of one means this Open built the graph, and an empty
    // list means a refused file never got as far as building one.
    graphs.clear();
    const CFileID f = Put("d.mpg", c.bytes);
    EXPECT_EQ(g_Movie.Open(f), c.result);
    if (c.result == hresult::kOk) {
      ASSERT_EQ(graphs.size(), 1u);
      EXPECT_EQ(G().kind, c.kind);
      EXPECT_EQ(g_Movie.State(), movie::kOpen);
    } else {
      EXPECT_TRUE(graphs.empty());
      EXPECT_EQ(g_Movie.State(), movie::kClosed);
      // MOVIE with WAIT goes on at once.
      AdbBuilder s;
      Movie(s, u"d.mpg");
      // False means the script ran to its end. Had the command kept its wait after the failed
      // open, no movie would be there to end it.
      EXPECT_FALSE(RunScript(s));
    }
    g_Movie.Stop();
  }
  EXPECT_EQ(g_Movie.Open(CFileID(u"movie", u"missing.mpg")), movie::kCannotOpen);
}

// With 5000 and 20000 ms the loop runs from 50000000 to 200000000, but the first pass starts at 0,
// so the part before the loop start is played once.
TEST_F(MoviePlayer, ALoopPlaysFromZeroToTheStopThenSeeksToTheKeyFrameBeforeTheStart) {
  const uint32_t key = PlayA(5000, 20000);
  EXPECT_EQ(g_Movie.State(), movie::kPlaying);
  ASSERT_EQ(G().positions.size(), 1u);
  const test::SetPositionsCall first = G().positions[0];
  EXPECT_TRUE(first.hasCurrent);
  EXPECT_EQ(first.current, 0);
  EXPECT_EQ(first.currentFlags, seek::kAbsolute);
  EXPECT_EQ(first.stop, 200000000);
  EXPECT_EQ(first.stopFlags, seek::kAbsolute);
  EXPECT_TRUE(G().notify);
  // An event before the stop changes nothing.
  G().current = 10 * kSec;
  // The graph reports 10 s of 20 s, so the event is taken from the queue (result 1) but must not
  // cause a seek.
  G().stop = 20 * kSec;
  G().events.push_back(kMovieEventComplete);
  EXPECT_EQ(g_Movie.OnGraphEvent(), 1);
  EXPECT_EQ(G().positions.size(), 1u);
  // Several rounds, because the loop must not be used up by its first pass.
  for (int round = 0; round < 3; ++round) {
    G().Complete(20 * kSec);
    EXPECT_EQ(g_Movie.OnGraphEvent(), 1);
    // Fetched anew each round: the next SetPositions call appends to the vector and may move its
    // elements, which would leave an older reference dangling.
    const test::SetPositionsCall& loop = G().positions.back();
    EXPECT_EQ(loop.current, 50000000);
    // The key-frame flag belongs to the jump back. The first start asks for an absolute position
    // without it.
    EXPECT_EQ(loop.currentFlags, seek::kAbsolute | seek::kSeekToKeyFrame);
    EXPECT_EQ(loop.stop, 200000000);
    EXPECT_EQ(loop.stopFlags, seek::kAbsolute);
    EXPECT_EQ(G().state, MovieGraphState::kRunning);
    EXPECT_FALSE(Released());
    EXPECT_EQ(g_Movie.WaitKey(), key);
  }
  // Without an event nothing happens.
  EXPECT_EQ(g_Movie.OnGraphEvent(), 0);
  g_Movie.Stop();
  EXPECT_TRUE(Released());
}

// Both times are -1, so no stop position is set. The graph's own end then closes the movie, and
// OnGraphEvent answers 2 instead of the 1 it gives while the movie goes on.
TEST_F(MoviePlayer, WithoutLoopsTheEndStopsAndReleasesTheKey) {
  PlayA();
  EXPECT_EQ(G().positions[0].stopFlags, seek::kNoPositioning);
  G().Complete(3 * kSec);
  EXPECT_EQ(g_Movie.OnGraphEvent(), 2);
  EXPECT_TRUE(Released());
  EXPECT_EQ(g_Movie.State(), movie::kClosed);
  // The state outlives the graph, so the closing calls can still be checked here.
  EXPECT_TRUE(graphs[0]->closed);
  EXPECT_FALSE(graphs[0]->notify);
  EXPECT_EQ(g_Movie.OnGraphEvent(), 0);
}

// A new loop waits for the next completion. An end of -1 becomes INT64_MAX, which stands for
// playing to the end of the film, and is held as pending until then.
TEST_F(MoviePlayer, SetLoopGoesOnToTheEndThenLoopsFromItsStart) {
  PlayA();
  g_Movie.SetLoop(3000, -1);
  EXPECT_EQ(g_Movie.LoopStart(), 30000000);
  EXPECT_EQ(g_Movie.PendingLoopEnd(), INT64_MAX);
  G().Complete(3 * kSec);
  EXPECT_EQ(g_Movie.OnGraphEvent(), 1);
  // This call moves the stop alone: no current position and no flush, so playback continues from
  // where it is. A seek here would skip or repeat pictures.
  const test::SetPositionsCall on = G().positions.back();
  EXPECT_FALSE(on.hasCurrent);
  EXPECT_EQ(on.currentFlags, seek::kNoPositioning | seek::kNoFlush);
  EXPECT_EQ(on.stop, INT64_MAX);
  EXPECT_EQ(on.stopFlags, seek::kAbsolute);
  // Once applied, the pending end goes back to -1. The next completion is then treated as the end
  // of the loop and seeks to 3 s.
  EXPECT_EQ(g_Movie.PendingLoopEnd(), -1);
  for (int round = 0; round < 2; ++round) {
    G().Complete(3 * kSec);
    EXPECT_EQ(g_Movie.OnGraphEvent(), 1);
    EXPECT_EQ(G().positions.back().current, 30000000);
    EXPECT_EQ(G().positions.back().currentFlags, seek::kAbsolute | seek::kSeekToKeyFrame);
    EXPECT_FALSE(Released());
  }
  // Not running: nothing.
  g_Movie.Stop();
  g_Movie.SetLoop(1, 2);
  // Still the old value: SetLoop on a stopped movie is ignored, and Stop itself does not clear the
  // loop start.
  EXPECT_EQ(g_Movie.LoopStart(), 30000000);
}

TEST_F(MoviePlayer, FadeOutDarkensPictureAndSoundThenStops) {
  PlayA();
  EXPECT_EQ(g_Movie.QuadColour(), 0x00FFFFFFu);
  EXPECT_EQ(G().volume, 0);  // level 255
  g_Movie.FadeOut(1000);
  EXPECT_EQ(g_Movie.State(), movie::kFadingOut);
  // Paused frames do not count.
  g_Movie.Update(true, 500);
  EXPECT_EQ(g_Movie.FadeAlpha(), 255);
  g_Movie.Update(false, 500);
  // Half of the 1000 ms takes off 255 * 500 / 1000 = 127, which leaves 128. The same 128 (0x80)
  // becomes each colour channel of the quad and the index into the volume table.
  EXPECT_EQ(g_Movie.FadeAlpha(), 128);
  EXPECT_EQ(g_Movie.QuadColour(), 0x00808080u);
  EXPECT_EQ(G().volume, g_VolumeTable[128]);
  EXPECT_EQ(G().volume, -992);
  EXPECT_FALSE(Released());
  // The elapsed time reaches 1000 ms, and this same update stops the movie and releases the key;
  // no further frame is needed.
  g_Movie.Update(false, 500);
  EXPECT_EQ(g_Movie.State(), movie::kClosed);
  EXPECT_TRUE(Released());
}

// FadeOut changes the state and leaves the stop to Update. A length of zero must therefore finish
// even when the frame reports 0 ms, and still wait while paused.
TEST_F(MoviePlayer, AFadeOutOfZeroStopsOnTheNextUnpausedFrame) {
  PlayA();
  g_Movie.FadeOut(0);
  g_Movie.Update(true, 16);
  EXPECT_EQ(g_Movie.State(), movie::kFadingOut);
  g_Movie.Update(false, 0);
  EXPECT_EQ(g_Movie.State(), movie::kClosed);
}

TEST_F(MoviePlayer, VolumeFadesLinearlyOrChangesAtOnceAndFollowsMovieVol) {
  PlayA();
  g_Movie.SetVolume(50, 2000);
  EXPECT_EQ(g_Movie.VolumeTarget(), 50);
  // The volume fade goes on while paused.
  g_Movie.Update(true, 1000);
  // Halfway from 100 to 50 is 75, and the level is 75 * 255 / 100 = 191 after integer division.
  EXPECT_EQ(g_Movie.Volume(), 75);
  EXPECT_EQ(G().volume, g_VolumeTable[75 * 255 / 100]);
  g_Movie.Update(false, 1000);
  EXPECT_EQ(g_Movie.Volume(), 50);
  g_Movie.SetVolume(100, 0);
  EXPECT_EQ(g_Movie.Volume(), 100);
  EXPECT_EQ(G().volume, 0);
  g_Movie.SetVolume(50, 0);
  EXPECT_EQ(g_Movie.Volume(), 50);
  EXPECT_EQ(G().volume, g_VolumeTable[127]);
  // The master volume applies through its hook.
  SetSystemVariable(sysvar::MovieVol, 40, true);
  // Both volumes are percentages: 40 * 50 * 255 / 10000 = 51. A master of 1000 would give 1275 and
  // is held at 255, and a negative one ends at level 0, so the table index stays in range.
  EXPECT_EQ(G().volume, g_VolumeTable[40 * 50 * 255 / 10000]);
  SetSystemVariable(sysvar::MovieVol, 1000, true);
  EXPECT_EQ(G().volume, 0);  // capped at level 255
  SetSystemVariable(sysvar::MovieVol, -5, true);
  EXPECT_EQ(G().volume, g_VolumeTable[0]);
}

// Pausing twice reaches the graph once. During a fade-out the state must stay kFadingOut through
// both calls, or resuming would turn the fade back into normal play and lose the stop at its end.
TEST_F(MoviePlayer, DeactivationPausesAPlayingMovieButNotAFadingOne) {
  PlayA();
  g_Movie.Pause(true);
  EXPECT_EQ(g_Movie.State(), movie::kPaused);
  EXPECT_EQ(G().state, MovieGraphState::kPaused);
  g_Movie.Pause(true);
  EXPECT_EQ(G().pauses, 1);
  g_Movie.Pause(false);
  EXPECT_EQ(g_Movie.State(), movie::kPlaying);
  EXPECT_EQ(G().state, MovieGraphState::kRunning);
  g_Movie.FadeOut(1000);
  g_Movie.Pause(true);
  EXPECT_EQ(g_Movie.State(), movie::kFadingOut);
  EXPECT_EQ(G().pauses, 1);
  g_Movie.Pause(false);
  EXPECT_EQ(g_Movie.State(), movie::kFadingOut);
}

// The graph opens but does not run, so no completion event can come. The player therefore holds no
// key (0), and the command has to end the wait itself for the script to go on.
TEST_F(MoviePlayer, AFailedRunKeepsNoKeyAndTheCommandReleasesIt) {
  prepare = [](test::FakeGraphState& s) { s.runResult = hresult::kFail; };
  AdbBuilder s;
  Movie(s, u"a.mpg");
  EXPECT_FALSE(RunScript(s));
  EXPECT_EQ(g_Movie.State(), movie::kOpen);
  EXPECT_EQ(g_Movie.WaitKey(), 0u);
}

// A partly built graph counts as opened, yet Run is never called on it. It stays with the player
// in that state until Stop closes it.
TEST_F(MoviePlayer, APartlyBuiltGraphIsNotPlayed) {
  prepare = [](test::FakeGraphState& s) { s.openResult = hresult::kPartialRender; };
  AdbBuilder s;
  Movie(s, u"a.mpg");
  EXPECT_FALSE(RunScript(s));
  EXPECT_EQ(g_Movie.State(), movie::kOpen);
  EXPECT_EQ(G().runs, 0);
  g_Movie.Stop();
  EXPECT_TRUE(G().closed);
}

TEST_F(MoviePlayer, ASecondMovieReleasesTheFirstsKeyBeforeItsGraphIsBuilt) {
  PlayA();
  ASSERT_EQ(waitingWhenBuilt.size(), 1u);
  ASSERT_FALSE(Released());
  EXPECT_EQ(g_Movie.Open(b), hresult::kOk);
  ASSERT_EQ(waitingWhenBuilt.size(), 2u);
  // False here proves the order: the first movie's key had ended by the time the second graph was
  // requested, not merely by the end of Open.
  EXPECT_FALSE(waitingWhenBuilt[1]);
  EXPECT_TRUE(graphs[0]->closed);
  EXPECT_EQ(G().kind, MpegKind::kMpeg2Program);
  EXPECT_EQ(g_Movie.File(), b);
}

// Builds a record with the engine's own writer, both as the expected bytes of a save and as the
// input of a restore.
std::vector<uint8_t> Record(const CFileID& f, int64_t loopStart, int64_t stop, uint32_t key) {
  ByteWriter w;
  WriteMovieStateRecord(w, {f, loopStart, stop, key});
  return w.Data();
}

TEST_F(MoviePlayer, TheSaveRecordHoldsTheFileTheLoopAndTheKey) {
  EXPECT_EQ(g_Movie.GetStateSize(), 0u);
  const uint32_t key = PlayA(5000, 20000);
  const size_t n = size_t(a.GetSerializedSize());
  // After the file identity come two 64-bit times and a 32-bit key: 8 + 8 + 4 = 20 bytes.
  ASSERT_EQ(g_Movie.GetStateSize(), n + 20);
  ByteWriter w;
  EXPECT_EQ(g_Movie.SaveState(w), n + 20);
  EXPECT_EQ(w.Data(), Record(a, 50000000, 200000000, key));
  // A pending loop end is saved as the stop.
  g_Movie.SetLoop(3000, 9000);
  ByteWriter w2;
  g_Movie.SaveState(w2);
  EXPECT_EQ(w2.Data(), Record(a, 30000000, 90000000, key));
}

// A restore replaces a movie that is still playing. Closing the old one must end its own key and
// leave alone the key in the record, on which the script now waits.
TEST_F(MoviePlayer, ARestoreStartsAtTheLoopStartAndKeepsItsKey) {
  PlayA();
  // The restored script waits on the record's key; the movie that played
  // before still holds its own.
  g_ScenarioVM.EndWait(g_ScenarioVM.CurrentWaitKey());
  const uint32_t key = Wait();
  const std::vector<uint8_t> rec = Record(b, 5 * kSec, 20 * kSec, key);
  ASSERT_TRUE(g_Movie.LoadState(rec.data(), rec.size()));
  EXPECT_FALSE(Released());
  EXPECT_EQ(g_Movie.State(), movie::kPlaying);
  EXPECT_EQ(g_Movie.File(), b);
  EXPECT_EQ(g_Movie.WaitKey(), key);
  EXPECT_TRUE(graphs[0]->closed);
  ASSERT_EQ(G().positions.size(), 1u);
  // Unlike a fresh play, which starts at 0, the restored movie begins at the loop start, and
  // without the key-frame flag.
  EXPECT_EQ(G().positions[0].current, 5 * kSec);
  EXPECT_EQ(G().positions[0].currentFlags, seek::kAbsolute);
  EXPECT_EQ(G().positions[0].stop, 20 * kSec);
  // It loops between 5 s and 20 s.
  G().Complete(20 * kSec);
  EXPECT_EQ(g_Movie.OnGraphEvent(), 1);
  EXPECT_EQ(G().positions.back().current, 5 * kSec);
  EXPECT_FALSE(Released());
  g_Movie.Stop();
  EXPECT_TRUE(Released());
}

// If the file does not open, LoadState has to end the record's key itself, or the restored script
// would wait for a movie that never plays. The movie that played before is closed all the same.
TEST_F(MoviePlayer, ARestoreThatCannotPlayReleasesItsKey) {
  PlayA();
  g_ScenarioVM.EndWait(g_ScenarioVM.CurrentWaitKey());
  const uint32_t key = Wait();
  const std::vector<uint8_t> rec = Record(CFileID(u"movie", u"missing.mpg"), -1, -1, key);
  EXPECT_FALSE(g_Movie.LoadState(rec.data(), rec.size()));
  EXPECT_TRUE(Released());
  EXPECT_EQ(g_Movie.State(), movie::kClosed);
}

TEST_F(MoviePlayer, AShortRecordIsRefusedAndNothingChanges) {
  const uint32_t key = PlayA(1000, 2000);
  // File, loop and key all differ from those of the playing movie, so a field taken over from a
  // refused record would show. The key is written last; one byte short cuts into it.
  const std::vector<uint8_t> rec = Record(b, 5 * kSec, -1, key + 1);
  const struct {
    const char* what;
    size_t size;
    bool ok;
  } kCases[] = {
      {"empty", 0, false},
      {"the identity cut", size_t(b.GetSerializedSize()) - 1, false},
      {"one byte short", rec.size() - 1, false},
      {"whole", rec.size(), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckMovieState(rec.data(), c.size), c.ok);
    // The whole record is just checked, not loaded: the check alone must accept it.
    if (c.ok) continue;
    EXPECT_FALSE(g_Movie.LoadState(rec.data(), c.size));
    EXPECT_EQ(g_Movie.State(), movie::kPlaying);
    EXPECT_EQ(g_Movie.File(), a);
    EXPECT_EQ(g_Movie.WaitKey(), key);
    EXPECT_EQ(g_Movie.LoopStart(), 10000000);
    EXPECT_FALSE(Released());
  }
}

// The end wait must not block when nothing plays, since no movie would ever release the key.
TEST_F(MoviePlayer, TheLoopAndEndWaitCommandsWithoutAMovieGoOn) {
  AdbBuilder s;
  s.Command(op::kMovieLoop).I32(1000).I32(2000).Command(op::kMovieEndWait).Command(op::kMovStop);
  EXPECT_FALSE(RunScript(s));
  EXPECT_TRUE(graphs.empty());
  EXPECT_EQ(g_Movie.State(), movie::kClosed);
}

TEST_F(MoviePlayer, TheEndWaitTakesTheMoviesKey) {
  AdbBuilder s;
  // The movie starts without a wait, so it has no key until the end-wait command begins one and
  // hands it over. The graph keeps its first stop of 2 s, while the loop start already reads 3 s.
  Movie(s, u"a.mpg", false, 1000, 2000).Command(op::kMovieLoop).I32(3000).I32(-1).Command(op::kMovieEndWait);
  EXPECT_TRUE(RunScript(s));
  EXPECT_EQ(G().positions[0].stop, 2 * kSec);
  EXPECT_EQ(g_Movie.LoopStart(), 3 * kSec);
  EXPECT_EQ(g_Movie.WaitKey(), g_ScenarioVM.CurrentWaitKey());
  // MOVSTOP from elsewhere (a system script) releases it.
  g_Movie.Stop();
  EXPECT_TRUE(Released());
}

TEST_F(MoviePlayer, TheVolumeCommandsAndAFreshStartAt100) {
  AdbBuilder s;
  Movie(s, u"a.mpg", false)
      .Command(op::kMovSetVol)
      .Number(50)
      .Number(0)
      .Command(op::kMovGetVol)
      .Var(u"v1")
      .Command(op::kMovSetVol)
      .Number(20)
      .Number(60)
      .Command(op::kMovGetVol)
      .Var(u"v2");
  EXPECT_FALSE(RunScript(s));
  EXPECT_EQ(GetScenarioVariable(u"v1"), 50);
  EXPECT_EQ(GetScenarioVariable(u"v2"), 20);  // the target of the fade
  // TIME=60 is a second.
  g_Movie.Update(false, 500);
  // Half of the second has passed on the way from 50 to 20, hence 35, although the script read 20
  // as soon as the fade began.
  EXPECT_EQ(g_Movie.Volume(), 35);
  AdbBuilder t;
  Movie(t, u"b.mpg", false).Command(op::kMovGetVol).Var(u"v3");
  EXPECT_FALSE(RunScript(t));
  EXPECT_EQ(GetScenarioVariable(u"v3"), 100);
}

// --- the layer ---

class MovieLayerTest : public MoviePlayer {
 protected:
  void SetUp() override {
    MoviePlayer::SetUp();
    // This setting is global and the base fixture does not reset it, so it is cleared before and
    // after each test.
    g_SystemSetting.waitCancel = 0;
    SetSystemVariable(sysvar::FadeTime1, 300, false);
  }
  void TearDown() override {
    g_SystemSetting.waitCancel = 0;
    MoviePlayer::TearDown();
  }
  void Click(int b = button::kLeft) {
    // Clears the button of an earlier click, so that one button is down at a time.
    input.Reset();
    input.buttons[size_t(b)] = kButtonDown | kButtonPressed;
  }
  GraphicsDevice device;
  InputState input;
  // Declared after the device and the input it is built with, so it is also destroyed before them.
  CMovieLayer layer{g_Movie, device, input};
};

TEST_F(MovieLayerTest, WithoutARunningMovieTheLayerIsSeeThroughAndDrawsNothing) {
  EXPECT_TRUE(layer.IsSeeThrough());
  EXPECT_FALSE(layer.NeedsRedraw());
  layer.Draw();  // no renderer: no GL call
  // Opened, but its play failed.
  prepare = [](test::FakeGraphState& s) { s.runResult = hresult::kFail; };
  ASSERT_EQ(g_Movie.Open(a), hresult::kOk);
  EXPECT_FALSE(g_Movie.Play(-1, -1, 0, false));
  // Even with a picture in the sink, a movie that is open but not running must not cover the
  // screen.
  G().Deliver();
  EXPECT_TRUE(layer.IsSeeThrough());
  EXPECT_FALSE(layer.NeedsRedraw());
  layer.Draw();
}

TEST_F(MovieLayerTest, ARunningMovieCoversTheScreenAndAsksForARedrawPerPicture) {
  PlayA();
  EXPECT_FALSE(layer.IsSeeThrough());
  EXPECT_FALSE(layer.NeedsRedraw());
  G().Deliver();
  EXPECT_TRUE(layer.NeedsRedraw());
  gfx::GlDevice gl;  // binding a texture makes no GL call
  // Binding takes the new picture to the front, which is what clears the request for a redraw.
  // While paused, the same call still succeeds with the last picture.
  EXPECT_TRUE(g_Movie.Renderer()->BindFrontTexture(gl));
  EXPECT_FALSE(layer.NeedsRedraw());
  // Paused: it still covers the screen, and nothing new arrives.
  g_Movie.Pause(true);
  EXPECT_FALSE(layer.IsSeeThrough());
  EXPECT_FALSE(layer.NeedsRedraw());
  EXPECT_TRUE(g_Movie.Renderer()->BindFrontTexture(gl));
  // Update forwards the paused flag: a fade-out waits. It darkens the
  // picture each frame, and its end has the layers below drawn again.
  g_Movie.FadeOut(100);
  // No new picture has arrived; the fade alone asks for the redraw, because the quad's colour
  // changes.
  EXPECT_TRUE(layer.NeedsRedraw());
  layer.Update(200, true);
  EXPECT_EQ(g_Movie.State(), movie::kFadingOut);
  // Read before the fade ends. The layer no longer asks for a redraw once the movie is closed, so
  // the request has to come through this shared counter.
  const int32_t redraws = g_GameContext.redrawRequest.load();
  layer.Update(200, false);
  EXPECT_EQ(g_Movie.State(), movie::kClosed);
  EXPECT_TRUE(layer.IsSeeThrough());
  EXPECT_FALSE(layer.NeedsRedraw());
  EXPECT_GT(g_GameContext.redrawRequest.load(), redraws);
}

TEST_F(MovieLayerTest, AClickFadesAWaitedMovieOutOnlyWithWaitCancelOn) {
  const struct {
    const char* what;
    bool waitCancel;
    bool waited;
    int button;
    bool fades;
  } kCases[] = {
      {"wait-cancel off", false, true, button::kLeft, false},
      {"wait-cancel on, left button", true, true, button::kLeft, true},
      {"wait-cancel on, OK", true, true, button::kOk, true},
      {"wait-cancel on, right button", true, true, button::kRight, false},
      {"no key, no skip", true, false, button::kLeft, false},
  };
  // The cases share one player, so each ends by stopping its movie and ending any wait that is
  // left.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    g_SystemSetting.waitCancel = c.waitCancel ? 1 : 0;
    ASSERT_EQ(g_Movie.Open(a), hresult::kOk);
    const uint32_t key = c.waited ? Wait() : 0;
    ASSERT_TRUE(g_Movie.Play(-1, -1, key, false));
    Click(c.button);
    // The input is passed on in all cases, including those where the click starts the fade.
    EXPECT_EQ(layer.Input(16, false), kInputPassed);
    EXPECT_EQ(g_Movie.State(), c.fades ? movie::kFadingOut : movie::kPlaying);
    if (c.fades) {
      // Over FadeTime1, then the script goes on.
      layer.Update(200, false);
      EXPECT_FALSE(Released());
      layer.Update(100, false);
      EXPECT_EQ(g_Movie.State(), movie::kClosed);
      EXPECT_TRUE(Released());
    }
    g_Movie.Stop();
    g_ScenarioVM.EndWait(g_ScenarioVM.CurrentWaitKey());
  }
}

}  // namespace
}  // namespace tovrik
