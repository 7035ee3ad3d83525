/*
 * Turns the sound opcodes of a script into calls on the streamed channels, the effect channels and
 * the system sounds. A handler reads its operands between p and end through an OperandReader, in
 * the order they lie there, makes its call and returns true. The streamed groups share templates
 * over Channel<G>, except for the open commands of BGM and voice, which have extra work to do.
 * kRows ties the opcodes to the handlers and serves both registering and unregistering.
 */
#include "media/sound_commands.h"

#include "media/sound_channel.h"
#include "media/sound_effect.h"
#include "media/sound_hooks.h"
#include "media/volume.h"
#include "script/opcodes.h"
#include "script/read_marks.h"
#include "script/scenario_image.h"
#include "script/scenario_vm.h"

namespace tovrik {

namespace {

constexpr uint16_t kLoopFlag = 1;
constexpr uint16_t kWaitFlag = 2;

// The streamed channel of an opcode group: 0 BGM, 1 voice, 3 setting sound.
template <int G>
CBGM& Channel() {
  if constexpr (G == 0) return g_BGM;
  if constexpr (G == 1) return g_Voice;
  if constexpr (G == 3) return g_SettingSound;
}

template <int G>
bool OpenChannel(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  Channel<G>().Open(OperandReader(p, end).FileRef());
  return true;
}

bool OpenBgm(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  const CFileID file = OperandReader(p, end).FileRef();
  g_BGM.Open(file);
  // The gallery marks the track as heard also when it is missing.
  UnlockMusicTrack(file);
  return true;
}

template <int G>
bool PlayChannel(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t flags = r.U16();
  const int32_t volume = r.Value();
  const int32_t time = r.TimeMs();
  // Key 0 means no wait. Once begun, the wait is the channel's to end: Play releases the key at
  // once when the channel is closed.
  const uint32_t key = flags & kWaitFlag ? vm.BeginWait() : 0;
  Channel<G>().Play(flags & kLoopFlag, time, volume, key);
  return true;
}

template <int G>
bool FadeChannel(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  // Read into a local first: the order in which call arguments are evaluated is unspecified, and
  // both reads advance the same reader.
  const int32_t volume = r.Value();
  Channel<G>().FadeVolume(volume, r.TimeMs());
  return true;
}

template <int G>
bool StopChannel(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  Channel<G>().Stop(OperandReader(p, end).TimeMs());
  return true;
}

// The value is read under the channel's mutex and stored after it is let
// go: a system variable as destination applies its change.
template <int G>
bool GetChannelVolume(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  const int32_t v = Channel<G>().CurrentVolume();
  OperandReader(p, end).Store(v);
  return true;
}

bool OpenVoiceCommand(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t number = r.U16();
  const CFileID file = r.FileRef();
  // Stays false for a machine without read marks, so there a voice is opened unless it is muted.
  bool fastForward = false;
  if (ScriptReadMarks* marks = vm.ReadMarks()) {
    TestAndMarkMessageRead(marks, number);
    fastForward = IsFastForward();
  }
  const bool system = IsSystemVoice(file);
  // Fast-forward passes over spoken lines but not over system voices, which still open unless
  // muted.
  if (fastForward && !system)
    g_Voice.Close();  // a voice still sounding is cut off
  else if (!IsVoiceMuted(file))
    g_Voice.Open(file);
  // Noted also when the voice was muted or passed over, so the message log has it either way.
  if (!system) SetMesLogVoice(file);
  return true;
}

// Compiled images are untrusted: an effect channel other than 0 or 1 does
// nothing.
bool OpenEffect(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t channel = r.U16();
  const CFileID file = r.FileRef();
  LoadSEChannel(file, channel);
  return true;
}

bool PlayEffect(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t channel = r.U16();
  const uint16_t flags = r.U16();
  const int32_t volume = r.Value();
  const int32_t time = r.TimeMs();
  // Both returns come before BeginWait: a wait begun for an effect that does not start would have
  // no channel to end it. A looping effect does start while fast-forwarding.
  if (channel > 1) return true;
  if (!(flags & kLoopFlag) && IsFastForward()) return true;
  const uint32_t key = flags & kWaitFlag ? vm.BeginWait() : 0;
  PlaySEChannel(channel, flags & kLoopFlag, time, volume, key);
  return true;
}

bool FadeEffect(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t channel = r.U16();
  const int32_t volume = r.Value();
  FadeSEChannelVolume(channel, volume, r.TimeMs());
  return true;
}

bool StopEffect(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t channel = r.U16();
  StopSEChannel(channel, r.TimeMs());
  return true;
}

bool GetEffectVolume(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t channel = r.U16();
  // An invalid channel leaves the destination as it was, rather than storing the 0 that
  // GetSEChannelVolume returns for it.
  if (channel > 1) return true;
  const int32_t v = GetSEChannelVolume(channel);
  r.Store(v);
  return true;
}

bool SystemSound(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  // The operand is unsigned, and PlaySystemSE ignores a number beyond the system slots.
  PlaySystemSE(OperandReader(p, end).U16());
  return true;
}

// Base opcodes of the groups. A row adds the operation to its base, so an operation has the same
// offset in all four groups.
constexpr uint16_t B = op::kSoundBgm, V = op::kSoundVoice, E = op::kSoundEffect, S = op::kSoundSetting;

const OpcodeRow kRows[] = {
    {B + op::kSoundOpen, OpenBgm},
    {B + op::kSoundPlay, PlayChannel<0>},
    {B + op::kSoundVolume, FadeChannel<0>},
    {B + op::kSoundStop, StopChannel<0>},
    {B + op::kSoundGetVolume, GetChannelVolume<0>},
    {V + op::kSoundOpen, OpenVoiceCommand},
    {V + op::kSoundPlay, PlayChannel<1>},
    {V + op::kSoundVolume, FadeChannel<1>},
    {V + op::kSoundStop, StopChannel<1>},
    {V + op::kSoundGetVolume, GetChannelVolume<1>},
    {E + op::kSoundOpen, OpenEffect},
    {E + op::kSoundPlay, PlayEffect},
    {E + op::kSoundVolume, FadeEffect},
    {E + op::kSoundStop, StopEffect},
    {E + op::kSoundGetVolume, GetEffectVolume},
    {S + op::kSoundOpen, OpenChannel<3>},
    {S + op::kSoundPlay, PlayChannel<3>},
    {S + op::kSoundVolume, FadeChannel<3>},
    {S + op::kSoundStop, StopChannel<3>},
    {S + op::kSoundGetVolume, GetChannelVolume<3>},
    {op::kSysSe, SystemSound},
};

}  // namespace

void RegisterSoundCommands() {
  RegisterOpcodeHandlers(kRows);
}

void UnregisterSoundCommands() {
  UnregisterOpcodeHandlers(kRows);
}

}  // namespace tovrik
