// The game thread's frames with fake layers, a fake script machine, a fake
// device and clock: the input pass, the hot keys, updates, drawing, timed
// waits, the busy counter, thumbnails and the end of the loop; the close
// request and the device check.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/services.h"
#include "resources/strings.h"
#include "save/save_load.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"
#include "shell/game.h"
#include "shell/game_fakes.h"
#include "shell/game_loop.h"
#include "shell/startup_rules.h"
#include "shell/virtual_keys.h"

namespace tovrik {
namespace {

using namespace test;

// Runs GameLoop one frame at a time, with its script, device, sound, clock and key source faked.
// The Frames fixture fills a LayerStack with FakeLayers that write into one shared log, builds the
// loop on first use, and lets Frame set the held keys, advance the clock and run the frame; tests
// then read the log, the fakes' records and the GameContext. Clicks and hot keys answer to changes
// between two frames, so several tests run a frame without keys first. The tests outside the
// fixture try the requests, the save slot, closing and the device check directly, some on real
// threads or global state.
class FakeLayer : public CLayer {
 public:
  FakeLayer(int index, Log& log) : index_(index), log_(log) {}
  int inputResult = kInputPassed;
  bool needsRedraw = false;
  bool seeThrough = true;
  uint32_t lastElapsed = 0;
  bool lastPaused = false;

  int Input(uint32_t elapsed, bool paused) override {
    Note("input");
    lastElapsed = elapsed;
    lastPaused = paused;
    return inputResult;
  }
  void Update(uint32_t elapsed, bool paused) override {
    Note("update");
    lastElapsed = elapsed;
    lastPaused = paused;
  }
  bool NeedsRedraw() override {
    Note("redraw?");
    return needsRedraw;
  }
  void Draw() override { Note("draw"); }
  bool IsSeeThrough() override { return seeThrough; }

 private:
  // Entries read like "draw 3", the form Seq builds for comparison. The layers share one log, so
  // the order of its entries is the order of the loop's calls.
  void Note(const char* what) { log_.push_back(std::string(what) + " " + std::to_string(index_)); }
  int index_;
  Log& log_;
};

// Keys for the buttons the settings bind: load L, save S, config C, quick
// load Q, quick save W, log G, menu 1 M, menu 2 N.
constexpr int32_t Vk(char c) { return vk::kA + (c - 'A'); }
// Starts from the reset bindings and replaces the virtual key of the buttons in bound alone; other
// rows keep theirs. Vk('L'), for instance, is vk::kA + 11. The rows are a copy, so the current
// bindings themselves stay reset.
std::vector<KeyBinding> Rows() {
  ResetKeyBindings();
  std::vector<KeyBinding> rows = CurrentKeyBindings();
  const std::map<int, char> bound = {
      {button::kLoad, 'L'},      {button::kSave, 'S'}, {button::kConfig, 'C'}, {button::kQuickLoad, 'Q'},
      {button::kQuickSave, 'W'}, {button::kLog, 'G'},  {button::kMenu1, 'M'},  {button::kMenu2, 'N'}};
  for (KeyBinding& r : rows)
    if (auto it = bound.find(r.button); it != bound.end()) r.virtualKey = Vk(it->second);
  return rows;
}

class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    // System variables are global, so each test sets the ones it depends on, whatever an earlier
    // test left in them.
    g_SystemVariables[sysvar::ShortCutKey] = 1;
    g_SystemVariables[sysvar::InFlashback] = 0;
    g_SystemVariables[sysvar::PlayTime] = 0;
    g_SystemVariables.StoreFile(sysvar::MenuSnr, CFileID(u"system\\menu.adb"));
    control.context = &context;
    Build(7, false);
  }
  // The stack points to layers that fakes owns, so it is taken down while those still exist.
  void TearDown() override { layers.TearDown(); }

  // With n picture layers, 0 is the base picture, 1 the movie, 2 to n + 1 the pictures, followed
  // by effect, message window, choice, backlog, three screens and the dialog. The usual n = 7 puts
  // the effect at 9, the choice at 11, the backlog at 12 and the dialog at 16, so 17 layers; debug
  // adds one at 17. The bare numbers in the tests rest on this.
  void Build(int32_t n, bool debug) {
    fakes.clear();
    auto make = [&](int32_t i) {
      fakes.push_back(std::make_unique<FakeLayer>(i, log));
      return fakes.back().get();
    };
    LayerSlots s;
    s.basePicture = make(0);
    s.movie = make(1);
    int32_t next = 2;  // the stack owns the picture layers
    // Numbers the picture layers in the order they are made, so their log entries match their
    // places in the stack. It refers to the local next, so it must not be called once Build has
    // returned.
    s.makePictureLayer = [&] { return std::make_unique<FakeLayer>(next++, log); };
    s.effect = make(n + 2);
    s.messageWindow = make(n + 3);
    s.choice = make(n + 4);
    s.backlog = make(n + 5);
    for (int32_t k = 0; k < 3; ++k) s.screens[k] = make(n + 6 + k);
    s.systemDialog = make(n + 9);
    if (debug) s.debug = make(n + 10);
    layers.Build(n, debug, s);
  }
  // The cast holds because make and makePictureLayer both hand out FakeLayers.
  FakeLayer& L(int32_t i) { return *static_cast<FakeLayer*>(layers.At(i)); }

  // Built on first use, so a test can set waitCancel or put in a loop of its own beforehand.
  // waitCancel is copied into the config here, so a later change has no effect until loop is
  // reset.
  GameLoop& Loop() {
    if (!loop) {
      GameLoopConfig c;
      c.waitCancel = waitCancel;
      c.keyRows = Rows();
      GameLoopDeps d{context, input,  layers, script,  device,  sound,
                     clock,   source, mapper, control, saveJob, thumbnail};
      loop = std::make_unique<GameLoop>(d, std::move(c));
      loop->Start();
    }
    return *loop;
  }
  // One frame of ms milliseconds with these keys down.
  void Frame(uint32_t ms = 16, std::set<int32_t> keys = {}) {
    // Fetched before the clock moves: a loop built by this call is started at the old time, and ms
    // is the length of its first frame too.
    GameLoop& l = Loop();
    source.down = std::move(keys);
    clock.now += ms;
    // Emptied here, so Only sees the entries of the latest frame.
    log.clear();
    l.RunFrame();
  }
  // Matches entries with an index, like "draw 3", and bare words, like "scene". The added space
  // keeps a word from matching a longer one that begins with it.
  std::vector<std::string> Only(const std::string& what) const {
    std::vector<std::string> out;
    for (const auto& e : log)
      if (e.rfind(what + " ", 0) == 0 || e == what) out.push_back(e);
    return out;
  }
  static std::vector<std::string> Seq(const std::string& what, std::vector<int> idx) {
    std::vector<std::string> out;
    for (int i : idx) out.push_back(what + " " + std::to_string(i));
    return out;
  }
  static std::vector<int> Range(int from, int to) {  // inclusive, either direction
    std::vector<int> v;
    // The end is tested after the push, so to is included and equal ends give one element.
    // Range(16, 12) gives 16, 15, 14, 13, 12.
    for (int i = from;; i += from <= to ? 1 : -1) {
      v.push_back(i);
      if (i == to) break;
    }
    return v;
  }

  // Members are destroyed from last to first: the loop before the objects it was handed, the stack
  // before the fakes it points to, and the fakes before the log they write into. thumbnail takes
  // context in its initialiser, so context must stand above it.
  Log log;
  std::vector<std::unique_ptr<FakeLayer>> fakes;
  GameContext context;
  InputState input;
  LayerStack layers;
  FakeScript script;
  FakeDevice device;
  FakeSound sound;
  FakeClock clock;
  FakeSource source;
  FakeMapper mapper;
  FakeControl control;
  SaveJobSlot saveJob;
  ThumbnailRequest thumbnail{context};
  bool waitCancel = false;
  std::unique_ptr<GameLoop> loop;
};

TEST_F(Frames, InputGoesTopDownUntilTakenUpdatesBottomUp) {
  // Layer 12 is the backlog. Its answer keeps layers 11 to 0 from being asked for input, yet all
  // 17 are still updated.
  L(12).inputResult = kInputTaken;
  Frame();
  EXPECT_EQ(Only("input"), Seq("input", Range(16, 12)));
  EXPECT_EQ(Loop().LastInputResult(), kInputTaken);
  EXPECT_EQ(Only("update"), Seq("update", Range(0, 16)));

  L(12).inputResult = kInputPassed;
  Frame();
  EXPECT_EQ(Only("input"), Seq("input", Range(16, 0)));
  EXPECT_EQ(Loop().LastInputResult(), kInputPassed);
}

TEST_F(Frames, ExclusiveInputStopsTheHotKeysTakenInputDoesNot) {
  struct {
    int result;
    bool hotKeys;
  } cases[] = {{kInputPassed, true}, {kInputTaken, true}, {kInputExclusive, false}};
  for (const auto& c : cases) {
    L(11).inputResult = c.result;
    script.called.clear();
    // Lets go of L from the case before, so that each case sees a new press.
    Frame(16, {});
    Frame(16, {Vk('L')});
    EXPECT_EQ(script.called.size(), c.hotKeys ? 1u : 0u) << c.result;
  }
}

TEST_F(Frames, DrawingStartsAtTheTopmostOpaqueLayer) {
  L(1).seeThrough = false;  // a movie plays
  L(0).needsRedraw = true;  // below it: neither asked nor drawn
  Frame();
  EXPECT_TRUE(Only("redraw? 0").empty());
  EXPECT_EQ(Only("redraw?"), Seq("redraw?", Range(1, 16)));
  EXPECT_TRUE(Only("draw").empty());
  EXPECT_EQ(device.presents, 0);

  // The fake does not clear needsRedraw, so layer 14 goes on asking and the later frames of this
  // test are drawn too.
  L(14).needsRedraw = true;
  Frame();
  EXPECT_EQ(Only("draw"), Seq("draw", Range(1, 16)));
  EXPECT_EQ(device.presents, 1);

  // Every layer from there is asked, even after one said yes.
  L(2).needsRedraw = true;
  Frame();
  EXPECT_EQ(Only("redraw?"), Seq("redraw?", Range(1, 16)));

  // All see-through: from the bottom.
  L(1).seeThrough = true;
  Frame();
  EXPECT_EQ(Only("draw"), Seq("draw", Range(0, 16)));
}

TEST_F(Frames, NothingToDrawPresentsNothingAndWaitsForTheNextFrame) {
  context.redrawRequest = 0;
  Frame();
  EXPECT_EQ(device.scenes, 0);
  EXPECT_EQ(device.presents, 0);
  ASSERT_EQ(clock.waits.size(), 1u);
  // 60 Hz when the display's rate is unknown, counted from the frame's start.
  EXPECT_EQ(clock.waits[0].deadlineUs, uint64_t(clock.now.load()) * 1000 + 16667);
  EXPECT_TRUE(clock.waits[0].wakeable);

  // A redraw request draws one frame and is consumed.
  context.redrawRequest = 3;
  // The request is consumed whole, not counted down: a value of 3 gives one drawn frame, and the
  // Frame after it leaves presents at 1.
  Frame();
  EXPECT_EQ(device.presents, 1);
  Frame();
  EXPECT_EQ(device.presents, 1);
  EXPECT_EQ(clock.sleeps, 0);

  // A device that cannot draw keeps the request for later.
  device.ready = false;
  context.redrawRequest = 1;
  // The request must survive this frame, or the picture asked for would be lost. The layers are
  // not even asked whether they need drawing.
  Frame();
  EXPECT_EQ(device.presents, 1);
  EXPECT_EQ(context.redrawRequest.load(), 1);
  EXPECT_TRUE(Only("redraw?").empty());
}

// Drawn frames are held to the refresh rate whatever the presents do;
// idle ones end early on input or a request, but not twice in a row.
TEST_F(Frames, FramesArePacedToTheRefreshRate) {
  GameLoop& l = Loop();
  // 75 Hz gives 1000000 / 75 = 13333 us. A drawn frame waits until 97 hundredths of that, 12933
  // us, after its start, and its wait cannot be cut short.
  l.SetRefreshRate(75);
  context.redrawRequest = 1;
  Frame();
  ASSERT_EQ(clock.waits.size(), 1u);
  // The limiter holds drawn frames a little under the interval.
  EXPECT_EQ(clock.waits[0].deadlineUs, uint64_t(clock.now.load()) * 1000 + 13333 * 97 / 100);
  EXPECT_FALSE(clock.waits[0].wakeable);

  clock.waits.clear();
  // After an early end the next idle frame waits its full interval, so a stream of input cannot
  // make the loop run without rest. The third frame may be woken again.
  clock.wokenEarly = true;
  Frame();  // woken early
  Frame();  // so this one waits its whole interval
  clock.wokenEarly = false;
  Frame();
  ASSERT_EQ(clock.waits.size(), 3u);
  EXPECT_TRUE(clock.waits[0].wakeable);
  EXPECT_FALSE(clock.waits[1].wakeable);
  EXPECT_TRUE(clock.waits[2].wakeable);

  // The loop that is ending does not wait.
  clock.waits.clear();
  context.quitRequest = 1;
  Frame();
  EXPECT_TRUE(clock.waits.empty());
  context.quitRequest = 0;
}

// The interval is 1000000 / hz rounded to the nearest microsecond: 60 gives 16666.67, so 16667,
// and 144 gives 6944.4, so 6944. Rates out of range get the 60 Hz value; taken literally, 5 would
// mean frames of 200000 us and 100000 frames of 10 us.
TEST(FrameInterval, FollowsTheRefreshRateSixtyWhenUnknown) {
  struct {
    int32_t hz;
    uint32_t us;
  } cases[] = {{60, 16667}, {75, 13333}, {144, 6944}, {0, 16667}, {-1, 16667}, {5, 16667}, {100000, 16667}};
  for (const auto& c : cases) EXPECT_EQ(FrameIntervalUs(c.hz), c.us) << c.hz;
}

// Input and every request posted to the game thread end its wait.
TEST(FrameWake, RequestsWakeTheGameThread) {
  GameContext c;
  c.RequestRedraw();
  // With a timeout of 0 this reports whether a wake is posted and uses it up. That is why the
  // second Wait after WakeGameThread is false, and why each request is checked before the next is
  // made.
  EXPECT_TRUE(c.frameWake.Wait(0));
  EXPECT_EQ(c.redrawRequest.load(), 1);
  c.RequestQuit();
  EXPECT_TRUE(c.frameWake.Wait(0));
  EXPECT_EQ(c.quitRequest.load(), 1);
  c.WakeGameThread();
  EXPECT_TRUE(c.frameWake.Wait(0));
  EXPECT_FALSE(c.frameWake.Wait(0));
  ThumbnailRequest t(c);
  ASSERT_TRUE(t.Request(2, 2));
  EXPECT_TRUE(c.frameWake.Wait(0));
}

TEST_F(Frames, TheScreenEffectIsPreparedInsideTheScene) {
  // Loop() sets no prepareScreenEffect, so the test builds the loop itself. This has to happen
  // before the first Frame, which would otherwise build the default one.
  GameLoopConfig c;
  c.keyRows = Rows();
  c.prepareScreenEffect = [&] { log.push_back("effect"); };
  GameLoopDeps d{context, input,  layers, script,  device,  sound,
                 clock,   source, mapper, control, saveJob, thumbnail};
  loop = std::make_unique<GameLoop>(d, std::move(c));
  loop->Start();
  // The device now writes into the layers' log, which makes the order between device calls and
  // layer calls visible.
  device.log = &log;
  context.redrawRequest = 1;
  Frame();
  std::vector<std::string> want = {"scene", "effect"};
  for (int i = 0; i < 17; ++i) want.push_back("draw " + std::to_string(i));
  want.push_back("present");
  std::vector<std::string> got;
  // rfind with position 0 returns 0 when the entry begins with the prefix and npos when it does
  // not, so the condition keeps entries that are none of the three kinds.
  for (const auto& e : log)
    if (e.rfind("input", 0) && e.rfind("update", 0) && e.rfind("redraw?", 0)) got.push_back(e);
  EXPECT_EQ(got, want);
}

TEST_F(Frames, ALongFrameCountsAtMostOneHundredMilliseconds) {
  Loop();
  context.PublishTimedContinuation(5, 1000);
  // The 250 ms are cut to 100 for frameDelta, the layers, the sound and the countdown (1000 - 100
  // = 900), while PlayTime takes all 250. The 16 ms frame is below the limit, so both then move by
  // 16, to 884 and 266.
  Frame(250);
  EXPECT_EQ(context.frameDelta.load(), 100u);
  EXPECT_EQ(context.countdown.load(), 900);
  EXPECT_EQ(g_SystemVariables[sysvar::PlayTime].load(), 250);
  EXPECT_EQ(L(3).lastElapsed, 100u);
  EXPECT_EQ(sound.updates.back(), std::make_pair(100u, false));
  Frame(16);
  EXPECT_EQ(context.frameDelta.load(), 16u);
  EXPECT_EQ(context.countdown.load(), 884);
  EXPECT_EQ(g_SystemVariables[sysvar::PlayTime].load(), 266);
}

TEST_F(Frames, ATimedWaitEndsOnceWhenItRunsOut) {
  Loop();
  // Frames of 100 ms leave 150, then 50, and the third uses up the rest. The key is 0 from then
  // on, and the fourth frame reports nothing more.
  context.PublishTimedContinuation(7, 250);
  Frame(100);
  Frame(100);
  EXPECT_TRUE(script.ended.empty());
  Frame(100);
  EXPECT_EQ(script.ended, std::vector<uint32_t>{7});
  EXPECT_EQ(context.timedKey.load(), 0u);
  Frame(100);
  EXPECT_EQ(script.ended, std::vector<uint32_t>{7});
}

TEST_F(Frames, PausedFramesStopTheTimersButNotTheSettingSound) {
  Loop();
  context.PublishTimedContinuation(7, 50);
  context.SetPause(PauseReason::kInactive, true);
  // Frames 0, 2 and 4 hold the left button, so new presses do happen during the pause, and none
  // may skip a sound. The 50 ms stay untouched until the pause is lifted; one frame of 100 then
  // uses them up.
  for (int i = 0; i < 5; ++i) Frame(100, i % 2 ? std::set<int32_t>{} : std::set<int32_t>{vk::kLButton});
  EXPECT_TRUE(script.ended.empty());
  EXPECT_EQ(context.countdown.load(), 50);
  EXPECT_EQ(sound.skips, 0);
  EXPECT_TRUE(L(4).lastPaused);
  EXPECT_EQ(sound.updates.back(), std::make_pair(100u, true));
  context.SetPause(PauseReason::kInactive, false);
  Frame(100);
  EXPECT_EQ(script.ended, std::vector<uint32_t>{7});
}

// WAIT TIME=600 is 600 sixtieths of a second: 10000 ms. The click is polled
// in one frame; the next frame's countdown sees its edge.
TEST_F(Frames, WaitCancelEndsATimedWaitOnAClick) {
  for (bool on : {true, false}) {
    waitCancel = on;
    // The setting is read when the loop is built, so the second round needs a new one. The input
    // state carries over, but the first Frame below has no key down, which makes the click after
    // it a new press.
    loop.reset();
    script.ended.clear();
    Loop();
    context.PublishTimedContinuation(3, 10000);
    Frame(16);
    Frame(16, {vk::kLButton});
    EXPECT_TRUE(script.ended.empty());
    Frame(16, {vk::kLButton});
    if (on) {
      EXPECT_EQ(script.ended, std::vector<uint32_t>{3});
      continue;
    }
    EXPECT_TRUE(script.ended.empty());
    int frames = 3;
    // Return is down on odd frames and up on even ones, so new presses keep coming and none may
    // end the wait. The limit of 1000 stops the test should the wait never run out.
    while (script.ended.empty() && frames < 1000) {
      Frame(100, frames % 2 ? std::set<int32_t>{vk::kReturn} : std::set<int32_t>{});
      ++frames;
    }
    // 48 ms, then 100 a frame: the 10000 ms are up in the 100th of those.
    EXPECT_EQ(frames, 3 + 100);
  }
}

TEST_F(Frames, AClickNoLayerTookEndsSoundWaits) {
  Frame(16, {vk::kLButton});
  EXPECT_EQ(sound.skips, 1);
  Frame(16, {vk::kLButton});  // held: no new press
  EXPECT_EQ(sound.skips, 1);
  Frame(16, {vk::kSpace});
  EXPECT_EQ(sound.skips, 2);
  // Layer 8, a picture, now takes the input, so the next click does not reach the sound and the
  // count stays at 2.
  L(8).inputResult = kInputTaken;
  Frame(16, {});
  Frame(16, {vk::kLButton});
  EXPECT_EQ(sound.skips, 2);
}

// The second frame is the one tested. A key in second alone is a press, a key in first alone is a
// release.
struct HotKeyCase {
  const char* name;
  bool replay;
  std::set<int32_t> first, second;  // keys of two frames
  std::u16string call;              // empty: none
  bool sound;
};
// GoogleTest finds this function by the argument's type and prints the name in failures, where it
// would otherwise dump the struct's bytes.
void PrintTo(const HotKeyCase& c, std::ostream* os) { *os << c.name; }

class HotKeys : public Frames, public ::testing::WithParamInterface<HotKeyCase> {};

TEST_P(HotKeys, CallTheirScripts) {
  const HotKeyCase& c = GetParam();
  g_SystemVariables[sysvar::InFlashback] = c.replay ? 1 : 0;
  Frame(16, c.first);
  // Whatever the first frame caused is dropped, so the checks see the second frame alone.
  script.called.clear();
  sound.played.clear();
  Frame(16, c.second);
  if (c.call.empty()) {
    EXPECT_TRUE(script.called.empty());
  } else {
    EXPECT_EQ(script.called, std::vector<std::u16string>{c.call});
  }
  EXPECT_EQ(sound.played, c.sound ? std::vector<int32_t>{0} : std::vector<int32_t>{});
}

// The right button acts on release, the keys on their press. In FirstInOrderWins the set holds G,
// Q, S in ascending order and save still wins, so the loop's own order decides, not the key codes.
// In a replay the right button and cancel call kReplayReturnScript without a sound, config and log
// still work, and load, save, the quick keys and the menu do nothing. The case names become part
// of the test names, so they must be unique and hold letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, HotKeys,
    ::testing::Values(
        HotKeyCase{"RightRelease", false, {vk::kRButton}, {}, u"system\\menu.adb", true},
        HotKeyCase{"RightPressIsNothing", false, {}, {vk::kRButton}, u"", false},
        HotKeyCase{"Menu1", false, {}, {Vk('M')}, u"system\\menu.adb", true},
        HotKeyCase{"Menu2", false, {}, {Vk('N')}, u"system\\menu.adb", true},
        HotKeyCase{"Load", false, {}, {Vk('L')}, kLoadScript, true},
        HotKeyCase{"Save", false, {}, {Vk('S')}, kSaveScript, true},
        HotKeyCase{"Config", false, {}, {Vk('C')}, kConfigScript, true},
        HotKeyCase{"QuickLoad", false, {}, {Vk('Q')}, kQuickLoadScript, true},
        HotKeyCase{"QuickSave", false, {}, {Vk('W')}, kQuickSaveScript, true},
        HotKeyCase{"Log", false, {}, {Vk('G')}, kLogScript, true},
        HotKeyCase{"FirstInOrderWins", false, {}, {Vk('G'), Vk('Q'), Vk('S')}, kSaveScript, true},
        HotKeyCase{"MenuBeforeTheOthers", false, {}, {Vk('L'), Vk('M')}, u"system\\menu.adb", true},
        HotKeyCase{"CancelIsNoHotKey", false, {}, {vk::kEscape}, u"", false},
        HotKeyCase{"ReplayRightRelease", true, {vk::kRButton}, {}, kReplayReturnScript, false},
        HotKeyCase{"ReplayCancel", true, {}, {vk::kEscape}, kReplayReturnScript, false},
        HotKeyCase{"ReplayConfig", true, {}, {Vk('C')}, kConfigScript, true},
        HotKeyCase{"ReplayLog", true, {}, {Vk('G')}, kLogScript, true},
        HotKeyCase{"ReplayConfigBeforeLog", true, {}, {Vk('G'), Vk('C')}, kConfigScript, true},
        HotKeyCase{"ReplayNoLoad", true, {}, {Vk('L')}, u"", false},
        HotKeyCase{"ReplayNoSave", true, {}, {Vk('S')}, u"", false},
        HotKeyCase{"ReplayNoQuickLoad", true, {}, {Vk('Q')}, u"", false},
        HotKeyCase{"ReplayNoQuickSave", true, {}, {Vk('W')}, u"", false},
        HotKeyCase{"ReplayNoMenu", true, {}, {Vk('M')}, u"", false}),
    [](const ::testing::TestParamInfo<HotKeyCase>& i) { return std::string(i.param.name); });

TEST_F(Frames, NoHotKeysWhileShortCutKeyIsZero) {
  g_SystemVariables[sysvar::ShortCutKey] = 0;
  Frame(16, {vk::kRButton});
  // The first pass holds code 0 and so releases the right button, which would call the menu if hot
  // keys were on. Each later pass presses one new key.
  for (char k : {'\0', 'L', 'S', 'C', 'Q', 'W', 'G', 'M'}) Frame(16, {k ? Vk(k) : 0});
  EXPECT_TRUE(script.called.empty());
  EXPECT_TRUE(sound.played.empty());
}

TEST_F(Frames, TheCurrentScriptIsNotCalledAgain) {
  // Only the call is left out when the wanted script is the current one; the sound still plays.
  script.current = kLoadScript;
  Frame(16, {Vk('L')});
  EXPECT_EQ(sound.played, std::vector<int32_t>{0});
  EXPECT_TRUE(script.called.empty());
  // The pause is raised and lowered around it all the same.
  EXPECT_EQ(control.checks, (std::vector<bool>{true, false}));
}

TEST_F(Frames, AHotKeyCallPausesTheGame) {
  bool pausedDuring = false;
  // Runs inside the fake's script call, which lies between the raising and the lowering of the
  // pause; after the frame the pause could no longer be seen.
  script.duringCall = [&] { pausedDuring = context.IsPaused(); };
  Frame(16, {Vk('C')});
  EXPECT_TRUE(pausedDuring);
  EXPECT_FALSE(context.IsPaused());
  EXPECT_EQ(control.checks, (std::vector<bool>{true, false}));
  // The pause is already raised when the first check is made and already lowered at the second.
  EXPECT_EQ(control.pausedAtCheck, (std::vector<bool>{true, false}));
  EXPECT_EQ(control.closes, 0);
}

TEST_F(Frames, AHotKeyScriptThatCannotBeLoadedClosesTheGame) {
  // A failed call must still lower the pause, and the close is asked for once.
  script.callFails = true;
  Frame(16, {Vk('S')});
  EXPECT_EQ(control.closes, 1);
  EXPECT_FALSE(context.IsPaused());
}

TEST_F(Frames, NoHotKeysWhileASaveJobRuns) {
  ASSERT_TRUE(saveJob.TryBegin());
  Frame(16, {Vk('L')});
  EXPECT_TRUE(script.called.empty());
  saveJob.End();
  // L is let go first so that the next press is new. The press made during the job was dropped,
  // not kept for later, so one call is all that follows.
  Frame(16, {});
  Frame(16, {Vk('L')});
  EXPECT_EQ(script.called.size(), 1u);
}

TEST_F(Frames, TheLoopRunsUntilQuitAndNoJob) {
  GameLoop& l = Loop();
  EXPECT_TRUE(l.KeepRunning());
  // It takes both to end the loop: a quit request and an empty save slot.
  ASSERT_TRUE(saveJob.TryBegin());
  context.quitRequest = 1;
  EXPECT_TRUE(l.KeepRunning());  // the quick save goes on, and so do frames
  saveJob.End();
  EXPECT_FALSE(l.KeepRunning());
  context.quitRequest = 0;
}

TEST_F(Frames, DrawingWaitsWhileBusyAndGivesUpWhenQuitting) {
  GameLoop& l = Loop();
  // Busy is a count: two begins and one end leave one open, and notBusy stays unset until the
  // thread below ends that one.
  context.BeginBusy();
  context.BeginBusy();
  context.EndBusy();
  EXPECT_FALSE(context.notBusy.IsSet());  // one is still busy

  // Another thread ends the rebuild: the frame is drawn after it.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    context.EndBusy();
  });
  context.redrawRequest = 1;
  // Blocks in the drawing until the thread calls EndBusy, since no quit is requested that would
  // let it give up.
  Frame();
  t.join();
  EXPECT_TRUE(context.notBusy.IsSet());
  EXPECT_EQ(device.presents, 1);

  // While quitting, the frame gives up instead.
  context.BeginBusy();
  context.quitRequest = 1;
  context.redrawRequest = 1;
  Frame();
  EXPECT_EQ(device.presents, 1);
  // Room for 4 x 4 pixels of 3 bytes. Called directly, the drawing gives up as well, and tells its
  // caller so by the result.
  std::vector<uint8_t> px(48);
  EXPECT_EQ(l.DrawLayersToTarget(4, 4, px), kTargetGivenUp);
  context.EndBusy();
  context.quitRequest = 0;
}

TEST_F(Frames, AThumbnailShowsTheLayersUpToTheChoiceLayer) {
  Loop();
  context.redrawRequest = 0;
  // The request also raises a redraw, because thumbnails are made within a drawn frame and nothing
  // else here asks for one.
  ASSERT_TRUE(thumbnail.Request(4, 2));
  EXPECT_FALSE(thumbnail.Request(4, 2));  // one at a time
  EXPECT_EQ(context.redrawRequest.load(), 1);
  device.log = &log;
  Frame();
  // The target first, with layers 0 to 11, then the frame itself.
  std::vector<std::string> want = {"target"};
  for (int i = 0; i <= 11; ++i) want.push_back("draw " + std::to_string(i));
  want.push_back("end target");
  want.push_back("scene");
  std::vector<std::string> got;
  // Stops at the frame's own scene, whose draws of all 17 layers would otherwise follow in the
  // list.
  for (const auto& e : log) {
    if (e == "scene") {
      got.push_back(e);
      break;
    }
    if (e.rfind("draw", 0) == 0 || e == "target" || e == "end target") got.push_back(e);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(device.targets, (std::vector<std::pair<int32_t, int32_t>>{{4, 2}}));
  EXPECT_FALSE(thumbnail.Pending());
  std::vector<uint8_t> px = thumbnail.WaitAndTake();
  // 4 x 2 pixels of 3 bytes. The first and last bytes show that the device's data arrives in place
  // and at full length.
  ASSERT_EQ(px.size(), 24u);
  EXPECT_EQ(px[0], 0x11);
  EXPECT_EQ(px[23], 0x11 + 23);
}

TEST_F(Frames, AThumbnailThatCannotBeDrawnIsGrey) {
  Loop();
  // Busy alone would make Frame wait for the EndBusy that this same thread reaches only
  // afterwards. With the quit raised it gives up, and the request is answered with 2 x 2 x 3 = 12
  // grey bytes.
  context.BeginBusy();
  context.quitRequest = 1;
  ASSERT_TRUE(thumbnail.Request(2, 2));
  Frame();
  EXPECT_EQ(thumbnail.WaitAndTake(), std::vector<uint8_t>(12, 0x80));
  context.EndBusy();
  context.quitRequest = 0;
}

// The loop ends with a request pending: it is answered grey, and so is any
// later one, so no requester waits for ever.
TEST_F(Frames, LeavingTheLoopGivesUpThumbnailRequests) {
  GameLoop& l = Loop();
  device.ready = false;  // no frame is drawn
  std::vector<uint8_t> got;
  // WaitAndTake blocks until there is an answer, so the requester gets its own thread. got is read
  // after the join, when nothing writes to it any more.
  std::thread requester([&] {
    ASSERT_TRUE(thumbnail.Request(3, 1));
    got = thumbnail.WaitAndTake();
  });
  while (!thumbnail.Pending()) std::this_thread::yield();
  // This frame cannot draw and leaves the request pending, so the answer has to come from Run as
  // it ends.
  Frame();
  context.quitRequest = 1;
  std::thread game([&] { l.Run(); });
  game.join();
  requester.join();
  EXPECT_EQ(got, std::vector<uint8_t>(9, 0x80));

  // Requests are still accepted after the loop has ended, but their answer is ready at once;
  // otherwise WaitAndTake would hang this thread.
  ASSERT_TRUE(thumbnail.Request(1, 1));
  EXPECT_EQ(thumbnail.WaitAndTake(), std::vector<uint8_t>(3, 0x80));
  context.quitRequest = 0;
}

TEST(ThumbnailRequest, SizesAreChecked) {
  ThumbnailRequest r;
  for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}, {ThumbnailRequest::kMaxSide + 1, 1}})
    EXPECT_FALSE(r.Request(w, h)) << w << "x" << h;
  int32_t w, h;
  // The refused sizes left nothing pending, so there is no size to report and the single place for
  // a request is still free.
  EXPECT_FALSE(r.Size(w, h));
  EXPECT_TRUE(r.Request(ThumbnailRequest::kMaxSide, 1));
  ASSERT_TRUE(r.Size(w, h));
  EXPECT_EQ(w, ThumbnailRequest::kMaxSide);
  // A short answer is filled up with grey.
  r.Complete({1, 2});
  std::vector<uint8_t> px = r.WaitAndTake();
  ASSERT_EQ(px.size(), size_t(ThumbnailRequest::kMaxSide) * 3);
  EXPECT_EQ(px[1], 2);
  EXPECT_EQ(px[2], 0x80);
}

TEST(SaveJobSlot, OneStarterWinsAtATime) {
  SaveJobSlot slot;
  std::atomic<int> wins{0};
  // Holds the threads in a spin until all eight are made, so that their TryBegin calls come as
  // close together as possible. Nobody calls End before the count is read, so a second win would
  // mean the slot was given out twice.
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      while (!go) std::this_thread::yield();
      if (slot.TryBegin()) ++wins;
    });
  go = true;
  for (auto& t : ts) t.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_TRUE(slot.Running());
  slot.End();
  EXPECT_TRUE(slot.TryBegin());
}

TEST(CloseRequest, SavesTheSystemDataOnceAndRaisesQuit) {
  SaveJobSlot job;
  GameContext context;
  int started = 0;
  // Takes the place of starting the job's thread. True means the job runs and will free the slot
  // itself; here nothing does, so the test calls End further down.
  auto start = [&] {
    ++started;
    return true;
  };
  SaveSystemDataAndQuitWith(job, context, start);
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(job.Running());  // until the job ends
  EXPECT_EQ(context.quitRequest.load(), 1);

  // While that job (or a quick save) runs no second one starts.
  SaveSystemDataAndQuitWith(job, context, start);
  EXPECT_EQ(started, 1);
  // Quit is raised again although no second job started: a close during a quick save must still
  // end the loop once the slot is free.
  EXPECT_EQ(context.quitRequest.load(), 2);

  // A job whose thread cannot start gives the slot back.
  job.End();
  SaveSystemDataAndQuitWith(job, context, [] { return false; });
  // With no thread running, nobody else would call End, and KeepRunning would hold the loop open
  // for good.
  EXPECT_FALSE(job.Running());
}

// The whole close request: the machine is closing before the shell's steps
// run, so nothing resumes the script while the system data is saved.
bool g_closingAtHook = false;
TEST(CloseRequest, TheMachineClosesBeforeTheSystemDataIsSaved) {
  // The machine, the context and the hook are global, so the test sets them to a known state here
  // and again at its end. A hook left in place would run on a later RequestClose.
  g_ScenarioVM.Reset();
  g_GameContext.quitRequest = 0;
  SetCloseRequestHook([] {
    g_closingAtHook = g_ScenarioVM.IsClosing();
    SaveSystemDataAndQuit();
  });
  RequestClose();
  EXPECT_TRUE(g_closingAtHook);
  EXPECT_EQ(g_GameContext.quitRequest.load(), 1);
  // The system-data job runs on a thread of its own and frees the slot.
  for (int i = 0; i < 5000 && g_SaveJob.Running(); ++i) SleepMs(1);
  // The polling above stops after 5000 turns of about 1 ms, so a job that hangs fails here and
  // does not block the whole run.
  EXPECT_FALSE(g_SaveJob.Running());
  g_SaveLoad.Release();
  SetCloseRequestHook(nullptr);
  g_ScenarioVM.Reset();
  g_GameContext.quitRequest = 0;
}

TEST(DeviceCheck, AnUnpauseThatCannotRestoreEndsTheGame) {
  GameContext context;
  ClearFatalError();
  ClearAppEvents();
  int restores = 0;
  // With true as the first argument the restore is not even tried; with false it runs once, and
  // its success leaves no error and no event.
  CheckDeviceOnResumeWith(true, context, [&] {
    ++restores;
    return false;
  });
  EXPECT_EQ(restores, 0);
  CheckDeviceOnResumeWith(false, context, [&] {
    ++restores;
    return true;
  });
  EXPECT_EQ(restores, 1);
  EXPECT_EQ(GetFatalError().id, 0u);
  AppEvent e;
  EXPECT_FALSE(TakeAppEvent(e));

  // A failed restore is fatal: it records the error and its code, raises quit and posts kDestroy.
  // The event queue was empty before this call, so the event taken below comes from it.
  CheckDeviceOnResumeWith(false, context, [] { return false; });
  EXPECT_EQ(GetFatalError().id, str::kDirect3DReset);
  EXPECT_EQ(GetFatalError().code, kDeviceLostErrorCode);
  EXPECT_EQ(context.quitRequest.load(), 1);
  ASSERT_TRUE(TakeAppEvent(e));
  EXPECT_EQ(e, AppEvent::kDestroy);
  ClearFatalError();
}

}  // namespace
}  // namespace tovrik
