// The sound commands on the real script machine, with hand-built images,
// real streams on WAVE files and fake effect buffers.
#include <gtest/gtest.h>

#include <functional>

#include "media/sound.h"
#include "media/sound_commands.h"
#include "media/sound_hooks.h"
#include "script/named_variables.h"
#include "script/read_marks.h"
#include "sound_fakes.h"
#include "support/manual_timers.h"
#include "support/ogg_writer.h"
#include "support/wave_writer.h"

namespace tovrik {
namespace {

using test::AdbBuilder;

// Filled by the hooks set in SetUp, which capture nothing and therefore need their results outside
// the fixture. They outlive a test and must be cleared for each one.
std::vector<CFileID> g_Unlocked;
std::vector<CFileID> g_LogVoices;
bool g_FastForward = false;

// Bits of the play command's flag word, which can be combined.
constexpr uint16_t kLoop = 1, kWait = 2;
// Bases of the command groups; adding an operation such as op::kSoundOpen gives the full opcode.
constexpr uint16_t B = op::kSoundBgm, V = op::kSoundVoice, E = op::kSoundEffect, S = op::kSoundSetting;

class Commands : public test::SoundStateTest {
 protected:
  void SetUp() override {
    SoundStateTest::SetUp();
    InitScenarioVariables();
    SetSoundTimers(&timers);
    // The commands and the system variables' hooks (with the null output).
    ASSERT_EQ(InitSound(), 0u);
    g_Unlocked.clear();
    g_LogVoices.clear();
    g_FastForward = false;
    SetUnlockMusicTrackHook([](const CFileID& f) { g_Unlocked.push_back(f); });
    SetMesLogVoiceHook([](const CFileID& f) { g_LogVoices.push_back(f); });
    SetFastForwardHook([] { return g_FastForward; });
    const std::vector<uint8_t> wave = test::MakeWave(test::Ramp(4800, 2), 2, 48000);
    // The paths match the file references in the scripts. none.ogg is left out on purpose, and the
    // se files are not needed because effects use fake buffers.
    for (const char* f : {"bgm/a.wav", "voice/b/1.wav", "voice/sys/1.wav", "config/s.wav"}) dir.Write(f, wave);
  }
  void TearDown() override {
    CloseSoundChannels();
    ReleaseSound();
    SetUnlockMusicTrackHook(nullptr);
    SetMesLogVoiceHook(nullptr);
    SetFastForwardHook(nullptr);
    // The timers belong to this fixture, so the pointer to them must be dropped before it is
    // destroyed. Clearing the hooks likewise keeps later tests from writing to these lists.
    SetSoundTimers(nullptr);
    SoundStateTest::TearDown();
    ClearReadMarks();
    FreeScenarioVariables();
  }
  static AdbBuilder& Open(AdbBuilder& b, const char16_t* name) {
    return b.Command(B + op::kSoundOpen).FileRef(u"bgm", name);
  }
  // Fits the groups whose operands are flags, volume and time. Effect commands carry a channel
  // number before the flags, so their scripts are written out in the table.
  static AdbBuilder& Play(AdbBuilder& b, uint16_t group, uint16_t flags, int32_t volume, int32_t time) {
    return b.Command(group + op::kSoundPlay).U16(flags).Number(volume).Number(time);
  }
  test::ManualTimers timers;
};

TEST_F(Commands, TheEdgeCasesOfTheSoundCommands) {
  // A row's script function builds the image and may also set globals; it runs before the machine
  // does. The value of blocks is whether the script is expected to stop in a wait, and check then
  // looks at the result and may advance the sounds further.
  const struct {
    const char* what;
    std::function<void(AdbBuilder&)> script;
    bool blocks;
    std::function<void()> check;
  } kCases[] = {
      {"a missing BGM with WAIT does not stop the script and is still unlocked",
       [](AdbBuilder& b) { Play(Open(b, u"none.ogg"), B, kWait, 100, 0); }, false,
       [] {
         // A failed ASSERT leaves only this lambda, so the index below is guarded and the loop's
         // cleanup still runs.
         ASSERT_EQ(g_Unlocked.size(), 1u);
         EXPECT_EQ(g_Unlocked[0], CFileID(u"bgm", u"none.ogg"));
         EXPECT_EQ(g_BGM.State(), channel::kClosed);
       }},
      {"a BGM with WAIT blocks until it is skipped",
       [](AdbBuilder& b) { Play(Open(b, u"a.wav"), B, kWait | kLoop, 100, 0); }, true,
       [] {
         EXPECT_EQ(g_BGM.State(), channel::kPlaying);
         // Skipping stands in for the click that ends a wait; the looping track would not end by
         // itself.
         g_BGM.SkipWait();
         EXPECT_FALSE(g_ScenarioVM.IsWaiting());
       }},
      {"TIME=60 fades out over 1000 ms and closes",
       [](AdbBuilder& b) { Play(Open(b, u"a.wav"), B, kLoop, 100, 0).Command(B + op::kSoundStop).Number(60); }, false,
       [] {
         EXPECT_EQ(g_BGM.State(), channel::kFadingOut);
         // A literal TIME counts sixtieths of a second: 60 x 1000 / 60 = 1000 ms, so 500 ms bring
         // the volume from 100 to 50.
         g_BGM.Update(500, false);
         EXPECT_EQ(g_BGM.Volume(), 50);
         g_BGM.Update(500, false);
         EXPECT_EQ(g_BGM.State(), channel::kClosed);
       }},
      {"TIME=0 closes at once",
       [](AdbBuilder& b) { Play(Open(b, u"a.wav"), B, kLoop, 100, 0).Command(B + op::kSoundStop).Number(0); }, false,
       [] { EXPECT_EQ(g_BGM.State(), channel::kClosed); }},
      {"CONTINUE VOLUME=50 TIME=30 from 100",
       [](AdbBuilder& b) {
         Play(Open(b, u"a.wav"), B, kLoop, 100, 0).Command(B + op::kSoundVolume).Number(50).Number(30);
       },
       false,
       [] {
         // TIME=30 is 500 ms, so 250 ms are half the way: 100 + (50 - 100) x 250 / 500 = 75.
         g_BGM.Update(250, false);
         EXPECT_EQ(g_BGM.Volume(), 75);
         g_BGM.Update(250, false);
         EXPECT_EQ(g_BGM.Volume(), 50);
       }},
      {"CONTINUE on a BGM that fades out does nothing",
       [](AdbBuilder& b) {
         Play(Open(b, u"a.wav"), B, kLoop, 100, 0).Command(B + op::kSoundStop).Number(60);
         b.Command(B + op::kSoundVolume).Number(100).Number(30);
       },
       false, [] { EXPECT_EQ(g_BGM.State(), channel::kFadingOut); }},
      {"a TIME from a system variable is in milliseconds",
       [](AdbBuilder& b) {
         // The operand's kind decides the unit. The variable's 500 is used as it is; converted
         // like a literal it would become 8333 ms.
         Play(Open(b, u"a.wav"), B, kLoop, 100, 0).Command(B + op::kSoundStop).SysVar(sysvar::FadeTime1);
       },
       false, [] { EXPECT_EQ(g_BGM.Fade().duration, 500); }},
      {"TIME=30 is 500 ms",
       [](AdbBuilder& b) { Play(Open(b, u"a.wav"), B, kLoop, 100, 30); }, false,
       [] { EXPECT_EQ(g_BGM.Fade().duration, 500); }},
      {"GETVOL while fading out stores 0, during a fade-in its target",
       [](AdbBuilder& b) {
         // No frame passes between these commands, so the actual volume is still 0 when the target
         // of 80 is stored.
         Play(Open(b, u"a.wav"), B, kLoop, 80, 60).Command(B + op::kSoundGetVolume).Var(u"in");
         b.Command(B + op::kSoundStop).Number(60).Command(B + op::kSoundGetVolume).Var(u"out");
       },
       false,
       [] {
         EXPECT_EQ(GetScenarioVariable(u"in"), 80);
         EXPECT_EQ(GetScenarioVariable(u"out"), 0);
       }},
      {"GETVOL into a system variable applies it",
       [](AdbBuilder& b) {
         Play(Open(b, u"a.wav"), B, kLoop, 40, 0).Command(B + op::kSoundGetVolume).SysVar(sysvar::BGMVol);
       },
       false,
       [] {
         EXPECT_EQ(g_SystemVariables[sysvar::BGMVol].load(), 40);
         // The stored value becomes the master volume of the track that is playing, which scales
         // it a second time. With a master of 100 the level would be 102.
         EXPECT_EQ(g_BGM.Stream().GetVolumeLevel(), 40);  // (40 x 40 x 255) / 100 / 100
       }},
      {"a voice while fast-forwarding is cut off but kept for the backlog",
       [](AdbBuilder& b) {
         g_FastForward = true;
         b.Command(V + op::kSoundOpen).U16(3).FileRef(u"voice", u"b\\1.wav");
         // The WAIT flag must not block here: the voice is closed at once, so no end would release
         // the script.
         Play(b, V, kWait, 100, 0);
       },
       false,
       [] {
         EXPECT_EQ(g_Voice.State(), channel::kClosed);
         // The backlog gets the voice although it was cut off, so skipped text can still offer it.
         ASSERT_EQ(g_LogVoices.size(), 1u);
         EXPECT_EQ(g_LogVoices[0], CFileID(u"voice", u"b\\1.wav"));
       }},
      {"a sys\\ voice plays while fast-forwarding and is not given to the backlog",
       [](AdbBuilder& b) {
         g_FastForward = true;
         // The number before the file is the message number, which other rows use for the read
         // marks.
         b.Command(V + op::kSoundOpen).U16(4).FileRef(u"voice", u"sys\\1.wav");
         Play(b, V, 0, 100, 0);
       },
       false,
       [] {
         EXPECT_EQ(g_Voice.State(), channel::kPlaying);
         EXPECT_TRUE(g_LogVoices.empty());
       }},
      {"a voice marks its number read",
       [](AdbBuilder& b) {
         b.Command(V + op::kSoundOpen).U16(9).FileRef(u"voice", u"b\\1.wav");
         Play(b, V, 0, 100, 0);
       },
       false,
       [] {
         EXPECT_EQ(g_Voice.State(), channel::kPlaying);
         // The call also sets the mark, so only a true result shows that the command had already
         // marked number 9.
         EXPECT_TRUE(TestAndMarkMessageRead(g_ScenarioVM.ReadMarks(), 9));
         EXPECT_EQ(g_LogVoices.size(), 1u);
       }},
      {"a muted voice is not opened",
       [](AdbBuilder& b) {
         g_SystemVariables.Store(sysvar::VoiceBMute, 1);
         b.Command(V + op::kSoundOpen).U16(3).FileRef(u"voice", u"b\\1.wav");
         Play(b, V, kWait, 100, 0);
       },
       false, [] { EXPECT_EQ(g_Voice.State(), channel::kClosed); }},
      {"a one-shot effect with WAIT while fast-forwarding neither plays nor waits",
       [](AdbBuilder& b) {
         g_FastForward = true;
         b.Command(E + op::kSoundOpen).U16(0).FileRef(u"se", u"a.ogg");
         // Effect channel 0 lives in slot 6 and channel 1 in slot 7. The effect stays loaded in
         // state kOpen, and WAIT is dropped with the play.
         b.Command(E + op::kSoundPlay).U16(0).U16(kWait).Number(100).Number(0);
       },
       false, [] { EXPECT_EQ(g_SETable.slots[6]->State(), channel::kOpen); }},
      {"a looping effect plays while fast-forwarding",
       [](AdbBuilder& b) {
         g_FastForward = true;
         b.Command(E + op::kSoundOpen).U16(1).FileRef(u"se", u"a.ogg");
         b.Command(E + op::kSoundPlay).U16(1).U16(kLoop).Number(100).Number(0);
       },
       false, [] { EXPECT_EQ(g_SETable.slots[7]->State(), channel::kPlaying); }},
      {"an effect with WAIT blocks until it ends",
       [](AdbBuilder& b) {
         b.Command(E + op::kSoundOpen).U16(0).FileRef(u"se", u"a.ogg");
         b.Command(E + op::kSoundPlay).U16(0).U16(kWait).Number(100).Number(0);
       },
       true,
       [] {
         // The fake clip ends only when told to; the next UpdateSEs sees that and releases the
         // script's key.
         static_cast<test::FakeClip&>(g_SETable.slots[6]->Buffer()).playing = false;
         UpdateSEs(16, false);
         EXPECT_FALSE(g_ScenarioVM.IsWaiting());
       }},
      {"effect channel 7 does nothing, with WAIT too",
       [](AdbBuilder& b) {
         // An unusable channel number must not keep a command from reading its operands, or the
         // next one would be decoded from the wrong place. GETVOL still writes its variable, with
         // 0.
         b.Command(E + op::kSoundOpen).U16(7).FileRef(u"se", u"a.ogg");
         b.Command(E + op::kSoundPlay).U16(7).U16(kWait).Number(100).Number(0);
         b.Command(E + op::kSoundVolume).U16(7).Number(50).Number(0);
         b.Command(E + op::kSoundStop).U16(7).Number(0);
         b.Command(E + op::kSoundGetVolume).U16(7).Var(u"v");
       },
       false,
       [] {
         for (auto& e : g_SETable.slots) EXPECT_EQ(e, nullptr);
         EXPECT_EQ(GetScenarioVariable(u"v"), 0);
       }},
      {"GETVOL of an empty effect channel stores 0, of a fading one its target",
       [](AdbBuilder& b) {
         b.Command(E + op::kSoundGetVolume).U16(1).Var(u"empty");
         b.Command(E + op::kSoundOpen).U16(0).FileRef(u"se", u"a.ogg");
         b.Command(E + op::kSoundPlay).U16(0).U16(kLoop).Number(100).Number(0);
         // The fade has not advanced when GETVOL runs, so 30 can only be the target and not the
         // present volume of 100.
         b.Command(E + op::kSoundVolume).U16(0).Number(30).Number(60);
         b.Command(E + op::kSoundGetVolume).U16(0).Var(u"v");
       },
       false,
       [] {
         EXPECT_EQ(GetScenarioVariable(u"empty"), 0);
         EXPECT_EQ(GetScenarioVariable(u"v"), 30);
       }},
      {"SYSSE TYPE=CANCEL plays system sound 3 once at volume 100",
       [](AdbBuilder& b) {
         LoadSystemSE(3, CFileID(u"se", u"cancel.ogg"));
         g_SystemVariables.Store(sysvar::SysSEVol, 50);
         // The second command asks for number 6, one past the system slots 0 to 5, and must play
         // nothing; the clip's play count stays 1.
         b.Command(op::kSysSe).U16(3).Command(op::kSysSe).U16(6);
       },
       false,
       [] {
         auto& clip = static_cast<test::FakeClip&>(g_SETable.slots[3]->Buffer());
         EXPECT_EQ(clip.plays, 1);
         EXPECT_FALSE(clip.loop);
         EXPECT_EQ(g_SETable.slots[3]->Volume(), 100);
         // SysSEVol 50 halves the full volume: 100 x 50 x 255 / 10000 = 127, rounded down.
         EXPECT_EQ(clip.level, 127);
       }},
      {"the setting sound has no gallery unlock",
       [](AdbBuilder& b) {
         b.Command(S + op::kSoundOpen).FileRef(u"config", u"s.wav");
         Play(b, S, 0, 50, 0);
       },
       false,
       [] {
         EXPECT_EQ(g_SettingSound.State(), channel::kPlaying);
         EXPECT_EQ(g_SettingSound.Stream().GetVolumeLevel(), 127);
         EXPECT_TRUE(g_Unlocked.empty());
       }},
      {"opcodes of the groups without a command only advance",
       [](AdbBuilder& b) {
         b.Command(0x0401).Command(0x0441).Command(0x04FF);
       },
       false, [] {}},
  };
  for (const auto& c : kCases) {
    // The check functions do not know their row, so the trace adds its name to failures inside
    // them.
    SCOPED_TRACE(c.what);
    AdbBuilder b;
    c.script(b);
    EXPECT_EQ(RunScript(b), c.blocks);
    c.check();
    // From here on the row's leftovers are undone: sounds, effects, lists, fast-forward and any
    // system variables it stored, since the rows share one fixture.
    CloseSoundChannels();
    FreeAllSEs();
    g_FastForward = false;
    g_Unlocked.clear();
    g_LogVoices.clear();
    InitSystemVariables();
    // A row that blocks may leave its wait open, and the next script would then start on a machine
    // that is still waiting.
    if (g_ScenarioVM.IsWaiting()) g_ScenarioVM.EndWait(g_ScenarioVM.CurrentWaitKey());
  }
}

}  // namespace
}  // namespace tovrik
