/*
 * Checks the BGM, voice and setting-sound channels by driving them directly, either on a fake
 * stream or through the globals g_BGM and g_Voice. A test opens a file, plays it with a fade,
 * volume and wait key, then passes milliseconds to Update, so time moves only as the test says.
 * The results are read back from the channel's state and volume and from the stream's level,
 * playing flag and counters. Later tests write a channel's state as bytes, damage them and load
 * them into another channel. System variables and the script machine's wait are shared state that
 * tests must reset between cases.
 */
#include <gtest/gtest.h>

#include <functional>

#include "media/sound.h"
#include "media/volume.h"
#include "platform/bytes.h"
#include "sound_fakes.h"

namespace tovrik {
namespace {

using test::FakeStream;

// A channel of each kind on a fake stream.
template <typename C>
struct On {
  // The channel's unique_ptr owns the stream, and this raw pointer only looks into it. It must be
  // declared before the channel, because members are initialised in declaration order and the
  // channel's initialiser reads it.
  FakeStream* stream = new FakeStream;
  C channel{std::unique_ptr<SoundStream>(stream)};
};

class Channels : public test::SoundStateTest {
 protected:
  static CFileID Music(std::u16string_view name) { return CFileID(u"bgm", name); }
};

// A level is volume x master volumes x 255 / 100 for each percentage, rounded down: voice b at 80
// gives 100 x 80 x 100 x 255 / 1000000 = 204. A voice's category comes from the folder in its name
// and is case-sensitive. A mute value of -1 hands the category over to ELSE, so VoiceBVol 80 is
// ignored there and VoiceELSEVol 50 gives 127.
TEST_F(Channels, LevelsFollowTheVolumeAndTheMasterVolumes) {
  using namespace sysvar;
  const struct {
    const char* what;
    // Holds only what the row changes; the loop puts the other variables back to their defaults
    // first.
    std::vector<std::pair<int, int32_t>> vars;
    int kind;  // 0 BGM, 1 voice, 2 setting sound
    const char16_t* voice;
    int32_t volume;
    uint8_t level;
  } kCases[] = {
      {"BGM at 100", {{BGMVol, 100}}, 0, nullptr, 100, 255},
      {"BGMVol 50", {{BGMVol, 50}}, 0, nullptr, 100, 127},
      {"BGM volume 0", {{BGMVol, 100}}, 0, nullptr, 0, 0},
      {"BGM volume above 100", {{BGMVol, 100}}, 0, nullptr, 150, 255},
      {"BGM negative volume", {{BGMVol, 100}}, 0, nullptr, -50, 0},
      {"voice b at 80", {{VoiceBMute, 0}, {VoiceBVol, 80}, {VoiceVol, 100}}, 1, u"b\\001.ogg", 100, 204},
      {"voice b muted", {{VoiceBMute, 1}, {VoiceBVol, 80}}, 1, u"b\\001.ogg", 100, 0},
      {"voice b to ELSE", {{VoiceBMute, -1}, {VoiceBVol, 80}, {VoiceELSEVol, 50}}, 1, u"b\\001.ogg", 100, 127},
      {"voice b to ELSE muted", {{VoiceBMute, -1}, {VoiceELSEMute, 1}}, 1, u"b\\001.ogg", 100, 0},
      {"voice sys", {{VoiceSysVol, 40}, {VoiceVol, 50}}, 1, u"sys\\a.ogg", 100, 51},
      {"voice of no category", {{VoiceELSEVol, 20}}, 1, u"z\\a.ogg", 100, 51},
      {"voice B is not b", {{VoiceBMute, 1}}, 1, u"B\\a.ogg", 100, 255},
      {"setting sound ignores BGMVol", {{BGMVol, 0}}, 2, nullptr, 50, 127},
  };
  for (const auto& c : kCases) {
    // Without this reset a mute or volume from one row would leak into the next.
    InitSystemVariables();
    for (auto [i, v] : c.vars) g_SystemVariables.Store(i, v);
    On<CBGM> bgm;
    On<CVoice> voice;
    On<CSettingSound> setting;
    FakeStream* s = c.kind == 0 ? bgm.stream : c.kind == 1 ? voice.stream : setting.stream;
    // The casts to the common base give the conditional operator a single type, so one reference
    // can stand for any of the three channels.
    CBGM& ch = c.kind == 0 ? static_cast<CBGM&>(bgm.channel)
                           : c.kind == 1 ? static_cast<CBGM&>(voice.channel) : setting.channel;
    // The voice file has to be known before the level is checked, since its folder selects the
    // category volume. Rows without a voice test a channel with no file open.
    if (c.voice) {
      ASSERT_TRUE(ch.Open(CFileID(u"voice", c.voice)));
    }
    ch.SetVolume(c.volume);
    EXPECT_EQ(s->level.load(), c.level) << c.what;
  }
  // The last row leaves BGMVol at 0, so a level of 255 here also shows that effects do not depend
  // on it.
  EXPECT_EQ(SoundEffectLevel(100, false), 255);
}

TEST_F(Channels, AMasterVolumeChangeReappliesTheChannelsVolume) {
  ASSERT_EQ(InitSound(), 0u);  // installs the hooks (the null output here)
  g_BGM.SetVolume(100);
  SetSystemVariable(sysvar::BGMVol, 50, true);
  EXPECT_EQ(g_BGM.Stream().GetVolumeLevel(), 127);
  // The failed open leaves the voice without a file, yet VoiceVol still scales its level: 100 x
  // 20% x 255 = 51.
  ASSERT_TRUE(g_Voice.Open(CFileID(u"voice", u"missing.ogg")) == false);
  g_Voice.SetVolume(100);
  SetSystemVariable(sysvar::VoiceVol, 20, true);
  EXPECT_EQ(g_Voice.Stream().GetVolumeLevel(), 51);
  // The value is stored but the hook does not run, so the level keeps the 127 that came from
  // BGMVol 50.
  SetSystemVariable(sysvar::BGMVol, 100, false);  // without apply
  EXPECT_EQ(g_BGM.Stream().GetVolumeLevel(), 127);
  ReleaseSound();
  SetSystemVariable(sysvar::BGMVol, 10, true);  // the hook is gone
  EXPECT_EQ(g_BGM.Stream().GetVolumeLevel(), 127);
}

// Fades step with the frames; a paused game freezes the BGM's and the
// voice's, never the setting sound's.
TEST_F(Channels, FadesAdvanceWithUnpausedFrames) {
  // Volumes move linearly with the elapsed time: 500 of 1000 ms towards 80 gives 40. Time past the
  // end is clamped to the target, and a duration of 0 or less sets the volume at once, without a
  // fading state.
  const struct {
    const char* what;
    int kind;  // 0 BGM, 2 setting sound
    int32_t fadeIn, volume;
    std::vector<std::pair<uint32_t, bool>> frames;  // ms, paused
    int32_t expect;
    int32_t state;
  } kCases[] = {
      {"half of a 1000 ms fade-in", 0, 1000, 80, {{250, false}, {250, false}}, 40, channel::kFading},
      {"the whole fade-in", 0, 1000, 80, {{500, false}, {500, false}}, 80, channel::kPlaying},
      {"past its end", 0, 1000, 80, {{800, false}, {800, false}}, 80, channel::kPlaying},
      {"paused frames do not count", 0, 1000, 80, {{500, true}, {500, true}}, 0, channel::kFading},
      {"some paused", 0, 1000, 80, {{250, false}, {500, true}, {250, false}}, 40, channel::kFading},
      {"the setting sound goes on", 2, 1000, 80, {{500, true}}, 40, channel::kFading},
      {"a 1 ms fade-in starts silent", 0, 1, 60, {}, 0, channel::kFading},
      {"no fade", 0, 0, 60, {}, 60, channel::kPlaying},
      {"a negative fade is none", 0, -5, 60, {}, 60, channel::kPlaying},
  };
  for (const auto& c : kCases) {
    On<CBGM> bgm;
    On<CSettingSound> setting;
    CBGM& ch = c.kind == 0 ? bgm.channel : setting.channel;
    ASSERT_TRUE(ch.Open(Music(u"a.ogg")));
    ch.Play(true, c.fadeIn, c.volume, 0);
    // The caller decides what a pause means. The setting sound is given false even for a frame
    // marked paused, so its 500 ms count and it reaches 40, while the BGM stays at 0 in the same
    // situation.
    for (auto [ms, paused] : c.frames) ch.Update(ms, c.kind == 2 ? false : paused);
    EXPECT_EQ(ch.Volume(), c.expect) << c.what;
    EXPECT_EQ(ch.State(), c.state) << c.what;
  }
}

// Volume gives the value at this moment, CurrentVolume the one the channel is heading for. Halfway
// from 100 to 50 they are 75 and 50; during a fade-out the second is 0.
TEST_F(Channels, AVolumeFadeAndAFadeOut) {
  On<CBGM> o;
  CBGM& bgm = o.channel;
  ASSERT_TRUE(bgm.Open(Music(u"a.ogg")));
  bgm.Play(true, 0, 100, 0);
  bgm.FadeVolume(50, 500);
  bgm.Update(250, false);
  EXPECT_EQ(bgm.Volume(), 75);
  EXPECT_EQ(bgm.CurrentVolume(), 50);
  bgm.Update(250, false);
  EXPECT_EQ(bgm.Volume(), 50);
  EXPECT_EQ(bgm.State(), channel::kPlaying);
  // A fade-out is not restarted by a second Stop, nor turned by a fade.
  bgm.Stop(1000);
  bgm.Update(500, false);
  EXPECT_EQ(bgm.Volume(), 25);
  bgm.Stop(2000);
  bgm.FadeVolume(100, 10);
  EXPECT_EQ(bgm.CurrentVolume(), 0);
  // These 500 ms complete the first Stop's 1000 ms. Had Stop(2000) replaced it, the channel would
  // still be fading here.
  bgm.Update(500, false);
  EXPECT_EQ(bgm.State(), channel::kClosed);
  EXPECT_FALSE(o.stream->playing);
  EXPECT_TRUE(bgm.File().Empty());
  // Stop on a closed or merely open channel does nothing.
  bgm.Stop(0);
  ASSERT_TRUE(bgm.Open(Music(u"b.ogg")));
  bgm.Stop(0);
  // Close leaves a channel that is open but not yet played as it is, just like Stop; only after
  // Play does Stop(0) close it.
  bgm.Close();
  EXPECT_EQ(bgm.State(), channel::kOpen);
  bgm.Play(false, 0, 100, 0);
  bgm.Stop(0);
  EXPECT_EQ(bgm.State(), channel::kClosed);
}

TEST_F(Channels, AWaitedSoundReleasesItsKeyAtItsEndOrOnAClick) {
  On<CBGM> o;
  CBGM& bgm = o.channel;
  ASSERT_TRUE(bgm.Open(Music(u"a.ogg")));
  bgm.Play(false, 0, 100, Wait());
  bgm.Update(16, false);
  EXPECT_FALSE(Released());
  // The fake does not end by itself, so the test clears the flag. The channel notices on its next
  // unpaused Update, and only then closes and releases the key.
  o.stream->playing = false;  // the stream noticed the end of its data
  bgm.Update(16, true);       // not while paused
  EXPECT_FALSE(Released());
  bgm.Update(16, false);
  EXPECT_TRUE(Released());
  EXPECT_EQ(bgm.State(), channel::kClosed);

  ASSERT_TRUE(bgm.Open(Music(u"a.ogg")));
  bgm.Play(true, 0, 100, Wait());
  bgm.SkipWait();
  EXPECT_TRUE(Released());
  EXPECT_EQ(bgm.State(), channel::kClosed);
  // Nothing to skip without a key.
  ASSERT_TRUE(bgm.Open(Music(u"a.ogg")));
  // A wait key of 0 means that no script waits, so a click must leave the sound playing.
  bgm.Play(true, 0, 100, 0);
  bgm.SkipWait();
  EXPECT_EQ(bgm.State(), channel::kPlaying);
}

TEST_F(Channels, APlayOnAChannelThatDidNotOpenDoesNotWait) {
  On<CBGM> o;
  EXPECT_FALSE(o.channel.Open(Music(u"missing.ogg")));
  // Play has to release the key itself here: with nothing playing, no end would ever come to
  // release it, and the script would stay blocked.
  o.channel.Play(false, 0, 100, Wait());
  EXPECT_TRUE(Released());
  EXPECT_FALSE(o.channel.Open(CFileID(u"bgm", u"")));
}

TEST_F(Channels, OpeningTheFileThatPlaysKeepsItAndAFailedOpenCloses) {
  On<CBGM> o;
  CBGM& bgm = o.channel;
  ASSERT_TRUE(bgm.Open(Music(u"a.ogg")));
  bgm.Play(true, 0, 100, 0);
  EXPECT_TRUE(bgm.Open(CFileID(u"bgm", u"A.OGG")));  // the same key
  // Both counters staying at 1 shows that the track was neither reopened nor restarted, so asking
  // again for the current music does not interrupt it.
  EXPECT_EQ(o.stream->opens, 1);
  EXPECT_EQ(o.stream->starts, 1);
  EXPECT_EQ(bgm.State(), channel::kPlaying);
  // Another file closes the one that plays first.
  ASSERT_TRUE(bgm.Open(Music(u"b.ogg")));
  EXPECT_EQ(bgm.State(), channel::kOpen);
  // A failed open closes the channel, also from state 1.
  EXPECT_FALSE(bgm.Open(Music(u"missing.ogg")));
  EXPECT_EQ(bgm.State(), channel::kClosed);
  EXPECT_TRUE(bgm.File().Empty());
}

// Counts the clears as well as keeping the text, because clearing a display that is already empty
// cannot be seen from the text.
class FakeDisplay : public IPlayTimeDisplay {
 public:
  void ShowPlayTime(std::u16string_view t) override { text = t; }
  void ClearPlayTime() override {
    text.clear();
    ++clears;
  }
  std::u16string text;
  int clears = 0;
};

// The texts follow from 176400 bytes a second: 1587600 / 176400 = 9 gives 0:09, and 158760000 /
// 176400 = 900 gives 15:00. Seconds are padded to two digits, minutes are not.
TEST_F(Channels, ThePlayTimeIsShownAsMinutesAndSeconds) {
  On<CBGM> o;
  FakeDisplay d, other;
  o.channel.SetPlayTimeDisplay(&d);
  ASSERT_TRUE(o.channel.Open(Music(u"a.ogg")));
  o.channel.Play(true, 0, 100, 0);
  const struct {
    uint32_t bytes;
    const char16_t* text;
  } kCases[] = {{0, u"0:00"}, {1587600, u"0:09"}, {5292000, u"0:30"}, {10584000, u"1:00"}, {158760000, u"15:00"}};
  for (const auto& c : kCases) {
    o.stream->played = c.bytes;
    o.channel.Update(16, false);
    EXPECT_EQ(d.text, c.text);
  }
  o.channel.Update(16, true);  // paused: unchanged
  EXPECT_EQ(d.text, u"15:00");
  o.stream->playing = false;
  o.channel.Update(16, false);
  EXPECT_EQ(d.text, u"");
  o.channel.SetPlayTimeDisplay(&other);  // the old one is cleared
  EXPECT_EQ(d.clears, 2);
  // Detaching clears the display in use. It also leaves the channel without a pointer to a local
  // that is destroyed before it, as locals go in reverse order.
  o.channel.SetPlayTimeDisplay(nullptr);
  EXPECT_EQ(other.clears, 1);
}

// Builds a record without a channel, so that tests can write states and fades that Play would not
// produce.
std::vector<uint8_t> Record(int32_t state, const CFileID& f, int32_t volume, uint32_t key, int32_t loop,
                            SoundFade fade) {
  ByteWriter w;
  WriteSoundChannelRecord(w, {state, f, volume, key, loop, fade});
  return w.Data();
}

TEST_F(Channels, TheRecordHoldsStateFileVolumeKeyLoopAndFade) {
  On<CBGM> o;
  CBGM& bgm = o.channel;
  ByteWriter none;
  // A closed channel has nothing to save: its size is 0 and SaveState writes no bytes.
  EXPECT_EQ(bgm.GetStateSize(), 0u);
  EXPECT_EQ(bgm.SaveState(none), 0u);
  const CFileID f = Music(u"t.ogg");
  ASSERT_TRUE(bgm.Open(f));
  bgm.Play(true, 1000, 80, 7);
  bgm.Update(300, false);
  ByteWriter w;
  ASSERT_EQ(bgm.GetStateSize(), size_t(f.GetSerializedSize()) + 32);
  ASSERT_EQ(bgm.SaveState(w), bgm.GetStateSize());
  const std::vector<uint8_t>& b = w.Data();
  const size_t n = size_t(f.GetSerializedSize());
  EXPECT_EQ(LoadU32(&b[0]), 3u);
  CFileID back;
  EXPECT_EQ(back.Deserialize(&b[4], n), int32_t(n));
  EXPECT_EQ(back, f);
  // Follows the state and the file identity: current volume, key, loop, then the fade's duration,
  // elapsed time, start and target. The volume is 80 x 300 / 1000 = 24. Seven fields and the state
  // make the 32 bytes beside the identity.
  const uint32_t tail[] = {24, 7, 1, 1000, 300, 0, 80};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(LoadU32(&b[4 + n + 4 * i]), tail[i]) << i;

  // Restored: it plays from the start and the fade goes on.
  On<CBGM> r;
  ASSERT_TRUE(r.channel.LoadState(b.data(), b.size()));
  EXPECT_EQ(r.channel.State(), channel::kFading);
  EXPECT_EQ(r.channel.File(), f);
  EXPECT_EQ(r.channel.WaitKey(), 7u);
  EXPECT_TRUE(r.channel.Loop());
  EXPECT_TRUE(r.stream->playing);
  r.channel.Update(350, false);
  // The elapsed time continues from the saved 300 ms: 80 x (300 + 350) / 1000 = 52.
  EXPECT_EQ(r.channel.Volume(), 52);
}

TEST_F(Channels, CraftedRecordsAreRefusedAndTheirKeysReleased) {
  const CFileID f = Music(u"t.ogg");
  const size_t n = size_t(f.GetSerializedSize());
  // Cuts are counted from the end of the identity at 4 + n: the key takes bytes 4 to 7 after it.
  // Keeping 12 bytes saves volume, key and loop but loses the fade; keeping 6 splits the key.
  auto cut = [](std::vector<uint8_t> b, size_t size) {
    b.resize(size);
    return b;
  };
  using Make = std::function<std::vector<uint8_t>(uint32_t key)>;
  // A refused record must still release its key when the key can be read, or the script restored
  // with it would wait for a sound that does not play. The missing file is the row where the
  // record reads well and only opening fails.
  const struct {
    const char* what;
    Make bytes;
    bool readable;     // the record itself is sound
    bool keyReleased;  // the key could be read, and is released
  } kCases[] = {
      {"state 0", [&](uint32_t k) { return Record(0, f, 50, k, 1, {}); }, false, true},
      {"state 5", [&](uint32_t k) { return Record(5, f, 50, k, 1, {}); }, false, true},
      {"state -1", [&](uint32_t k) { return Record(-1, f, 50, k, 1, {}); }, false, true},
      {"negative fade", [&](uint32_t k) { return Record(3, f, 50, k, 1, {-1, 0, 0, 80}); }, false, true},
      {"negative elapsed", [&](uint32_t k) { return Record(3, f, 50, k, 1, {100, -1, 0, 80}); }, false, true},
      {"cut after the key", [&](uint32_t k) { return cut(Record(2, f, 50, k, 1, {}), 4 + n + 12); }, false, true},
      {"cut before the key", [&](uint32_t k) { return cut(Record(2, f, 50, k, 1, {}), 4 + n + 6); }, false, false},
      {"cut in the identity", [&](uint32_t k) { return cut(Record(2, f, 50, k, 1, {}), 9); }, false, false},
      {"three bytes", [](uint32_t) { return std::vector<uint8_t>{2, 0, 0}; }, false, false},
      {"a file that does not open", [&](uint32_t k) { return Record(2, Music(u"missing.ogg"), 50, k, 1, {}); },
       true, true},
  };
  for (const auto& c : kCases) {
    const uint32_t key = Wait();
    const std::vector<uint8_t> b = c.bytes(key);
    On<CBGM> o;
    EXPECT_FALSE(o.channel.LoadState(b.data(), b.size())) << c.what;
    EXPECT_EQ(o.channel.State(), channel::kClosed) << c.what;
    EXPECT_EQ(Released(), c.keyReleased) << c.what;
    SoundChannelRecord r;
    EXPECT_EQ(ReadSoundChannelRecord(b.data(), b.size(), r), c.readable) << c.what;
    // Ends the wait that an unreadable key left behind, so the next row starts with a fresh one.
    if (!Released()) g_ScenarioVM.EndWait(key);
  }
  // A fade of extreme values cannot overflow.
  On<CBGM> o;
  // The next 100 ms would carry the elapsed time beyond INT32_MAX, and the distance from INT32_MIN
  // to INT32_MAX does not fit 32 bits either. The fade must end at its target, limited to 100.
  std::vector<uint8_t> wide = Record(3, f, 50, 0, 1, {INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MAX});
  ASSERT_TRUE(o.channel.LoadState(wide.data(), wide.size()));
  o.channel.Update(100, false);
  EXPECT_EQ(o.channel.Volume(), 100);
}

// Skipping such a voice counts as success: LoadState returns true and releases the key, but opens
// no stream.
TEST_F(Channels, VoicesUnderSysAndMutedVoicesAreNotRestored) {
  for (const char16_t* name : {u"sys\\a.ogg", u"Sys\\a.ogg"}) {
    On<CVoice> o;
    std::vector<uint8_t> b = Record(2, CFileID(u"voice", name), 100, Wait(), 0, {});
    EXPECT_TRUE(o.channel.LoadState(b.data(), b.size()));
    EXPECT_TRUE(Released());
    EXPECT_EQ(o.channel.State(), channel::kClosed);
    EXPECT_EQ(o.stream->opens, 0);
  }
  g_SystemVariables.Store(sysvar::VoiceAMute, 1);
  On<CVoice> o;
  std::vector<uint8_t> b = Record(3, CFileID(u"voice", u"a\\1.ogg"), 100, Wait(), 0, {1000, 0, 0, 100});
  EXPECT_TRUE(o.channel.LoadState(b.data(), b.size()));
  EXPECT_TRUE(Released());
  EXPECT_EQ(o.channel.State(), channel::kClosed);
  g_SystemVariables.Store(sysvar::VoiceAMute, 0);
  // The same bytes restore once the category is unmuted, so the mute is looked up at load time and
  // is not part of the record.
  EXPECT_TRUE(o.channel.LoadState(b.data(), b.size()));
  EXPECT_EQ(o.channel.State(), channel::kFading);
  // SYS\ is not a system voice.
  EXPECT_FALSE(IsSystemVoice(CFileID(u"voice", u"SYS\\a.ogg")));
  EXPECT_FALSE(IsSystemVoice(CFileID(u"voice", u"sys")));
}

TEST_F(Channels, OpenVoiceOpensNothingForAMutedCategory) {
  g_SystemVariables.Store(sysvar::VoiceCMute, 1);
  // The file does not exist, so true shows that the mute is tested before the file is looked for.
  // The unmuted category d fails on a missing file.
  EXPECT_TRUE(OpenVoice(CFileID(u"voice", u"c\\missing.ogg")));
  EXPECT_EQ(g_Voice.State(), channel::kClosed);
  EXPECT_FALSE(OpenVoice(CFileID(u"voice", u"d\\missing.ogg")));
}

}  // namespace
}  // namespace tovrik
